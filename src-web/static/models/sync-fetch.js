// What the server holds, fetched and stored: its operation-log entries
// after the remote mark, its current records in batches of 100, and those
// records written through the stores' synchronise writers (a note that
// pending local work holds is merged, sync-merge.js).
import { log } from '../utils/log.js';
import { NoteModel } from './note.js';
import { NotebookModel } from './notebook.js';
import { postApi } from './server.js';
import { B, N, T, emptySets, getId2cmd2cli, idKey } from './sync-index.js';
import { pendingIndex } from './sync-marks.js';
import { copiesOverOwnPush, mergeHeld } from './sync-merge.js';
import { SysCodeModel } from './sys-code.js';
import { TagModel } from './tag.js';
import { UserModel } from './user.js';
import { idText } from './utils.js';

export const SYNC_BATCH_SIZE = 100;

// Consecutive slices of at most `size` elements, in order.
export function splitArrayBatch(array, size) {
  const list = Array.isArray(array) ? array : [];
  const out = [];
  for (let i = 0; i < list.length; i += size) out.push(list.slice(i, i + size));
  return out;
}

// The server's operation-log entries after `cid` (else the stored
// "remote_cli_id", else "0"), oldest first; false when the request fails.
export async function getLatestClis(callback, cid) {
  const done = (v) => (typeof callback === 'function' && callback(v), v);
  if (!UserModel.auth.login_t) {
    log.error('登录失败: login token is null');
    return done(false);
  }
  let after = cid;
  if (after === undefined || after === null || after === '') after = await SysCodeModel.findLocalSysCodeByKeyAsync('remote_cli_id');
  const text = after === false || after === undefined || after === null || after === '' ? '0' : idText(after);
  if (text === null) {
    log.error('获取数据失败: the mark is not an id:', after);
    return done(false);
  }
  const r = await postApi('/latestClis', { loginT: UserModel.auth.login_t, cid: text }, { transportText: '获取数据失败，网络错误: ' });
  return done(r.ok ? r.data : false);
}

// The server's current records of `ids` (one kind), fetched in batches of
// 100 sent together: {records, failedIds}. Records of the batches that
// answered come in batch order; the ids of a batch that failed are listed
// in failedIds and must not be taken as deleted on the server.
export async function sendBatchRequests(ids, path, dataType) {
  const list = Array.isArray(ids) ? ids : [];
  if (list.length === 0 || !UserModel.auth.login_t) return { records: [], failedIds: UserModel.auth.login_t ? [] : list.slice() };
  const batches = splitArrayBatch(list, SYNC_BATCH_SIZE);
  const answers = await Promise.all(
    batches.map((batch) =>
      postApi(`/${path}`, { loginT: UserModel.auth.login_t, dataType, ids: batch.map((id) => idText(id) ?? String(id)) }, { needData: false }),
    ),
  );
  const records = [];
  const failedIds = [];
  answers.forEach((r, i) => {
    if (r.ok && (Array.isArray(r.data) || r.data === null || r.data === undefined)) {
      if (Array.isArray(r.data)) records.push(...r.data);
    } else {
      log.error('sync 获取失败', dataType, batches[i].length);
      failedIds.push(...batches[i]);
    }
  });
  return { records, failedIds };
}

const KINDS = [
  // [map, fetch, writer, domain id]
  [T, (ids) => sendBatchRequests(ids, 'syncData', 'tag'), (recs, dels) => TagModel.revsSyncTags(recs, dels, undefined, { marks: false }), 'tid'],
  [B, (ids) => sendBatchRequests(ids, 'syncData', 'notebook'), (recs, dels) => NotebookModel.revsSyncNotebooks(recs, dels, undefined, { marks: false }), 'bid'],
  // The sum a pushed note carries is the pusher's, not the note's.
  [N, (ids) => sendBatchRequests(ids, 'syncData', 'note'), (recs, dels) => NoteModel.revsSyncNotes(recs.map(({ base_sum: _, ...r }) => r), dels, undefined, { marks: false }), 'nid'],
];

