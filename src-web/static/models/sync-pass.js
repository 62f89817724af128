// One synchronisation pass. With nothing local unsent it pulls: the
// current server records touched by the server's newer entries are fetched
// and stored. Otherwise it replays the server's entries through the
// executor, skipping each one that a pending local operation on the same
// record overrides (local wins), and pushes the current local records of
// every pending operation in one "sync" operation through the account's
// channel (channel.js). The device's own "sync" entries in the server's log
// are recognised by their keys: they confirm the push, are not fetched
// again and write nothing. Passes run one at a time.
import { log } from '../utils/log.js';
import { convertBigIntToStrings } from '../utils/page.js';
import { randomString } from '../utils/random.js';
import { sendOverChannel } from './channel.js';
import { CliModel } from './cli.js';
import { NoteModel } from './note.js';
import { NotebookModel } from './notebook.js';
import { SyncBase } from './sync-base.js';
import { fetchAndStore } from './sync-fetch.js';
import { B, CONFLICTS, FETCHED, KIND_MAPS, N, T, emptySets, entriesTouching, getId2cmd2cli, idKey, idsOf, isBlocked } from './sync-index.js';
import { big, byCid, isPending, localMark, markBefore, raiseMark, rowsAfter } from './sync-marks.js';
import { unchangedNotes } from './sync-merge.js';
import { TagModel } from './tag.js';
import { UserModel } from './user.js';
import { idText } from './utils.js';

let passChain = Promise.resolve();
let replayer = null;
let notesChanged = null;
let settled = null;
const tellSettled = () => {
  try {
    settled?.();
  } catch (e) {
    log.error('after a pass or a push:', e);
  }
};
// Push key -> the newest cid among the server entries its pass handled.
const handledByPush = new Map();
// Keys of the pushes sent from this page and not yet acknowledged.
const inFlight = new Set();
const pushSettled = (key) => inFlight.delete(key);

// One synchronisation pass with the server's log entries newer than the
// announced mark (false when they could not be had); passes run one at a
// time. Settles when the pass has finished (a push sent, not yet
// acknowledged) with whether local records changed; never rejects.
export function runPassInTurn(clis) {
  const run = passChain.then(() => runPass(clis)).finally(tellSettled);
  passChain = run.catch(() => {});
  return run.then(
    (changed) => changed,
    (e) => {
      log.error('synchronisation pass failed:', e);
      return false;
    },
  );
}

// The acknowledgement of a push: the server entries the pass handled and
// the local rows it pushed are now in step. A missing value is an error.
export async function onPushAcknowledged(remoteCliId, op) {
  if (remoteCliId === undefined || remoteCliId === null || remoteCliId === '') log.error('sync acknowledged without remoteCliId');
  const handled = op && typeof op.key === 'string' ? handledByPush.get(op.key) : undefined;
  if (op && typeof op.key === 'string') handledByPush.delete(op.key);
  if (handled) await raiseMark('remote_cli_id', handled);
  if (op && typeof op.key === 'string') await SyncBase.confirm(op.key);
  if (op && op.cliId !== undefined && op.cliId !== null) await raiseMark('local_cli_id', op.cliId);
  if (op && typeof op.key === 'string') pushSettled(op.key);
  tellSettled();
}

// Told after each pass and each acknowledged push.
export function setOnSettled(fn) {
  settled = typeof fn === 'function' ? fn : null;
}

// Told the ids (decimal text) of the notes a pass changed locally.
export function setOnNotesChanged(fn) {
  notesChanged = typeof fn === 'function' ? fn : null;
}

// The operation executor used to replay server entries (installed by the
// page: models start no operation themselves). Resolves once the
// operation has been acknowledged.
export function setReplayer(fn) {
  replayer = typeof fn === 'function' ? fn : null;
}

// Whether local work waits to be pushed or a push to be confirmed.
export async function hasPendingWork() {
  if (inFlight.size > 0) return true;
  const mark = await localMark();
  if (mark === null) return false;
  // The newest row tells in the common cases; the rows after the mark
  // only when it is a pull's or a replay's.
  const latest = await CliModel.findLocalLatestCliAsync();
  if (!latest) return false;
  const id = big(latest.id);
  if (id === null || id <= mark) return false;
  if (isPending(latest)) return true;
  const rows = await rowsAfter(mark);
  return rows !== false && rows.some(isPending);
}

