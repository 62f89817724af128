// What the server refuses, and the page-side faults it records on the way.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { APIKEY, sleep, startServer } from '../testlib/harness.mjs';
import { clientReady, envelope, op, randomKey, sendOp } from '../testlib/page.mjs';

async function newFaults(s, before) {
  const all = await s.faultsSeen();
  return all.slice(before);
}

test('HTTP refusals: HTTP 200 with a code, never an HTTP error', async (t) => {
  const s = await startServer();
  t.after(() => s.stop());
  const { login_t: token } = await s.account('eve@example.org');
  const revoked = (await s.ctl('/tokens', { identity: 'eve@example.org' })).login_t;
  await s.ctl('/tokens', { revoke: revoked });
  const cid = (await s.ctl('/device', { identity: 'eve@example.org', entries: [{ cli: { cmd: 'ct', tid: '1' } }] })).cids[0];
  // The id as a double holds it; one id in 256 survives that exactly, so
  // then the next double up stands for the rounded one.
  const nearest = BigInt(Number(cid));
  const rounded = String(nearest === BigInt(cid) ? nearest + 256n : nearest);

  // [what, path, fields, options, expected code, fault recorded?]
  const rows = [
    ['no apikey', 'newObjId', { loginT: token, idType: 'note' }, { apikey: null }, 1, true],
    ['wrong apikey', 'newObjId', { loginT: token, idType: 'note' }, { apikey: 'f'.repeat(64) }, 1, true],
    ['no token', 'newObjId', { idType: 'note' }, {}, 3, false],
    ['unknown token', 'cosSts', { loginT: 'lt-nobody' }, {}, 3, false],
    ['revoked token', 'latestClis', { loginT: revoked, cid: '0' }, {}, 3, false],
    ['refresh of a revoked token', 'refreshAuth', { loginT: revoked, isWeb: 'false' }, {}, 3, false],
    ['idType not a kind', 'newObjId', { loginT: token, idType: 'picture' }, {}, 2, true],
    ['more than 100 ids', 'syncData', { loginT: token, dataType: 'note', ids: JSON.stringify(Array.from({ length: 101 }, (_, i) => String(i + 1))) }, {}, 2, true],
    ['dataType unknown', 'syncData', { loginT: token, dataType: 'pad', ids: '[]' }, {}, 2, true],
    ['ids not JSON', 'syncData', { loginT: token, dataType: 'note', ids: '[1,' }, {}, 2, true],
    ['ids not ids', 'syncData', { loginT: token, dataType: 'note', ids: '[{"a":1}]' }, {}, 2, true],
    ['cid not decimal', 'latestClis', { loginT: token, cid: 'latest' }, {}, 2, true],
    ['state op of another identity', 'updateState', { loginT: token, cli: JSON.stringify({ key: 'k', cmd: 'uus', uid: 'bob', state: {} }) }, {}, 2, true],
    ['profile op with the wrong code', 'updateAuthMeta', { loginT: token, cli: JSON.stringify({ key: 'k', cmd: 'uus', uid: 'eve@example.org', authMeta: {} }) }, {}, 2, true],
    ['cli not JSON', 'updateState', { loginT: token, cli: '{"cmd":' }, {}, 2, true],
    ['cli nested beyond any reason', 'updateState', { loginT: token, cli: `${'['.repeat(100000)}${']'.repeat(100000)}` }, {}, 2, true],
    ['cli with a __proto__ key', 'updateState', { loginT: token, cli: '{"__proto__":{"x":1},"cmd":"uus"}' }, {}, 2, true],
    ['e-mail not an address', 'loginByEmail', { email: 'eve at example', invideCode: '' }, {}, 2, true],
    ['stateStr malformed', 'loginByWechat', { stateStr: '12_short', invideCode: '', isWeb: 'false' }, {}, 2, true],
    ['unknown check token', 'activateStatus', { checkT: 'nope', isWeb: 'false' }, {}, 5, false],
    // Ids handed back that this server never issued: processing goes on.
    ['a cid never issued (rounded)', 'latestClis', { loginT: token, cid: rounded }, {}, 0, true],
    ['an OAuth state id never issued', 'loginByAlipay', { stateStr: '7100000000000000001_abcdefghijklmnop', invideCode: '', isWeb: 'false' }, {}, 4, true],
  ];
  for (const [what, path, fields, opts, code, fault] of rows) {
    await t.test(what, async () => {
      const before = (await s.faultsSeen()).length;
      const r = await s.post(path, fields, opts);
      assert.equal(r.status, 200);
      assert.equal(r.json.code, code);
      if (code !== 0) assert.equal(r.json.data, null);
      assert.equal((await newFaults(s, before)).length > 0, fault, 'fault recorded');
    });
  }

  await t.test('an unknown path is a 404 and a fault', async () => {
    const before = (await s.faultsSeen()).length;
    const r = await s.post('deleteEverything', {});
    assert.equal(r.status, 404);
    assert.equal((await newFaults(s, before)).length, 1);
  });

  await t.test('export and import paths refuse a bad token with 403', async () => {
    for (const [method, p] of [['GET', '/p/1/export/txt/bad'], ['GET', '/p/1/export/txt/%ZZ'], ['GET', '/b/1/export/txt/bad'], ['POST', '/b/1/p/2/import/bad']]) {
      const r = await fetch(`${s.api}${p}`, { method, body: method === 'POST' ? new FormData() : undefined });
      assert.equal(r.status, 403, p);
    }
  });
});

