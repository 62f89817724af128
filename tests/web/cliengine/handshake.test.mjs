// The server channel against the stand-in's real Socket.IO server (with
// 64-bit ids bare on the wire): connection and CLIENT_READY, operations and
// their acknowledgements, the routing of server messages, and the state
// table of the connection: a lost transport, a socket ended by the server,
// a disconnect message, the attempts used up, a connection the editor
// judges dead.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { io } from 'socket.io-client';
import { APIKEY, startServer } from '../../server/testlib/harness.mjs';
import { CliAck } from '../../../src-web/static/cliengine/cli-ack.js';
import { RetryTiming, getHandshake } from '../../../src-web/static/cliengine/handshake.js';
import { SocketTiming } from '../../../src-web/static/cliengine/socketio.js';
import { setLogSink } from '../../../src-web/static/utils/log.js';
import { randomString } from '../../../src-web/static/utils/random.js';
import { until } from '../support/page.js';

const logs = [];
setLogSink((level, args) => logs.push(args.map((a) => (typeof a === 'string' ? a : a instanceof Error ? a.message : JSON.stringify(a, (k, v) => (typeof v === 'bigint' ? `${v}n` : v)))).join(' ')));
const logged = (fragment) => logs.some((l) => l.includes(fragment));

SocketTiming.reconnectionDelay = 40;
SocketTiming.reconnectionDelayMax = 80;
RetryTiming.firstMs = 150;
RetryTiming.maxMs = 600;

const s = await startServer({ channelIds: 'bare' });
after(() => s.stop());

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// What the server received on the channel from an identity.
async function received(server, identity, type) {
  const { entries } = await server.ctl('/journal?since=0');
  return entries.filter((e) => e.via === 'channel' && e.dir === 'in' && e.identity === identity && (!type || e.type === type)).map((e) => e.message);
}
const connections = async (server, identity) => (await server.ctl('/state')).connections.filter((c) => c.identity === identity).length;

// A handshake with every listener recording into `seen`.
function channel(origin, mark = false) {
  const hs = getHandshake(origin, { io, readRemoteCliId: async () => mark });
  const client = hs.getCollabClient();
  const seen = { states: [], pending: [], actions: [], ready: [], newChanges: [], reconnects: [], access: [], disconnects: [], acked: [], ai: [] };
  client.addOnChannelStateChange((st, why) => seen.states.push(why ? `${st}:${why}` : st));
  client.addOnInternalActions((a) => seen.actions.push(a));
  client.addOnCliOpAcks((ack, op) => seen.acked.push(op.key));
  client.setOnClientReadyAcks((m) => seen.ready.push(m));
  client.setOnNewChanges((m) => seen.newChanges.push(m));
  client.setOnClientReconnect((m) => seen.reconnects.push(m));
  client.setOnAppendAiStreamAcks((d) => seen.ai.push(d));
  hs.setOnSetIsPendingRevision((v) => seen.pending.push(v));
  hs.addOnSocketMsgAccessHandleCbs((a) => seen.access.push(a));
  hs.addOnSocketMsgDisconnectHandlerCbs((d) => seen.disconnects.push(d));
  after(() => hs.close());
  return { hs, client, seen };
}

let n = 0;
const account = async (server = s) => (await server.account(`ch${(n += 1)}@example.org`)).auth;
const sync = (auth, cliId) => ({
  key: randomString(20),
  cmd: 'sync', uid: auth.identity, tags: [], tids: [], delTids: [], notebooks: [], bids: [], delBids: [], notes: [], nids: [], delNids: [], cliId,
});

// The dispatcher's remoteCliId listener, as (value, the operation's key).
const remoteCliIds = [];
CliAck.resetCallbacks();
CliAck.setOnUpdateRemoteCliIdAcks((value, op) => remoteCliIds.push([value, op?.key ?? null]));

