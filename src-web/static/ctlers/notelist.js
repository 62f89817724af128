// The middle pane and the editor bar: the note list of the current
// navigation, the counters beside the navigation entries, the empty-list
// cover, search, new notes, and the bar above the editor (title, times,
// star, pin, trash, focus). Renders the note model; every change leaves as
// an operation for the local executor, and the views follow its
// acknowledgement.
import { LocalCli } from '../cliengine/local-cli.js';
import { ACK_ITEMS, newCliOp } from '../cliengine/ops.js';
import { readableText } from '../editor/index.js';
import { getLangTxt } from '../langs/index.js';
import { LIST_SLICE, NoteModel, isPendingItem } from '../models/note.js';
import { NotebookModel } from '../models/notebook.js';
import { UserModel } from '../models/user.js';
import { alertSelf } from '../utils/dialogs.js';
import { log } from '../utils/log.js';
import { genDesc, millisecondsToLocalTime } from '../utils/text.js';
import { addCloseFlusher } from '../utils/close-flush.js';
import { byId, shownText } from './tree-common.js';
import { newChildType, throttleSearch } from './view-rules.js';
import { fillViewMarkup } from './views-markup.js';
import { peer } from './hub.js';
import { ListWindow } from './list-window.js';

const TIP = '提示';
const isEnter = (e) => e.keyCode === 13 || e.keyCode === 108;
const idText = (v) => (v === undefined || v === null ? '' : String(v));
const hasId = (v) => idText(v) !== '' && idText(v) !== '0';
// Ids go into the state as BigInt, as the state model keeps them.
const stateId = (v) => (typeof v === 'bigint' ? v : /^\d+$/.test(idText(v)) ? BigInt(idText(v)) : v);

const send = (op, items) => LocalCli.handleCliOp(op, items, UserModel.onlineMode);
const state = () => UserModel.state ?? {};
const saveState = (changes, items = []) => UserModel.setState(changes, false, true, false, items);
const pathOf = (bid) => new Promise((resolve) => NotebookModel.getNotebookPathById(bid, resolve));

// The note's text as it reads, for summaries: no line markers, a table
// row as its cells' text.
const SUMMARY_LENGTH = 66;
const poolOf = (pool) => {
  if (typeof pool !== 'string') return pool;
  try {
    return JSON.parse(pool);
  } catch {
    return null;
  }
};
const plainText = (note) => {
  // a list item carries the start of its readable text; an opened note its content
  if (typeof note?.summary === 'string') return note.summary;
  if (typeof note?.atext?.text === 'string') return readableText(note.atext, poolOf(note.pool), SUMMARY_LENGTH * 2);
  return typeof note?.text === 'string' ? note.text : '';
};

// The shown texts of a note's list item.
function itemTexts(note) {
  const nb = hasId(note.bid) ? NotebookModel.cacheId2Obj[idText(note.bid)] : null;
  const title = shownText(note.title);
  return {
    title: title === '' ? getLangTxt('UnTitled') : title,
    notebook: nb ? shownText(nb.title) : '',
    // The summary comes escaped for markup; shown as text it is turned back.
    desc: shownText(genDesc(plainText(note), SUMMARY_LENGTH)),
    time: millisecondsToLocalTime(note.updated_at),
  };
}

function icon(cls) {
  const i = globalThis.document.createElement('i');
  i.className = cls;
  return i;
}

// A list item from its shown texts and classes.
function itemElement(t, classes, index, id) {
  const d = globalThis.document;
  const li = d.createElement('li');
  li.classList.add('item', ...classes);
  li.setAttribute('data-seq', String(index));
  li.setAttribute('noteId', id);
  const box = d.createElement('div');
  box.className = 'itemNote';
  const head = d.createElement('div');
  head.className = 'itemTitle';
  const p = d.createElement('p');
  p.textContent = t.title;
  const marks = d.createElement('div');
  marks.append(icon('ri-pushpin-2-fill ri-xl itemPin'), icon('ri-star-fill ri-xl itemStar'));
  head.append(p, marks);
  const info = d.createElement('p');
  info.className = 'itemInfo';
  const nb = d.createElement('span');
  nb.className = 'notebookTitle';
  nb.textContent = t.notebook;
  const time = d.createElement('span');
  time.className = 'updatedAt';
  time.textContent = t.time;
  info.append(icon('ri-book-line ri-xl'), nb, icon('ri-time-line ri-xl'), time);
  const desc = d.createElement('p');
  desc.className = 'itemDesc';
  desc.textContent = t.desc;
  box.append(head, info, desc);
  li.appendChild(box);
  return li;
}

