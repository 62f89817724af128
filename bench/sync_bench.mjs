// Synchronisation speed against the stand-in: pulling 10,000 notes in 50
// notebooks with 100 tags into an empty database, and pushing 1,000 local
// changes; each beside the same store work done directly through
// brisvane-ipc, so the engine's overhead shows as a ratio. Prints figures
// only. Needs build/brisvane-ipc.
//
//   node bench/sync_bench.mjs [notes] [changes]
import { performance } from 'node:perf_hooks';
import { startServer } from '../tests/server/testlib/harness.mjs';
import { Device } from '../tests/web/support/device.mjs';
import { IpcHarness } from '../tests/web/support/ipc.js';
import { INIT_TABLE_COMMANDS } from '../src-web/static/models/db.js';
import { stringifyWithBigInt } from '../src-web/static/models/utils.js';

const NOTES = Number(process.argv[2] || 10000);
const CHANGES = Number(process.argv[3] || 1000);
const IDENTITY = 'bench@example.org';

let next = 4611686018427388001n;
const id = () => (next += 2n);
const bids = Array.from({ length: 50 }, id);
const tids = Array.from({ length: 100 }, id);
const nids = Array.from({ length: NOTES }, id);
const uid = IDENTITY;
const tags = tids.map((tid, i) => ({ id: tid, tid, uid, tag: `tag ${i}`, rank: i, revhead: 1, updated_at: 1, created_at: 1 }));
const notebooks = bids.map((bid, i) => ({ id: bid, bid, uid, pid: 0, rank: i, title: `book ${i}`, sl_type: 'src', srcuid: '', srcid: '', readonly: false, revhead: 1, updated_at: 1, created_at: 1 }));
const notes = nids.map((nid, i) => ({
  id: nid, nid, uid, bid: bids[i % 50], title: `note ${i}`, atext: { text: `body of note ${i}\n`, attribs: '|1+' + (`body of note ${i}\n`.length).toString(36) },
  pool: { numToAttrib: {}, nextNum: 0 }, pinned: false, starred: false, trash: false, tags: [tids[i % 100]], sl_type: 'src', srcuid: '', srcid: '', readonly: false,
  revhead: 1, updated_at: 1, created_at: 1,
}));

const ms = (v) => `${v.toFixed(0)} ms`;
const row = (what, engine, direct) => console.log(`${what.padEnd(34)} engine ${ms(engine).padStart(9)}   direct ${ms(direct).padStart(9)}   ratio ${(engine / direct).toFixed(2)}`);

const s = await startServer({ channelIds: 'bare' });
const d = await Device.open(s, 'bench');
const ipc = new IpcHarness();
try {
  // ---- pull ----
  const a = await s.account(IDENTITY);
  await d.call('signIn', { auth: a.auth, authMeta: a.authMeta, state: a.state });
  await s.ctl('/device', {
    identity: IDENTITY,
    entries: [{ cli: { cmd: 'sync', tids, bids, nids, delTids: [], delBids: [], delNids: [] } }],
    records: { tag: tags, notebook: notebooks, note: notes },
  });
  await d.call('pass');
  const pullMs = await d.call('passMs');

  await ipc.createTables(INIT_TABLE_COMMANDS);
  const cli = (list) => stringifyWithBigInt({ key: 'k', cmd: 'r-sync', uid, ...list });
  const common = { key: 'k', author: uid, authorname: 'bench', delIds: '[]' };
  const started = performance.now();
  await ipc.send('sync_tags', { ...common, tagsJson: stringifyWithBigInt(tags.map((t) => ({ ...t, rev_offline: 1 }))), cli: cli({ tids }) });
  await ipc.send('sync_notebooks', { ...common, notebooksJson: stringifyWithBigInt(notebooks.map((b) => ({ ...b, rev_offline: 1 }))), cli: cli({ bids }) });
  const reply = await ipc.send('sync_notes', {
    ...common,
    notesJson: stringifyWithBigInt(notes.map((n) => ({ ...n, text: n.atext.text, attribs: n.atext.attribs, pool: JSON.stringify(n.pool), rev_offline: 1 }))),
    cli: cli({ nids }),
  });
  const directPull = performance.now() - started;
  if (!reply.startsWith('{"code":0')) throw new Error(`direct sync_notes failed: ${reply.slice(0, 200)}`);
  const held = (await d.call('read')).notes.length;
  console.log(`pulled ${held} notes, 50 notebooks, 100 tags`);
  row(`pull ${NOTES} notes`, pullMs, directPull);

  // ---- push ----
  const changed = nids.slice(0, CHANGES);
  const opsMs = await d.call('ops', 'sn', changed.map((nid) => ({ nids: [nid], starred: true })));
  await d.call('pass');
  const pushMs = await d.call('passMs');
  const t0 = performance.now();
  for (const nid of changed) {
    await ipc.send('update_notes', {
      filterWithSet: stringifyWithBigInt({ $and: { uid: { $eq: uid }, nid: { $in: [nid] } }, $set: { starred: true } }),
      ids: stringifyWithBigInt([nid]), key: 'k', cli: '{}', keyRev: 'false', author: uid, authorname: 'bench',
    });
  }
  const directWrites = performance.now() - t0;
  const t1 = performance.now();
  await ipc.send('find_notes', { filter: stringifyWithBigInt({ $and: { nid: { $in: changed } } }), pNum: -1, pSize: -1 });
  const directRead = performance.now() - t1;
  const pushed = (await s.ctl('/state')).accounts[IDENTITY].records.note;
  console.log(`pushed ${Object.values(pushed).filter((n) => n.starred).length} starred notes`);
  row(`${CHANGES} local changes`, opsMs, directWrites);
  row(`push of ${CHANGES} changed notes`, pushMs, directRead);
} finally {
  await d.close();
  await ipc.close();
  await s.stop();
}
