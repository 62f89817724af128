// The chips of the current note, ended by an input that completes tag
// texts from a search of the tags.
import { NoteModel } from '../models/note.js';
import { TagModel } from '../models/tag.js';
import { alertSelf } from '../utils/dialogs.js';
import { log } from '../utils/log.js';
import { peer } from './hub.js';
import { chipEl, chipId, isEnter, TagChipInput } from './tag-chips.js';
import { cachedTagByText, MAIN, TIP } from './tag-ops.js';
import { byId, shownText } from './tree-common.js';

const chipInput = new TagChipInput({
  input: 'tagInput',
  list: () => globalThis.document.querySelector('#curNoteTagWrap ul'),
  suffix: 'noteTag',
  selected: 'curTagSelected',
  name: 'tag input',
});

export const noteTagsView = {
  bindNoteTags() {
    chipInput.bind({
      owner: this,
      flag: 'isTagInputComposing',
      complete: () => this.completeTagInput(),
      onKey: (e) => this.onTagInputKey(e),
    });
    globalThis.document.addEventListener('mousedown', (e) => {
      const list = byId('tagInputSearchList');
      if (list && !list.contains(e.target)) this.hideCompletion();
    });
    byId('tagInputSearchList')?.addEventListener('click', (e) => {
      const entry = e.target.closest('div[tid]');
      if (entry) this.chooseTag(entry.getAttribute('tid'), entry.textContent);
    });
    this.chipList()?.addEventListener('dblclick', (e) => {
      const chip = e.target.closest('li[id$="_noteTag"]');
      if (chip) peer('note').renderTag(chipId(chip));
    });
  },

  chipList() {
    return chipInput.list();
  },

  noteChips() {
    return chipInput.chips();
  },

  updateCurNoteTagsDomes(ids) {
    const ul = this.chipList();
    if (!ul) return;
    for (const c of this.noteChips()) c.remove();
    const inputWrap = ul.lastElementChild;
    for (const id of ids ?? []) {
      const tag = TagModel.cacheId2Obj[String(id)];
      const chip = tag ? chipEl(id, 'noteTag', shownText(tag.tag)) : null;
      if (chip) ul.insertBefore(chip, inputWrap);
    }
  },

  updateCurNoteTags(added, removed) {
    const cur = NoteModel.curNote;
    if (!cur) {
      log.error('updateCurNoteTags: no current note');
      return;
    }
    peer('note').tagNotes([String(cur.nid ?? cur.id)], added ?? [], removed ?? []);
  },

  completeTagInput() {
    if (this.isTagInputComposing) return;
    const text = (byId('tagInput')?.value ?? '').trim();
    if (text === '') {
      this.showCompletion([]);
      return;
    }
    this.isCurNoteTagSearchKey = true;
    this.search(text);
  },

  showCompletion(list) {
    const box = byId('tagInputSearchList');
    const input = byId('tagInput');
    if (!box) return;
    // A result that arrives after the input was used up shows nothing.
    if (!input || input.value.trim() === '') list = [];
    box.replaceChildren();
    for (const t of list) {
      const div = globalThis.document.createElement('div');
      div.setAttribute('tid', String(t._id ?? t.id));
      div.textContent = shownText(t.tag);
      box.appendChild(div);
    }
    if (list.length === 0 || !input) {
      box.classList.add('displayNone');
      return;
    }
    const r = input.getBoundingClientRect();
    box.style.left = `${r.left}px`;
    box.style.top = `${r.bottom}px`;
    box.classList.remove('displayNone');
  },

  hideCompletion() {
    const box = byId('tagInputSearchList');
    if (!box) return;
    box.replaceChildren();
    box.classList.add('displayNone');
  },

  addNoteChip(id, text) {
    const ul = this.chipList();
    const chip = ul ? chipEl(id, 'noteTag', text) : null;
    if (chip) ul.insertBefore(chip, ul.lastElementChild);
  },

  chooseTag(id, text) {
    if (!id || !text) {
      alertSelf('没有找到该标签', TIP);
    } else {
      const chip = chipInput.chipOf(id);
      if (chip) {
        chipInput.select(chip);
      } else {
        this.addNoteChip(id, text);
        this.updateCurNoteTags([String(id)], []);
      }
    }
    this.isCurNoteTagSearchKey = false;
    this.hideCompletion();
    const input = byId('tagInput');
    if (input) input.value = '';
  },

  addCurNoteTagAfterCreate(op) {
    const id = String(op.tid);
    if (!byId(`${id}_noteTag`)) this.addNoteChip(id, shownText(op.tag));
    this.updateCurNoteTags([id], []);
  },


  // The suggestion Enter takes: the one the arrow keys highlighted, else the
  // one under the pointer, which is drawn highlighted alike.
  highlightedEntry() {
    const list = byId('tagInputSearchList');
    if (!list || list.classList.contains('displayNone')) return null;
    return list.querySelector('.tag-selected') ?? list.querySelector('div[tid]:hover');
  },

  onTagInputKey(e) {
    const input = e.target;
    const list = byId('tagInputSearchList');
    const listShown = list && !list.classList.contains('displayNone') && list.children.length > 0;
    if (isEnter(e)) {
      chipInput.onEnter(e, this.isTagInputComposing, {
        chooseHighlighted: () => {
          const hl = this.highlightedEntry();
          if (hl) this.chooseTag(hl.getAttribute('tid'), hl.textContent);
          return !!hl;
        },
        empty: () => alertSelf('输入标签不能为空', TIP),
        take: (text) => {
          const tag = cachedTagByText(text);
          if (tag) this.chooseTag(String(tag._id ?? tag.id), text);
          return !!tag;
        },
        create: (id, text) => this.createTag(MAIN, id, text, 'addCurNoteTagCb', true),
        done: () => {
          this.isCurNoteTagSearchKey = false;
          this.hideCompletion();
          input.value = '';
        },
      });
      return;
    }
    if (e.keyCode === 38) {
      e.preventDefault();
      if (listShown) this.moveHighlight(list, -1);
      else byId('noteTitle')?.focus();
      return;
    }
    if (e.keyCode === 40) {
      e.preventDefault();
      if (listShown) this.moveHighlight(list, 1);
      else peer('note').focusEditor();
      return;
    }
    const removed = chipInput.onKey(e);
    if (removed === null) return;
    if (removed.length > 0) this.updateCurNoteTags([], removed);
    this.hideCompletion();
  },

  moveHighlight(list, dir) {
    const entries = [...list.children];
    const at = entries.findIndex((x) => x.classList.contains('tag-selected'));
    for (const x of entries) x.classList.remove('tag-selected');
    let next;
    if (dir < 0) next = at <= 0 ? entries.length - 1 : at - 1;
    else next = at < 0 || at === entries.length - 1 ? 0 : at + 1;
    entries[next]?.classList.add('tag-selected');
  },
};
