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
const records = (r) => ({ notes: r.notes, notebooks: r.notebooks, tags: r.tags });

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

describe('two devices of one account', () => {
  test('records made on one device reach the other; both end with the same records', async () => {
    const who = await account(A, B);
    const tid = await newTag(A, 'red');
    const bid = await newNotebook(A, 'Work');
    const nid = await newNote(A, { bid, title: 'plan', tags: [tid] });
    await A.call('pass');
    const held = await serverOf(who);
    assert.ok(held.records.note[String(nid)] && held.records.tag[String(tid)] && held.records.notebook[String(bid)]);
    await B.call('pass');
    const [a, b] = [await A.call('read'), await B.call('read')];
    assert.deepEqual(records(b), records(a));
    assert.deepEqual(b.notes.map((n) => [n.title, n.bid, n.tags]), [['plan', String(bid), [String(tid)]]]);
  });
});
