// The page's notes: the list of the current navigation (`cache`), the
// counters beside the navigation entries, the note in the editor, their
// observers, every note query and count, the synchronisation writer and the
// local writes of note operations. Ids are BigInt; maps are keyed by the
// decimal text of the id.
import { Build } from '../utils/build.js';
import { log } from '../utils/log.js';
import { isHighSurrogate, isLowSurrogate } from '../utils/text.js';
import { syncKey } from '../utils/random.js';
import { countOr, dataOr, holdWritten, noteWritesSent, request, rowsOr, stillWritten, webGuardText } from './db.js';
import { addObserverLists, notifyObservers } from './observers.js';
import { ServerConf } from './server.js';
import { logSyncRecord } from './sync-record.js';
import { UserModel, authorName, signedInIdentity, withUserScope } from './user.js';
import { parseWithBigInt, stringifyWithBigInt, toBigId, toBigIds } from './utils.js';
import { asBool, commonWriteArgs, opTimestamp } from './write-args.js';

const ALL = -1;
const SORTABLE = new Set(['created_at', 'updated_at', 'title']);

const idKey = (v) => String(v);

// A note's content as it is stored: a note always holds at least one line,
// so a missing or empty text is stored as one empty line.
export const EMPTY_CONTENT = Object.freeze({ text: '\n', attribs: '|1+1' });
export function storedContent(text, attribs) {
  if (typeof text !== 'string' || text === '') return { ...EMPTY_CONTENT };
  return { text, attribs: typeof attribs === 'string' ? attribs : '' };
}

// The note as the last content commit stored it: the write's reply with the
// content it sent. Until another command that may change notes is sent, the
// next commit and the acknowledgement take it from here rather than reading
// it back, which for a long note is megabytes each way.
let committed = null;

function committedNote(id) {
  const note = committed?.value;
  if (!note || idKey(note.nid) !== idKey(id) || note.uid !== UserModel.auth.identity) return null;
  return stillWritten(committed);
}

// What turns text `a` into `b`: {at, cut, put}, the common start and end
// kept. With `pairs`, no surrogate pair is cut in two.
function textSplice(a, b, pairs) {
  const most = Math.min(a.length, b.length);
  let start = 0;
  while (start < most && a.charCodeAt(start) === b.charCodeAt(start)) start++;
  if (pairs && start > 0 && isHighSurrogate(a.charCodeAt(start - 1))) start--;
  let end = 0;
  while (end < most - start && a.charCodeAt(a.length - 1 - end) === b.charCodeAt(b.length - 1 - end)) end++;
  if (pairs && end > 0 && isLowSurrogate(a.charCodeAt(a.length - end))) end--;
  return { at: start, cut: a.length - start - end, put: b.slice(start, b.length - end) };
}

// The store's answer to a splice made on content it no longer holds.
const SPLICE_REFUSED = 3;

// The list's rows read with its ids, and the rows read at a time after.
export const LIST_FIRST = 60;
export const LIST_SLICE = 250;

// A row of the list not read yet: its note's id only.
const pendingItems = new WeakSet();
const loading = new WeakSet();
function pendingItem(id) {
  const n = { id, nid: id };
  pendingItems.add(n);
  return n;
}
export const isPendingItem = (n) => pendingItems.has(n);

// The list items of the user's notes `ids`: a map id (text) -> item, or
// false on failure.
async function itemsOf(ids, what) {
  const map = new Map();
  if (ids.length === 0) return map;
  const text = scopedFilterText({ $and: { nid: { $in: ids } } }, what);
  if (text === null) return false;
  const items = dataOr(await request('find_note_items', { filter: text, tid: '', key: '', pNum: ALL, pSize: ALL }), false, what);
  if (!Array.isArray(items)) return false;
  for (const n of items) map.set(idKey(n.nid), n);
  return map;
}

// Sends a filtered command; the filter is scoped by the signed-in user.
function scopedFilterText(filter, what) {
  const f = withUserScope(filter, what);
  return f ? stringifyWithBigInt(f) : null;
}

// `keep`: the list of a navigation, which the page may read again.
async function findNotes(filter, pNum, pSize, what, keep = false) {
  const text = scopedFilterText(filter, what);
  if (text === null) return false;
  return dataOr(await request('find_notes', { filter: text, pNum, pSize }, { keep }), false, what);
}

async function countNotes(conds, what) {
  const text = scopedFilterText({ $and: conds }, what);
  if (text === null) return 0;
  return countOr(await request('count_notes', { filter: text }), what);
}