test('connect: CONNECTED at once, operations sent before the transport is up arrive first and in order, CLIENT_READY carries the mark', async () => {
  const auth = await account();
  const [cid] = (await s.ctl('/device', { identity: auth.identity, entries: [{ cli: { cmd: 'dt', tids: [] } }, { cli: { cmd: 'dt', tids: [] } }] })).cids;
  const { hs, client, seen } = channel(s.api, cid.toString());
  assert.equal(hs.connect(auth), true);
  assert.equal(client.getChannelState(), 'CONNECTED', 'before the transport is up');
  const op1 = sync(auth, 7100000000000000101n);
  const op2 = sync(auth, 7100000000000000102n);
  assert.equal(client.sendCliOpMsg(op1, ['remoteCliId']), true);
  assert.equal(client.sendCliOpMsg(op2, ['remoteCliId']), true);
  await until('two acknowledgements', () => seen.acked.length === 2);
  assert.deepEqual(seen.acked, [op1.key, op2.key]);
  const mine = remoteCliIds.filter(([, key]) => key === op1.key || key === op2.key);
  assert.deepEqual(mine.map(([, key]) => key), [op1.key, op2.key]);
  assert.ok(mine.every(([v]) => typeof v === 'bigint' && v > 2n ** 53n), 'server ids arrive exact');
  assert.equal(client.isAwaitingAck(op1.key), false);

  await until('the ready acknowledgement', () => seen.ready.length === 1);
  const ready = seen.ready[0].data;
  // the entries after the announced mark: the other device's second, then the two pushes
  assert.deepEqual(ready.clis.map((e) => e.cli.cmd), ['dt', 'sync', 'sync']);
  assert.ok(ready.clis.every((e) => typeof e.cid === 'bigint' && e.cid > cid));
  const msgs = await received(s, auth.identity);
  assert.deepEqual(msgs.map((m) => m.type), ['CLI_OP', 'CLI_OP', 'CLIENT_READY']);
  assert.deepEqual(msgs[0], { component: 'all', type: 'CLI_OP', identity: auth.identity, jwt: auth.login_t, cli: op1, needAckDatas: ['remoteCliId'] });
  assert.equal(msgs[0].cli.cliId, 7100000000000000101n, 'a 64-bit id reaches the server exact');
  assert.deepEqual(msgs[2], { component: 'all', type: 'CLIENT_READY', identity: auth.identity, jwt: auth.login_t, data: { latestCliId: cid.toString() } });
  assert.deepEqual(seen.states, ['CONNECTED']);

  const other = await account();
  const fresh = channel(s.api, false);
  fresh.hs.connect(other);
  await until('the ready acknowledgement', () => fresh.seen.ready.length === 1);
  assert.deepEqual((await received(s, other.identity, 'CLIENT_READY'))[0].data, { latestCliId: 'IS_APP' });
  assert.ok(!logs.some((l) => l.includes(auth.login_t) || l.includes(other.login_t)), 'no token in the log');
  assert.deepEqual(await s.faultsSeen(), []);
});

test('server messages: kept operations acknowledged once, pushes through the serial queue, messages without data ignored', async () => {
  const auth = await account();
  const { hs, client, seen } = channel(s.api);
  hs.connect(auth);
  await until('ready', () => seen.ready.length === 1);

  await s.ctl('/faults', { target: 'channel:CLI_OP:sync', mode: 'duplicate' });
  const op = sync(auth, 7100000000000000201n);
  client.sendCliOpMsg(op, ['remoteCliId']);
  await until('the acknowledgement', () => seen.acked.length === 1);
  await until('the second copy', () => logged('Not exists cli key received'));
  assert.deepEqual(seen.acked, [op.key]);
  assert.equal(remoteCliIds.filter(([, key]) => key === op.key).length, 1, 'dispatched once');

  const send = (message) => s.ctl('/channel/send', { identity: auth.identity, message });
  await send({ type: 'NEW_CHANGES' });
  await send({ type: 'NEW_CHANGES', data: null });
  await send({ type: 'NEW_CHANGES', data: { newRev: 4, changeset: 'Z:1>1*0+1$x', apool: { numToAttrib: { 0: ['author', 'a'] }, nextNum: 1 } } });
  await send({ type: 'CLIENT_RECONNECT', data: { headRev: 5, newRev: 5, changeset: 'Z:2>1=1+1$y', author: 'a' } });
  await send({ type: 'AI_STREAM_ACK', data: { aid: 7100000000000000301n, chunks: 'hi' } });
  await send({ type: 'CLI_OP_ACK_AMEND', for: 'sync', data: { remoteCliId: 7100000000000000399n } });
  await send({ type: 'CLI_OP_ACK', ckey: 'never-sent', for: 'sync', data: {} });
  await send({ type: 'SOMETHING_NEW', data: {} });
  await until('the routed messages', () => seen.reconnects.length === 1 && logged('NOT Support Type Message:'));
  assert.deepEqual(seen.newChanges, [{ newRev: 4, changeset: 'Z:1>1*0+1$x', author: '', apool: { numToAttrib: { 0: ['author', 'a'] }, nextNum: 1 } }]);
  assert.deepEqual(seen.reconnects, [{ noChanges: undefined, headRev: 5, newRev: 5, changeset: 'Z:2>1=1+1$y', author: 'a', apool: undefined }]);
  assert.deepEqual(seen.ai, [{ aid: 7100000000000000301n, chunks: 'hi' }]);
  assert.deepEqual(remoteCliIds.at(-1), [7100000000000000399n, null], 'an amendment is dispatched without an operation');
});

