// 64-bit ids: minted ascending above 2^53, and every id read back exactly.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseBig } from '../lib/json.js';
import { startServer } from '../testlib/harness.mjs';
import { assertShape } from '../testlib/shapes.mjs';
import { clientReady, op, syncOp } from '../testlib/page.mjs';

test('minted ids: 19 digits, data-centre 1, strictly ascending in number and in text', async (t) => {
  const s = await startServer();
  t.after(() => s.stop());
  const { login_t: loginT } = await s.account('mo@example.org');
  const ids = [];
  for (let i = 0; i < 40; i++) {
    const kind = ['note', 'notebook', 'tag', 'aiEntry', 'feedback'][i % 5];
    ids.push(assertShape('/newObjId', await s.ok('newObjId', { loginT, idType: kind })).id);
    if (i % 10 === 0) ids.push(assertShape('/loginNewUnivId', await s.ok('loginNewUnivId')).id);
  }
  const pad = assertShape('/newDefaultPad', await s.ok('newDefaultPad', { loginT }));
  ids.push(pad.id);
  ids.push((await s.ctl('/device', { identity: 'mo@example.org', entries: [{ cli: { cmd: 'dt', tids: [] } }] })).cids[0]);
  for (let i = 1; i < ids.length; i++) {
    assert.ok(ids[i] > ids[i - 1], 'ascending');
    assert.ok(ids[i].toString() > ids[i - 1].toString(), 'text order is numeric order');
  }
  for (const id of ids) assert.equal((id >> 17n) & 0x1fn, 1n, 'data-centre 1');

  assert.deepEqual({ ...pad, id: 0 }, { id: 0, title: 'Untitled', text: '\n', pool: '{"numToAttrib":{},"nextNum":0}', attribs: '|1+1' });
});

test('stored values come back in the form they were received', async (t) => {
  const s = await startServer();
  t.after(() => s.stop());
  const { login_t: loginT, identity } = await s.account('ned@example.org');
  const big = 7100000000000000123n;

  await t.test('profile and state pushed over HTTP with bare 64-bit integers', async () => {
    const cli = `{"key":"k1","cmd":"uus","uid":"${identity}","state":{"cur_note_id":${big},"nav_notebook_id":"7100000000000000124","theme":"theme-light"}}`;
    const r = await s.post('updateState', { loginT, cli });
    const held = assertShape('/updateState', r.json.data);
    assert.equal(held.cur_note_id, big, 'bare integer back as a bare integer');
    assert.match(r.text, /"cur_note_id":7100000000000000123/);
    assert.equal(held.nav_notebook_id, '7100000000000000124', 'text back as text');
    assert.equal(held.revhead, 1);
    const meta = assertShape('/updateAuthMeta', await s.ok('updateAuthMeta', { loginT, cli: JSON.stringify({ key: 'k2', cmd: 'uua', uid: identity, authMeta: { fullname: 'Ned', avatar: 'data:image/png;base64,AA==' } }) }));
    assert.deepEqual([meta.fullname, meta.avatar, meta.mobile, meta.revhead], ['Ned', 'data:image/png;base64,AA==', '', 1]);
  });

  await t.test('records injected with 64-bit ids, read with the big-integer reader', async () => {
    const nid = 7100000000000000125n;
    const bid = 7100000000000000126n;
    const tid = 7100000000000000127n;
    await s.ctl('/device', {
      identity,
      records: {
        notes: [{ nid, bid, title: 'n', atext: { text: 'x\n', attribs: '|1+2' }, pool: {}, tags: [tid], trash: false, updated_at: 1 }],
        notebooks: [{ bid, pid: 0, title: 'b' }],
        tags: [{ tid, tag: 't' }],
      },
    });
    for (const [kind, id, key] of [['note', nid, 'nid'], ['notebook', bid, 'bid'], ['tag', tid, 'tid']]) {
      const [rec] = await s.ok('syncData', { loginT, dataType: kind, ids: `[${id}]` });
      assert.equal(rec[key], id);
      assert.equal(rec.id, id);
    }
    const [note] = await s.ok('syncData', { loginT, dataType: 'note', ids: JSON.stringify([nid.toString()]) });
    assert.deepEqual(note.tags, [tid]);
    const listing = parseBig(await (await fetch(`${s.api}/b/${bid}/export/md/${loginT}`)).text());
    assert.deepEqual(listing, [nid]);
  });
});

test('a channel started with bare ids: 64-bit integers exact both ways on the wire', async (t) => {
  const s = await startServer({ channelIds: 'bare' });
  t.after(() => s.stop());
  const { auth } = await s.account('ora@example.org');
  const [cid] = (await s.ctl('/device', { identity: auth.identity, entries: [{ cli: { cmd: 'dt', tids: [] } }] })).cids;
  const c = await s.connect(auth.login_t, { bigIds: true });
  clientReady(c, auth);
  const ready = await c.takeType('CLIENT_READY_ACK');
  assert.equal(ready.data.clis[0].cid, cid, 'a minted id arrives as a bare integer');
  assert.equal(typeof ready.data.clis[0].cid, 'bigint');

  const tid = 7100000000000000777n;
  const { ack } = await op(c, auth, syncOp({ tags: [{ tid, tag: 'exact', rank: 0 }], cliId: 7100000000000000901n }), ['remoteCliId']);
  assert.equal(typeof ack.data.remoteCliId, 'bigint');
  const { entries } = await s.ctl('/journal?since=0');
  const sent = entries.find((e) => e.via === 'channel' && e.dir === 'in' && e.type === 'CLI_OP');
  assert.equal(sent.message.cli.tags[0].tid, tid, 'a bare integer from the client is read exact');
  assert.equal(sent.message.cli.cliId, 7100000000000000901n);
  const [rec] = await s.ok('syncData', { loginT: auth.login_t, dataType: 'tag', ids: `[${tid}]` });
  assert.equal(rec.tid, tid);
  assert.deepEqual(await s.faultsSeen(), []);
});
