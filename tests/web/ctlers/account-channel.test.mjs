// An online account's channel against the stand-in (64-bit ids bare on its
// channel) and the real stores: the start on the ready acknowledgement, the
// profile and state push, a disconnect message, the header's sign of a
// channel that is down, and a start whose acknowledgement never comes.
import assert from 'node:assert/strict';
import { after, beforeEach, describe, test } from 'node:test';
import { io } from 'socket.io-client';
import { APIKEY, startServer } from '../../server/testlib/harness.mjs';
import { SocketTiming } from '../../../src-web/static/cliengine/socketio.js';
import { request } from '../../../src-web/static/models/db.js';
import { ServerConf } from '../../../src-web/static/models/server.js';
import { SyncingLatestQueue, UuTiming, uuSyncLoopRunning } from '../../../src-web/static/models/sync-ext.js';
import { SyncModel } from '../../../src-web/static/models/sync.js';
import { UserModel } from '../../../src-web/static/models/user.js';
import { stringifyWithBigInt } from '../../../src-web/static/models/utils.js';
import { ChannelStart, ReadyTiming } from '../../../src-web/static/ctlers/account.js';
import { startControllers } from '../support/controllers.mjs';
import { startPage, until } from '../support/page.js';
import { byId } from '../utils/dom-env.mjs';

await startPage();
startControllers();

const s = await startServer({ channelIds: 'bare' });
after(() => {
  UserModel.handshake?.close();
  UserModel.clearUserModel();
  return s.stop();
});
ServerConf.origin = s.api;
ServerConf.apiKey = APIKEY;
ChannelStart.deps = { io };
SocketTiming.reconnectionDelay = 40;
SocketTiming.reconnectionDelayMax = 80;
UuTiming.intervalMs = 400;

// The synchronisation pass's seam: what each pass was given, in order.
const passes = [];
SyncModel.handleSyncBetweenLocalAndServer = async (clis) => {
  passes.push(clis);
  return false;
};

const shown = (id) => !byId(id).classList.contains('displayNone');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function channelIn(identity, type) {
  const { entries } = await s.ctl('/journal?since=0');
  return entries.filter((e) => e.via === 'channel' && e.dir === 'in' && e.identity === identity && (!type || e.type === type)).map((e) => e.message);
}
const pushes = async (identity, cmd) => (await channelIn(identity, 'CLI_OP')).filter((m) => m.cli.cmd === cmd);

// The page shown and the first layout's sizes pushed and acknowledged.
async function settled() {
  await until('the page shown', () => document.body.dataset.state === 'shown');
  await until('the start pushed', () => SyncingLatestQueue.uus.length === 0, 2 * UuTiming.intervalMs + 1500);
}

let n = 0;
// A sign-in result taken from the stand-in, as the flows take it.
async function signIn(extra = {}) {
  const identity = `on${(n += 1)}-${process.pid}@example.org`;
  const account = await s.account(identity, extra);
  document.body.dataset.state = '';
  UserModel.takeLoginResult({ auth: account.auth, authMeta: account.authMeta, state: account.state });
  return account;
}

beforeEach(() => {
  UserModel.handshake?.close();
  UserModel.handshake = null;
  UserModel.clearUserModel();
  passes.length = 0;
});

describe('an online start', () => {
  test('the channel opens with the new token; its ready acknowledgement runs the pass with the server entries, then the page is shown', async () => {
    const who = `first-${process.pid}@example.org`;
    await s.account(who);
    const { cids } = await s.ctl('/device', { identity: who, entries: [{ cli: { cmd: 'dt', tids: [] } }] });
    const account = await s.account(who);
    document.body.dataset.state = '';
    UserModel.takeLoginResult({ auth: account.auth, authMeta: account.authMeta, state: account.state });
    await until('the page shown', () => document.body.dataset.state === 'shown');
    const [ready] = await channelIn(who, 'CLIENT_READY');
    assert.deepEqual(ready, { component: 'all', type: 'CLIENT_READY', identity: who, jwt: account.login_t, data: { latestCliId: 'IS_APP' } });
    assert.equal(passes.length, 1);
    assert.deepEqual(passes[0].map((e) => e.cid), cids, 'the entries arrive with their ids exact');
    assert.equal(typeof passes[0][0].cid, 'bigint');
    assert.ok(!shown('channelStatus'));
  });
});

