// Synchronisation speed against the stand-in: pulling 10,000 notes in 50
// notebooks with 100 tags into an empty database, and pushing 1,000 local
// changes; each beside the same store work done directly through
// brisvane-ipc, so the engine's overhead shows as a ratio. Then, with a
// second device, a pass that merges 100 notes changed on both devices beside
// a pass that pulls the same 100 changed on the other device only. Prints
// figures only. Needs build/brisvane-ipc.
//
//   node bench/sync_bench.mjs [notes] [changes] [merged]
import { performance } from 'node:perf_hooks';
import { startServer } from '../tests/server/testlib/harness.mjs';
import { Device } from '../tests/web/support/device.mjs';
import { IpcHarness } from '../tests/web/support/ipc.js';
import { INIT_TABLE_COMMANDS } from '../src-web/static/models/db.js';
import { stringifyWithBigInt } from '../src-web/static/models/utils.js';
import * as Changeset from '../src-web/static/editor/model/changeset.js';

const NOTES = Number(process.argv[2] || 10000);
const CHANGES = Number(process.argv[3] || 1000);
const MERGED = Number(process.argv[4] || 100);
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

  // ---- merge beside pull ----
  const e = await Device.open(s, 'bench-b');
  try {
    const b = await s.account(IDENTITY);
    // its first pass pulls the whole library
    await e.call('signIn', { auth: b.auth, authMeta: b.authMeta, state: b.state }, { waitMs: 600000 });
    const some = nids.slice(0, MERGED);
    const heldBy = async (dev) => new Map((await dev.call('read')).notes.map((n) => [n.nid, n]));
    // Each note's text with `word` inserted at `at` (0: its start, -1: before its end).
    const edits = async (dev, word, at) => {
      const held = await heldBy(dev);
      return dev.call('ops', 'unc', some.map((nid) => {
        const n = held.get(String(nid));
        const pos = at < 0 ? n.text.length - 1 : at;
        return { nid, baseRev: n.revhead, changeset: Changeset.makeSplice(n.text, pos, 0, word), apool: { numToAttrib: {}, nextNum: 0 }, path: '0-' };
      }));
    };
    await edits(d, 'A1 ', 0);
    await d.call('pass');
    await e.call('pass');
    const pulledMs = await e.call('passMs');
    await edits(d, 'A2 ', 0);
    await d.call('pass');
    await edits(e, ' B2', -1);
    await e.call('pass');
    const mergedMs = await e.call('passMs');
    const after = await heldBy(e);
    const both = some.filter((nid) => /A2 .* B2\n$/.test(after.get(String(nid)).text)).length;
    console.log(`merged ${both} of ${MERGED} notes changed on both devices`);
    console.log(`${`pass merging ${MERGED} notes`.padEnd(34)} merge  ${ms(mergedMs).padStart(9)}   pull   ${ms(pulledMs).padStart(9)}   ratio ${(mergedMs / pulledMs).toFixed(2)}`);
    console.log(`${''.padEnd(34)} (pull: a pass taking the same ${MERGED} notes changed on the other device only)`);
  } finally {
    await e.close();
  }
} finally {
  await d.close();
  await ipc.close();
  await s.stop();
}
