// Selection in the note list: a single selected note opens in the editor;
// two or more (modifier clicks, or a mouse drag over the list) cover the
// editor with the batch cover: a card per note, the count, buttons acting on
// all of them and the batch tag editor.
import { getLangTxt } from '../langs/index.js';
import { NoteModel, isPendingItem } from '../models/note.js';
import { UserModel } from '../models/user.js';
import { genDesc } from '../utils/text.js';
import { byId, shownText } from './tree-common.js';
import { clickSelection, selectRange, tagCounts } from './view-rules.js';
import { peer } from './hub.js';

const idText = (v) => (v === undefined || v === null ? '' : String(v));
const seqOf = (li) => Number(li.getAttribute('data-seq'));
const list = () => peer('note');

const BUTTONS = {
  unStarBatchBtn: { inTrash: false, act: (ids) => peer('note').starNotes(ids, false) },
  starBatchBtn: { inTrash: false, act: (ids) => peer('note').starNotes(ids, true) },
  unPinBatchBtn: { inTrash: false, act: (ids) => peer('note').pinNotes(ids, false) },
  pinBatchBtn: { inTrash: false, act: (ids) => peer('note').pinNotes(ids, true) },
  copyToBatchBtn: { inTrash: false, act: (ids) => peer('menu').showCopyNoteToModal(ids) },
  copyBatchBtn: { inTrash: false, act: (ids) => peer('note').copyNotes(ids) },
  moveBatchBtn: { inTrash: false, act: (ids) => peer('menu').showMoveNoteToModal(ids) },
  exportBatchBtn: { inTrash: false, act: (ids, e) => peer('menu').exportFromBatch(ids, e) },
  trashBatchBtn: { inTrash: false, act: (ids) => peer('note').trashNotes(ids, true) },
  unTrashBatchBtn: { inTrash: true, act: (ids) => peer('note').trashNotes(ids, false) },
  deleteBatchBtn: { inTrash: true, act: (ids) => peer('note').deleteNotes(ids) },
  tagBatchConfirmBtn: { inTrash: false, act: () => peer('tag').confirmBatchTags() },
};