// The device's own pushes among the entries: each confirms its push (the
// notes it carried take their pushed copies as bases, the local mark rises
// to its last row) and is neither fetched nor replayed.
async function recogniseOwn(entries) {
  const own = new Set();
  const candidates = entries.filter((e) => e?.cli?.cmd === 'sync' && typeof e.cli.key === 'string');
  if (candidates.length === 0) return own;
  const pushes = await SyncBase.pushes();
  for (const e of candidates) {
    if (!Object.hasOwn(pushes, e.cli.key)) continue;
    own.add(e);
    const confirmed = await SyncBase.confirm(e.cli.key);
    const cliId = confirmed?.cliId ?? e.cli.cliId;
    if (cliId !== undefined && cliId !== null) await raiseMark('local_cli_id', cliId);
    pushSettled(e.cli.key);
  }
  return own;
}

// Pull: the current server records touched by the other devices' entries.
// The remote mark rises to the newest entry before the first one held back;
// the local one, over the pull's own records, only when nothing was held
// back and no pending local row lies after the old mark.
async function pull(entries, foreign, mark) {
  const { changed, failed, nids } = await fetchAndStore(idsOf(getId2cmd2cli(foreign)), mark);
  const heldBack = entriesTouching(foreign, failed);
  if (heldBack.size === 0) {
    const rows = await rowsAfter(mark);
    if (rows !== false && rows.length > 0 && !rows.some(isPending)) {
      await raiseMark('local_cli_id', rows[rows.length - 1].id);
    }
  }
  const top = markBefore(entries, heldBack);
  if (top !== null) await raiseMark('remote_cli_id', top);
  return { changed, nids };
}

