// The user's notebooks as a display tree (`cache`: the roots, each with its
// `childs`), indexed by id text (`cacheId2Obj`); queries, paths, ids,
// searches, the synchronisation writer and the local writes of notebook
// operations.
import { log } from '../utils/log.js';
import { trimTitle } from '../utils/page.js';
import { dataOr, request, rowsOr } from './db.js';
import { displayOrder } from './display-order.js';
import { storeSyncRecords } from './sync-record.js';
import { addObserverLists, notifyObservers } from './observers.js';
import { findEitherSpelling } from './spellings.js';
import { UserModel, withUserScope } from './user.js';
import { stringifyWithBigInt, toBigId, toBigIds } from './utils.js';
import { commonWriteArgs, opTimestamp } from './write-args.js';

// What the synchronisation writer stores of a server notebook.
const NOTEBOOK_SYNC = {
  what: 'revsSyncNotebooks',
  kind: 'notebook',
  idKey: 'bid',
  command: 'sync_notebooks',
  jsonArg: 'notebooksJson',
  convert(nb) {
    const id = toBigId(nb?.id);
    const bid = toBigId(nb?.bid);
    const pid = toBigId(nb?.pid);
    if (id === null || bid === null || pid === null) return null;
    return [bid, { ...nb, id, bid, pid, rev_offline: nb.revhead }];
  },
};

const ALL = -1;

function sortTree(list) {
  list.sort(displayOrder);
  for (const n of list) if (n.childs) sortTree(n.childs);
}

// Builds the display tree of `list`; with `full`, the ancestors of every
// listed notebook are taken from it so that search results sit inside their
// parents. Works on copies, so building a second tree (a search) over the
// cached records never adds children to them twice.
export function buildNotebookTree(list, full) {
  const index = new Map();
  const copyOf = (nb) => {
    const c = { ...nb, _id: String(nb.id) };
    delete c.childs;
    return c;
  };
  for (const nb of Array.isArray(list) ? list : []) if (nb) index.set(String(nb.id), copyOf(nb));
  if (Array.isArray(full)) {
    const fullIndex = new Map(full.filter(Boolean).map((nb) => [String(nb.id), nb]));
    for (const nb of [...index.values()]) {
      const visited = new Set([nb._id]);
      let pid = String(nb.pid ?? 0);
      for (;;) {
        const parent = fullIndex.get(pid);
        if (!parent || index.has(pid) || visited.has(pid)) break;
        visited.add(pid);
        index.set(pid, copyOf(parent));
        pid = String(parent.pid ?? 0);
      }
    }
  }
  const roots = [];
  for (const nb of index.values()) {
    const pid = String(nb.pid ?? 0);
    const parent = pid !== nb._id ? index.get(pid) : undefined;
    if (parent) (parent.childs ??= []).push(nb);
    else roots.push(nb);
  }
  sortTree(roots);
  return { roots, index };
}

async function findNotebooks(conds, what) {
  const f = withUserScope({ $and: conds }, what);
  if (!f) return false;
  return dataOr(await request('find_notebooks', { filter: stringifyWithBigInt(f), pNum: ALL, pSize: ALL }), false, what);
}

function firstRow(rows) {
  return rows ? [rows[0]] : false;
}