// The conditions and sort of the navigation in UserModel.state, or null
// (logged) for a notebook or tag navigation without its id.
function navigationQuery(state) {
  const conds = { trash: { $eq: false } };
  const sort = [{ pinned: '$desc' }];
  const by = state.nav_sort_by;
  const order = state.nav_sort_order;
  if (by && order) {
    if (SORTABLE.has(by)) sort.push({ [by]: order });
    else {
      log.error('Unknown sort column in the state:', by);
      sort.push({ updated_at: '$desc' });
    }
  } else {
    sort.push({ updated_at: '$desc' });
  }
  let tid = null;
  switch (state.nav_type) {
    case 'trash':
      conds.trash = { $eq: true };
      break;
    case 'star':
      conds.starred = { $eq: true };
      break;
    case 'notebook': {
      const bid = toBigId(state.nav_notebook_id);
      if (!bid) {
        log.error('Notebook navigation without a notebook id');
        return null;
      }
      conds.bid = { $eq: bid };
      break;
    }
    case 'tag': {
      const t = toBigId(state.nav_tag_id);
      if (!t) {
        log.error('Tag navigation without a tag id');
        return null;
      }
      tid = t.toString();
      break;
    }
    default:
      break;
  }
  return { conds, sort, tid };
}

export const NoteModel = {
  DEFAULT_PAGE_NUM: ALL,
  DEFAULT_PAGE_SIZE: ALL,

  cache: [],
  cacheId2Idx: {},
  // Counts the lists set, so that a list read earlier never replaces a
  // newer one.
  notesGeneration: 0,
  noteCnt: 0,
  noteCntByStar: 0,
  noteCntByTrash: 0,
  noteCntByNotebook: {},
  noteCntByTag: {},
  curNote: null,

  // --- setters ----------------------------------------------------------

  setNotes(notes, notifyModel2ui, notifyUi2model, needUpdateDatas = [], batchOpNotes) {
    this.notesGeneration++;
    if (Array.isArray(notes) && notes.length > 0) {
      this.cache = notes;
      this.cacheId2Idx = {};
      notes.forEach((n, i) => {
        this.cacheId2Idx[idKey(n.id)] = i;
      });
    } else {
      this.cache = [];
      this.cacheId2Idx = {};
    }
    notifyObservers(this, 'Notes', notifyModel2ui, notifyUi2model, [needUpdateDatas, batchOpNotes]);
  },

  _setCount(field, name, count, notifyModel2ui, notifyUi2model, forceNotify, needUpdateDatas) {
    const v = count ?? 0;
    if (v === this[field] && !forceNotify) return;
    this[field] = v;
    notifyObservers(this, name, notifyModel2ui, notifyUi2model, [needUpdateDatas]);
  },

  setNoteCnt(count, notifyModel2ui, notifyUi2model, forceNotify = false, needUpdateDatas = []) {
    this._setCount('noteCnt', 'NoteCnt', count, notifyModel2ui, notifyUi2model, forceNotify, needUpdateDatas);
  },
  setNoteCntByStar(count, notifyModel2ui, notifyUi2model, forceNotify = false, needUpdateDatas = []) {
    this._setCount('noteCntByStar', 'NoteCntByStar', count, notifyModel2ui, notifyUi2model, forceNotify, needUpdateDatas);
  },
  setNoteCntByTrash(count, notifyModel2ui, notifyUi2model, forceNotify = false, needUpdateDatas = []) {
    this._setCount('noteCntByTrash', 'NoteCntByTrash', count, notifyModel2ui, notifyUi2model, forceNotify, needUpdateDatas);
  },

  // Counts per notebook and per tag accumulate: given keys are replaced.
  setNoteCntByNotebook(map, notifyModel2ui, notifyUi2model, needUpdateDatas = []) {
    Object.assign(this.noteCntByNotebook, map ?? {});
    notifyObservers(this, 'NoteCntByNotebook', notifyModel2ui, notifyUi2model, [needUpdateDatas]);
  },
  setNoteCntByTag(map, notifyModel2ui, notifyUi2model, needUpdateDatas = []) {
    Object.assign(this.noteCntByTag, map ?? {});
    notifyObservers(this, 'NoteCntByTag', notifyModel2ui, notifyUi2model, [needUpdateDatas]);
  },

  setCurNote(note, notifyModel2ui, notifyUi2model, needUpdateDatas = [], reloadEditor = true, closeBatch = true) {
    this.curNote = note;
    notifyObservers(this, 'CurNote', notifyModel2ui, notifyUi2model, [needUpdateDatas, reloadEditor, closeBatch]);
  },

  countByNotebook(bid) {
    return this.noteCntByNotebook[idKey(bid)] ?? 0;
  },
  countByTag(tid) {
    return this.noteCntByTag[idKey(tid)] ?? 0;
  },

  // The cached note of an id, or undefined.
  cachedNote(nid) {
    const i = this.cacheId2Idx[idKey(nid)];
    return i === undefined ? undefined : this.cache[i];
  },

  // --- queries ----------------------------------------------------------

  // The list of the current navigation: pinned first, then the chosen
  // sort. A search key finds a note when its title or its text contains it.
  // The list comes in pieces: every note's place first (the ids, in order),
  // with the items of its first LIST_FIRST rows; the other rows are
  // placeholders (isPendingItem) until loadItems reads them. Items are what
  // the list shows (no content: "summary" holds the start of the note's
  // readable text); a note is read whole when it is opened. With
  // `firstOnly`, only that many items (a search lists all of them all the
  // same).
  async findNotesAsync(firstOnly = 0) {
    const q = navigationQuery(UserModel.state ?? {});
    if (!q) return false;
    const what = 'findNotesAsync';
    const raw = UserModel.state?.nav_searching_key;
    const key = typeof raw === 'string' ? raw : '';
    const text = scopedFilterText({ $and: q.conds, $sort: q.sort }, what);
    if (text === null) return false;
    if (firstOnly > 0 && key === '') {
      const args = { filter: text, tid: q.tid ?? '', key, pNum: 0, pSize: firstOnly };
      return dataOr(await request('find_note_items', args), false, what);
    }
    const ids = dataOr(await request('find_note_ids', { filter: text, tid: q.tid ?? '', key }), false, what);
    if (!Array.isArray(ids)) return false;
    const first = await itemsOf(ids.slice(0, LIST_FIRST), what);
    if (!first) return false;
    return ids.map((id) => first.get(idKey(id)) ?? pendingItem(id));
  },

  // Reads the items of the list's rows `seqs` that are placeholders and
  // puts them in place; the observers of NoteItems hear the rows read.
  // Nothing changes when the list was set anew meanwhile. Answers the rows
  // read.
  async loadItems(seqs) {
    const generation = this.notesGeneration;
    const want = [];
    for (const i of seqs) {
      const n = this.cache[i];
      if (n && isPendingItem(n) && !loading.has(n)) want.push(n);
    }
    if (want.length === 0) return [];
    for (const n of want) loading.add(n);
    const read = [];
    try {
      for (let at = 0; at < want.length; at += LIST_SLICE) {
        const part = want.slice(at, at + LIST_SLICE);
        const found = await itemsOf(part.map((n) => n.id), 'loadItems');
        if (!found || generation !== this.notesGeneration) break;
        const seqsRead = [];
        for (const n of part) {
          const item = found.get(idKey(n.id));
          const i = this.cacheId2Idx[idKey(n.id)];
          if (!item || i === undefined || this.cache[i] !== n) continue;
          this.cache[i] = item;
          seqsRead.push(i);
        }
        read.push(...seqsRead);
        if (seqsRead.length > 0) notifyObservers(this, 'NoteItems', true, false, [seqsRead]);
      }
    } finally {
      for (const n of want) loading.delete(n);
    }
    return read;
  },

  // The same for the listed notes of these ids.
  loadItemsOf(nids) {
    const seqs = [];
    for (const id of nids ?? []) {
      const i = this.cacheId2Idx[idKey(id)];
      if (i !== undefined) seqs.push(i);
    }
    return this.loadItems(seqs);
  },

  // The index of the first placeholder row at or after `from`, or -1.
  nextPendingSeq(from = 0) {
    for (let i = Math.max(0, from); i < this.cache.length; i++) if (isPendingItem(this.cache[i])) return i;
    return -1;
  },

  async findLocalNoteByIdAsync(nid) {
    const id = toBigId(nid);
    if (id === null) {
      log.error('findLocalNoteByIdAsync: bad note id', nid);
      return false;
    }
    const held = committedNote(id);
    if (held) return held;
    const list = await findNotes({ $and: { nid: { $eq: id } } }, 0, 1, 'findLocalNoteByIdAsync');
    return Array.isArray(list) && list.length > 0 ? list[0] : false;
  },

  // `failed` is the result of a failed find ([] unless asked).
  async findLocalNotesByIdsAsync(nids, failed = []) {
    const ids = toBigIds(nids);
    if (ids === null) {
      log.error('findLocalNotesByIdsAsync: bad note ids');
      return [];
    }
    if (ids.length === 0) return [];
    const list = await findNotes({ $and: { nid: { $in: ids } } }, ALL, ALL, 'findLocalNotesByIdsAsync');
    return Array.isArray(list) ? list : failed;
  },

  async findLocalNotesByTrashAsync() {
    const list = await findNotes({ $and: { trash: { $eq: true } } }, ALL, ALL, 'findLocalNotesByTrashAsync');
    return Array.isArray(list) && list.length > 0 ? list : false;
  },

  countLocalAllNotesAsync() {
    return countNotes({ trash: { $eq: false } }, 'countLocalAllNotesAsync');
  },
  countLocalByStarAsync() {
    return countNotes({ trash: { $eq: false }, starred: { $eq: true } }, 'countLocalByStarAsync');
  },
  countLocalByTrashAsync() {
    return countNotes({ trash: { $eq: true } }, 'countLocalByTrashAsync');
  },
  countLocalNoteByNotebookAsync(bid) {
    const b = toBigId(bid);
    if (b === null) {
      log.error('countLocalNoteByNotebookAsync: bad notebook id', bid);
      return Promise.resolve(0);
    }
    return countNotes({ trash: { $eq: false }, bid: { $eq: b } }, 'countLocalNoteByNotebookAsync');
  },

  // The same for several notebooks: map notebook id -> count. One query
  // counts the stored notebooks; an id that is no stored notebook of the
  // user (0 for notes outside every notebook, one just deleted) is counted
  // by itself.
  async countLocalNotesByNotebooksAsync(bids) {
    const what = 'countLocalNotesByNotebooksAsync';
    const ids = toBigIds(bids ?? []);
    if (ids === null) {
      log.error(`${what}: bad notebook ids`);
      return {};
    }
    const map = {};
    if (ids.length === 0) return map;
    const filter = scopedFilterText({ $and: { bid: { $in: ids } } }, what);
    const filterNote = scopedFilterText({ $and: { trash: { $eq: false } } }, what);
    if (filter === null || filterNote === null) return map;
    const pairs = dataOr(await request('find_notebooks_with_note_cnt', { filter, filterNote, pNum: ALL, pSize: ALL }), false, what);
    if (Array.isArray(pairs)) for (const p of pairs) if (Array.isArray(p)) map[idKey(p[0])] = Number(p[1]) || 0;
    for (const id of ids) if (!Object.prototype.hasOwnProperty.call(map, idKey(id))) map[idKey(id)] = await this.countLocalNoteByNotebookAsync(id);
    return map;
  },

  // Pairs [tag id, count of its notes outside the trash] for the given tags
  // (every tag when tids is absent); false on failure.
  async findLocalTagsWithNoteCntAsync(tids) {
    const what = 'findLocalTagsWithNoteCntAsync';
    let conds = {};
    if (tids !== undefined && tids !== null) {
      const ids = toBigIds(tids);
      if (ids === null) {
        log.error(`${what}: bad tag ids`);
        return false;
      }
      conds = { tid: { $in: ids } };
    }
    const f = withUserScope({ $and: conds }, what);
    if (!f) return false;
    const trashed = await this.findLocalNotesByTrashAsync();
    const filterNote = trashed ? { $and: { nid: { $nin: trashed.map((n) => n.nid) } } } : {};
    const r = await request('find_tags_with_note_cnt', {
      filter: stringifyWithBigInt(f),
      filterNote: stringifyWithBigInt(filterNote),
      pNum: ALL,
      pSize: ALL,
    });
    return dataOr(r, false, what);
  },

  // Map tag id -> links to notes outside the user's trash; every tag when
  // tid is absent; empty on failure.
  async countLocalNoteByTagAsync(tid) {
    const tids = tid === undefined || tid === null ? undefined : [tid];
    return this.countLocalNotesByTagsAsync(tids);
  },

  // The same for several tags in one query (every tag when tids is absent).
  async countLocalNotesByTagsAsync(tids) {
    const pairs = await this.findLocalTagsWithNoteCntAsync(tids);
    const map = {};
    if (Array.isArray(pairs)) for (const p of pairs) if (Array.isArray(p)) map[idKey(p[0])] = p[1];
    return map;
  },

  // --- new notes and ids ------------------------------------------------

  // {id, title, text, pool, attribs} of a new note, or false.
  async newNoteInit(callback) {
    const done = typeof callback === 'function' ? callback : () => {};
    if (UserModel.onlineMode) {
      const r = await UserModel.withToken('/newDefaultPad', {});
      return done(r.ok ? r.data : false);
    }
    const r = await request('new_note_init', {});
    if (r.code !== 0 || !r.data || r.data.id === undefined) {
      if (r.code !== -1 && r.code !== -2) log.error('new_note_init failed:', r.msg);
      return done(false);
    }
    const ctx = Array.isArray(r.data.ctx) ? r.data.ctx : [];
    // The store answers the defaults of every account; prefer our own.
    const uid = UserModel.auth.identity;
    const pick = (key) => {
      const rows = ctx.filter((c) => c && c.key === key);
      const row = rows.find((c) => c.uid === uid) ?? rows[0];
      return row ? row.value : undefined;
    };
    // without the default text setting a new note starts as one empty line
    const text = pick('default_text');
    const content = typeof text === 'string' && text !== ''
      ? { text, attribs: pick('default_attribs'), pool: pick('default_pool') }
      : { ...EMPTY_CONTENT, pool: { numToAttrib: {}, nextNum: 0 } };
    return done({ id: r.data.id, title: pick('default_title'), ...content });
  },

  newNoteInitAsync() {
    return new Promise((resolve) => this.newNoteInit(resolve));
  },

  // Only the server issues bare note ids (the import needs it anyway).
  newNoteId(callback) {
    const done = typeof callback === 'function' ? callback : () => {};
    if (UserModel.onlineMode) return UserModel.newRemoteObjId('note', done);
    log.error('newNoteId: no note id source offline');
    return done(false);
  },

  // --- server transfers -------------------------------------------------

  async exportNotesByNotebook(bid, rev, type, progress, done, error) {
    const fail = typeof error === 'function' ? error : () => {};
    const loginT = UserModel.auth.login_t;
    const b = toBigId(bid);
    const origin = ServerConf.checkedOrigin();
    if (!loginT || !b || !type || !origin) return fail(false);
    try {
      const res = await fetch(`${origin}/b/${b}/export/${encodeURIComponent(type)}/${encodeURIComponent(loginT)}`);
      if (res.status !== 200) return fail(false);
      // ids past 2^53 must reach the export paths exact
      const list = parseWithBigInt(await res.text());
      return typeof done === 'function' ? done(Array.isArray(list) && list.length > 0 ? list : false) : undefined;
    } catch (e) {
      log.error('访问失败: ', e?.message ?? e);
      return fail(false);
    }
  },

  importNote(bid, formData, uploadProgress, downloadProgress, done, error) {
    const fail = typeof error === 'function' ? error : () => {};
    const loginT = UserModel.auth.login_t;
    const b = toBigId(bid);
    const origin = ServerConf.checkedOrigin();
    if (!loginT || !b || !origin) return fail(false);
    this.newNoteId((id) => {
      if (!id) return fail('获取笔记的新id错误');
      const url = `${origin}/b/${b}/p/${id}/import/${encodeURIComponent(loginT)}`;
      const XHR = globalThis.XMLHttpRequest;
      if (typeof XHR !== 'function') {
        log.error('importNote: no XMLHttpRequest');
        return fail(false);
      }
      const xhr = new XHR();
      const percent = (e) => (e.lengthComputable && e.total ? (e.loaded / e.total) * 100 : undefined);
      if (typeof uploadProgress === 'function') xhr.upload?.addEventListener('progress', (e) => uploadProgress(percent(e)));
      if (typeof downloadProgress === 'function') xhr.addEventListener('progress', (e) => downloadProgress(percent(e)));
      xhr.addEventListener('load', () => {
        if (xhr.status !== 200) return fail(false);
        try {
          if (typeof done === 'function') done(parseWithBigInt(xhr.responseText));
        } catch (e) {
          log.error('importNote: reply is not JSON', e.message);
          fail(false);
        }
      });
      xhr.addEventListener('error', () => fail(false));
      xhr.open('POST', url);
      xhr.send(formData);
    });
  },

  // --- synchronisation writer -------------------------------------------

  // Stores the server's current notes, deletes the ones it no longer has,
  // logs one "r-sync" record and raises the high-water marks (not with
  // {marks: false}: the synchronisation pass raises them once, itself).
  // A delete-only input is applied; an empty one is refused.
  async revsSyncNotes(notes, delNids, remoteCliId, { marks = true } = {}) {
    if (Build.IS_WEB) {
      log.error(webGuardText());
      return false;
    }
    const dels = toBigIds(delNids ?? []);
    if (dels === null) {
      log.error('revsSyncNotes: bad deleted ids');
      return false;
    }
    if (!Array.isArray(notes) || (notes.length === 0 && dels.length === 0)) {
      log.error('同步 note 失败，参数 notes 为空');
      return false;
    }
    const uid = signedInIdentity('revsSyncNotes');
    if (uid === null) return false;
    const nids = [];
    const converted = [];
    for (const n of notes) {
      const id = toBigId(n?.id);
      const nid = toBigId(n?.nid);
      const bid = toBigId(n?.bid);
      const tags = toBigIds(n?.tags ?? []);
      if (id === null || nid === null || bid === null || tags === null) {
        log.error('revsSyncNotes: a note with bad ids, nothing stored', n?.nid);
        return false;
      }
      nids.push(nid);
      const pool = n.pool;
      converted.push({
        ...n,
        id,
        nid,
        bid,
        ...storedContent(n.atext?.text, n.atext?.attribs),
        pool: typeof pool === 'string' ? pool : stringifyWithBigInt(pool ?? {}),
        rev_offline: n.revhead,
        tags,
      });
    }
    const record = { key: syncKey(), cmd: 'r-sync', uid, nids, delNids: dels };
    const r = await request('sync_notes', {
      notesJson: stringifyWithBigInt(converted),
      delIds: stringifyWithBigInt(dels),
      key: record.key,
      cli: stringifyWithBigInt(record),
      author: uid,
      authorname: authorName(),
    });
    if (r.code !== 0 || !r.data) {
      if (r.code !== -1 && r.code !== -2) log.error('sync_notes failed:', r.code, r.msg);
      return false;
    }
    await logSyncRecord(uid, record, marks ? remoteCliId : undefined, marks);
    return r.data;
  },

  // --- local writes of note operations ------------------------------------

  // "cn": one note and at most its first tag.
  async insertLocalNote(op) {
    const what = 'insertLocalNote';
    const nid = toBigId(op?.nid);
    const bid = toBigId(op?.bid);
    const tags = toBigIds(op?.tags ?? []);
    if (!nid || bid === null || tags === null) {
      log.error(`${what}: bad ids, nothing written`);
      return false;
    }
    const common = commonWriteArgs(op, what);
    if (!common) return false;
    const note = {
      id: nid,
      nid,
      uid: op.uid,
      bid,
      title: typeof op.title === 'string' ? op.title : '',
      ...storedContent(op.text, op.attribs),
      pool: op.pool ?? {},
      pinned: asBool(op.pinned),
      starred: asBool(op.starred),
      trash: asBool(op.trash),
      sl_type: typeof op.sl_type === 'string' && op.sl_type !== '' ? op.sl_type : 'src',
      srcuid: typeof op.srcuid === 'string' ? op.srcuid : '',
      srcid: typeof op.srcid === 'string' ? op.srcid : '',
      readonly: asBool(op.readonly),
    };
    const ts = opTimestamp(op);
    if (ts) note.updated_at = note.created_at = ts;
    const r = await request('insert_notes', {
      notesJson: stringifyWithBigInt([note]),
      tagIds: tags.length > 0 ? stringifyWithBigInt([tags[0]]) : '',
      ...common,
    });
    return rowsOr(r, what);
  },

  // One update_notes over the operation's notes, scoped by its uid.
  async _updateLocal(op, set, nidsIn, keyRev, what, command = 'update_notes') {
    const nids = toBigIds(nidsIn);
    if (!nids || nids.length === 0) {
      log.error(`${what}: no note ids, nothing written`);
      return false;
    }
    const common = commonWriteArgs(op, what);
    if (!common) return false;
    const ts = opTimestamp(op);
    const $set = { ...set };
    if (ts) $set.updated_at = ts;
    const filterWithSet = { $set, $and: { uid: { $eq: op.uid }, nid: { $in: nids } } };
    const r = await request(command, {
      filterWithSet: stringifyWithBigInt(filterWithSet),
      ids: stringifyWithBigInt(nids),
      key: common.key,
      cli: common.cli,
      keyRev,
      author: common.author,
      authorname: common.authorname,
    });
    return rowsOr(r, what);
  },

  // "unt"
  async updateLocalNoteTitleById(op) {
    if (op?.nid === undefined || op?.nid === null || typeof op.title !== 'string' || op.title === '') {
      log.error('updateLocalNoteTitleById: no note id or no title');
      return false;
    }
    const rows = await this._updateLocal(op, { title: op.title }, [op.nid], 'true', 'updateLocalNoteTitleById');
    return rows ? true : false;
  },

  // "unc", with the pool and atext the changeset application computed.
  // The operation is appended to the log by the same write, so a commit
  // costs one transaction; true when both are stored. The note as stored is
  // held for the next reader (committedNote).
  async updateLocalNoteCtxById(op, pool, atext) {
    const base = op?.nid === undefined || op?.nid === null ? null : committedNote(toBigId(op.nid));
    committed = null;
    if (op?.nid === undefined || op?.nid === null || !op.apool || !op.changeset || !pool || !atext) {
      log.error('updateLocalNoteCtxById: missing nid, apool, changeset, pool or atext; nothing written');
      return false;
    }
    // Over the note as the last commit stored it only the change travels.
    let written = base && base.uid === op.uid ? await this._spliceContent(op, base, pool, atext) : null;
    if (!written) {
      const set = { text: atext.text, pool, attribs: atext.attribs };
      const writing = this._updateLocal(op, set, [op.nid], 'true', 'updateLocalNoteCtxById', 'update_notes_logged');
      written = { sent: noteWritesSent(), rows: await writing };
    }
    const { rows, sent } = written;
    // The reply leaves out the content, which is what was sent.
    const row = Array.isArray(rows) && rows.length === 1 ? rows[0] : null;
    if (row && row.uid === op.uid && idKey(row.nid) === idKey(toBigId(op.nid))) {
      committed = holdWritten({ ...row, atext: { text: atext.text, attribs: atext.attribs }, pool }, sent);
    }
    return rows ? true : false;
  },

  // The content change as a splice of `base`'s content: {rows, sent}, or
  // null when the store refused it (it holds other content now).
  async _spliceContent(op, base, pool, atext) {
    const what = 'updateLocalNoteCtxById';
    const common = commonWriteArgs(op, what);
    if (!common) return { rows: false, sent: -1 };
    const ts = opTimestamp(op);
    const splice = {
      nid: toBigId(op.nid),
      revhead: base.revhead,
      text: textSplice(base.atext.text, atext.text, true),
      attribs: textSplice(base.atext.attribs, atext.attribs, false),
      length: atext.text.length,
      pool,
      ...(ts ? { updated_at: ts } : {}),
    };
    const asked = request('update_note_content_logged', {
      spliceJson: stringifyWithBigInt(splice),
      key: common.key,
      cli: common.cli,
      author: common.author,
      authorname: common.authorname,
    });
    const sent = noteWritesSent();
    const r = await asked;
    if (r.code === SPLICE_REFUSED) {
      log.warn(`${what}: the store refused the change as a splice, sending the whole content:`, r.msg);
      return null;
    }
    return { rows: rowsOr(r, what), sent };
  },

  // The merge of this device's copy of a note with the server's: content
  // and fields in one write (one revision holding the operation), then the
  // tag links that changed. True when stored.
  async storeMergedNoteLocal(op, note, addTids = [], delTids = []) {
    const bid = toBigId(note?.bid);
    if (op?.nid === undefined || op?.nid === null || bid === null || !note?.atext || !note.pool) {
      log.error('storeMergedNoteLocal: missing nid, notebook or content; nothing written');
      return false;
    }
    const set = {
      title: typeof note.title === 'string' ? note.title : '',
      bid,
      starred: asBool(note.starred),
      pinned: asBool(note.pinned),
      trash: asBool(note.trash),
      text: note.atext.text,
      attribs: note.atext.attribs,
      pool: note.pool,
    };
    const rows = await this._updateLocal(op, set, [op.nid], 'true', 'storeMergedNoteLocal');
    if (!rows) return false;
    if (addTids.length > 0 || delTids.length > 0) {
      const linked = await this.doLocalUpdateNoteTags({ ...op, nids: [op.nid], addTids, delTids });
      if (!linked) return false;
    }
    return true;
  },

  // "r2nrev": the note takes the title and content of one of its revisions.
  async restoreLocalNoteRev(op, revision) {
    if (!revision || typeof revision !== 'object') {
      log.error('restoreLocalNoteRev: no such revision, nothing written');
      return false;
    }
    const pool = revision.pool && typeof revision.pool === 'object' ? revision.pool : {};
    const set = {
      title: revision.title ?? '',
      ...storedContent(revision.atext?.text, revision.atext?.attribs),
      pool,
    };
    const rows = await this._updateLocal(op, set, [op.nid], 'true', 'restoreLocalNoteRev');
    return rows ? true : false;
  },

  // "tn"
  async doLocalUpdateNoteTags(op) {
    const what = 'doLocalUpdateNoteTags';
    const nids = toBigIds(op?.nids);
    const add = toBigIds(op?.addTids ?? []);
    const del = toBigIds(op?.delTids ?? []);
    if (!nids || nids.length === 0 || add === null || del === null || (add.length === 0 && del.length === 0)) {
      log.error(`${what}: no notes or no tags to change, nothing written`);
      return false;
    }
    const common = commonWriteArgs(op, what);
    if (!common) return false;
    const newLinks = [];
    const delLinks = [];
    for (const nid of nids) {
      for (const tid of add) newLinks.push({ nid, tid });
      for (const tid of del) delLinks.push({ nid, tid });
    }
    const r = await request('update_note_tags', {
      newNoteTagsJson: stringifyWithBigInt(newLinks),
      delNoteTagsJson: stringifyWithBigInt(delLinks),
      ...common,
      timestamp: opTimestamp(op),
    });
    return rowsOr(r, what);
  },

  // "sn", "pn", "rn"
  starLocal(op) {
    return this._updateLocal(op, { starred: asBool(op?.starred) }, op?.nids, 'false', 'starLocal');
  },
  pinLocal(op) {
    return this._updateLocal(op, { pinned: asBool(op?.pinned) }, op?.nids, 'false', 'pinLocal');
  },
  trashLocal(op) {
    return this._updateLocal(op, { trash: asBool(op?.trash) }, op?.nids, 'true', 'trashLocal');
  },

  // "mn": moves the operation's notes (owned by its uid) to its notebook.
  async moveLocalNote(op) {
    const what = 'moveLocalNote';
    const nids = toBigIds(op?.nids);
    const bid = toBigId(op?.bid);
    if (!nids || nids.length === 0 || bid === null) {
      log.error(`${what}: bad note or notebook ids, nothing written`);
      return false;
    }
    const common = commonWriteArgs(op, what);
    if (!common) return false;
    const r = await request('update_notes_move', {
      nids: stringifyWithBigInt(nids),
      bid: bid.toString(),
      ...common,
      timestamp: opTimestamp(op),
    });
    return rowsOr(r, what);
  },

  async _deleteLocal(op, conds, what) {
    const common = commonWriteArgs(op, what);
    if (!common) return false;
    const text = scopedFilterText({ $and: conds }, what);
    if (text === null) return false;
    const r = await request('delete_notes', { filter: text, ...common });
    return rowsOr(r, what);
  },

  // "dn"
  deleteLocalNotes(op) {
    const nids = toBigIds(op?.nids);
    if (!nids || nids.length === 0) {
      log.error('deleteLocalNotes: no note ids, nothing deleted');
      return Promise.resolve(false);
    }
    return this._deleteLocal(op, { nid: { $in: nids } }, 'deleteLocalNotes');
  },

  // "dnr": empties the signed-in user's trash. The ids deleted are recorded
  // in the operation as `delNids` before it is logged, so that
  // synchronisation can push the deletions.
  async deleteLocalTrashNotes(op) {
    const rows = await this._deleteLocal(op, { trash: { $eq: true } }, 'deleteLocalTrashNotes');
    if (Array.isArray(rows) && op) op.delNids = toBigIds(rows.map((r) => r?.nid).filter((v) => v !== undefined && v !== null)) ?? [];
    return rows;
  },

  // "cpn" (same notebook) and "cpn2" (into the operation's notebook).
  copyLocalNotes(op) {
    return copyNotes(op, false);
  },
  copy2LocalNotes(op) {
    return copyNotes(op, true);
  },
};

