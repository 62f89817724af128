// Injected faults and forced disconnects, as the client sees them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sleep, startServer } from '../testlib/harness.mjs';
import { cosClient, getObjectUrl, sdkWindow, uploadFile } from '../testlib/cos.mjs';
import { clientReady, op, sendOp, syncOp } from '../testlib/page.mjs';

test('HTTP fault modes as the client sees them', async (t) => {
  const s = await startServer();
  t.after(() => s.stop());
  const { login_t: loginT } = await s.account('fay@example.org');
  const fields = { loginT, cid: '0' };

  const rows = [
    ['code', (r) => { assert.equal(r.status, 200); assert.deepEqual(r.json, { code: 9, msg: 'injected', data: null }); }],
    ['nodata', (r) => { assert.equal(r.status, 200); assert.deepEqual(r.json, { code: 0, msg: 'ok', data: null }); }],
    ['http', (r) => { assert.equal(r.status, 500); }],
    ['garbage', (r) => { assert.equal(r.status, 200); assert.equal(r.json, null, 'the body is not JSON'); assert.ok(r.text.length > 0); }],
  ];
  for (const [mode, check] of rows) {
    await t.test(mode, async () => {
      await s.ctl('/faults', { target: 'http:/latestClis', count: 1, mode });
      check(await s.post('latestClis', fields));
      assert.equal((await s.post('latestClis', fields)).json.code, 0, 'only the next request');
    });
  }

  await t.test('reset: the connection closes unanswered', async () => {
    await s.ctl('/faults', { target: 'http:/latestClis', count: 1, mode: 'reset' });
    await assert.rejects(s.post('latestClis', fields), /fetch failed/);
    assert.equal((await s.post('latestClis', fields)).json.code, 0);
  });

  await t.test('delay: answered normally, after later requests', async () => {
    await s.ctl('/faults', { target: 'http:/latestClis', count: 1, mode: 'delay', ms: 400 });
    const order = [];
    await Promise.all([
      s.post('latestClis', fields).then((r) => order.push(['latestClis', r.json.code])),
      sleep(50).then(() => s.post('loginNewUnivId')).then((r) => order.push(['loginNewUnivId', r.json.code])),
    ]);
    assert.deepEqual(order, [['loginNewUnivId', 0], ['latestClis', 0]]);
  });

  await t.test('count covers that many requests of that target only', async () => {
    await s.ctl('/faults', { target: 'http:/syncData', count: 2, mode: 'code' });
    assert.equal((await s.post('latestClis', fields)).json.code, 0);
    const codes = [];
    for (let i = 0; i < 3; i++) codes.push((await s.post('syncData', { loginT, dataType: 'note', ids: '[]' })).json.code);
    assert.deepEqual(codes, [9, 9, 0]);
  });

  await t.test('bad fault requests are refused', async () => {
    for (const body of [{ target: 'latestClis', mode: 'code' }, { target: 'http:/x', mode: 'drop' }, { target: 'channel:CLI_OP', mode: 'http' },
      { target: 'http:/x', mode: 'code', count: 0 }, { target: 'store:PUT', mode: 'code' }]) {
      await s.ctl('/faults', body, { expect: 400 });
    }
  });

  await t.test('export and import paths take faults too', async () => {
    await s.ctl('/faults', { target: 'http:/b/export', count: 1, mode: 'http' });
    assert.equal((await fetch(`${s.api}/b/1/export/txt/${loginT}`)).status, 500);
    assert.equal((await fetch(`${s.api}/b/1/export/txt/${loginT}`)).status, 200);
  });
});