describe('the profile and state push', () => {
  test('changes made in views reach the server within two periods, one operation of each kind with the complete values', async () => {
    const { identity } = await signIn({ profile: { fullname: 'Before' } });
    await settled();
    const before = { uua: (await pushes(identity, 'uua')).length, uus: (await pushes(identity, 'uus')).length };
    // three state changes and one profile change within one period
    UserModel.setState({ theme: 'theme-dark' }, false, true);
    UserModel.setState({ nav_view_mode: 'list' }, false, true);
    UserModel.setState({ theme: 'theme-MoLv' }, false, true);
    UserModel.setAuthMeta({ fullname: 'After' }, false, true);
    await until('both queued', () => SyncingLatestQueue.uus.at(-1)?.state?.theme === 'theme-MoLv' && SyncingLatestQueue.uua.length === 1);
    const queued = { uus: SyncingLatestQueue.uus[0].key, uua: SyncingLatestQueue.uua[0].key };
    const held = await until('the server holds them', async () => {
      const acc = (await s.ctl('/state')).accounts[identity];
      return acc.state.theme === 'theme-MoLv' && acc.authMeta.fullname === 'After' && acc;
    }, 2 * UuTiming.intervalMs + 1500);
    assert.equal(held.state.nav_view_mode, 'list');
    // One operation of each kind (sent again only when its acknowledgement
    // is slower than a period).
    const keys = async (cmd) => [...new Set((await pushes(identity, cmd)).slice(before[cmd]).map((m) => m.cli.key))];
    const uus = (await pushes(identity, 'uus')).slice(before.uus);
    const uua = (await pushes(identity, 'uua')).slice(before.uua);
    assert.deepEqual(await keys('uus'), [queued.uus], 'the last of the three');
    assert.deepEqual(await keys('uua'), [queued.uua]);
    assert.equal(Object.keys(uus[0].cli.state).length, 31, 'every state key');
    assert.deepEqual(Object.keys(uua[0].cli.authMeta), ['avatar', 'fullname', 'mobile', 'alipay_username', 'alipay_userid', 'wechat_username', 'wechat_userid']);
    assert.deepEqual(uus[0].needAckDatas, []);
    await until('the queues emptied by the acknowledgements', () => SyncingLatestQueue.uus.length === 0 && SyncingLatestQueue.uua.length === 0);
    await sleep(2 * UuTiming.intervalMs);
    assert.deepEqual(await keys('uus'), [queued.uus], 'no change, nothing new sent');
  });

  test('a push whose acknowledgement never came, or that could not be sent, goes again at a later period', async () => {
    const { identity } = await signIn();
    await settled();
    const sentBefore = (await pushes(identity, 'uus')).length;
    await s.ctl('/faults', { target: 'channel:CLI_OP:uus', mode: 'drop' });
    UserModel.setState({ theme: 'theme-Panda' }, false, true);
    await until('sent twice, once unanswered', async () => (await pushes(identity, 'uus')).length >= sentBefore + 2, 4 * UuTiming.intervalMs + 1500);
    const [first, again] = (await pushes(identity, 'uus')).slice(sentBefore);
    assert.equal(again.cli.key, first.cli.key);
    await until('acknowledged', () => SyncingLatestQueue.uus.length === 0);

    // with the channel down the change stays queued and goes once it is back
    const client = UserModel.handshake.getCollabClient();
    await s.ctl('/channel/disconnect', { identity, mode: 'transport' });
    await until('down', () => client.getChannelState() === 'RECONNECTING');
    UserModel.setState({ theme: 'theme-light' }, false, true);
    await until('the server holds it', async () => (await s.ctl('/state')).accounts[identity].state.theme === 'theme-light', 4 * UuTiming.intervalMs + 3000);
    await until('acknowledged', () => SyncingLatestQueue.uus.length === 0);
  });
});

describe('the channel going away', () => {
  test('while it reconnects the header says so; once back the sign goes', async () => {
    const { identity } = await signIn();
    await until('the page shown', () => document.body.dataset.state === 'shown');
    await s.ctl('/channel/disconnect', { identity, mode: 'transport' });
    await until('the sign', () => shown('channelStatus'));
    assert.equal(byId('channelStatus').dataset.state, 'RECONNECTING');
    assert.match(byId('channelStatus').title, /Not connected to the server/);
    await until('the sign gone', () => !shown('channelStatus'));
    await until('a second ready acknowledgement', () => passes.length === 2);
  });

  test('a disconnect message: signed out in memory, the box shown, the user rows left for the next start', async () => {
    const { identity } = await signIn();
    await until('the page shown', () => document.body.dataset.state === 'shown');
    const active = async () => (await request('find_users', { filter: stringifyWithBigInt({ $and: { active: { $eq: true } } }), pNum: -1, pSize: -1 })).data.map((r) => r.identity);
    await until('the user row written', async () => (await active()).includes(identity));
    // (the message goes to the account's open sockets: wait for this page's)
    await until('the channel at the server', async () => (await s.ctl('/state')).connections.some((c) => c.identity === identity));
    await s.ctl('/channel/disconnect', { identity, mode: 'message', value: 'kicked' });
    await until('the box', () => shown('loginRegInner'));
    assert.equal(UserModel.onlineMode, false);
    assert.equal(UserModel.auth.identity, '');
    assert.ok(document.body.classList.contains('init'));
    assert.deepEqual(await active(), [identity]);
    await sleep(UuTiming.intervalMs + 100);
    assert.equal((await s.ctl('/state')).connections.filter((c) => c.identity === identity).length, 0, 'no reconnection');
    assert.equal(uuSyncLoopRunning(), false, 'the push ended at its first firing offline');
  });

  test('no ready acknowledgement: the account is shown from its local data after a while, and a later one loads it again', async () => {
    const saved = ReadyTiming.fallbackMs;
    ReadyTiming.fallbackMs = 300;
    try {
      await s.ctl('/faults', { target: 'channel:CLIENT_READY', mode: 'drop' });
      const { identity } = await signIn();
      await until('the page shown', () => document.body.dataset.state === 'shown');
      assert.equal(passes.length, 0, 'shown without a pass');
      // On a slow machine the page may be shown before its socket is up: the
      // server ends the connection only once the dropped message has come in.
      await until('the unanswered ready message at the server', async () => (await channelIn(identity, 'CLIENT_READY')).length === 1);
      await s.ctl('/channel/disconnect', { identity, mode: 'server' });
      await until('the acknowledgement of the reconnection', () => passes.length === 1);
    } finally {
      ReadyTiming.fallbackMs = saved;
    }
  });
});
