// Synchronisation of the local database with the server's copy. Two
// high-water marks (sys_code "remote_cli_id" and "local_cli_id") say how
// far each log is in step. With nothing local unsent, a pass fetches the
// current server records touched by the server's newer entries and stores
// them; otherwise it replays the server's entries through the executor,
// skipping each one that a pending local operation on the same record
// overrides (local wins), and pushes the current local records of every
// pending operation in one "sync" operation, through the channel send the
// page installs (channel.js).
//
// Pending local work is the account's log rows after "local_cli_id" that
// are neither "r-sync" records of a pull nor replayed server entries
// (tagged with `replayedCid`), so a push never carries back, and never
// reverts, another device's change. Ids are compared as decimal text or big
// integers, never as doubles.
//
// A note changed here and on the server since the copy this device last
// had from the server (its base, models/sync-base.js) is merged before the
// push, never overwritten: the page installs the merge (`setMerger`). The
// device's own "sync" entries in the server's log are recognised by their
// keys: they confirm the push, are not fetched again and write nothing. The
// remote mark stops before the oldest entry a pass could not apply, so the
// next pass fetches it again.
//
// The model is made of one file per concern: the server's entries and
// records fetched and stored (sync-fetch.js), the operation index and its
// conflict rules (sync-index.js), the marks and the local log
// (sync-marks.js), the merge (sync-merge.js), the pass (sync-pass.js) and
// the loop (sync-loop.js). This module is their one face.
import { UserModel } from './user.js';
import { getLatestClis, sendBatchRequests } from './sync-fetch.js';
import { createSyncLoop } from './sync-loop.js';
import { setMerger } from './sync-merge.js';
import { hasPendingWork, onPushAcknowledged, runPassInTurn, setOnNotesChanged, setOnSettled, setReplayer } from './sync-pass.js';

export { SYNC_BATCH_SIZE, splitArrayBatch } from './sync-fetch.js';
export { CONFLICTS, getId2cmd2cli, isBlocked } from './sync-index.js';
export { SyncTiming } from './sync-loop.js';

export const SyncModel = {
  // The server's operation-log entries after `cid` (else the stored
  // "remote_cli_id", else "0"), oldest first; false when the request fails.
  getLatestClis(callback, cid) {
    return getLatestClis(callback, cid);
  },

  // The server's current records of `ids` (one kind), fetched in batches of
  // 100 sent together: {records, failedIds}; the ids of a batch that failed
  // are in failedIds and must not be taken as deleted on the server.
  sendBatchRequests(ids, path, dataType) {
    return sendBatchRequests(ids, path, dataType);
  },

  // One synchronisation pass with the server's log entries newer than the
  // announced mark (false when they could not be had); passes run one at a
  // time. Settles when the pass has finished (a push sent, not yet
  // acknowledged) with whether local records changed; never rejects.
  handleSyncBetweenLocalAndServer(clis) {
    return runPassInTurn(clis);
  },

  // The acknowledgement of a push: the server entries the pass handled and
  // the local rows it pushed are now in step.
  onPushAcknowledged(remoteCliId, op) {
    return onPushAcknowledged(remoteCliId, op);
  },

  // The merge of a note changed on both sides (the page installs the
  // editor's; sync-merge.js describes it).
  setMerger(m) {
    setMerger(m);
  },

  // Told after each pass and each acknowledged push.
  setOnSettled(fn) {
    setOnSettled(fn);
  },

  // Told the ids (decimal text) of the notes a pass changed locally.
  setOnNotesChanged(fn) {
    setOnNotesChanged(fn);
  },

  // Whether local work waits to be pushed or a push to be confirmed.
  hasPendingWork() {
    return hasPendingWork();
  },

  // The operation executor used to replay server entries (installed by the
  // page: models start no operation themselves). Resolves once the
  // operation has been acknowledged.
  setReplayer(fn) {
    setReplayer(fn);
  },

  sendTagBatchRequests(ids) {
    return this.sendBatchRequests(ids, 'syncData', 'tag');
  },
  sendNoteboookBatchRequests(ids) {
    return this.sendBatchRequests(ids, 'syncData', 'notebook');
  },
  sendNoteBatchRequests(ids) {
    return this.sendBatchRequests(ids, 'syncData', 'note');
  },
};

// The page's loop; what it runs is looked up on SyncModel at each round.
const loop = createSyncLoop({
  latest: () => SyncModel.getLatestClis(),
  pass: (clis) => SyncModel.handleSyncBetweenLocalAndServer(clis),
  online: () => UserModel.onlineMode,
});

// Starts the loop (not in a browser build); a start while its timer is
// armed or its pass runs starts nothing new. `afterPass(changed)` is told
// after each pass.
export const startCliSyncLoop = (afterPass) => loop.start(afterPass);

// Whether the loop's timer is armed or its pass runs.
export const cliSyncLoopRunning = () => loop.running();