test('channel fault modes on acknowledgements', async (t) => {
  const s = await startServer();
  t.after(() => s.stop());
  const auth = (await s.account('gus@example.org')).auth;
  const c = await s.connect(auth.login_t);
  let cliId = 7100000000000000100n;
  const sync = () => syncOp({ tags: [{ tid: String(cliId), tag: 't' }], cliId: String(++cliId) });
  const logLength = async () => (await s.ctl('/state')).accounts['gus@example.org'].log.length;

  await t.test('drop: carried out, never acknowledged', async () => {
    await s.ctl('/faults', { target: 'channel:CLI_OP:sync', mode: 'drop' });
    const before = await logLength();
    const sent = sendOp(c, auth, sync(), ['remoteCliId']);
    await assert.rejects(c.take((m) => m.ckey === sent.key, 400), /timed out/);
    assert.equal(await logLength(), before + 1, 'the push was stored');
  });

  await t.test('duplicate: the same acknowledgement twice', async () => {
    await s.ctl('/faults', { target: 'channel:CLI_OP:sync', mode: 'duplicate' });
    const { sent, ack } = await op(c, auth, sync(), ['remoteCliId']);
    assert.deepEqual(await c.take((m) => m.ckey === sent.key), ack);
  });

  await t.test('delay: two operations acknowledged out of order', async () => {
    await s.ctl('/faults', { target: 'channel:CLI_OP:sync', mode: 'delay', ms: 300 });
    const first = sendOp(c, auth, sync(), ['remoteCliId']);
    const second = sendOp(c, auth, sync(), ['remoteCliId']);
    const a = await c.take((m) => m.type === 'CLI_OP_ACK' && (m.ckey === first.key || m.ckey === second.key));
    const b = await c.take((m) => m.type === 'CLI_OP_ACK' && (m.ckey === first.key || m.ckey === second.key));
    assert.deepEqual([a.ckey, b.ckey], [second.key, first.key]);
    assert.ok(BigInt(a.data.remoteCliId) > BigInt(b.data.remoteCliId), 'the later push has the higher cid');
  });

  await t.test('nodata and code: an acknowledgement without data, or with empty data', async () => {
    await s.ctl('/faults', { target: 'channel:CLI_OP', mode: 'nodata' });
    const x = sendOp(c, auth, { cmd: 'sf' }, ['feedbacks']);
    const ax = await c.take((m) => m.ckey === x.key);
    assert.equal('data' in ax, false);
    await s.ctl('/faults', { target: 'channel:CLI_OP:sync', mode: 'code' });
    const y = sendOp(c, auth, sync(), ['remoteCliId']);
    assert.deepEqual((await c.take((m) => m.ckey === y.key)).data, {});
  });

  await t.test('garbage: a message that is not an object', async () => {
    await s.ctl('/faults', { target: 'channel:CLIENT_READY', mode: 'garbage' });
    clientReady(c, auth);
    assert.equal(typeof (await c.take((m) => typeof m === 'string')), 'string');
    clientReady(c, auth);
    assert.equal((await c.takeType('CLIENT_READY_ACK')).type, 'CLIENT_READY_ACK');
  });

  await t.test('reset: the transport closes instead of an answer, the client reconnects', async () => {
    await s.ctl('/faults', { target: 'channel:CLI_OP:sync', mode: 'reset' });
    const sent = sendOp(c, auth, sync(), ['remoteCliId']);
    assert.equal((await c.waitEvent((e) => e.event === 'disconnect')).reason, 'transport close');
    await c.waitEvent((e) => e.event === 'reconnect');
    await assert.rejects(c.take((m) => m.ckey === sent.key, 200), /timed out/);
  });

  await t.test('CLIENT_READY delayed and dropped', async () => {
    await s.ctl('/faults', { target: 'channel:CLIENT_READY', count: 1, mode: 'drop' });
    clientReady(c, auth);
    await assert.rejects(c.takeType('CLIENT_READY_ACK', 300), /timed out/);
    await s.ctl('/faults', { target: 'channel:CLIENT_READY', count: 1, mode: 'delay', ms: 300 });
    clientReady(c, auth);
    const { ack } = await op(c, auth, { cmd: 'sf' }, ['feedbacks']);
    await c.takeType('CLIENT_READY_ACK');
    const i = c.messages.findIndex((m) => m === ack);
    const j = c.messages.findLastIndex((m) => m.type === 'CLIENT_READY_ACK');
    assert.ok(j > i, 'the ready acknowledgement came after a later answer');
  });

  assert.deepEqual(await s.faultsSeen(), []);
});

