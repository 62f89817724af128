// Synchronisation of two devices of one account against the stand-in (ids
// bare on its channel): each device a real page in its own process with
// its own database folder (support/device.mjs). Passes are run by the test.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { closePair, openPair, signInFresh } from '../support/device-pair.mjs';

let s;
let A;
let B;
before(async () => {
  ({ s, A, B } = await openPair());
});
after(() => closePair({ s, A, B }));

// A fresh account signed in on the given devices (each with its own token).
const account = (...devices) => signInFresh(s, 'sync', devices);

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
// Record ids of the other device: 19 digits, above 2^53, odd (rounding shows).
let minted = 0n;
const mint = () => 4611686018427388001n + BigInt(process.pid) * 100000n + (minted += 2n);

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

// One device and entries of another logged on the server (a client that
// logs single operations), through the conflict rules and the marks.
const WITH_SERVER_ENTRIES = [
  ['no mark and no local rows: the pass pulls, and raises both marks', async () => {
    const who = `pull-${process.pid}@example.org`;
    const a = await s.account(who);
    const [tid, nid] = [await mint('tag'), await mint('note')];
    const { cids } = await device(who, { entries: [{ cli: { cmd: 'ct', tid, tag: 'srv' } }, { cli: { cmd: 'cn', nid, bid: 0 } }], records: { tag: [tagRec(tid, 'srv')], note: [noteRec(nid)] } });
    await A.call('signIn', { auth: a.auth, authMeta: a.authMeta, state: a.state });
    const r = await A.call('read');
    assert.deepEqual([r.tags.map((t) => t.tag), r.notes.map((n) => n.title)], [['srv'], ['server note']]);
    const rows = await A.call('clis');
    assert.deepEqual(rows.map((x) => x.cli.cmd), ['r-sync', 'r-sync']);
    assert.deepEqual(r.marks, { local: String(rows.at(-1).id), remote: String(cids.at(-1)) });
  }],

  ['one local row and no mark: the pass pushes its record, as decimal texts; the acknowledgement raises both marks', async () => {
    const who = await account(A);
    const tid = await newTag(A, 'only');
    await A.call('pass');
    const [push] = await pushesOf(who);
    assert.deepEqual([push.tids, push.delTids, push.tags.map((t) => [t.tid, t.tag])], [[String(tid)], [], [[String(tid), 'only']]]);
    assert.equal(typeof push.cliId, 'string');
    assert.ok(!('id' in push.tags[0]) && !('rev_offline' in push.tags[0]) && 'updatedAt' in push.tags[0]);
    const rows = await A.call('clis');
    assert.equal((await A.call('read')).marks.local, String(rows.at(-1).id));
  }],

  ['a push lists only tags that exist locally; a tag deleted locally is in delTids only', async () => {
    const who = await account(A);
    const [kept, gone] = [await newTag(A, 'kept'), await newTag(A, 'gone')];
    await A.call('pass');
    await A.call('op', 'ut', { tid: kept, tag: 'kept2', needUpdateUi: false });
    await A.call('op', 'dt', { tids: [gone] });
    await A.call('pass');
    const push = (await pushesOf(who)).at(-1);
    assert.deepEqual([push.tids, push.delTids], [[String(kept)], [String(gone)]]);
    assert.deepEqual(Object.keys((await serverOf(who)).records.tag), [String(kept)]);
  }],

  ['conflicts: a server "ut" of a tag renamed locally is skipped and the local name wins; an "mt" naming a tag created locally is skipped; a "cn" into a notebook deleted locally is skipped; an "unc" of a note starred locally is replayed', async () => {
    const who = await account(A);
    const tag = await newTag(A, 'before');
    const bid = await newNotebook(A, 'doomed');
    const nid = await newNote(A, { title: 'starred' });
    await A.call('pass');
    await A.call('op', 'ut', { tid: tag, tag: 'local', needUpdateUi: false });
    const fresh = await newTag(A, 'fresh');
    await A.call('op', 'db', { bid, path: '0-' });
    await A.call('op', 'sn', { nids: [nid], starred: true });
    const intoGone = await mint('note');
    const { revhead } = (await A.call('read')).notes.find((n) => n.nid === String(nid));
    await device(who, {
      entries: [
        { cli: { cmd: 'ut', tid: tag, tag: 'server' } },
        { cli: { cmd: 'mt', siblings: [tag, fresh] } },
        { cli: { cmd: 'cn', ...noteRec(intoGone, { bid }), text: 'srv\n', attribs: '|1+4', path: '0-' } },
        { cli: { cmd: 'unc', nid, baseRev: revhead, changeset: 'Z:5>1+1$x', apool: { numToAttrib: {}, nextNum: 0 }, path: '0-' } },
      ],
      records: { tag: [tagRec(tag, 'server')] },
    });
    await A.call('pass');
    assert.deepEqual(await replayed(A), ['unc']);
    const r = await A.call('read');
    const note = r.notes.find((n) => n.nid === String(nid));
    assert.deepEqual([note.text, note.starred], ['xtext\n', true]);
    assert.ok(!r.notes.some((n) => n.nid === String(intoGone)));
    assert.equal((await serverOf(who)).records.tag[String(tag)].tag, 'local');
  }],

  ['an unacknowledged push whose records only replayed entries touched, then a newer server change of one of them: the server\'s change stays', async () => {
    const who = await account(A);
    const shared = await newTag(A, 'shared');
    await A.call('pass');
    await newTag(A, 'mine');
    await device(who, { entries: [{ cli: { cmd: 'ut', tid: shared, tag: 'one' } }], records: { tag: [tagRec(shared, 'one')] } });
    await s.ctl('/faults', { target: 'channel:CLI_OP:sync', mode: 'drop' });
    await A.call('pass', undefined, { unanswered: true });
    assert.equal((await A.call('read')).tags.find((t) => t.tid === String(shared)).tag, 'one');
    await device(who, { entries: [{ cli: { cmd: 'ut', tid: shared, tag: 'two' } }], records: { tag: [tagRec(shared, 'two')] } });
    await A.call('pass');
    assert.equal((await A.call('read')).tags.find((t) => t.tid === String(shared)).tag, 'two');
    assert.equal((await serverOf(who)).records.tag[String(shared)].tag, 'two');
    assert.ok(!(await pushesOf(who)).some((p) => p.tids.includes(String(shared)) && p.tags.length > 0 && p.tags.some((t) => t.tid === String(shared) && t.tag === 'one')));
  }],

  ['a pull whose server returns none of the touched notes deletes them (a delete-only pull) and raises the marks', async () => {
    const who = await account(A);
    const nid = await newNote(A, { title: 'doomed' });
    await A.call('pass');
    await A.call('pass');
    const { cids } = await device(who, { entries: [{ cli: { cmd: 'dn', nids: [nid] } }], deletes: { note: [nid] } });
    await A.call('pass');
    const r = await A.call('read');
    assert.deepEqual(r.notes, []);
    assert.equal(r.marks.remote, String(cids[0]));
  }],

  ['a failed "/syncData" batch deletes nothing and raises no mark; the next pass applies it', async () => {
    const who = await account(A);
    const nid = await newNote(A, { title: 'kept for now' });
    await A.call('pass');
    await A.call('pass');
    const before = (await A.call('read')).marks;
    await device(who, { entries: [{ cli: { cmd: 'dn', nids: [nid] } }], deletes: { note: [nid] } });
    await s.ctl('/faults', { target: 'http:/syncData', mode: 'code' });
    await A.call('pass');
    const r = await A.call('read');
    assert.equal(r.notes.length, 1);
    assert.deepEqual(r.marks, before);
    await A.call('pass');
    assert.deepEqual((await A.call('read')).notes, []);
  }],

  ['250 touched notes are fetched in batches of 100, 100 and 50', async () => {
    const who = `many-${process.pid}@example.org`;
    const a = await s.account(who);
    const nids = [];
    for (let i = 0; i < 250; i++) nids.push(await mint('note'));
    const since = (await s.ctl('/journal?since=0')).last;
    await device(who, { entries: [{ cli: { cmd: 'sync', nids, tids: [], bids: [], delNids: [], delTids: [], delBids: [] } }], records: { note: nids.map((n) => noteRec(n)) } });
    await A.call('signIn', { auth: a.auth, authMeta: a.authMeta, state: a.state });
    const sizes = (await s.ctl(`/journal?since=${since}`)).entries
      .filter((e) => e.via === 'http' && e.path.endsWith('/syncData') && e.fields.dataType === 'note')
      .map((e) => JSON.parse(e.fields.ids).length);
    assert.deepEqual(sizes, [100, 100, 50]);
    assert.equal((await A.call('read')).notes.length, 250);
  }],

  ['the remote mark compares cids as integers: 1000 is newer than 999', async () => {
    await account(A);
    await A.call('pass', [{ cid: 1000n, cli: { cmd: 'dt', tids: [] }, updated_at: 1 }, { cid: 999n, cli: { cmd: 'dt', tids: [] }, updated_at: 1 }]);
    assert.equal((await A.call('read')).marks.remote, '1000');
  }],

  ['a content change its apply entry refused leaves no row in the log, and the next pass pushes nothing for that note', async () => {
    const who = await account(A);
    const linked = await newNote(A, { title: 'a link', sl_type: 'lnk' });
    await A.call('pass');
    const [rows, pushes] = [(await A.call('clis')).length, (await pushesOf(who)).length];
    const change = { baseRev: 0, changeset: 'Z:5>1+1$x', apool: { numToAttrib: {}, nextNum: 0 }, path: '0-' };
    // not a source note; no such note
    for (const nid of [linked, mint()]) await A.call('op', 'unc', { nid, ...change }, [{ curNote: nid }]);
    assert.equal((await A.call('clis')).length, rows);
    await A.call('pass');
    assert.ok(!(await pushesOf(who)).slice(pushes).some((p) => (p.nids ?? []).map(String).includes(String(linked))));
  }],
];

describe('one device and the entries of another', () => {
  for (const [name, fn] of WITH_SERVER_ENTRIES) test(name, fn);
});

describe('two devices of one account', () => {
  for (const [name, fn] of TWO_DEVICES) test(name, fn);
});
