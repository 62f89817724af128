// The user's tags as one list in display order (`cache`), indexed by id
// text (`cacheId2Obj`); queries, note counts, ids, searches, the
// synchronisation writer and the local writes of tag operations.
import { log } from '../utils/log.js';
import { trimTitle } from '../utils/page.js';
import { dataOr, request, rowsOr } from './db.js';
import { NoteModel } from './note.js';
import { storeSyncRecords } from './sync-record.js';
import { displayOrder } from './display-order.js';
import { addObserverLists, notifyObservers } from './observers.js';
import { findEitherSpelling } from './spellings.js';
import { UserModel, signedInIdentity, withUserScope } from './user.js';
import { stringifyWithBigInt, toBigId, toBigIds } from './utils.js';
import { commonWriteArgs, opTimestamp } from './write-args.js';

// What the synchronisation writer stores of a server tag.
const TAG_SYNC = {
  what: 'revsSyncTags',
  kind: 'tag',
  idKey: 'tid',
  command: 'sync_tags',
  jsonArg: 'tagsJson',
  convert(t) {
    const id = toBigId(t?.id);
    const tid = toBigId(t?.tid);
    if (id === null || tid === null) return null;
    return [tid, { ...t, id, tid, rev_offline: t.revhead }];
  },
};

const ALL = -1;

async function findTags(conds, what) {
  const f = withUserScope({ $and: conds }, what);
  if (!f) return false;
  return dataOr(await request('find_tags', { filter: stringifyWithBigInt(f), pNum: ALL, pSize: ALL }), false, what);
}

function firstRow(rows) {
  return rows ? [rows[0]] : false;
}

export const TagModel = {
  cache: [],
  cacheId2Obj: {},

  setTags(tags, notifyModel2ui, notifyUi2model, needUpdateDatas = [], cbKey, operation = null) {
    if (Array.isArray(tags) && tags.length > 0) {
      for (const t of tags) {
        t._id = String(t.id);
        t.childs = null;
      }
      tags.sort(displayOrder);
      this.cache = tags;
      this.cacheId2Obj = Object.fromEntries(tags.map((t) => [t._id, t]));
    } else {
      this.cache = [];
      this.cacheId2Obj = {};
    }
    notifyObservers(this, 'Tags', notifyModel2ui, notifyUi2model, [needUpdateDatas, cbKey, operation]);
  },

  // --- queries ----------------------------------------------------------

  findLocalTagsAsync() {
    return findTags({}, 'findLocalTagsAsync');
  },

  // `failed` is the result of a failed find ([] unless asked).
  async findLocalTagsByTidsAsync(tids, failed = []) {
    const ids = toBigIds(tids);
    if (!ids || ids.length === 0) return [];
    const list = await findTags({ tid: { $in: ids } }, 'findLocalTagsByTidsAsync');
    return Array.isArray(list) ? list : failed;
  },

  // Tags whose text holds the key, as typed or escaped; false on failure.
  doSearchAsync(key) {
    return findEitherSpelling(key, (k) => findTags({ tag: { $like: k } }, 'doSearchAsync'));
  },

  // [tag id, links to notes outside the user's trash] per tag (every tag of
  // the user when tids is absent), or false.
  findLocalTagsWithNoteCntAsync(tids) {
    return NoteModel.findLocalTagsWithNoteCntAsync(tids);
  },

  // --- ids and searches ---------------------------------------------------

  async newTagId(callback) {
    const done = typeof callback === 'function' ? callback : () => {};
    if (UserModel.onlineMode) return UserModel.newRemoteObjId('tag', done);
    const r = await request('new_tag_id', {});
    return done(r.code === 0 && (typeof r.data === 'bigint' || typeof r.data === 'number') && r.data > 0 ? r.data : false);
  },

  // --- synchronisation writer -------------------------------------------

  // As NoteModel.revsSyncNotes: {marks: false} leaves the marks to the
  // caller; a delete-only input is applied.
  async revsSyncTags(tags, delTids, remoteCliId, { marks = true } = {}) {
    return storeSyncRecords(TAG_SYNC, tags, delTids, remoteCliId, marks);
  },

  // --- local writes -------------------------------------------------------

  // Inserts tag records with the operation's revision arguments.
  async insertLocalTagAsync(tags, op) {
    const what = 'insertLocalTagAsync';
    const common = commonWriteArgs(op, what);
    if (!common) return false;
    const r = await request('insert_tags', { tagsJson: stringifyWithBigInt(tags), ...common });
    return rowsOr(r, what);
  },

  // "ct": the tag text as typed.
  async createLocalTag(op) {
    const tid = toBigId(op?.tid);
    if (!tid) {
      log.error('createLocalTag: bad tag id, nothing written');
      return false;
    }
    const rank = Number(op.rank);
    const tag = {
      id: tid,
      tid,
      uid: op.uid,
      rank: Number.isSafeInteger(rank) ? rank : -1,
      tag: typeof op.tag === 'string' ? op.tag : '',
    };
    const ts = opTimestamp(op);
    if (ts) tag.updated_at = tag.created_at = ts;
    return firstRow(await this.insertLocalTagAsync([tag], op));
  },

  // "ut": the text is stored, and logged, escaped.
  async updateLocalTag(op) {
    const what = 'updateLocalTag';
    if (!op || typeof op !== 'object') return false;
    op.tag = trimTitle(op.tag);
    if (op.tag === '') {
      log.error(`${what}: empty tag text, nothing written`);
      return false;
    }
    const tid = toBigId(op.tid);
    if (!tid) {
      log.error(`${what}: bad tag id, nothing written`);
      return false;
    }
    const common = commonWriteArgs(op, what);
    if (!common) return false;
    const $set = { tag: op.tag };
    const ts = opTimestamp(op);
    if (ts) $set.updated_at = ts;
    const f = withUserScope({ $set, $and: { tid: { $eq: tid } } }, what);
    if (!f) return false;
    const r = await request('update_tags', {
      filterWithSet: stringifyWithBigInt(f),
      ids: stringifyWithBigInt([tid]),
      ...common,
    });
    return firstRow(rowsOr(r, what));
  },

  // "mt": every tag of the user in its new order.
  async moveLocalTag(op) {
    const what = 'moveLocalTag';
    const siblings = toBigIds(op?.siblings ?? []);
    if (siblings === null) {
      log.error(`${what}: bad tag ids, nothing written`);
      return false;
    }
    const common = commonWriteArgs(op, what);
    if (!common) return false;
    const uid = signedInIdentity(what);
    if (uid === null) return false;
    const r = await request('update_tags_move', {
      uid,
      siblings: stringifyWithBigInt(siblings),
      ...common,
      timestamp: opTimestamp(op),
    });
    return rowsOr(r, what);
  },

  // "dt"
  async deleteLocalTags(op) {
    const what = 'deleteLocalTags';
    const tids = toBigIds(op?.tids);
    if (!tids || tids.length === 0) {
      log.error(`${what}: no tag ids, nothing deleted`);
      return false;
    }
    const common = commonWriteArgs(op, what);
    if (!common) return false;
    const f = withUserScope({ $and: { tid: { $in: tids } } }, what);
    if (!f) return false;
    const r = await request('delete_tags', { filter: stringifyWithBigInt(f), uid: f.$and.uid.$eq, ...common });
    return rowsOr(r, what);
  },
};

addObserverLists(TagModel, ['Tags']);