test('a lost transport: RECONNECTING with a revision pending and sends refused, then CONNECTED and CLIENT_READY with reconnect', async () => {
  const auth = await account();
  const { hs, client, seen } = channel(s.api);
  hs.connect(auth);
  await until('ready', () => seen.ready.length === 1);
  await s.ctl('/channel/disconnect', { identity: auth.identity, mode: 'transport' });
  await until('reconnecting', () => client.getChannelState() === 'RECONNECTING');
  assert.equal(client.sendCliOpMsg(sync(auth, 7100000000000000401n), ['remoteCliId']), false, 'nothing is sent while down');
  assert.ok(logged('SocketIO not CONNECTED'));
  await until('the second ready acknowledgement', () => seen.ready.length === 2);
  assert.equal(client.getChannelState(), 'CONNECTED');
  assert.deepEqual(seen.states.filter((x, i) => x !== seen.states[i - 1]), ['CONNECTED', 'RECONNECTING', 'CONNECTED']);
  assert.equal(seen.pending[0], true);
  assert.ok(seen.actions.includes('newlyIdle'));
  const readies = await received(s, auth.identity, 'CLIENT_READY');
  assert.deepEqual(readies.map((m) => m.reconnect), [undefined, true]);
  await until('the replay answer', () => seen.reconnects.length === 1);
  assert.deepEqual(seen.reconnects[0].noChanges, true);
});

test('a socket ended by the server: connected again at once, CONNECTED, CLIENT_READY with reconnect', async () => {
  const auth = await account();
  const { hs, client, seen } = channel(s.api);
  hs.connect(auth);
  await until('ready', () => seen.ready.length === 1);
  await s.ctl('/channel/disconnect', { identity: auth.identity, mode: 'server' });
  await until('the second ready acknowledgement', () => seen.ready.length === 2);
  assert.equal(client.getChannelState(), 'CONNECTED');
  assert.ok(seen.states.includes('RECONNECTING'));
  assert.deepEqual((await received(s, auth.identity, 'CLIENT_READY')).map((m) => m.reconnect), [undefined, true]);
  assert.equal(client.sendCliOpMsg(sync(auth, 7100000000000000501n), ['remoteCliId']), true);
});

test('a disconnect message and a revoked token close the channel for good', async () => {
  for (const [what, end, expected] of [
    ['a disconnect message', (auth) => s.ctl('/channel/disconnect', { identity: auth.identity, mode: 'message', value: 'kicked' }), { access: [], disconnects: ['kicked'] }],
    ['a revoked token', (auth) => s.ctl('/tokens', { revoke: auth.login_t, reason: 'logout' }), { access: ['deny'], disconnects: ['logout'] }],
  ]) {
    const auth = await account();
    const { hs, client, seen } = channel(s.api);
    hs.connect(auth);
    await until('ready', () => seen.ready.length === 1);
    await end(auth);
    await until(`${what}: the listeners`, () => seen.disconnects.length === 1);
    await until(`${what}: the socket closed`, async () => (await connections(s, auth.identity)) === 0);
    await sleep(300);
    assert.equal(await connections(s, auth.identity), 0, `${what}: no reconnection`);
    assert.deepEqual({ access: seen.access, disconnects: seen.disconnects }, expected, what);
    assert.equal(client.getSocket(), null);
    assert.equal(client.sendCliOpMsg(sync(auth, 7100000000000000601n)), false, what);
  }
});