// Replays the other devices' entries that the pending local work does not
// override, fetches (and merges) the records of their pushes, then pushes
// the pending local records.
async function replayAndPush(entries, foreign, mark, pendingRows) {
  const local = getId2cmd2cli(pendingRows);
  let changed = false;
  const heldBack = new Set();
  const fetchIds = emptySets();
  for (const entry of foreign) {
    const op = entry && typeof entry.cli === 'object' ? entry.cli : null;
    try {
      if (!op || typeof op.cmd !== 'string') throw new Error('entry without operation');
      if (FETCHED.has(op.cmd)) {
        const idx = idsOf(getId2cmd2cli([entry]));
        for (const map of KIND_MAPS) for (const k of idx[map]) fetchIds[map].add(k);
        continue;
      }
      if (!Object.prototype.hasOwnProperty.call(CONFLICTS, op.cmd)) {
        log.error('unknown cmd，不应该记录的操作', op.cmd);
        continue;
      }
      if (isBlocked(op, local)) continue;
      if (op.timestamp === undefined || op.timestamp === null) op.timestamp = entry.updated_at;
      // Tagged in the local log: never pending local work.
      op.replayedCid = idText(entry.cid) ?? String(entry.cid);
      if (!replayer) throw new Error('no executor installed');
      await replayer(op);
      changed = true;
    } catch (e) {
      log.error('运行命令出错，就跳过', entry, e);
    }
  }
  const ctx = { local, rows: [] };
  const fetched = await fetchAndStore(fetchIds, mark, ctx);
  changed = changed || fetched.changed;
  for (const e of entriesTouching(foreign, fetched.failed)) heldBack.add(e);
  const top = markBefore(entries, heldBack);
  // The replayed effects are in the local database now, so the same entries
  // are never replayed twice, whatever becomes of the push.
  if (top !== null) await raiseMark('remote_cli_id', top);

  let cliId = big(pendingRows[pendingRows.length - 1].id);
  for (const r of ctx.rows) {
    const id = big(r.id);
    if (id !== null && id > cliId) cliId = id;
  }
  const push = await buildPush(local, cliId);
  if (!push) return { changed, nids: fetched.nids };
  // Every pending record is what the server holds already: nothing to push,
  // and the local rows are in step.
  if (['tags', 'delTids', 'notebooks', 'delBids', 'notes', 'delNids'].every((f) => push[f].length === 0)) {
    await raiseMark('local_cli_id', cliId);
    return { changed, nids: fetched.nids };
  }
  const sent = convertBigIntToStrings(push);
  await SyncBase.addPush(sent.key, cliId, push.notes);
  inFlight.add(sent.key);
  if (sendOverChannel(sent, ['remoteCliId'])) {
    if (top !== null) handledByPush.set(sent.key, top);
  } else {
    inFlight.delete(sent.key);
    log.warn('sync push not sent; the next pass sends it again');
  }
  return { changed, nids: fetched.nids };
}
// The local records the pending work touched, in the push's form; null
// when a local read failed (ids missing from a failed read are never sent
// as deleted).
async function buildPush(local, cliId) {
  const out = { key: randomString(20), cmd: 'sync', uid: UserModel.auth.identity };
  const reads = [
    [T, (ids) => TagModel.findLocalTagsByTidsAsync(ids, false), 'tid', 'tags', 'tids', 'delTids'],
    [B, (ids) => NotebookModel.findLocalNotebooksByNidsAsync(ids, false), 'bid', 'notebooks', 'bids', 'delBids'],
    [N, (ids) => NoteModel.findLocalNotesByIdsAsync(ids, false), 'nid', 'notes', 'nids', 'delNids'],
  ];
  for (const [map, read, idField, recs, ids, dels] of reads) {
    const keys = [...local[map].keys()];
    const found = keys.length === 0 ? [] : await read(keys.map((k) => BigInt(k)));
    if (!Array.isArray(found)) {
      log.error(`sync push: the local ${recs} could not be read; nothing pushed`);
      return null;
    }
    const have = new Set();
    const kept = map === N ? await unchangedNotes(found) : { same: new Set(), sums: new Map() };
    for (const k of kept.same) have.add(k);
    out[recs] = found.filter((r) => !kept.same.has(idKey(r[idField]))).map((r) => {
      have.add(idKey(r[idField]));
      const { id, rev_offline, updated_at, created_at, ...rest } = r;
      const sum = kept.sums.get(idKey(r[idField]));
      return { ...rest, updatedAt: updated_at, createdAt: created_at, ...(sum ? { base_sum: sum } : {}) };
    });
    out[ids] = out[recs].map((r) => r[idField]);
    out[dels] = keys.filter((k) => !have.has(k)).map((k) => BigInt(k));
  }
  out.cliId = cliId;
  return out;
}

async function runPass(clis) {
  if (!UserModel.auth.identity) return false;
  const entries = byCid(Array.isArray(clis) ? clis.filter((e) => e && typeof e === 'object') : []);
  const own = await recogniseOwn(entries);
  const foreign = entries.filter((e) => !own.has(e));
  const mark = await localMark();
  if (mark === null) return false;
  const rows = await rowsAfter(mark);
  if (rows === false) {
    log.error('sync: the local log could not be read; no pass');
    return false;
  }
  const pending = rows.filter(isPending);
  let result;
  if (pending.length > 0) result = await replayAndPush(entries, foreign, mark, pending);
  else if (entries.length > 0) {
    result = await pull(entries, foreign, mark);
    // A merge of the pull is local work now: pushed by this same pass.
    const after = await rowsAfter(mark);
    const merged = after === false ? [] : after.filter((r) => isPending(r) && r.cli.merged === true);
    if (merged.length > 0) {
      const pushed = await replayAndPush([], [], mark, after.filter(isPending));
      result = { changed: result.changed || pushed.changed, nids: new Set([...result.nids, ...pushed.nids]) };
    }
  } else return false;
  const nids = [...result.nids].filter((k) => k !== null);
  if (nids.length > 0 && notesChanged) {
    try {
      await notesChanged(nids);
    } catch (e) {
      log.error('after the notes a pass changed:', e);
    }
  }
  return result.changed;
}