// The note list draws only the items near its visible window, so the
// selection is kept by the list as item indexes (`data-seq`), and the
// anchors below are indexes too: an item scrolled out of view and back is
// a new element with the same index.
export const Batch = {
  // The selected notes' ids, in list order, while two or more are selected.
  curSelected: null,
  // Index of the range anchor: the item last selected by a plain or Ctrl
  // click (the selection found at the first click after a list rendering).
  lastNonContinueDom: null,
  mouseMoving: false,
  // Index of the item where the drag started.
  mouseDownDom: null,
  mouseDownAnother: false,
  countDom: null,
  batchCoverDom: null,
  inited: false,

  init() {
    if (this.inited) return;
    this.inited = true;
    const d = globalThis.document;
    const listEl = byId('notelist');
    this.batchCoverDom = byId('batchCover');
    const p = byId('batchDesc')?.querySelector('p');
    if (p) {
      // The language text holds an empty span for the count.
      p.innerHTML = getLangTxt('xNotesSelected');
      this.countDom = p.querySelector('span');
    }
    listEl?.addEventListener('click', (e) => {
      const li = e.target.closest('li.item');
      if (li && li.getAttribute('noteId')) this.onItemClick(seqOf(li), e);
    });
    listEl?.addEventListener('mousedown', (e) => this.onMouseDown(e));
    listEl?.addEventListener('mousemove', (e) => this.onMouseMove(e));
    listEl?.addEventListener('mouseup', () => this.endDrag());
    listEl?.addEventListener('dragstart', (e) => e.preventDefault());
    d.addEventListener('mouseup', () => this.endDrag());
    d.addEventListener('keydown', (e) => {
      if (e.keyCode === 65 && (e.ctrlKey || e.metaKey) && e.target === d.body) e.preventDefault();
    });
    for (const [id, b] of Object.entries(BUTTONS)) {
      byId(id)?.addEventListener('click', (e) => {
        if (e.currentTarget.classList.contains('disabled-btn')) return;
        b.act(this.selectedIds(), e);
      });
    }
  },

  selectedIds() {
    return this.curSelected ?? [];
  },

  isCoverShown() {
    return !!this.batchCoverDom && !this.batchCoverDom.classList.contains('displayNone');
  },

  clearBatchSelectedStatus() {
    this.mouseMoving = false;
    this.mouseDownDom = null;
    this.mouseDownAnother = false;
    this.lastNonContinueDom = null;
  },

  closeBatchSelected(close) {
    if (close) this.batchCoverDom?.classList.add('displayNone');
  },

  // After a list rendering that kept a batch selection: the selection is
  // what the rendering marked.
  reselectAfterRender() {
    const sel = list().selectedNoteIds();
    if (sel.length >= 2) {
      this.curSelected = sel;
      this.renderBatchCover();
    } else {
      this.closeBatchSelected(true);
    }
  },

  selectTo(from, to) {
    list().setSelectedSeqs(selectRange(from, to));
  },

  onItemClick(seq, e) {
    const current = list().selectedSeqs();
    if (this.lastNonContinueDom === null) this.lastNonContinueDom = current[0] ?? null;
    const r = clickSelection(current, this.lastNonContinueDom, seq, { shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey });
    list().setSelectedSeqs(r.selected);
    if (!e.shiftKey) this.lastNonContinueDom = r.anchor;
    if (r.another && list().isWriteMode) list().toggleR();
    this.afterSelection(r.another);
  },

  // One item left: open it (when the gesture was on another note); two or
  // more: the cover.
  afterSelection(another) {
    const sel = list().selectedNoteIds();
    if (sel.length < 2) {
      const only = sel[0];
      if (only && another && only !== idText(UserModel.state?.cur_note_id)) this.openNote(only);
      this.curSelected = null;
      this.closeBatchSelected(true);
      peer('tag').clearBatchCurAndAllTags();
      return;
    }
    this.curSelected = sel;
    this.renderBatchCover();
  },

  openNote(id) {
    list().editorHooks.choose(id);
    const s = UserModel.state ?? {};
    UserModel.setState(
      {
        cur_note_id: /^\d+$/.test(id) ? BigInt(id) : id,
        last_is_nav: false,
        cur_nav_type: s.nav_type,
        cur_notebook_id: s.nav_notebook_id,
        cur_tag_id: s.nav_tag_id,
        cur_sort_by: s.nav_sort_by,
        cur_sort_order: s.nav_sort_order,
        cur_searching_key: s.nav_searching_key,
        cur_view_mode: s.nav_view_mode,
      },
      false,
      true,
      false,
      [{ curNote: id }],
    );
  },

  onMouseDown(e) {
    const li = e.target.closest?.('li.item');
    if (!li || e.button === 2) return;
    if ((e.ctrlKey || e.metaKey || e.shiftKey) && !this.mouseMoving) return;
    const seq = seqOf(li);
    const sel = list().selectedSeqs();
    this.mouseMoving = true;
    this.mouseDownDom = seq;
    this.mouseDownAnother = sel.length <= 1 && sel[0] !== seq;
  },

  onMouseMove(e) {
    if (!this.mouseMoving || this.mouseDownDom === null) return;
    const li = e.target.closest?.('li.item');
    if (!li) return;
    const seq = seqOf(li);
    if (seq === this.mouseDownDom && list().selectedSeqs().length <= 1 && !this.curSelected) return;
    this.selectTo(this.mouseDownDom, seq);
    const sel = list().selectedNoteIds();
    if (sel.length <= 1) {
      const only = sel[0];
      if (this.mouseDownAnother && only && only !== idText(UserModel.state?.cur_note_id)) {
        if (list().isWriteMode) list().toggleR();
        this.openNote(only);
      }
      this.curSelected = null;
      this.closeBatchSelected(true);
      return;
    }
    if (list().isWriteMode) list().toggleR();
    if (this.curSelected && this.curSelected.length === sel.length && this.isCoverShown()) return;
    this.curSelected = sel;
    this.renderBatchCover();
  },

  endDrag() {
    this.mouseMoving = false;
  },

  renderBatchCover() {
    if (!this.curSelected) return;
    // rows not read yet are read first, and the cover drawn again then
    const selected = this.curSelected;
    if (selected.some((id) => isPendingItem(NoteModel.cachedNote(id)))) {
      void NoteModel.loadItemsOf(selected).then((read) => {
        if (read.length > 0 && this.curSelected === selected) this.renderBatchCover();
      });
    }
    this.batchCoverDom?.classList.remove('displayNone');
    if (this.countDom) this.countDom.textContent = String(this.curSelected.length);
    const cards = byId('batchCards');
    const notes = [];
    if (cards) {
      const d = globalThis.document;
      const list = [];
      for (const id of this.curSelected) {
        const note = NoteModel.cachedNote(id);
        if (!note || isPendingItem(note)) continue;
        notes.push(note);
        const card = d.createElement('div');
        card.className = 'batch-card';
        const title = d.createElement('div');
        title.className = 'title';
        title.textContent = shownText(note.title) || getLangTxt('UnTitled');
        const content = d.createElement('div');
        content.className = 'content';
        content.textContent = shownText(genDesc(note.summary ?? note.atext?.text ?? '', 120));
        card.append(title, content);
        list.push(card);
      }
      cards.replaceChildren(...list);
      cards.classList.toggle('center-flex-items', list.length <= 4);
    }
    peer('tag').initBatchCurTags(tagCounts(notes));
    peer('tag').initBatchAllTags();
    this.renderBatchBtns(UserModel.state?.nav_type === 'trash');
  },

  renderBatchBtns(inTrash) {
    for (const [id, b] of Object.entries(BUTTONS)) {
      const el = byId(id);
      if (!el) continue;
      el.classList.toggle('disabled-btn', b.inTrash !== inTrash);
    }
    // Sharing is never offered from here.
    byId('shareBatchBtn')?.classList.add('disabled-btn');
    byId('tagBatchInput')?.classList.toggle('displayNone', inTrash);
  },
};