// Fetches the current server records of the ids of each kind and stores
// them through the synchronise writers (tags, notebooks, notes, then the
// notebooks the server deleted, once their notes are stored). Ids that
// pending local work after `mark` names (read after each fetch) are held:
// tags and notebooks keep the local record (it is pushed); a held note is
// merged with the server's copy when `ctx` is given (a pass that pushes),
// else it is left for the next pass. Ids the server did not return are
// deleted, except those of a failed batch. {changed, failed, nids}: failed
// the ids by kind that were not applied (their entries are fetched again),
// nids the notes changed locally.
export async function fetchAndStore(idsByMap, mark, ctx = null) {
  const failed = emptySets();
  const nids = new Set();
  let changed = false;
  let bookDels = [];
  for (const [map, fetch, write, idField] of KINDS) {
    const ids = [...idsByMap[map]];
    if (ids.length === 0) continue;
    const { records, failedIds } = await fetch(ids);
    if (failedIds.length > 0) {
      log.error(`sync: ${failedIds.length} ${idField} not fetched; they wait for the next pass`);
      for (const k of ids) failed[map].add(k);
      continue;
    }
    const local = await pendingIndex(mark);
    if (local === null) {
      log.error('sync: the local log could not be read; nothing stored');
      for (const k of ids) failed[map].add(k);
      continue;
    }
    const held = (k) => local[map].has(k);
    const returned = new Set();
    let recs = [];
    const heldRecs = [];
    for (const r of records) {
      const k = idKey(r?.[idField]);
      if (k === null || !idsByMap[map].has(k)) continue;
      returned.add(k);
      if (!held(k)) recs.push(r);
      else heldRecs.push(r);
    }
    let dels = ids.filter((k) => !returned.has(k) && !held(k)).map((k) => BigInt(k));
    if (map === B) {
      bookDels = dels;
      dels = [];
    }
    // A server copy written over this device's confirmed push by a device
    // that had not seen it: merged from the base before that push.
    const overOwn = map === N ? await copiesOverOwnPush(recs) : new Map();
    if (overOwn.size > 0) recs = recs.filter((r) => !overOwn.has(idKey(r.nid)));
    if (recs.length > 0 || dels.length > 0) {
      const stored = await write(recs, dels);
      if (stored === false) {
        for (const k of ids) failed[map].add(k);
        continue;
      }
      changed = true;
      if (map === N) {
        for (const r of recs) nids.add(idKey(r.nid));
        for (const d of dels) nids.add(idKey(d));
      }
    }
    if (overOwn.size > 0) {
      const merged = await mergeHeld([...overOwn.values()].map(([r]) => r), ctx ?? { local: getId2cmd2cli([]), rows: [] }, overOwn, false);
      for (const k of merged.failed) failed[N].add(k);
      for (const k of merged.changed) nids.add(k);
      if (merged.changed.size > 0) changed = true;
    }
    if (map === N && heldRecs.length > 0) {
      if (!ctx) {
        for (const r of heldRecs) failed[N].add(idKey(r.nid));
        continue;
      }
      const merged = await mergeHeld(heldRecs, ctx, new Map(), true);
      for (const k of merged.failed) failed[N].add(k);
      for (const k of merged.changed) nids.add(k);
      if (merged.changed.size > 0) changed = true;
    }
  }
  if (bookDels.length > 0) {
    const stored = await NotebookModel.revsSyncNotebooks([], bookDels, undefined, { marks: false });
    if (stored !== false) changed = true;
    // A notebook that still holds a note outside the trash stays: its
    // deletion is fetched again once that note has gone.
    const left = await NotebookModel.findLocalNotebooksByNidsAsync(bookDels, false);
    if (!Array.isArray(left)) for (const d of bookDels) failed[B].add(idKey(d));
    else for (const b of left) failed[B].add(idKey(b.bid));
  }
  return { changed, failed, nids };
}
