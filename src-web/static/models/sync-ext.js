// The queues of the profile and state push: only the newest "uua" and
// "uus" operation matters, the push sends the complete current values.
export const SyncingLatestQueue = { uua: [], uus: [] };

// isSyncingUu: true only while the push is emptying the queues.
export const UuSync = { isSyncingUu: false };

// Called by the executor after the local row was written, whatever the
// write's result.
export function queueLatest(kind, op) {
  if (!UuSync.isSyncingUu) SyncingLatestQueue[kind] = [op];
  else SyncingLatestQueue[kind].push(op);
}
