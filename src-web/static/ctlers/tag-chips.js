// The tag-chip input: a row of tag chips ended by a text input, as the
// current note's tags and the batch cover's wanted tags show. ← and → at
// the ends of the text walk a selection over the chips, Backspace and
// Delete remove the selected ones, a click selects one, and Enter takes the
// typed text as a tag of the cache or a new one.
import { TagModel } from '../models/tag.js';
import { log } from '../utils/log.js';
import { byId } from './tree-common.js';
import { viewId } from './view-rules.js';

export const isEnter = (e) => e.keyCode === 13 || e.keyCode === 108;
const MODIFIERS = new Set(['Shift', 'Control', 'Alt', 'Meta']);

// The text a chip holds: before the last "(" (the batch count), trimmed.
export function chipText(el) {
  const t = el?.querySelector('span')?.textContent ?? el?.textContent ?? '';
  const i = t.lastIndexOf('(');
  return (i >= 0 ? t.slice(0, i) : t).trim();
}

export const chipId = (el) => el.id.slice(0, el.id.lastIndexOf('_'));

// A chip, or null (logged) for an id that cannot name an element.
export function chipEl(rawId, suffix, text) {
  const id = viewId(rawId);
  if (id === null) {
    log.warn('a tag whose id is not a number is not shown:', String(rawId).slice(0, 80));
    return null;
  }
  const d = globalThis.document;
  const li = d.createElement('li');
  li.id = `${id}_${suffix}`;
  li.className = 'tagChip';
  const span = d.createElement('span');
  span.className = 'label label-default';
  span.textContent = text;
  li.appendChild(span);
  return li;
}

const caretAtStart = (input) => input.selectionStart === 0 && input.selectionEnd === 0;
const caretAtEnd = (input) => input.selectionStart === input.value.length && input.selectionEnd === input.value.length;

export class TagChipInput {
  // input: the text input's id; list: () => the chips' list; suffix: of
  // the chips' ids; selected: the class of a selected chip; name: for logs.
  constructor({ input, list, suffix, selected, name }) {
    this.inputId = input;
    this.list = list;
    this.suffix = suffix;
    this.selected = selected;
    this.name = name;
  }

  input() {
    return byId(this.inputId);
  }

  chips() {
    return [...(this.list()?.querySelectorAll(`li[id$="_${this.suffix}"]`) ?? [])];
  }

  chipOf(id) {
    return byId(`${id}_${this.suffix}`);
  }

  // No chip of the list (of all `root` with another root) stays selected.
  clearSelection(root = this.list() ?? globalThis.document) {
    for (const el of root.querySelectorAll(`.${this.selected}`)) el.classList.remove(this.selected);
  }

  select(chip) {
    this.clearSelection();
    chip.classList.add(this.selected);
  }

  // The input's listeners: `complete()` after the text changed (once an
  // input method is done: `owner[flag]` is set while it composes), `onKey`
  // for keys, `onClick` after a click in it (which lets go of the chips).
  // A click on a chip selects it; the keys go on to the input.
  bind({ owner, flag, complete, onKey, onClick }) {
    const input = this.input();
    owner.composing(input, flag, complete);
    input?.addEventListener('input', () => setTimeout(complete, 0));
    input?.addEventListener('keydown', onKey);
    input?.addEventListener('click', () => {
      this.clearSelection(globalThis.document);
      onClick?.();
    });
    this.list()?.addEventListener('click', (e) => {
      const chip = e.target.closest(`li[id$="_${this.suffix}"]`);
      if (!chip) return;
      this.select(chip);
      this.input()?.focus();
    });
  }

  moveSelection(dir, allowFromNone) {
    const chips = this.chips();
    const at = chips.findIndex((c) => c.classList.contains(this.selected));
    for (const c of chips) c.classList.remove(this.selected);
    let next;
    if (dir < 0) next = at < 0 ? chips.length - 1 : at - 1;
    else next = at < 0 ? (allowFromNone ? 0 : -1) : at + 1;
    if (next >= 0 && next < chips.length) chips[next].classList.add(this.selected);
  }

  // Removes the selected chips, selects the neighbour (or focuses the
  // input) and returns the removed ids.
  removeSelected(input, after) {
    const chips = this.chips();
    const sel = chips.filter((c) => c.classList.contains(this.selected));
    if (sel.length === 0) return [];
    const first = chips.indexOf(sel[0]);
    const last = chips.indexOf(sel[sel.length - 1]);
    const neighbour = after ? chips[last + 1] : chips[first - 1];
    for (const c of sel) c.remove();
    if (neighbour) neighbour.classList.add(this.selected);
    else input?.focus();
    return sel.map(chipId);
  }

  // The keys other than Enter that both inputs take alike: ← and → walk
  // the chips from the ends of the text (→ from no selection only from an
  // empty input or a caret past the start) and let go of them inside it;
  // Backspace and Delete remove the selected chips; any other key but a
  // modifier lets go of the selection. Returns the removed ids, or null for
  // a modifier.
  onKey(e) {
    const input = e.target;
    const empty = input.value === '';
    switch (e.keyCode) {
      case 37:
      case 39: {
        const dir = e.keyCode === 37 ? -1 : 1;
        if (empty || (dir < 0 ? caretAtStart(input) : caretAtEnd(input))) this.moveSelection(dir, empty || !caretAtStart(input));
        else this.clearSelection();
        return [];
      }
      case 8:
      case 46: {
        const removed = this.removeSelected(input, e.keyCode === 46);
        if (removed.length > 0) e.preventDefault();
        return removed;
      }
      default:
        if (MODIFIERS.has(e.key)) return null;
        this.clearSelection(globalThis.document);
        return [];
    }
  }

  // Enter: `chooseHighlighted()` takes a highlighted entry (true when there
  // was one); else, not while an input method composes, the typed text:
  // `empty()` for none, `take(text)` for a tag the input knows (true when
  // it took it), else `create(id, text)` with a new tag id. `done()` follows
  // all but an empty text.
  onEnter(e, composing, { chooseHighlighted, empty, take, create, done }) {
    e.preventDefault();
    if (chooseHighlighted()) {
      done();
      return;
    }
    if (composing || e.isComposing) return;
    const text = e.target.value.trim();
    if (text === '') {
      empty();
      return;
    }
    if (!take(text)) {
      TagModel.newTagId((id) => {
        if (!id) {
          log.error(`${this.name}: no new tag id`);
          return;
        }
        create(id, text);
      });
    }
    done();
  }
}
