// The outline: a box at the top right of the note body listing the headings
// of the open note, indented by level; an entry scrolls its heading to the
// top. Folded it shows only its icon and can be dragged up and down; a
// double click on its header unfolds it, a click folds it. Rebuilt when a
// note is loaded and whenever the headings change.
//
// The headings come from the editor's document, not from the text area: a
// long note has elements only for the lines near the view.
import { getLangTxt } from '../langs/index.js';
import { byId } from './tree-common.js';

const HEADINGS = 'h1, h2, h3, h4, h5, h6';
// The note header (38 px) and a little room above the pointer.
const DRAG_OFFSET_Y = 54.1;

const isPrimaryPlain = (e) => e.button === 0 && !e.metaKey && !e.ctrlKey && !e.shiftKey;

// While the user edits, the outline is rebuilt at most this often.
export const OUTLINE_REBUILD_MS = 300;

export const NoteNav = {
  // entry key ("h-<n>", the n-th heading) -> the heading's line
  entryLines: {},
  // What the outline asks of the editor (filled by the page controller):
  // headings() -> [{ line, level, text }] in document order; revealLine(line)
  // -> that line's element, given one if it had none, or null.
  editorHooks: {
    headings: () => [],
    revealLine: () => null,
  },
  isDragging: false,
  lastY: 0,
  minOffset: 0,
  maxOffset: -1,
  inited: false,
  rebuildTimer: null,

  init() {
    if (this.inited) return;
    this.inited = true;
    const nav = byId('noteNav');
    const header = byId('noteNavHeader');
    header?.addEventListener('dblclick', () => nav?.classList.toggle('unFolder'));
    header?.addEventListener('click', () => nav?.classList.remove('unFolder'));
    byId('noteNavContent')?.addEventListener('click', (e) => {
      const entry = e.target.closest?.('[data-h-dom-idx]');
      if (entry) this.scrollTo(entry.getAttribute('data-h-dom-idx'));
    });
    header?.addEventListener('mousedown', (e) => {
      if (!isPrimaryPlain(e)) return;
      if (this.maxOffset < 0) this.maxOffset = byId('noteBody')?.clientHeight ?? 0;
      this.isDragging = true;
    });
    const body = byId('noteBody');
    body?.addEventListener('mousemove', (e) => {
      if (!this.isDragging || !nav || nav.classList.contains('unFolder')) return;
      const y = Math.min(Math.max(e.pageY - DRAG_OFFSET_Y, this.minOffset), this.maxOffset);
      this.lastY = y;
      globalThis.requestAnimationFrame(() => {
        nav.style.top = `${y}px`;
      });
    });
    body?.addEventListener('mouseup', () => {
      this.isDragging = false;
    });
  },

  // Lists the headings of the open note in document order.
  genNav() {
    const holder = byId('noteNavContent');
    if (!holder) return;
    holder.replaceChildren();
    this.entryLines = {};
    const headings = this.editorHooks.headings() ?? [];
    if (headings.length === 0) {
      // a text of the page's own tables
      holder.innerHTML = getLangTxt('&nbsp; Nothing...');
      return;
    }
    const doc = globalThis.document;
    const list = doc.createElement('ul');
    headings.forEach((h, i) => {
      const key = `h-${i}`;
      this.entryLines[key] = h.line;
      const entry = doc.createElement('li');
      entry.className = `nav-h${h.level}`;
      entry.setAttribute('data-h-dom-idx', key);
      const a = doc.createElement('a');
      a.textContent = h.text;
      entry.appendChild(a);
      list.appendChild(entry);
    });
    holder.appendChild(list);
    holder.style.height = 'auto';
  },

  // Rebuilds the outline once the edits of the next moment are drawn: at
  // most every OUTLINE_REBUILD_MS, however often it is asked.
  genNavSoon() {
    if (this.rebuildTimer) return;
    this.rebuildTimer = setTimeout(() => {
      this.rebuildTimer = null;
      this.genNav();
    }, OUTLINE_REBUILD_MS);
  },

  // Brings the recorded heading's line to the top of the note body (its
  // heading element, when the line still draws one), giving the line an
  // element first if it had none. A line past the end does nothing.
  scrollTo(key) {
    if (!Object.hasOwn(this.entryLines, key)) return;
    const line = this.editorHooks.revealLine(this.entryLines[key]);
    const target = line?.querySelector?.(HEADINGS) ?? line;
    const body = byId('noteMainBody');
    const titleHolder = byId('noteTitleWrap') ?? byId('noteTitle');
    if (!target?.isConnected || !body || !titleHolder) return;
    body.scrollTop = target.getBoundingClientRect().top - titleHolder.getBoundingClientRect().top;
  },
};
