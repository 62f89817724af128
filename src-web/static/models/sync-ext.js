// The profile and state push: the local executor writes each profile
// ("uua") or state ("uus") change to the local row and queues its
// operation here; every 10 s while online the newest queued operation of
// each kind goes over the channel, carrying the complete current profile or
// state, so several changes within one period reach the server as one.
//
// An operation stays queued until the server has acknowledged it: one that
// could not be sent, or whose acknowledgement did not come (a drop just
// after sending), goes again at the next period, still with the complete
// current values. A newer change replaces it in the queue.
//
// When the acknowledgement leaves nothing of its kind queued or being
// written, the local row is marked as matching the server (`rev_offline`
// raised to its `revhead`), so the reconciliation at the next start sees
// only the changes made after it (offline ones included) as local.
import { log } from '../utils/log.js';
import { request } from './db.js';
import { stringifyWithBigInt, toBigId } from './utils.js';
import { StateModel } from './state.js';
import { UserMetaModel } from './user-meta.js';
import { UserModel } from './user.js';

export const SyncingLatestQueue = { uua: [], uus: [] };

// isSyncingUu: true only while the push is emptying the queues.
export const UuSync = { isSyncingUu: false, writing: { uua: 0, uus: 0 } };

// The period (a test may shorten it).
export const UuTiming = { intervalMs: 10000 };

const KINDS = [
  ['uua', 'authMeta', () => UserMetaModel.getAllStringAuthMeta()],
  ['uus', 'state', () => StateModel.getAllStringState()],
];

// Called by the executor before it writes the local row of a change.
export function writingLatest(kind) {
  UuSync.writing[kind] += 1;
}

// Called by the executor after the local row was written, whatever the
// write's result.
export function queueLatest(kind, op) {
  UuSync.writing[kind] = Math.max(0, UuSync.writing[kind] - 1);
  if (!UuSync.isSyncingUu) SyncingLatestQueue[kind] = [op];
  else SyncingLatestQueue[kind].push(op);
}

const channelClient = () => {
  const handshake = UserModel.handshake;
  return handshake && typeof handshake.getCollabClient === 'function' ? handshake.getCollabClient() : null;
};

// One firing: the newest operation of each kind, with the whole current
// profile or state, to the channel. Operations of another account (queued
// before a sign-out) are dropped. Returns the operations sent.
export function pushLatest(client = channelClient()) {
  const sent = [];
  UuSync.isSyncingUu = true;
  try {
    for (const [kind, field, current] of KINDS) {
      const mine = SyncingLatestQueue[kind].filter((op) => op && op.uid === UserModel.auth.identity);
      if (mine.length !== SyncingLatestQueue[kind].length) log.warn(`${kind}: operations of another account dropped`);
      SyncingLatestQueue[kind] = mine;
      if (mine.length === 0) continue;
      const op = mine[mine.length - 1];
      op[field] = current();
      if (client && client.sendCliOpMsg(op, [])) sent.push(op);
      else log.warn(`${kind} not sent; it goes again at the next period`);
    }
  } finally {
    UuSync.isSyncingUu = false;
  }
  return sent;
}

// The server acknowledged an operation of this client: a pushed one leaves
// the queue, with everything queued before it (its values carried those).
// Resolves once the local row is marked (when it is).
export function uuAcknowledged(op) {
  if (!op || (op.cmd !== 'uua' && op.cmd !== 'uus')) return Promise.resolve(false);
  const list = SyncingLatestQueue[op.cmd];
  const i = list.findIndex((o) => o && o.key === op.key);
  if (i < 0) return Promise.resolve(false);
  SyncingLatestQueue[op.cmd] = list.slice(i + 1);
  if (SyncingLatestQueue[op.cmd].length > 0 || UuSync.writing[op.cmd] > 0 || op.uid !== UserModel.auth.identity) return Promise.resolve(false);
  return markInStep(op.cmd, op.uid).catch((e) => {
    log.error(`${op.cmd}: the local row was not marked as pushed:`, e);
    return false;
  });
}

const ROW_COMMANDS = { uua: ['find_user_metas', 'update_user_metas'], uus: ['find_states', 'update_states'] };

// rev_offline = revhead on the account's row, unless the row changed
// meanwhile (compare-and-set on revhead; setting revhead keeps the update
// from raising it). The row count, 0 when nothing was to do, or false.
async function markInStep(kind, uid) {
  const [find, update] = ROW_COMMANDS[kind];
  const $and = { uid: { $eq: uid } };
  const r = await request(find, { filter: stringifyWithBigInt({ $and }), pNum: 0, pSize: 1 });
  const row = r.code === 0 && Array.isArray(r.data) ? r.data[0] : null;
  if (!row) return false;
  const head = toBigId(row.revhead);
  const offline = toBigId(row.rev_offline);
  if (head === null) return false;
  if (offline !== null && offline >= head) return 0;
  const set = { $and: { ...$and, revhead: { $eq: head } }, $set: { revhead: head, rev_offline: head } };
  const u = await request(update, { filterWithSet: stringifyWithBigInt(set) });
  return u.code === 0 && typeof u.data === 'number' ? u.data : false;
}

let timer = null;

const arm = () => {
  timer = setTimeout(() => {
    timer = null;
    if (!UserModel.onlineMode) return; // offline: the loop ends here
    log.info('uu push:', SyncingLatestQueue.uua.length, SyncingLatestQueue.uus.length);
    try {
      pushLatest();
    } catch (e) {
      log.error('uu push failed:', e);
    }
    arm();
  }, UuTiming.intervalMs);
};

// Starts the loop; a start while it runs starts nothing new.
export function startUuSyncLoop() {
  if (timer !== null) return;
  arm();
}

// Whether the loop's timer is armed.
export const uuSyncLoopRunning = () => timer !== null;
