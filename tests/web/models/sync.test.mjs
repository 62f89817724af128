// Synchronisation of two devices of one account against the stand-in (ids
// bare on its channel): each device a real page in its own process with
// its own database folder (support/device.mjs). Passes are run by the test.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startServer } from '../../server/testlib/harness.mjs';
import { Device } from '../support/device.mjs';

let s;
let A;
let B;
before(async () => {
  s = await startServer({ channelIds: 'bare' });
  [A, B] = await Promise.all([Device.open(s, 'A'), Device.open(s, 'B')]);
});
after(async () => {
  await Promise.all([A?.close(), B?.close()]);
  await s?.stop();
});

let accounts = 0;
// A fresh account signed in on the given devices (each with its own token).
async function account(...devices) {
  const identity = `sync${(accounts += 1)}-${process.pid}@example.org`;
  for (const d of devices) {
    const a = await s.account(identity);
    await d.call('signIn', { auth: a.auth, authMeta: a.authMeta, state: a.state });
  }
  return identity;
}

const serverOf = async (identity) => (await s.ctl('/state')).accounts[identity];
const pushesOf = async (identity) => (await s.ctl('/journal?since=0')).entries
  .filter((e) => e.via === 'channel' && e.dir === 'in' && e.identity === identity && e.type === 'CLI_OP' && e.message.cli.cmd === 'sync')
  .map((e) => e.message.cli);
const records = (r) => ({ notes: r.notes.map(({ revhead, ...n }) => n), notebooks: r.notebooks, tags: r.tags });
const replayed = async (d) => (await d.call('clis')).filter((r) => r.cli.replayedCid !== undefined).map((r) => r.cli.cmd);
// Entries of another device (only logged) with the server records they
// leave behind.
const device = (identity, body) => s.ctl('/device', { identity, ...body });
const tagRec = (tid, tag) => ({ id: tid, tid, tag, rank: 0, revhead: 9, updated_at: 1, created_at: 1 });
const noteRec = (nid, fields = {}) => ({
  id: nid, nid, bid: 0, title: 'server note', atext: { text: 'srv\n', attribs: '|1+4' }, pool: { numToAttrib: {}, nextNum: 0 },
  pinned: false, starred: false, trash: false, tags: [], sl_type: 'src', srcuid: '', srcid: '', readonly: false, revhead: 9, updated_at: 1, created_at: 1, ...fields,
});
const mint = async (kind) => (await s.ok('newObjId', { loginT: (await s.account(`minter-${process.pid}@example.org`)).login_t, type: kind }));

// A note created on the device through the executor, with a fresh id from
// the server; its list fills the page's cache (copies need it).
async function newNote(d, fields = {}) {
  const nid = await d.call('newId', 'note');
  await d.call('op', 'cn', {
    nid, bid: 0, title: 'note', text: 'text\n', attribs: '|1+5', pool: { numToAttrib: {}, nextNum: 0 }, pinned: false,
    starred: false, trash: false, tags: [], sl_type: 'src', srcuid: '', srcid: '', readonly: false, path: '0-', ...fields,
  }, ['notes']);
  return nid;
}
async function newTag(d, tag) {
  const tid = await d.call('newId', 'tag');
  await d.call('op', 'ct', { tid, rank: -1, tag, needUpdateUi: false });
  return tid;
}
async function newNotebook(d, title, pid = 0) {
  const bid = await d.call('newId', 'notebook');
  await d.call('op', 'cb', { bid, pid, rank: -1, title, sl_type: 'src', readonly: false, path: '0-' });
  return bid;
}

const TWO_DEVICES = [
  ['records made on one device reach the other, ids above 2^53 exact in every kind; both end with the same records', async () => {
    const who = await account(A, B);
    const tid = await newTag(A, 'red');
    const bid = await newNotebook(A, 'Work');
    const nid = await newNote(A, { bid, title: 'plan', tags: [tid] });
    for (const id of [tid, bid, nid]) assert.ok(BigInt(id) > 2n ** 53n);
    await A.call('pass');
    const held = await serverOf(who);
    assert.ok(held.records.note[String(nid)] && held.records.tag[String(tid)] && held.records.notebook[String(bid)]);
    await B.call('pass');
    const [a, b] = [await A.call('read'), await B.call('read')];
    assert.deepEqual(records(b), records(a));
    assert.deepEqual(b.notes.map((n) => [n.nid, n.title, n.bid, n.tags]), [[String(nid), 'plan', String(bid), [String(tid)]]]);
    assert.deepEqual([b.tags[0].tid, b.notebooks[0].bid], [String(tid), String(bid)]);
  }],

  ['a change made on each device while the other is offline: both changes on both, after both came online', async () => {
    await account(A, B);
    const [n1, n2] = [await newNote(A, { title: 'one' }), await newNote(A, { title: 'two' })];
    await A.call('pass');
    await B.call('pass');
    await B.call('offline');
    await A.call('op', 'unt', { nid: n1, title: 'one by A', path: '0-' });
    await A.call('pass');
    await A.call('offline');
    await B.call('op', 'unt', { nid: n2, title: 'two by B', path: '0-' });
    await B.call('online');
    await A.call('online');
    const [a, b] = [await A.call('read'), await B.call('read')];
    assert.deepEqual(a.notes.map((n) => n.title).sort(), ['one by A', 'two by B']);
    assert.deepEqual(records(b), records(a));
  }],

  ['a local change logged while a pass runs is pushed by the next pass', async () => {
    const who = await account(A);
    await newTag(A, 'first');
    const late = await A.call('newId', 'tag');
    A.call('opDuringNextPush', 'ct', { tid: late, rank: -1, tag: 'late', needUpdateUi: false });
    await A.call('pass');
    const marks = (await A.call('read')).marks;
    const rows = await A.call('clis');
    const lateRow = rows.find((r) => String(r.cli.tid) === String(late));
    assert.ok(BigInt(marks.local) < BigInt(lateRow.id), 'the late row is still pending');
    await A.call('pass');
    assert.equal((await serverOf(who)).records.tag[String(late)]?.tag, 'late');
    assert.equal((await A.call('read')).marks.local, String(lateRow.id));
  }],

  ["another device's entry logged between this pass's fetch and its push is pulled by the next pass", async () => {
    await account(A, B);
    await newTag(A, 'mine');
    const clis = await A.call('latest');
    const theirs = await newTag(B, 'theirs');
    await B.call('pass');
    await A.call('pass', clis);
    await A.call('pass');
    assert.ok((await A.call('read')).tags.some((t) => t.tid === String(theirs)), 'the other device\'s tag arrived');
    const [a, b] = [await A.call('read'), await (async () => (await B.call('pass'), B.call('read')))()];
    assert.deepEqual(records(b), records(a));
  }],

  ['emptying the trash and copying notes on one device show on the other', async () => {
    await account(A, B);
    const [gone, kept] = [await newNote(A, { title: 'gone' }), await newNote(A, { title: 'kept' })];
    await A.call('pass');
    await B.call('pass');
    await A.call('op', 'rn', { nids: [gone], trash: true });
    await A.call('op', 'dnr', {});
    await A.call('op', 'cpn', { nids: [kept] });
    await A.call('pass');
    await B.call('pass');
    const [a, b] = [await A.call('read'), await B.call('read')];
    assert.deepEqual(b.notes.map((n) => n.title).sort(), ['kept', 'kept(Copy)']);
    assert.deepEqual(records(b), records(a));
  }],
];

describe('two devices of one account', () => {
  for (const [name, fn] of TWO_DEVICES) test(name, fn);
});