test('the attempts used up: DISCONNECTED "reconnect_timeout", then trying again after ever longer waits', async () => {
  const own = await startServer({ channelIds: 'bare' });
  const port = new URL(own.api).port;
  const auth = await account(own);
  const { hs, client, seen } = channel(own.api);
  hs.connect(auth);
  await until('ready', () => seen.ready.length === 1);
  await own.stop();
  await until('given up', () => seen.states.includes('DISCONNECTED:reconnect_timeout'));
  assert.equal(client.sendCliOpMsg(sync(auth, 7100000000000000701n)), false);
  await until('a second round given up', () => seen.states.filter((x) => x === 'DISCONNECTED:reconnect_timeout').length >= 2);
  assert.ok(logged(`trying again in ${RetryTiming.firstMs} ms`));
  assert.ok(logged(`trying again in ${RetryTiming.firstMs * 2} ms`));

  // A server on the same port again: the channel gets there by itself (this
  // one does not know the token and says so).
  const back = await startServer({ args: ['--port', port, '--apikey', APIKEY, '--store-port', '0', '--oauth-port', '0', '--control-port', '0', '--channel-ids', 'bare'] });
  after(() => back.stop());
  await until('the channel back and told', () => seen.disconnects.length === 1, 10000);
  assert.deepEqual(seen.disconnects, ['invalid token']);
});

test('a connection the editor judges dead is dropped and made again', async () => {
  const auth = await account();
  const { hs, client, seen } = channel(s.api);
  hs.connect(auth);
  await until('ready', () => seen.ready.length === 1);
  client.setChannelState('DISCONNECTED', 'slowcommit');
  assert.equal(client.sendCliOpMsg(sync(auth, 7100000000000000801n)), false);
  await until('the second ready acknowledgement', () => seen.ready.length === 2);
  assert.equal(client.getChannelState(), 'CONNECTED');
  assert.deepEqual((await received(s, auth.identity, 'CLIENT_READY')).map((m) => m.reconnect), [undefined, true]);
});

test('without a token nothing opens: CONNECTING, every send refused', async () => {
  const { hs, client } = channel(s.api);
  assert.equal(hs.connect({ identity: 'x', login_t: null }), false);
  assert.ok(logged('login token is null'));
  assert.equal(client.getChannelState(), 'CONNECTING');
  assert.equal(client.sendCliOpMsg({ key: 'k'.repeat(20), cmd: 'sync', uid: 'x' }), false);
});

test('rounds after the attempts are used up wait at most half a minute, and an answered request starts the waiting round at once', async () => {
  const own = await startServer({ channelIds: 'bare' });
  const port = new URL(own.api).port;
  const auth = await account(own);
  // The rounds' timers on a clock of the test's own: run when the test says.
  const timers = [];
  const clock = { setTimeout: (fn, ms) => (timers.push({ fn, ms }), timers.length), clearTimeout: () => {}, now: () => Date.now() };
  let reached = null;
  const saved = { ...RetryTiming };
  Object.assign(RetryTiming, { firstMs: 10000, maxMs: 30000 });
  after(() => Object.assign(RetryTiming, saved));
  const hs = getHandshake(own.api, { io, clock, readRemoteCliId: async () => false, onServerReached: (fn) => ((reached = fn), () => (reached = null)) });
  after(() => hs.close());
  const states = [];
  hs.getCollabClient().addOnChannelStateChange((st, why) => states.push(why ? `${st}:${why}` : st));
  const givenUp = () => states.filter((x) => x === 'DISCONNECTED:reconnect_timeout').length;
  hs.connect(auth);
  await until('connected', async () => (await connections(own, auth.identity)) === 1);
  await own.stop();
  for (let round = 1; round <= 4; round += 1) {
    await until(`round ${round} given up`, () => givenUp() === round, 10000);
    await until(`round ${round} waits`, () => timers.length === round);
    if (round < 4) timers[round - 1].fn();
  }
  assert.deepEqual(timers.map((t) => t.ms), [10000, 20000, 30000, 30000]);
  // Network back: the server answers a request while the round still waits.
  const back = await startServer({ args: ['--port', port, '--apikey', APIKEY, '--store-port', '0', '--oauth-port', '0', '--control-port', '0', '--channel-ids', 'bare'] });
  after(() => back.stop());
  reached();
  // This server does not know the token and closes the socket within a few
  // milliseconds, so its journal, not its list of connections, tells.
  const channelConnects = async () => (await back.ctl('/journal?since=0')).entries.filter((e) => e.via === 'channel' && e.dir === 'connect').length;
  await until('a socket at the server again', async () => (await channelConnects()) >= 1, 5000);
});