test('forced disconnects and the reason the client observes', async (t) => {
  const s = await startServer();
  t.after(() => s.stop());
  const auth = (await s.account('hal@example.org')).auth;

  await t.test('message: a {disconnect} message, the socket left to the page', async () => {
    const c = await s.connect(auth.login_t);
    const r = await s.ctl('/channel/disconnect', { identity: auth.identity, mode: 'message', value: 'kicked' });
    assert.equal(r.sockets.length, 1);
    assert.deepEqual(await c.take((m) => m.disconnect), { disconnect: 'kicked' });
    assert.equal(c.socket.connected, true);
    c.close();
  });

  await t.test('server: "io server disconnect", no automatic reconnection', async () => {
    const c = await s.connect(auth.login_t);
    await s.ctl('/channel/disconnect', { identity: auth.identity, mode: 'server' });
    assert.equal((await c.waitEvent((e) => e.event === 'disconnect')).reason, 'io server disconnect');
    await sleep(600);
    assert.equal(c.socket.connected, false);
    c.close();
  });

  await t.test('transport: "transport close", reconnection, CLIENT_READY with reconnect answered twice', async () => {
    const c = await s.connect(auth.login_t);
    clientReady(c, auth);
    await c.takeType('CLIENT_READY_ACK');
    await s.ctl('/channel/disconnect', { identity: auth.identity, mode: 'transport' });
    assert.equal((await c.waitEvent((e) => e.event === 'disconnect')).reason, 'transport close');
    await c.waitEvent((e) => e.event === 'reconnect');
    clientReady(c, auth, 'IS_APP', true);
    assert.equal((await c.takeType('CLIENT_READY_ACK')).type, 'CLIENT_READY_ACK');
    assert.deepEqual(await c.takeType('CLIENT_RECONNECT'), { type: 'CLIENT_RECONNECT', data: { noChanges: true } });
    c.close();
  });

  await t.test('any message can be pushed, by identity or by socket', async () => {
    const c = await s.connect(auth.login_t);
    const amend = { type: 'CLI_OP_ACK_AMEND', for: 'sync', data: { remoteCliId: 7100000000000000555n } };
    const { sockets } = await s.ctl('/channel/send', { identity: auth.identity, message: amend });
    assert.deepEqual(await c.takeType('CLI_OP_ACK_AMEND'), { ...amend, data: { remoteCliId: '7100000000000000555' } });
    await s.ctl('/channel/send', { socket: sockets[0], message: { type: 'NEW_CHANGES', data: { newRev: 3, changeset: 'Z:1>0$', author: '', apool: {} } } });
    assert.equal((await c.takeType('NEW_CHANGES')).data.newRev, 3);
    c.close();
  });

  assert.deepEqual(await s.faultsSeen(), []);
});

test('object store faults hit the requests of their method, through the real SDK', async (t) => {
  const s = await startServer();
  t.after(() => s.stop());
  const { login_t: loginT, identity } = await s.account('gus@example.org');
  const win = sdkWindow(s.api);
  const cos = cosClient(win, await s.ok('cosSts', { loginT }), s.store);
  const key = `${identity}/5_a.png`;
  const bytes = new Uint8Array([1, 2, 3]);

  // the SDK tries a failed request again by itself
  await s.ctl('/faults', { target: 'store:PUT', count: 5, mode: 'http' });
  await assert.rejects(uploadFile(win, cos, key, bytes), 'the hit upload fails');
  assert.deepEqual((await s.ctl('/state')).objects, [], 'and stores nothing');
  await s.ctl('/faults', undefined, { method: 'DELETE' });
  const put = await uploadFile(win, cos, key, bytes);
  assert.equal(put.statusCode, 200, 'the next one goes through');

  await s.ctl('/faults', { target: 'store:GET', count: 1, mode: 'reset' });
  const url = await getObjectUrl(cos, key);
  await assert.rejects(fetch(url), /fetch failed/);
  assert.deepEqual(new Uint8Array(await (await fetch(url)).arrayBuffer()), bytes);
  const hits = (await s.ctl('/journal?since=0')).entries.filter((e) => e.via === 'store' && e.fault);
  assert.ok(hits.length >= 2 && hits.every((e) => e.method === 'PUT' ? e.fault === 'http' : e.fault === 'reset'), JSON.stringify(hits));
  assert.deepEqual(hits.at(-1).method, 'GET');
});

test('an outage: sockets dropped, the API and the channel answer nothing until it ends, then both work', async (t) => {
  const s = await startServer();
  t.after(() => s.stop());
  const { auth, login_t: loginT } = await s.account('oz@example.org');
  const c = await s.connect(loginT);
  clientReady(c, auth);
  await c.takeType('CLIENT_READY_ACK');
  const { sockets } = await s.ctl('/outage', { ms: 1500 });
  assert.equal(sockets, 1);
  assert.equal((await c.waitEvent((e) => e.event === 'disconnect')).reason, 'transport close');
  await assert.rejects(s.post('latestClis', { loginT, cid: '0' }), /fetch failed/);
  await sleep(300);
  assert.equal((await s.ctl('/state')).connections.length, 0, 'no connection during the outage');
  await sleep(1500);
  assert.equal((await s.post('latestClis', { loginT, cid: '0' })).json.code, 0);
  await c.waitEvent((e) => e.event === 'reconnect', 10000);
  await s.ctl('/outage', { ms: 60000 });
  await s.ctl('/outage', {}, { method: 'DELETE' });
  assert.equal((await s.post('latestClis', { loginT, cid: '0' })).json.code, 0, 'ended at once');
  c.close();
});