addObserverLists(NoteModel, ['Notes', 'NoteItems', 'NoteCnt', 'NoteCntByStar', 'NoteCntByNotebook', 'NoteCntByTag', 'NoteCntByTrash', 'CurNote']);

// Copies the listed notes as the store holds them (the user's own source
// notes only): the list holds no content, and what it holds of a note may
// be older than the store. The copies' ids are recorded in the operation as
// `newNids` before it is logged, so that synchronisation can push the
// copies.
async function copyNotes(op, intoOperationNotebook) {
  const what = intoOperationNotebook ? 'copy2LocalNotes' : 'copyLocalNotes';
  const nids = toBigIds(op?.nids);
  if (!nids || nids.length === 0) {
    log.error(`${what}: no note ids, nothing copied`);
    return false;
  }
  let targetBid = null;
  if (intoOperationNotebook && op.bid !== undefined && op.bid !== null && op.bid !== '') {
    targetBid = toBigId(op.bid);
    if (targetBid === null) {
      log.error(`${what}: bad notebook id, nothing copied`);
      return false;
    }
  }
  if (commonWriteArgs(op, what) === null) return false;
  const found = await NoteModel.findLocalNotesByIdsAsync(nids);
  const byId = new Map(found.map((n) => [idKey(n.nid), n]));
  const sources = nids.map((nid) => byId.get(idKey(nid))).filter((n) => n && n.sl_type === 'src');
  if (sources.length === 0) return false;
  const inits = await Promise.all(sources.map(() => NoteModel.newNoteInitAsync()));
  const copies = [];
  sources.forEach((src, i) => {
    const id = toBigId(inits[i]?.id);
    if (!inits[i] || !id) {
      log.error(`${what}: no new note id for`, String(src.nid));
      return;
    }
    const copy = {
      id,
      nid: id,
      uid: src.uid,
      bid: targetBid ?? toBigId(src.bid) ?? 0n,
      title: `${src.title ?? ''}(Copy)`,
      ...storedContent(src.atext?.text, src.atext?.attribs),
      pool: src.pool ?? {},
      pinned: !!src.pinned,
      starred: !!src.starred,
      trash: !!src.trash,
      sl_type: src.sl_type,
      srcuid: '',
      srcid: '',
      readonly: false,
    };
    const ts = opTimestamp(op);
    if (ts) copy.updated_at = copy.created_at = ts;
    copies.push({ copy, tags: toBigIds(src.tags ?? []) ?? [] });
  });
  if (copies.length === 0) return false;
  op.newNids = copies.map((c) => c.copy.nid);
  const sent = copies.map(({ copy, tags }) =>
    request('insert_notes', {
      notesJson: stringifyWithBigInt([copy]),
      tagIds: stringifyWithBigInt(tags),
      ...commonWriteArgs(op, what),
    }).then((r) => rowsOr(r, what)),
  );
  const collected = [];
  await Promise.all(sent.map((p) => p.then((rows) => rows && collected.push(...rows))));
  return collected.length > 0 ? collected : false;
}
