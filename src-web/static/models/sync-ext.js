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
import { log } from '../utils/log.js';
import { sendOverChannel } from './channel.js';
import { StateModel } from './state.js';
import { UserMetaModel } from './user-meta.js';
import { UserModel } from './user.js';

export const SyncingLatestQueue = { uua: [], uus: [] };

// isSyncingUu: true only while the push is emptying the queues.
export const UuSync = { isSyncingUu: false };

// The period (a test may shorten it).
export const UuTiming = { intervalMs: 10000 };

const KINDS = [
  ['uua', 'authMeta', () => UserMetaModel.getAllStringAuthMeta()],
  ['uus', 'state', () => StateModel.getAllStringState()],
];

// Called by the executor after the local row was written, whatever the
// write's result.
export function queueLatest(kind, op) {
  if (!UuSync.isSyncingUu) SyncingLatestQueue[kind] = [op];
  else SyncingLatestQueue[kind].push(op);
}

// One firing: the newest operation of each kind, with the whole current
// profile or state, through `send` (the account's channel). Operations of
// another account (queued before a sign-out) are dropped. Returns the
// operations sent.
export function pushLatest(send = sendOverChannel) {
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
      if (send(op, [])) sent.push(op);
      else log.warn(`${kind} not sent; it goes again at the next period`);
    }
  } finally {
    UuSync.isSyncingUu = false;
  }
  return sent;
}

// The server acknowledged an operation of this client: a pushed one leaves
// the queue, with everything queued before it (its values carried those).
export function uuAcknowledged(op) {
  if (!op || (op.cmd !== 'uua' && op.cmd !== 'uus')) return;
  const list = SyncingLatestQueue[op.cmd];
  const i = list.findIndex((o) => o && o.key === op.key);
  if (i >= 0) SyncingLatestQueue[op.cmd] = list.slice(i + 1);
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

// Stops the loop: its armed timer is cleared.
export function stopUuSyncLoop() {
  clearTimeout(timer);
  timer = null;
}