export const NotebookModel = {
  cache: [],
  cacheId2Obj: {},

  setNotebooks(notebooks, notifyModel2ui, notifyUi2model, needUpdateDatas = [], reload = true) {
    if (Array.isArray(notebooks) && notebooks.length > 0) {
      const { roots, index } = buildNotebookTree(notebooks);
      this.cache = roots;
      this.cacheId2Obj = Object.fromEntries(index);
    } else {
      this.cache = [];
      this.cacheId2Obj = {};
    }
    notifyObservers(this, 'Notebooks', notifyModel2ui, notifyUi2model, [needUpdateDatas, reload]);
  },

  // --- queries ----------------------------------------------------------

  findLocalNotebooksAsync() {
    return findNotebooks({}, 'findLocalNotebooksAsync');
  },

  // `failed` is the result of a failed find ([] unless asked).
  async findLocalNotebooksByNidsAsync(bids, failed = []) {
    const ids = toBigIds(bids);
    if (!ids || ids.length === 0) return [];
    const list = await findNotebooks({ bid: { $in: ids } }, 'findLocalNotebooksByNidsAsync');
    return Array.isArray(list) ? list : failed;
  },

  // Notebooks whose title holds the key, as typed or escaped; false on failure.
  doLocalSearchAsync(key) {
    return findEitherSpelling(key, (k) => findNotebooks({ title: { $like: k } }, 'doLocalSearchAsync'));
  },

  // --- paths ------------------------------------------------------------

  // "0-" and each ancestor's id followed by "-", from the root down; the
  // empty text for an absent, 0 or unknown id.
  getNotebookPathByIdAsync(bid) {
    const id = toBigId(bid);
    if (!id) return '';
    let node = this.cacheId2Obj[id.toString()];
    if (!node) return '';
    const chain = [];
    const seen = new Set([node._id]);
    for (;;) {
      const pid = String(node.pid ?? 0);
      if (pid === '0') break;
      const parent = this.cacheId2Obj[pid];
      if (!parent || seen.has(pid)) return '';
      seen.add(pid);
      chain.unshift(pid);
      node = parent;
    }
    return '0-' + chain.map((p) => p + '-').join('');
  },

  async getNotebookPathById(bid, callback) {
    const done = typeof callback === 'function' ? callback : () => {};
    if (UserModel.onlineMode) return done(this.getNotebookPathByIdAsync(bid));
    const id = toBigId(bid);
    if (id === null) {
      log.error('getNotebookPathById: bad notebook id', bid);
      return done(false);
    }
    const r = await request('get_notebook_path_by_id', { id: id.toString() });
    return done(r.code === 0 && typeof r.data === 'string' ? r.data : false);
  },

  // --- tree helpers -------------------------------------------------------

  findAncestorSlNotebook(bid, slType = 'sl') {
    const id = toBigId(bid);
    if (!id) return null;
    let node = this.cacheId2Obj[id.toString()];
    const seen = new Set();
    while (node && !seen.has(node._id)) {
      if (node.sl_type === slType) return node;
      seen.add(node._id);
      node = this.cacheId2Obj[String(node.pid ?? 0)];
    }
    return null;
  },

  findAllChildrenNotebooks(rootId) {
    const out = [];
    const seen = new Set();
    const walk = (node) => {
      if (!node?.childs) return;
      const fresh = node.childs.filter((c) => !seen.has(c._id));
      for (const c of fresh) {
        seen.add(c._id);
        out.push(c);
      }
      for (const c of fresh) walk(c);
    };
    const id = toBigId(rootId);
    if (id !== null) walk(this.cacheId2Obj[id.toString()]);
    return out;
  },

  // --- ids and searches ---------------------------------------------------

  async newNotebookId(callback) {
    const done = typeof callback === 'function' ? callback : () => {};
    if (UserModel.onlineMode) return UserModel.newRemoteObjId('notebook', done);
    const r = await request('new_notebook_id', {});
    return done(r.code === 0 && (typeof r.data === 'bigint' || typeof r.data === 'number') && r.data > 0 ? r.data : false);
  },

  // --- synchronisation writer -------------------------------------------

  // As NoteModel.revsSyncNotes: {marks: false} leaves the marks to the
  // caller; a delete-only input is applied.
  async revsSyncNotebooks(notebooks, delBids, remoteCliId, { marks = true } = {}) {
    return storeSyncRecords(NOTEBOOK_SYNC, notebooks, delBids, remoteCliId, marks);
  },

  // --- local writes -------------------------------------------------------

  // "cb": always a plain notebook at rank -1.
  async createLocal(op) {
    const what = 'createLocal';
    const bid = toBigId(op?.bid);
    const pid = toBigId(op?.pid);
    if (!bid || pid === null) {
      log.error(`${what}: bad notebook ids, nothing written`);
      return false;
    }
    const common = commonWriteArgs(op, what);
    if (!common) return false;
    const nb = {
      id: bid,
      bid,
      uid: op.uid,
      pid,
      rank: -1,
      title: typeof op.title === 'string' ? op.title : '',
      sl_type: 'src',
      srcuid: '',
      srcid: '',
      readonly: false,
    };
    const ts = opTimestamp(op);
    if (ts) nb.updated_at = nb.created_at = ts;
    const r = await request('insert_notebooks', { notebooksJson: stringifyWithBigInt([nb]), ...common });
    return firstRow(rowsOr(r, what));
  },

  // "ub": the title is stored, and logged, escaped.
  async updateLocalNotebookTitle(op) {
    const what = 'updateLocalNotebookTitle';
    if (!op || typeof op !== 'object') return false;
    op.title = trimTitle(op.title);
    const bid = toBigId(op.bid);
    if (!bid) {
      log.error(`${what}: bad notebook id, nothing written`);
      return false;
    }
    const common = commonWriteArgs(op, what);
    if (!common) return false;
    const $set = { title: op.title };
    const ts = opTimestamp(op);
    if (ts) $set.updated_at = ts;
    const f = withUserScope({ $set, $and: { id: { $eq: bid } } }, what);
    if (!f) return false;
    const r = await request('update_notebooks', {
      filterWithSet: stringifyWithBigInt(f),
      ids: stringifyWithBigInt([bid]),
      ...common,
    });
    return firstRow(rowsOr(r, what));
  },

  // "mb"
  async moveLocalNotebook(op) {
    const what = 'moveLocalNotebook';
    const bid = toBigId(op?.bid);
    const pid = toBigId(op?.pid);
    const siblings = toBigIds(op?.siblings ?? []);
    if (!bid || pid === null || siblings === null) {
      log.error(`${what}: bad notebook ids, nothing written`);
      return false;
    }
    const common = commonWriteArgs(op, what);
    if (!common) return false;
    const r = await request('update_notebooks_move', {
      bid: bid.toString(),
      pid: pid.toString(),
      siblings: stringifyWithBigInt(siblings),
      ...common,
      timestamp: opTimestamp(op),
    });
    return rowsOr(r, what);
  },

  // "db"
  async deleteLocalNotebooks(op) {
    const what = 'deleteLocalNotebooks';
    const bid = toBigId(op?.bid);
    if (!bid) {
      log.error(`${what}: bad notebook id, nothing deleted`);
      return false;
    }
    const common = commonWriteArgs(op, what);
    if (!common) return false;
    const f = withUserScope({ $and: { bid: { $in: [bid] } } }, what);
    if (!f) return false;
    const r = await request('delete_notebooks', { filter: stringifyWithBigInt(f), uid: f.$and.uid.$eq, ...common });
    return rowsOr(r, what);
  },
};

addObserverLists(NotebookModel, ['Notebooks']);