// The tallest kind of item (both marks, a summary of two lines), measured
// for the height every item takes.
function sampleItem() {
  const long = 'Ag '.repeat(60);
  return itemElement({ title: 'Ag', notebook: 'Ag', desc: long, time: '0' }, ['itemPinned', 'itemStarred'], -1, '');
}

const PENDING_TEXTS = Object.freeze({ title: '', notebook: '', desc: '', time: '' });

// Runs fn when the page is idle (at the latest after a short wait).
const whenIdle = (fn) => {
  const idle = globalThis.requestIdleCallback;
  if (typeof idle === 'function') idle(() => fn(), { timeout: 100 });
  else setTimeout(fn, 0);
};

const seqOf = (li) => Number(li.getAttribute('data-seq'));

const NOTE_BUTTONS = ['editBtn', 'aiCopilotBtn', 'starBtn', 'pinBtn', 'timesliderBtn', 'printNoteBtn', 'trashBtn'];

function setDisabled(id, disabled) {
  byId(id)?.classList.toggle('disabled-btn', !!disabled);
}

function setIcon(el, remove, add) {
  if (!el) return;
  for (const c of remove) el.classList.remove(c);
  el.classList.add(add);
}

// The editor, plugged in by the page controller; without it, reading and
// writing only change the bar.
const editorHooks = {
  setEditable: () => {},
  // another note was chosen; its open is on its way
  choose: () => {},
  load: (_note, done) => done(),
  focus: () => {},
  place: () => {},
  // false while the editor refused the open note's content
  contentLoaded: () => true,
  // commits what was typed in the open note; resolves once it is stored
  flush: () => Promise.resolve(true),
};

// How long a copy waits for the open note's edits to be stored.
const COPY_FLUSH_MS = 5000;

