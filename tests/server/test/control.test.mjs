// The test-control interface itself, and the channel over either transport.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../testlib/harness.mjs';
import { clientReady } from '../testlib/page.mjs';

test('control: journal, state, reset, bad requests', async (t) => {
  const s = await startServer();
  t.after(() => s.stop());
  const acc = await s.account('pia@example.org', { profile: { fullname: 'Pia' }, state: { theme: 'theme-dark' } });
  assert.equal(acc.authMeta.fullname, 'Pia');
  assert.equal(acc.state.theme, 'theme-dark');
  assert.equal(acc.invide_code, 100001);

  await t.test('the journal lists requests and messages in order, from a given point', async () => {
    const { last } = await s.ctl('/journal');
    await s.post('newObjId', { loginT: acc.login_t, idType: 'tag' });
    const c = await s.connect(acc.login_t);
    clientReady(c, acc.auth);
    await c.takeType('CLIENT_READY_ACK');
    const { entries } = await s.ctl(`/journal?since=${last}`);
    assert.deepEqual(entries.map((e) => [e.via, e.dir ?? e.method, e.type ?? e.path]), [
      ['http', 'POST', '/api/1.0.0/newObjId'],
      ['channel', 'connect', undefined],
      ['channel', 'in', 'CLIENT_READY'],
      ['channel', 'out', 'CLIENT_READY_ACK'],
    ]);
    assert.equal(entries[0].fields.apikey, '<ok>', 'the key itself is not kept');
    assert.ok(entries.every((e, i) => i === 0 || e.seq > entries[i - 1].seq));
    c.close();
  });

  await t.test('reset empties everything, closes sockets, and ids keep ascending', async () => {
    const before = (await s.ok('loginNewUnivId')).id;
    const c = await s.connect(acc.login_t);
    await s.ctl('/reset', {});
    assert.equal((await c.waitEvent((e) => e.event === 'disconnect')).reason, 'io server disconnect');
    const st = await s.ctl('/state');
    assert.deepEqual([Object.keys(st.accounts), st.objects, st.outbox, st.clockOffsetMs], [[], [], [], 0]);
    assert.deepEqual((await s.ctl('/journal')).entries, []);
    assert.equal((await s.post('cosSts', { loginT: acc.login_t })).json.code, 3, 'tokens are gone');
    assert.ok((await s.ok('loginNewUnivId')).id > before);
    assert.equal((await s.account('pia@example.org')).invide_code, 100001);
  });

  await t.test('bad control requests are 400, unknown routes 404', async () => {
    await s.ctl('/device', { identity: 'nobody' }, { expect: 400 });
    await s.ctl('/accounts', { identity: 'x', identity_type: 'phone' }, { expect: 400 });
    await s.ctl('/channel/disconnect', { identity: 'pia@example.org', mode: 'explode' }, { expect: 400 });
    await s.ctl('/authorise', { provider: 'github' }, { expect: 400 });
    await s.ctl('/nothing', {}, { expect: 404 });
    const raw = await fetch(`${s.control}/clock`, { method: 'POST', body: '{"advanceMs":' });
    assert.equal(raw.status, 400);
  });
});

test('the channel works over long-polling alone and over WebSocket alone', async (t) => {
  const s = await startServer();
  t.after(() => s.stop());
  const { auth } = await s.account('quin@example.org');
  for (const transports of [['polling'], ['websocket']]) {
    const c = await s.connect(auth.login_t, { transports });
    clientReady(c, auth);
    assert.equal((await c.takeType('CLIENT_READY_ACK')).type, 'CLIENT_READY_ACK');
    assert.equal(c.socket.io.engine.transport.name, transports[0]);
    c.close();
  }
});
