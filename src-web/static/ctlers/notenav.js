// The outline: a box at the top right of the note body listing the headings
// of the open note, indented by level; an entry scrolls its heading to the
// top. Folded it shows only its icon and can be dragged up and down; a
// double click on its header unfolds it, a click folds it. Rebuilt when a
// note is loaded and whenever the headings change.
import { getLangTxt } from '../langs/index.js';
import { byId } from './tree-common.js';

const HEADINGS = 'h1, h2, h3, h4, h5, h6';
// The note header (38 px) and a little room above the pointer.
const DRAG_OFFSET_Y = 54.1;

const isPrimaryPlain = (e) => e.button === 0 && !e.metaKey && !e.ctrlKey && !e.shiftKey;

export const NoteNav = {
  idx2hdom: {},
  isDragging: false,
  lastY: 0,
  minOffset: 0,
  maxOffset: -1,
  inited: false,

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

  // Lists the headings of the editing surface in document order.
  genNav() {
    const holder = byId('noteNavContent');
    if (!holder) return;
    holder.replaceChildren();
    this.idx2hdom = {};
    const headings = [...(byId('innerPadBody')?.querySelectorAll(HEADINGS) ?? [])];
    if (headings.length === 0) {
      // a text of the page's own tables
      holder.innerHTML = getLangTxt('&nbsp; Nothing...');
      return;
    }
    const doc = globalThis.document;
    const list = doc.createElement('ul');
    headings.forEach((h, i) => {
      const key = `h-${i}`;
      this.idx2hdom[key] = h;
      const entry = doc.createElement('li');
      entry.className = `nav-${h.localName}`;
      entry.setAttribute('data-h-dom-idx', key);
      const a = doc.createElement('a');
      a.textContent = h.textContent;
      entry.appendChild(a);
      list.appendChild(entry);
    });
    holder.appendChild(list);
    holder.style.height = 'auto';
  },

  // Brings the recorded heading to the top of the note body.
  scrollTo(key) {
    const heading = Object.hasOwn(this.idx2hdom, key) ? this.idx2hdom[key] : null;
    const body = byId('noteMainBody');
    const titleHolder = byId('noteTitleWrap') ?? byId('noteTitle');
    if (!heading?.isConnected || !body || !titleHolder) return;
    body.scrollTop = heading.getBoundingClientRect().top - titleHolder.getBoundingClientRect().top;
  },
};
