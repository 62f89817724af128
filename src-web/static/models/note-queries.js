// The note model's queries: the list of the current navigation in pieces,
// single notes and notes by ids, and the note counters.
import { log } from '../utils/log.js';
import { dataOr, request } from './db.js';
import { ALL, countNotes, findNotes, idKey, scopedFilterText } from './note-common.js';
import { committedNote } from './note-writes.js';
import { notifyObservers } from './observers.js';
import { UserModel, withUserScope } from './user.js';
import { stringifyWithBigInt, toBigId, toBigIds } from './utils.js';

const SORTABLE = new Set(['created_at', 'updated_at', 'title']);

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

const LIST_WHAT = 'findNotesAsync';

// The list's find for the navigation and search key in UserModel.state:
// {filter (text), tid (text, '' for none), key}, or null (logged).
function listQuery() {
  const q = navigationQuery(UserModel.state ?? {});
  if (!q) return null;
  const raw = UserModel.state?.nav_searching_key;
  const key = typeof raw === 'string' ? raw : '';
  const filter = scopedFilterText({ $and: q.conds, $sort: q.sort }, LIST_WHAT);
  if (filter === null) return null;
  return { filter, tid: q.tid ?? '', key };
}

// The whole list: a row per id, in order, the item read for it when there
// is one, else a placeholder.
function placed(ids, items) {
  const byId = new Map();
  for (const n of items) byId.set(idKey(n.nid), n);
  return ids.map((id) => byId.get(idKey(id)) ?? pendingItem(id));
}

export const noteQueries = {
  // --- queries ----------------------------------------------------------

  // The list of the current navigation: pinned first, then the chosen
  // sort. A search key finds a note when its title or its text contains it.
  // The list comes in pieces: every note's place (the ids, in order), with
  // the items of its first LIST_FIRST rows; the other rows are placeholders
  // (isPendingItem) until loadItems reads them. Items are what the list
  // shows (no content: "summary" holds the start of the note's readable
  // text); a note is read whole when it is opened. With `firstOnly`, only
  // that many items (a search lists all of them all the same).
  async findNotesAsync(firstOnly = 0) {
    const q = listQuery();
    if (!q) return false;
    if (firstOnly > 0 && q.key === '') {
      const args = { filter: q.filter, tid: q.tid, key: q.key, pNum: 0, pSize: firstOnly };
      return dataOr(await request('find_note_items', args), false, LIST_WHAT);
    }
    const list = await this.findListAsync();
    return list ? list.whole : false;
  },

  // The list of findNotesAsync in two steps, for the list shown: `first`,
  // the items of its first LIST_FIRST rows, as soon as the store has them
  // (a search stops there, however many notes it finds), and `whole`, a
  // promise of the whole list (false on failure), which the store answers
  // after. Both are asked together, so no command comes between them; the
  // whole list's places decide all the same. False when the first rows
  // cannot be read.
  async findListAsync() {
    const q = listQuery();
    if (!q) return false;
    const args = { filter: q.filter, tid: q.tid, key: q.key };
    const firstAsked = request('find_note_items', { ...args, pNum: 0, pSize: LIST_FIRST });
    const idsAsked = request('find_note_ids', args);
    const first = dataOr(await firstAsked, false, LIST_WHAT);
    const whole = idsAsked.then((r) => {
      const ids = dataOr(r, false, LIST_WHAT);
      return Array.isArray(ids) && Array.isArray(first) ? placed(ids, first) : false;
    });
    if (!Array.isArray(first)) return false;
    return { first, whole };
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

};