export const Note = {
  minSearchSpan: 2000,
  lastSearchTime: null,
  searchTimer: null,
  needScrollNotelist: false,
  awaited: null,
  titleSent: null,
  isWriteMode: false,
  window: null,
  selection: new Set(),
  fresh: new Map(),
  wanted: new Set(),
  wantAsked: false,
  inited: false,
  editorHooks,

  // --- operations -------------------------------------------------------

  async newNote(bid, tid, starred) {
    this.toggleR();
    const notebookId = hasId(bid) ? bid : 0;
    const parent = hasId(notebookId) ? NotebookModel.cacheId2Obj[idText(notebookId)] : null;
    const type = newChildType(parent);
    if (type.warn) log.warn(`${parent?.sl_type}不支持建立note`);
    if (type.readonly) {
      log.error('readonly的软连接，不允许创建');
      return;
    }
    const init = await new Promise((resolve) => NoteModel.newNoteInit(resolve));
    if (!init) {
      log.error('newNote: no id or defaults for a new note');
      return;
    }
    const path = await pathOf(notebookId);
    if (typeof path !== 'string') {
      log.error('newNote: no path for the notebook', idText(notebookId));
      return;
    }
    const nid = idText(init.id);
    const op = newCliOp('cn', {
      nid,
      bid: notebookId,
      title: init.title,
      text: init.text,
      attribs: init.attribs,
      pool: init.pool,
      pinned: false,
      starred: !!starred,
      trash: false,
      tags: hasId(tid) ? [idText(tid)] : [],
      sl_type: type.sl_type,
      srcuid: '',
      srcid: '',
      readonly: type.readonly,
      path: path + idText(notebookId),
    });
    send(op, ACK_ITEMS.cn({ nid, bid: notebookId, tid: hasId(tid) ? idText(tid) : undefined, starred: !!starred }));
  },

  // A new note for the current navigation.
  newNoteHere() {
    const s = state();
    switch (s.nav_type) {
      case 'trash':
        alertSelf('回收站中不允许新建笔记', TIP);
        return;
      case 'star':
        this.newNote(0, undefined, true);
        return;
      case 'tag':
        if (hasId(s.nav_tag_id)) this.newNote(0, s.nav_tag_id, false);
        else log.error('newNote: tag navigation without a tag id');
        return;
      case 'notebook':
        if (hasId(s.nav_notebook_id)) this.newNote(s.nav_notebook_id, undefined, false);
        else log.error('newNote: notebook navigation without a notebook id');
        return;
      case 'latest':
        this.newNote(0, undefined, false);
        return;
      default:
        log.error('newNote: unknown navigation', s.nav_type);
    }
  },

  starNotes(ids, flag) {
    send(newCliOp('sn', { nids: ids, starred: !!flag }), ACK_ITEMS.sn({ nids: ids }));
  },
  pinNotes(ids, flag) {
    send(newCliOp('pn', { nids: ids, pinned: !!flag }), ACK_ITEMS.pn({ nids: ids }));
  },
  trashNotes(ids, flag, nextId) {
    send(newCliOp('rn', { nids: ids, trash: !!flag }), ACK_ITEMS.rn({ nextNid: nextId }));
  },
  deleteNotes(ids, nextId) {
    send(newCliOp('dn', { nids: ids }), ACK_ITEMS.dn({ nextNid: nextId }));
  },
  // Copies notes in place, or into notebook `bid` when one is given (0:
  // outside every notebook). The open note's title and typing are stored
  // first: the copy is taken from the store.
  async copyNotes(ids, bid) {
    try {
      await this.updateTitleFromBar();
      if (!(await this.editorHooks.flush(COPY_FLUSH_MS))) log.error('copy: the open note\'s edits were not all stored');
    } catch (e) {
      log.error('copy: storing the open note failed:', e);
    }
    if (bid === undefined) send(newCliOp('cpn', { nids: ids }), ACK_ITEMS.cpn({ nids: ids }));
    else send(newCliOp('cpn2', { nids: ids, bid: String(bid) }), ACK_ITEMS.cpn2({ nids: ids }));
  },
  tagNotes(ids, addTids, delTids) {
    const op = newCliOp('tn', { nids: ids, addTids, delTids });
    const cur = NoteModel.curNote;
    send(op, ACK_ITEMS.tn({ nids: ids, addTids, delTids, batchOpen: peer('batch').isCoverShown(), curNid: cur ? idText(cur.id) : undefined }));
  },
  clearTrash() {
    const cur = NoteModel.curNote;
    send(newCliOp('dnr'), ACK_ITEMS.dnr({ needCurNote: !cur || !!cur.trash }));
  },

  // Sends the title field's text when it differs from the note's title and
  // from what is being sent for the note (Enter, then leaving the field,
  // sends it once). Resolves when the title is written, also when it was
  // already on its way.
  updateTitleFromBar() {
    const el = byId('noteTitle');
    const cur = NoteModel.curNote;
    if (!el || !cur) return Promise.resolve();
    const text = el.textContent.trim();
    const nid = idText(cur.nid ?? cur.id);
    // the field shows the title of the note it was filled for, and only that
    // note's title is ever written from it
    if (el.dataset.nid !== nid) return Promise.resolve();
    if (cur.readonly || text === shownText(cur.title)) return Promise.resolve();
    if (this.titleSent?.nid === nid && this.titleSent.title === text) return this.titleSent.done;
    const sent = { nid, title: text };
    sent.done = (async () => {
      const path = await pathOf(cur.bid);
      if (typeof path !== 'string') {
        if (this.titleSent === sent) this.titleSent = null;
        log.error('title: no path for the notebook', idText(cur.bid));
        return;
      }
      await send(newCliOp('unt', { path: path + idText(cur.bid), nid, title: text }), ACK_ITEMS.unt({ nid }));
    })();
    this.titleSent = sent;
    return sent.done;
  },

  // --- navigation -------------------------------------------------------

  navigate(changes) {
    saveState({ ...changes, last_is_nav: true }, ['notes']);
  },
  renderNotebook(bid) {
    const s = state();
    if (s.nav_type === 'notebook' && idText(s.nav_notebook_id) === idText(bid)) return;
    this.navigate({ nav_type: 'notebook', nav_notebook_id: stateId(bid) });
  },
  renderTag(tid) {
    const s = state();
    if (s.nav_type === 'tag' && idText(s.nav_tag_id) === idText(tid)) return;
    this.navigate({ nav_type: 'tag', nav_tag_id: stateId(tid) });
  },
  renderNoteByStar() {
    if (state().nav_type === 'star') {
      peer('notebook').selectNotebook('star');
      return;
    }
    this.navigate({ nav_type: 'star' });
  },
  renderLatest() {
    if (state().nav_type === 'latest') return;
    this.navigate({ nav_type: 'latest' });
  },
  renderTrash() {
    if (state().nav_type === 'trash') {
      peer('notebook').selectNotebook('trash');
      return;
    }
    this.navigate({ nav_type: 'trash' });
  },

  // A search within the span of the last one waits for the span to pass
  // (the latest text wins); an empty text clears at once and drops a
  // waiting search.
  searchNote(text) {
    clearTimeout(this.searchTimer);
    this.searchTimer = null;
    if (text !== '') {
      const now = Date.now();
      const r = throttleSearch(text, now, this.lastSearchTime, this.minSearchSpan);
      if (!r.accept) {
        this.searchTimer = setTimeout(() => this.searchNote(text), this.lastSearchTime + this.minSearchSpan - now + 1);
        return;
      }
      this.lastSearchTime = r.last;
    }
    this.navigate({ nav_searching_key: text });
  },

  // --- rendering --------------------------------------------------------
  //
  // Only the items near the list's visible window are drawn (list-window.js).
  // Which items are selected ("itemActive") is kept here by index, and the
  // notes refreshed in place since the last full rendering are kept by id,
  // so an item drawn later, when the list scrolls to it, shows both.

  listWindow() {
    if (!this.window) {
      const list = byId('notelist');
      if (!list) return null;
      this.window = new ListWindow({ scroller: byId('notelistBody'), list, draw: (i) => this.drawItem(i), sample: sampleItem });
    }
    return this.window;
  },

  drawItem(i) {
    const note = NoteModel.cache[i];
    const id = idText(note.id);
    const shown = this.fresh.get(id) ?? note;
    const classes = [];
    if (isPendingItem(note)) {
      // drawn empty until its item is read (NoteItems draws it again)
      this.wantItem(i);
      if (shown === note) {
        if (this.selection.has(i)) classes.push('itemActive');
        return itemElement(PENDING_TEXTS, ['itemPending', ...classes], i, id);
      }
    }
    const marks = isPendingItem(note) ? shown : note;
    if (marks.pinned) classes.push('itemPinned');
    if (shown.starred && !shown.trash) classes.push('itemStarred');
    if (marks.trash) classes.push('itemTrash');
    if (this.selection.has(i)) classes.push('itemActive');
    return itemElement(itemTexts(shown), classes, i, id);
  },

  // Asks for the items of rows drawn before they were read, together once
  // the drawing is done.
  wantItem(i) {
    this.wanted.add(i);
    if (this.wantAsked) return;
    this.wantAsked = true;
    queueMicrotask(() => {
      this.wantAsked = false;
      const seqs = [...this.wanted];
      this.wanted.clear();
      void NoteModel.loadItems(seqs);
    });
  },

  // Reads the rest of the list's items in slices while the page is idle,
  // from the first row not read; stops when the list is set anew.
  fillRest() {
    const generation = NoteModel.notesGeneration;
    let from = 0;
    const step = async () => {
      if (NoteModel.notesGeneration !== generation) return;
      const at = NoteModel.nextPendingSeq(from);
      if (at < 0) return;
      from = Math.min(NoteModel.cache.length, at + LIST_SLICE);
      const seqs = [];
      for (let i = at; i < from; i++) seqs.push(i);
      await NoteModel.loadItems(seqs);
      whenIdle(step);
    };
    whenIdle(step);
  },

  // The drawn items, in list order.
  items() {
    return this.window ? this.window.drawn() : [];
  },

  // The drawn item of a listed note, or null.
  itemOfNote(id) {
    const i = this.seqOfNote(id);
    return i < 0 || !this.window ? null : this.window.row(i);
  },

  // The index of a listed note, or -1.
  seqOfNote(id) {
    const i = NoteModel.cacheId2Idx[idText(id)];
    return i === undefined ? -1 : i;
  },

  noteIdAt(i) {
    const note = NoteModel.cache[i];
    return note ? idText(note.id) : null;
  },

  itemCount() {
    return NoteModel.cache.length;
  },

  // The selected items' indexes, in list order.
  selectedSeqs() {
    return [...this.selection].sort((a, b) => a - b);
  },

  // The selected notes' ids, in list order.
  selectedNoteIds() {
    return this.selectedSeqs().map((i) => this.noteIdAt(i)).filter((id) => id !== null);
  },

  // Makes exactly these items selected (and none the rest of the list was
  // to select when it comes).
  setSelectedSeqs(seqs) {
    this.awaited = null;
    this.selection = new Set(seqs);
    for (const li of this.items()) li.classList.toggle('itemActive', this.selection.has(seqOf(li)));
  },

  renderNotelist(batchOpNotes) {
    const list = byId('notelist');
    if (!list) return;
    peer('batch').clearBatchSelectedStatus();
    this.fresh.clear();
    // the notes of a batch stay selected; one note acted on (from its
    // context menu) leaves the open note marked, as the editor shows it
    const batch = Array.isArray(batchOpNotes) && batchOpNotes.length > 1;
    const active = batch ? batchOpNotes.map((n) => n?.id) : [state().cur_note_id];
    this.selection = new Set(active.map((id) => this.seqOfNote(id)).filter((i) => i >= 0));
    // what the rest of the list, when it comes, selects and scrolls to
    // beyond the first rows
    const missing = active.filter((id) => this.seqOfNote(id) < 0);
    this.awaited = missing.length > 0 ? { missing, scroll: this.needScrollNotelist && this.selection.size === 0 } : null;
    // The view mode first: it sets the items' height.
    const mode = state().nav_view_mode === 'list' ? 'list' : 'abstr';
    list.classList.toggle('snippet-view', mode === 'abstr');
    list.classList.toggle('list-view', mode === 'list');
    this.listWindow().reset(NoteModel.cache.length);
    this.fillRest();
    if (this.needScrollNotelist) {
      this.scrollToActive();
      this.needScrollNotelist = false;
    }
    const box = byId('searchNote');
    if (box) box.value = state().nav_searching_key ?? '';
  },

  // The whole list in place of its first rows (`before`): where those kept
  // their places the drawn rows stay, else the list is drawn anew at the
  // same scroll. The selected notes stay selected, and the open note or a
  // batch's notes past the first rows are selected now (and scrolled to,
  // when the list was to show the open note).
  renderNotelistRest(before) {
    if (!this.window) return;
    const ids = [...this.selection].map((i) => before[i]?.id);
    const awaited = this.awaited ?? { missing: [], scroll: false };
    this.awaited = null;
    ids.push(...awaited.missing);
    this.selection = new Set(ids.filter((id) => id !== undefined).map((id) => this.seqOfNote(id)).filter((i) => i >= 0));
    const cache = NoteModel.cache;
    const kept = before.every((n, i) => cache[i] === n);
    if (kept) this.window.resize(cache.length);
    else this.keepingScroll(() => this.window.reset(cache.length));
    for (const li of this.items()) li.classList.toggle('itemActive', this.selection.has(seqOf(li)));
    this.fillRest();
    if (awaited.scroll) this.scrollToActive();
    if (this.selection.size > 1) peer('batch').reselectAfterRender();
  },

  // Runs fn (which renders the list anew) with the list's scroll kept.
  keepingScroll(fn) {
    const body = byId('notelistBody');
    const top = body?.scrollTop ?? 0;
    try {
      fn();
    } finally {
      if (body) body.scrollTop = top;
    }
  },

  // The first selected item's top 6 pixels below the list's top.
  scrollToActive() {
    const first = this.selectedSeqs()[0];
    if (first !== undefined) this.window?.scrollToRow(first, 6);
  },

  renderNotelistItems(notes) {
    for (const note of notes ?? []) {
      if (!note || this.seqOfNote(note.id) < 0) continue;
      this.fresh.set(idText(note.id), note);
      const li = this.itemOfNote(note.id);
      if (!li) continue;
      const t = itemTexts(note);
      li.querySelector('.itemTitle p').textContent = t.title;
      li.querySelector('.itemDesc').textContent = t.desc;
      li.querySelector('.updatedAt').textContent = t.time;
      li.classList.toggle('itemStarred', !!note.starred && !note.trash);
    }
  },

  renderNotebookTitles() {
    for (const li of this.items()) {
      const note = NoteModel.cachedNote(li.getAttribute('noteId'));
      if (!note) {
        log.error('notebook titles: a listed note is not cached');
        continue;
      }
      if (!hasId(note.bid)) continue;
      const nb = NotebookModel.cacheId2Obj[idText(note.bid)];
      if (!nb) {
        log.error('notebook titles: notebook not cached', idText(note.bid));
        continue;
      }
      li.querySelector('.notebookTitle').textContent = shownText(nb.title);
    }
  },

  // c: the acknowledgement's current note (undefined when none was asked
  // for, false when it was asked for and not found).
  tryRenderEmptyCover(c) {
    const cover = byId('emptyCover');
    const showCover = (show) => {
      cover?.classList.toggle('displayNone', !show);
      byId('emptyNewNote')?.classList.toggle('displayNone', state().nav_type === 'trash');
    };
    if (this.itemCount() > 0) {
      if (c === false || (c === undefined && !NoteModel.curNote)) {
        this.setSelectedSeqs([0]);
        const id = this.noteIdAt(0);
        saveState({ cur_note_id: stateId(id) }, [{ curNote: id }]);
      }
      showCover(false);
      return;
    }
    if (c === false) {
      if (UserModel.state) UserModel.state.cur_note_id = '';
      showCover(true);
    } else if (c === undefined && !NoteModel.curNote) {
      showCover(true);
    } else {
      showCover(false);
    }
  },

  tryRenderActiveInNotelist() {
    const cur = NoteModel.curNote;
    if (!cur) return;
    const i = this.seqOfNote(cur.id);
    this.setSelectedSeqs(i < 0 ? [] : [i]);
    saveState({ cur_note_id: stateId(idText(cur.id)) }, []);
  },

  renderCurNote(reload) {
    const note = NoteModel.curNote;
    if (!note) return;
    // The note as stored now: a title sent before is compared afresh.
    this.titleSent = null;
    const title = byId('noteTitle');
    // until the note is shown, the field belongs to no note
    if (reload && title) title.dataset.nid = '';
    const rest = () => {
      if (title) {
        title.textContent = shownText(note.title);
        title.dataset.nid = idText(note.nid ?? note.id);
        if (!this.editorHooks.contentLoaded()) title.setAttribute('contenteditable', 'false');
        title.setAttribute('data-placeholder', getLangTxt('untitle'));
      }
      const created = byId('createdTime');
      if (created) created.textContent = millisecondsToLocalTime(note.created_at);
      const updated = byId('updatedTime');
      if (updated) updated.textContent = millisecondsToLocalTime(note.updated_at);
      peer('tag').updateCurNoteTagsDomes(note.tags ?? []);
      const star = byId('starBtn');
      setIcon(star, ['ri-star-fill', 'ri-star-line'], note.starred ? 'ri-star-fill' : 'ri-star-line');
      const pin = byId('pinBtn');
      setIcon(pin, ['ri-pushpin-2-fill', 'ri-pushpin-2-line', 'ri-pushpin-line'], note.pinned ? 'ri-pushpin-2-fill' : 'ri-pushpin-2-line');
      this.renderTrashBtn(!!note.trash);
    };
    if (reload) this.editorHooks.load(note, rest);
    else rest();
  },

  renderTrashBtn(trashed) {
    const btn = byId('trashBtn');
    if (!btn) return;
    setIcon(btn, ['ri-delete-bin-2-line', 'ri-delete-bin-7-line', 'ri-delete-bin-line'], trashed ? 'ri-delete-bin-2-line' : 'ri-delete-bin-7-line');
    btn.classList.toggle('delete-flag', trashed);
    btn.setAttribute('title', getLangTxt(trashed ? 'deleteNoteHoverTips' : 'trashNoteHoverTips'));
  },

  renderNoteMetaStatus(disabled, trashedNote) {
    for (const id of NOTE_BUTTONS) setDisabled(id, disabled && !(id === 'trashBtn' && trashedNote));
  },

  buttonsAfterNotes(c) {
    const cur = c === undefined ? NoteModel.curNote : c;
    if (state().nav_type === 'trash') {
      setDisabled('newNote', true);
      this.renderNoteMetaStatus(true, !!cur?.trash);
    } else {
      setDisabled('newNote', false);
      if (cur?.trash) this.renderNoteMetaStatus(true, true);
      else this.renderNoteMetaStatus(!(cur || NoteModel.cache.length > 0), false);
    }
  },

  buttonsAfterCurNote() {
    const cur = NoteModel.curNote;
    if (cur?.trash) {
      setDisabled('focusBtn', true);
      this.renderNoteMetaStatus(true, true);
    } else if (cur) {
      setDisabled('focusBtn', false);
      this.renderNoteMetaStatus(state().nav_type === 'trash', false);
    } else {
      setDisabled('focusBtn', true);
      this.renderNoteMetaStatus(true, false);
    }
  },

  renderCounters() {
    const set = (id, v) => {
      const el = byId(id);
      if (el) el.textContent = String(v ?? 0);
    };
    set('latestNoteCnt', NoteModel.noteCnt);
    set('starCnt', NoteModel.noteCntByStar);
    set('trashCnt', NoteModel.noteCntByTrash);
    const trashIcon = byId('trashArea')?.querySelector('i');
    if (trashIcon) {
      setIcon(trashIcon, ['ri-delete-bin-2-line', 'ri-delete-bin-7-line', 'ri-delete-bin-6-line'], NoteModel.noteCntByTrash > 0 ? 'ri-delete-bin-2-line' : 'ri-delete-bin-7-line');
    }
  },

  // --- read and write modes ---------------------------------------------

  toggleR() {
    this.isWriteMode = false;
    setIcon(byId('editBtn'), ['ri-edit-line', 'ri-eye-line'], 'ri-edit-line');
    this.editorHooks.setEditable(false);
    byId('noteTitle')?.setAttribute('contenteditable', 'false');
    peer('tag').tagInputDom()?.parentElement?.classList.add('displayNone');
    const bar = byId('noteEditbarWrap');
    bar?.classList.remove('readwrite');
    bar?.classList.add('readonly');
  },
  toggleW() {
    this.isWriteMode = true;
    setIcon(byId('editBtn'), ['ri-edit-line', 'ri-eye-line'], 'ri-eye-line');
    this.editorHooks.setEditable(true);
    byId('noteTitle')?.setAttribute('contenteditable', this.editorHooks.contentLoaded() ? 'true' : 'false');
    peer('tag').tagInputDom()?.parentElement?.classList.remove('displayNone');
    const bar = byId('noteEditbarWrap');
    bar?.classList.remove('readonly');
    bar?.classList.add('readwrite');
  },
  toggleWR() {
    if (this.isWriteMode) this.toggleR();
    else this.toggleW();
    this.editorHooks.place(this.isWriteMode);
  },
  focusEditor() {
    this.editorHooks.focus();
  },

  getCurNote(callback) {
    const cur = NoteModel.curNote;
    if (cur && idText(state().cur_note_id) !== idText(cur.id)) saveState({ cur_note_id: stateId(idText(cur.id)) }, []);
    if (typeof callback === 'function') callback(NoteModel.curNote);
  },

  // --- wiring -----------------------------------------------------------

  bind() {
    const d = globalThis.document;
    byId('searchNote')?.addEventListener('keydown', (e) => {
      if (isEnter(e)) this.searchNote((e.target.value ?? '').trim());
    });
    // The box's clear button (or the text deleted): the navigation without
    // a filter.
    byId('searchNote')?.addEventListener('input', (e) => {
      if ((e.target.value ?? '').trim() === '' && (state().nav_searching_key || this.searchTimer)) this.searchNote('');
    });
    const menu = byId('newNoteCtxMenu');
    const openMenu = (e) => {
      e.preventDefault();
      e.stopPropagation();
      if (!menu) return;
      menu.classList.add('show');
      const s = state();
      const left = (Number(s.notebook_width) || 0) + (Number(s.notelist_width) || 0) - menu.offsetWidth - 1;
      menu.style.left = `${left}px`;
    };
    byId('newNote')?.addEventListener('click', openMenu);
    byId('newNote')?.addEventListener('contextmenu', openMenu);
    d.addEventListener('mousedown', (e) => {
      if (menu?.classList.contains('show') && !menu.contains(e.target)) menu.classList.remove('show');
    });
    byId('newNoteBlank')?.addEventListener('click', () => {
      menu?.classList.remove('show');
      this.newNoteHere();
    });
    byId('newNoteMarkdown')?.addEventListener('click', () => menu?.classList.remove('show'));
    byId('emptyNewNote')?.addEventListener('click', () => this.newNoteHere());

    const title = byId('noteTitle');
    title?.addEventListener('keydown', (e) => {
      if (e.keyCode === 40) {
        e.preventDefault();
        peer('tag').tagInputDom()?.focus();
      } else if (isEnter(e)) {
        e.preventDefault();
        this.updateTitleFromBar();
      }
    });
    title?.addEventListener('blur', () => this.updateTitleFromBar());
    // A title typed and not yet left is written before the window closes.
    addCloseFlusher(() => this.updateTitleFromBar());

    byId('editBtn')?.addEventListener('click', () => this.toggleWR());
    byId('starBtn')?.addEventListener('click', () => {
      const cur = NoteModel.curNote;
      if (!cur) return;
      const btn = byId('starBtn');
      setIcon(btn, ['ri-star-fill', 'ri-star-line'], cur.starred ? 'ri-star-line' : 'ri-star-fill');
      this.starNotes([idText(cur.nid ?? cur.id)], !cur.starred);
    });
    byId('pinBtn')?.addEventListener('click', () => {
      const cur = NoteModel.curNote;
      if (!cur) return;
      setIcon(byId('pinBtn'), ['ri-pushpin-2-fill', 'ri-pushpin-2-line', 'ri-pushpin-line'], cur.pinned ? 'ri-pushpin-2-line' : 'ri-pushpin-2-fill');
      this.pinNotes([idText(cur.nid ?? cur.id)], !cur.pinned);
    });
    byId('trashBtn')?.addEventListener('click', () => {
      const cur = NoteModel.curNote;
      if (!cur) return;
      this.toggleR();
      const id = idText(cur.nid ?? cur.id);
      if (cur.trash) {
        this.deleteNotes([id]);
        this.renderTrashBtn(true);
      } else {
        this.trashNotes([id], true);
        this.renderTrashBtn(false);
      }
    });
    byId('focusBtn')?.addEventListener('click', () => {
      const cur = NoteModel.curNote;
      if (!cur) return;
      const s = state();
      const inNotebook = hasId(cur.bid);
      const current = inNotebook ? s.nav_type === 'notebook' && idText(s.nav_notebook_id) === idText(cur.bid) : s.nav_type === 'latest';
      if (current) {
        this.scrollToActive();
        return;
      }
      this.needScrollNotelist = true;
      this.navigate(inNotebook ? { nav_type: 'notebook', nav_notebook_id: stateId(cur.bid) } : { nav_type: 'latest' });
    });
    byId('printNoteBtn')?.addEventListener('click', () => this.printHook?.());
  },

  observe() {
    const counters = () => this.renderCounters();
    NoteModel.addAfterSetNoteCntCallbacks(counters, true);
    NoteModel.addAfterSetNoteCntByStarCallbacks(counters, true);
    NoteModel.addAfterSetNoteCntByTrashCallbacks(counters, true);
    NoteModel.addAfterSetNotesCallbacks((needUpdateDatas, batchOpNotes) => {
      const c = Array.isArray(needUpdateDatas) ? needUpdateDatas[0] : undefined;
      this.renderNotelist(batchOpNotes);
      this.tryRenderEmptyCover(c);
      const s = state();
      peer('notebook').selectNotebook(s.nav_type, s.nav_notebook_id, s.nav_tag_id);
      byId('noteLoadingMask')?.classList.add('displayNone');
      this.buttonsAfterNotes(c);
      const batch = Array.isArray(batchOpNotes) && batchOpNotes.length > 1;
      if (!batch) peer('batch').closeBatchSelected(true);
      else peer('batch').reselectAfterRender();
    }, true);
    NoteModel.addAfterSetNotesRestCallbacks((before) => this.renderNotelistRest(before), true);
    NoteModel.addAfterSetNoteItemsCallbacks((seqs) => this.window?.redrawRows(seqs), true);
    NoteModel.addAfterSetCurNoteCallbacks((_datas, reloadEditor = true, closeBatch = true) => {
      const cur = NoteModel.curNote;
      if (cur) {
        this.renderCurNote(reloadEditor);
        this.renderNotelistItems([cur]);
      }
      this.buttonsAfterCurNote();
      if (closeBatch) {
        this.tryRenderActiveInNotelist();
        peer('batch').closeBatchSelected(true);
      }
    }, true);
  },
};

export function initNote(callback) {
  if (!Note.inited) {
    Note.inited = true;
    fillViewMarkup();
    Note.bind();
    Note.observe();
    Note.toggleR();
  }
  if (typeof callback === 'function') callback();
}