test('channel refusals: {accessStatus:"deny"}, a fault, nothing done', async (t) => {
  const s = await startServer();
  t.after(() => s.stop());
  const eve = (await s.account('eve@example.org')).auth;
  const bob = (await s.account('bob@example.org')).auth;
  const c = await s.connect(eve.login_t);
  const state = async () => (await s.ctl('/state')).accounts['eve@example.org'];

  const rows = [
    ['CLIENT_READY of another identity', () => c.send({ ...envelope(eve, 'CLIENT_READY', { data: { latestCliId: 'IS_APP' } }), identity: bob.identity })],
    ['another account\'s token as jwt', () => c.send(envelope({ ...eve, login_t: bob.login_t }, 'CLIENT_READY', { data: { latestCliId: 'IS_APP' } }))],
    ['component missing', () => c.send({ ...envelope(eve, 'CLIENT_READY', { data: { latestCliId: 'IS_APP' } }), component: undefined })],
    ['cli.uid of another account', () => c.send(envelope(eve, 'CLI_OP', { cli: { key: randomKey(), cmd: 'sf', uid: bob.identity }, needAckDatas: [] }))],
    ['cli without a key', () => c.send(envelope(eve, 'CLI_OP', { cli: { cmd: 'sf', uid: eve.identity }, needAckDatas: [] }))],
    ['an unsafe number (rounded id)', () => c.send(envelope(eve, 'CLI_OP', {
      cli: { key: randomKey(), cmd: 'sync', uid: eve.identity, tags: [{ tid: 7100000000000000001 }], tids: [], delTids: [], notebooks: [], bids: [], delBids: [], notes: [], nids: [], delNids: [], cliId: '1' },
      needAckDatas: ['remoteCliId'],
    }))],
    ['a message type the page never sends', () => c.send(envelope(eve, 'NEW_CHANGES', { data: {} }))],
    ['not an object', () => c.send('hello')],
  ];
  for (const [what, send] of rows) {
    await t.test(what, async () => {
      const before = (await s.faultsSeen()).length;
      const n = c.messages.length;
      send();
      assert.deepEqual(await c.take((m) => m && m.accessStatus === 'deny'), { accessStatus: 'deny' });
      await sleep(50);
      assert.equal(c.messages.length, n + 1, 'nothing but the deny');
      assert.equal((await newFaults(s, before)).length, 1);
    });
  }
  assert.equal((await state()).log.length, 0, 'nothing stored');

  await t.test('a "sync" with one unusable record stores none of it', async () => {
    const before = (await s.faultsSeen()).length;
    const { ack } = await op(c, eve, {
      cmd: 'sync', tags: [{ tid: '7100000000000000061', tag: 'ok' }], tids: ['7100000000000000061'], delTids: [],
      notebooks: [], bids: [], delBids: [], notes: [{ nid: '7100000000000000062', atext: 'not an object' }], nids: ['7100000000000000062'], delNids: [], cliId: '5',
    }, ['remoteCliId']);
    assert.deepEqual(ack.data, {});
    const st = await state();
    assert.deepEqual([st.records.tag, st.records.note, st.log.length], [{}, {}, 0]);
    assert.equal((await newFaults(s, before)).length, 1);
  });

  await t.test('a repeated key is not redone: the first acknowledgement comes again', async () => {
    const fid = (await s.ok('newObjId', { loginT: eve.login_t, idType: 'feedback' })).id.toString();
    const first = await op(c, eve, { cmd: 'cf', fid, ctx: 'once', imgs: [] }, ['feedbacks']);
    const before = (await s.faultsSeen()).length;
    c.send(envelope(eve, 'CLI_OP', { cli: first.sent, needAckDatas: ['feedbacks'] }));
    const again = await c.take((m) => m.type === 'CLI_OP_ACK' && m.ckey === first.sent.key);
    assert.deepEqual(again, first.ack);
    assert.equal((await state()).feedbacks.length, 1);
    assert.equal((await newFaults(s, before)).length, 1);
  });

  await t.test('"uus" and "uua" with a key already seen are carried out again', async () => {
    const before = (await s.faultsSeen()).length;
    const a = await op(c, eve, { cmd: 'uus', state: { ai_topic_id: '0' } }, ['state']);
    c.send(envelope(eve, 'CLI_OP', { cli: { ...a.sent, state: { theme: 'theme-Panda' } }, needAckDatas: ['state'] }));
    const b = await c.take((m) => m.type === 'CLI_OP_ACK' && m.ckey === a.sent.key);
    assert.equal(b.data.state.revhead, a.ack.data.state.revhead + 1);
    assert.equal(b.data.state.theme, 'theme-Panda');
    const p = await op(c, eve, { cmd: 'uua', authMeta: { fullname: 'Eve' } }, ['authMeta']);
    c.send(envelope(eve, 'CLI_OP', { cli: p.sent, needAckDatas: ['authMeta'] }));
    const q = await c.take((m) => m.type === 'CLI_OP_ACK' && m.ckey === p.sent.key);
    assert.equal(q.data.authMeta.revhead, p.ack.data.authMeta.revhead + 1);
    assert.deepEqual(await newFaults(s, before), []);
  });

  await t.test('ids never issued are faults, processing goes on', async () => {
    const before = (await s.faultsSeen()).length;
    clientReady(c, eve, '7100000000000000001');
    assert.equal((await c.takeType('CLIENT_READY_ACK')).type, 'CLIENT_READY_ACK');
    const ce = await op(c, eve, { cmd: 'ce', qid: '7100000000000000002', eid: '', new_eid: '7100000000000000003', role: 'user', q: 'hi', qtype: 'chat', models: ['混元(免费版)'] }, ['topics']);
    assert.equal(ce.ack.data.topics.length, 1);
    const cf = await op(c, eve, { cmd: 'cf', fid: '7100000000000000004', ctx: 'x', imgs: [] }, ['feedbacks']);
    assert.equal(cf.ack.data.feedbacks.length, 2);
    const what = (await newFaults(s, before)).map((f) => f.what);
    assert.equal(what.length, 4, what.join('; '));
    assert.ok(what.every((w) => /never issued/.test(w)));
  });

  await t.test('local-only acknowledgement items are left out and recorded; unsent codes are faults', async () => {
    const before = (await s.faultsSeen()).length;
    const { ack } = await op(c, eve, { cmd: 'sf' }, ['feedbacks', 'notes', { curNote: '5' }]);
    assert.deepEqual(Object.keys(ack.data), ['feedbacks']);
    const cq = await op(c, eve, { cmd: 'cq', eid: '1', role: 'user', q: '', qtype: 'chat', models: [], extras: {} });
    assert.deepEqual(cq.ack.data, {});
    const faults = await newFaults(s, before);
    assert.equal(faults.length, 3);
  });

  await t.test('an unknown or revoked token: accepted, denied, told to disconnect', async () => {
    for (const jwt of ['lt-nobody', undefined]) {
      const bad = await s.connect(jwt);
      assert.deepEqual(await bad.take((m) => m.accessStatus), { accessStatus: 'deny' });
      assert.deepEqual(await bad.take((m) => m.disconnect), { disconnect: 'invalid token' });
      // The page may send CLIENT_READY before the deny arrives: refused, but no fault of the page.
      const before = (await s.faultsSeen()).length;
      clientReady(bad, { identity: eve.identity, login_t: jwt });
      await bad.take((m) => m.accessStatus);
      assert.equal((await newFaults(s, before)).length, 0);
      bad.close();
    }
    const extra = (await s.ctl('/tokens', { identity: 'eve@example.org' })).login_t;
    const d = await s.connect(extra);
    await s.ctl('/tokens', { revoke: extra });
    assert.deepEqual(await d.take((m) => m.accessStatus), { accessStatus: 'deny' });
    assert.deepEqual(await d.take((m) => m.disconnect), { disconnect: 'logout' });
    sendOp(d, { identity: eve.identity, login_t: extra }, { cmd: 'sf' }, ['feedbacks']);
    assert.deepEqual(await d.take((m) => m.accessStatus), { accessStatus: 'deny' });
    await sleep(50);
    assert.equal(d.all((m) => m.type === 'CLI_OP_ACK').length, 0);
  });
});

test('the API key is compared exactly', async (t) => {
  const s = await startServer();
  t.after(() => s.stop());
  for (const key of [APIKEY.toUpperCase(), `${APIKEY} `, APIKEY.slice(1)]) {
    assert.equal((await s.post('loginNewUnivId', {}, { apikey: key })).json.code, 1);
  }
  assert.equal((await s.post('loginNewUnivId', {})).json.code, 0);
});
