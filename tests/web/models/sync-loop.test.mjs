// The synchronisation loop's timing: one loop at a time, a pass a period
// after the previous one finished, and an end at the first pass that
// finishes offline. The fetch and the pass are stand-ins here.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { SyncModel, SyncTiming, cliSyncLoopRunning, startCliSyncLoop } from '../../../src-web/static/models/sync.js';
import { UserModel } from '../../../src-web/static/models/user.js';
import { until } from '../support/page.js';

test('one loop at a time; each pass a period after the last one finished; the loop ends at a pass that finishes offline', async () => {
  SyncTiming.intervalMs = 30;
  const events = [];
  let release = null;
  SyncModel.getLatestClis = async () => {
    events.push('fetch');
    return [{ cid: 1n, cli: { cmd: 'dt', tids: [] } }];
  };
  SyncModel.handleSyncBetweenLocalAndServer = async (clis) => {
    events.push(`pass ${clis.length}`);
    // The second pass is slow: no pass may start meanwhile.
    if (events.filter((e) => e.startsWith('pass')).length === 2) await new Promise((r) => (release = r));
    return events.length % 2 === 0;
  };
  const after = [];
  UserModel.onlineMode = true;
  startCliSyncLoop((changed) => after.push(changed));
  startCliSyncLoop(() => after.push('second loop'));
  await until('the second pass', () => release);
  startCliSyncLoop(() => after.push('started while passing'));
  await new Promise((r) => setTimeout(r, 120));
  assert.equal(events.filter((e) => e.startsWith('pass')).length, 2, 'no pass while one runs');
  UserModel.onlineMode = false;
  release();
  await until('the loop ended', () => !cliSyncLoopRunning());
  await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual(events, ['fetch', 'pass 1', 'fetch', 'pass 1']);
  assert.equal(after.length, 2);
  assert.ok(after.every((v) => typeof v === 'boolean'), 'told only by the one loop');
});
