// Sign-in against the stand-in server and the real stores: the start-up
// decision for a stored server account (accepted, refused, unreachable),
// the reconciliation of the interface state, sign-out online and offline,
// the invitation code, the WeChat frame's message and the OAuth state.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { APIKEY, startServer } from '../../server/testlib/harness.mjs';
import { setShell } from '../../../src-web/static/models/bridge.js';
import { request } from '../../../src-web/static/models/db.js';
import { ServerConf } from '../../../src-web/static/models/server.js';
import { PollTiming, UserModel } from '../../../src-web/static/models/user.js';
import { stringifyWithBigInt } from '../../../src-web/static/models/utils.js';
import { UuTiming, stopUuSyncLoop } from '../../../src-web/static/models/sync-ext.js';
import { Lang } from '../../../src-web/static/langs/index.js';
import { Ctler } from '../../../src-web/static/ctlers/index.js';
import { Measure } from '../../../src-web/static/ctlers/resize.js';
import { configureCommitLoop } from '../../../src-web/static/editor/commit/index_collab.js';
import { Login, formatCountdown, mailHostUrl, newOAuthState } from '../../../src-web/static/ctlers/login.js';
import { ChannelStart, checkLocalStatus } from '../../../src-web/static/ctlers/account.js';
import { io } from 'socket.io-client';
import { bindUserModel } from '../../../src-web/static/ctlers/user-binding.js';
import { logged, startPage, until } from '../support/page.js';
import { byId, installDom } from '../utils/dom-env.mjs';

const ipc = await startPage();

const calls = [];
// Commands to answer once with a failure, as a store that cannot read.
const failOnce = new Set();
setShell({
  invoke: (name, args) => {
    calls.push(name);
    if (failOnce.delete(name)) return Promise.resolve(JSON.stringify({ code: 1, msg: 'injected', data: [] }));
    return ipc.invoke(name, args);
  },
});

installDom();
Lang.init();
bindUserModel(UserModel);
// jsdom lays nothing out: a 1260 x 715 window and the style sheet's widths.
Measure.bodyWidth = () => 1260;
Measure.bodyHeight = () => 715;
const SHEET = { notebook_width: 159, notelist_width: 199, chat_width: 450, chat_list_width: 113, chat_input_height: 152 };
for (const [key, value] of Object.entries(SHEET)) Ctler.measure[key] = () => value;
Ctler.init();
// The periodic state push over the channel is a second road to the server;
// these tests watch the start's merge alone, which a loaded machine could
// otherwise outlast.
UuTiming.intervalMs = 24 * 3600 * 1000;
after(() => stopUuSyncLoop());

const s = await startServer();
after(() => s.stop());
ServerConf.origin = s.api;
ServerConf.apiKey = APIKEY;
// The channel's socket from the library's Node build.
ChannelStart.deps = { io };

const shown = (id) => !byId(id).classList.contains('displayNone');
async function rows(cmd, filter = {}) {
  const r = await request(cmd, { filter: stringifyWithBigInt(filter), pNum: -1, pSize: -1 });
  return r.data;
}
const byIdentity = (identity) => ({ $and: { identity: { $eq: identity } } });
const byUid = (uid) => ({ $and: { uid: { $eq: uid } } });
const userRow = async (identity) => (await rows('find_users', byIdentity(identity)))[0];
const stateRow = async (uid) => (await rows('find_states', byUid(uid)))[0];

// The API paths the server saw after `since`.
async function pathsSince(since) {
  const { entries } = await s.ctl(`/journal?since=${since}`);
  return entries.filter((e) => e.via === 'http' && e.method === 'POST').map((e) => e.path.replace('/api/1.0.0/', ''));
}
const lastSeq = async () => (await s.ctl('/journal?since=0')).last;

// A stored server account as a previous run left it: the one active row.
async function storeActive(identity, loginT) {
  await request('update_users', { filterWithSet: stringifyWithBigInt({ $set: { active: false } }) });
  const r = await request('update_users', {
    filterWithSet: stringifyWithBigInt({ $and: byIdentity(identity).$and, $set: { active: true, login_t: loginT } }),
  });
  if (r.data > 0) return;
  const ins = await request('insert_users', { usersJson: stringifyWithBigInt([{ identity, identity_type: 'email', login_t: loginT, active: true }]) });
  assert.equal(ins.code, 0, ins.msg);
}

// A fresh start of the page: nobody signed in, no channel, the cover up.
function restart() {
  UserModel.handshake?.close();
  UserModel.handshake = null;
  UserModel.clearUserModel();
  document.body.dataset.state = '';
  document.body.classList.add('init');
  byId('cover').classList.remove('displayNone');
  Login.hideBox();
}

// A start of the page with the row of `identity` active and holding
// `loginT`: the decision must take `branch`; waits until the page has
// settled and gives the journal's sequence from before the start.
async function startWith(identity, loginT, branch) {
  await storeActive(identity, loginT);
  restart();
  const since = await lastSeq();
  assert.equal(await checkLocalStatus(() => Login.failToRefreshAuth()), branch);
  if (branch !== 'signin') await until('the page shown', () => document.body.dataset.state === 'shown');
  return since;
}

before(() => Login.init());

describe('the start-up decision for a stored server account', () => {
  const who = 'eve@example.org';
  let token;

  test('an accepted token: online with a fresh token stored, profile and state rows reconciled, the page shown', async () => {
    const account = await s.account(who, { state: { theme: 'theme-dark' }, profile: { fullname: 'Eve' } });
    token = account.login_t;
    const since = await startWith(who, token, 'online');
    assert.equal(UserModel.onlineMode, true);
    const row = await until('the new token stored', async () => {
      const r = await userRow(who);
      return r.login_t !== token && r;
    });
    assert.equal(row.active, true);
    assert.equal(row.login_t, UserModel.auth.login_t);
    token = row.login_t;
    const state = await until('the state row', () => stateRow(who));
    assert.equal(state.theme, 'theme-dark');
    assert.equal(state.rev_offline, account.state.revhead, "stored as reconciled with the server's revhead");
    const profile = (await rows('find_user_metas', byUid(who)))[0];
    assert.equal(profile.fullname, 'Eve');
    assert.equal(profile.rev_offline, account.authMeta.revhead);
    assert.ok(document.body.classList.contains('theme-dark'));
    assert.ok(!shown('loginRegInner'));
    assert.equal(byId('userSettingBtn').textContent, 'Eve');
    assert.deepEqual(await pathsSince(since), ['refreshAuth']);
  });

  test('the first layout stored its sizes here, so the next start sends them; the start after that sends no merge', async () => {
    const expected = [['refreshAuth', 'updateState'], ['refreshAuth']];
    for (const paths of expected) {
      const since = await startWith(who, token, 'online');
      token = UserModel.auth.login_t;
      await until('the token stored', async () => (await userRow(who)).login_t === token);
      await until('the state row reconciled', async () => {
        const st = await stateRow(who);
        return st.rev_offline === st.revhead;
      });
      assert.deepEqual(await pathsSince(since), paths);
    }
    assert.ok((await s.ctl('/state')).accounts[who].state.notebook_width > 0, 'the sizes reached the server');
  });

  // The local row changed while offline (its revhead passed rev_offline);
  // the server's copy changes too when `serverTheme` is given.
  const merges = [
    // what, local theme, server theme, fault, theme shown, server's theme after, paths
    ['only the local copy changed: it goes to the server and its answer is shown', 'theme-MoLv', null, null, 'theme-MoLv', 'theme-MoLv', ['refreshAuth', 'updateState']],
    ['the merge fails: the local row keeps its values and marks, and they are shown', 'theme-HuangDan', null, 'code', 'theme-HuangDan', 'theme-MoLv', ['refreshAuth', 'updateState']],
    ['both changed: the server wins, nothing is sent', 'theme-ZiYouLan', 'theme-Panda', null, 'theme-Panda', 'theme-Panda', ['refreshAuth']],
  ];
  for (const [what, localTheme, serverTheme, fault, expected, serverAfter, paths] of merges) {
    test(what, async () => {
      const r = await request('update_states', { filterWithSet: stringifyWithBigInt({ $and: byUid(who).$and, $set: { theme: localTheme } }) });
      assert.equal(r.data, 1);
      const changedLocal = await stateRow(who);
      assert.ok(changedLocal.revhead > changedLocal.rev_offline);
      if (serverTheme) await s.ctl('/device', { identity: who, state: { theme: serverTheme } });
      if (fault) await s.ctl('/faults', { target: 'http:/updateState', mode: fault });
      const since = await startWith(who, token, 'online');
      token = UserModel.auth.login_t;
      assert.equal(UserModel.state.theme, expected);
      await until('the theme applied', () => document.body.classList.contains(expected));
      const row = await until('the state row written', async () => {
        const st = await stateRow(who);
        return (fault ? st.theme === localTheme : st.rev_offline === st.revhead) && st;
      });
      assert.equal(row.theme, expected);
      if (fault) assert.deepEqual([row.revhead, row.rev_offline], [changedLocal.revhead, changedLocal.rev_offline], 'the next start tries again');
      assert.equal((await s.ctl('/state')).accounts[who].state.theme, serverAfter);
      assert.deepEqual(await pathsSince(since), paths);
      await until('the token stored', async () => (await userRow(who)).login_t === token);
    });
  }

  test('a local row that cannot be read: nothing inserted, the row stays for the next start, the account starts all the same', async () => {
    const before = await rows('find_states', byUid(who));
    failOnce.add('find_states');
    const since = await startWith(who, token, 'online');
    token = UserModel.auth.login_t;
    assert.ok(logged('the local state row could not be read'));
    assert.deepEqual(await rows('find_states', byUid(who)), before, 'no second row, the row unchanged');
    assert.deepEqual(await pathsSince(since), ['refreshAuth']);
    await until('the token stored', async () => (await userRow(who)).login_t === token);
  });

  test('a refused token: the box, and the rows stay as they are', async () => {
    await s.ctl('/tokens', { revoke: token });
    await startWith(who, token, 'signin');
    assert.ok(shown('loginRegInner'));
    assert.equal(document.body.dataset.state, 'signin');
    assert.equal(UserModel.onlineMode, false);
    const row = await userRow(who);
    assert.equal(row.active, true);
    assert.equal(row.login_t, token);
  });

  test('the server unreachable: offline with the stored state; an account without rows is reported, nothing created', async () => {
    ServerConf.origin = 'http://127.0.0.1:9';
    try {
      await startWith(who, token, 'offline');
      assert.equal(UserModel.onlineMode, false);
      assert.equal(UserModel.auth.identity, who);
      assert.equal(UserModel.state.theme, (await stateRow(who)).theme);

      await storeActive('fay@example.org', 'tok-fay');
      restart();
      byId('alertConfirm').click();
      assert.equal(await checkLocalStatus(() => Login.failToRefreshAuth()), 'offline');
      await until('the alert', () => byId('alertModal').classList.contains('show'));
      assert.deepEqual(await rows('find_states', byUid('fay@example.org')), []);
      assert.deepEqual(await rows('find_user_metas', byUid('fay@example.org')), []);
    } finally {
      ServerConf.origin = s.api;
      byId('alertConfirm').click();
    }
  });
});

describe('sign-out', () => {
  const who = 'gus@example.org';
  // What the editor was told.
  const editor = [];
  configureCommitLoop({
    ace: { ace_setEditable: (on) => editor.push(`editable ${on}`) },
    connectionStatus: { disconnected: (why) => editor.push(`disconnected ${why}`) },
  });

  async function signedIn() {
    await startWith(who, (await s.account(who)).login_t, 'online');
    await until('the token stored', async () => (await userRow(who)).login_t === UserModel.auth.login_t);
    return UserModel.auth.login_t;
  }

  async function signedOutLocally() {
    await until('the box', () => shown('loginRegInner'));
    assert.equal(document.body.dataset.state, 'signin');
    assert.ok(document.body.classList.contains('init') && document.body.classList.contains('theme-JinSe'));
    assert.ok(!document.body.classList.contains('theme-dark'));
    assert.ok(shown('cover'));
    assert.ok(shown('loginCtx'), 'the main panel');
    assert.equal(UserModel.auth.identity, '');
    assert.equal(UserModel.onlineMode, false);
    assert.equal(byId('userSettingBtn').textContent, '');
    assert.deepEqual(await rows('find_users', { $and: { active: { $eq: true } } }), []);
    assert.ok(calls.includes('delete_cached_afiles'), 'the written-out attachments are removed');
    assert.deepEqual(editor, ['disconnected logout', 'editable false'], 'the editor stops editing');
  }

  beforeEach(() => {
    calls.length = 0;
    editor.length = 0;
  });

  test('online: the token is revoked on the server, and the page is signed out', async () => {
    const token = await signedIn();
    document.body.classList.replace('theme-JinSe', 'theme-dark');
    const since = await lastSeq();
    byId('logoutBtn').click();
    await signedOutLocally();
    await until('the revocation', async () => (await s.ctl('/state')).accounts[who].tokens.length === 0);
    assert.deepEqual(await pathsSince(since), ['logoutAuth']);
    assert.equal(await UserModel.refreshAuth(), 'LoginFailure', 'no token is left in memory');
    UserModel.auth.login_t = token;
    assert.equal(await UserModel.refreshAuth(), 'LoginFailure', 'the old token is dead');
    UserModel.auth.login_t = null;
  });

  test('the server failing the revocation still signs out here', async () => {
    await signedIn();
    await s.ctl('/faults', { target: 'http:/logoutAuth', mode: 'http' });
    await Login.logout();
    await signedOutLocally();
    await until('the failure logged', () => logged('退出登录失败'));
  });

  test('offline: nothing is sent, no row stays active', async () => {
    ServerConf.origin = 'http://127.0.0.1:9';
    try {
      await startWith(who, 'tok-offline', 'offline');
    } finally {
      ServerConf.origin = s.api;
    }
    const since = await lastSeq();
    await Login.logout();
    await signedOutLocally();
    assert.deepEqual(await pathsSince(since), []);
    calls.length = 0;
    await Login.logout();
    assert.ok(logged('没有在登录状态'));
    assert.deepEqual(calls, [], 'signing out twice does nothing the second time');
  });
});

describe('the invitation code', () => {
  test('checked locally first; only plausible codes are asked of the server', async () => {
    const inviter = await s.account('ida@example.org');
    const cases = [
      ['', true, false],
      ['12345', false, false],
      ['012345', false, false],
      ['12a456', false, false],
      ['100000', false, true],
      [String(inviter.invide_code), true, true],
    ];
    for (const [code, valid, asked] of cases) {
      const since = await lastSeq();
      assert.equal(await Login.isValidInvideCode(code), valid, code);
      assert.deepEqual(await pathsSince(since), asked ? ['checkInvideCode'] : [], code);
    }
  });

  test('a refused code shows its message and sends no sign-in', async () => {
    restart();
    Login.showBox();
    byId('loginEmail').click();
    byId('loginEmailAdr').value = 'new@example.org';
    const panel = byId('loginCtxEmail');
    const box = panel.querySelector('.login-invite');
    box.checked = true;
    box.dispatchEvent(new window.Event('change'));
    assert.ok(panel.classList.contains('login-ctx-new-user'));
    assert.ok(!panel.querySelector('.login-code').classList.contains('displayNone'), 'the code field is shown');
    panel.querySelector('.login-code').value = '54321';
    const since = await lastSeq();
    await Login.emailConfirm();
    assert.equal(panel.querySelector('.login-code-msg').textContent, 'This invitation code is not valid');
    assert.deepEqual(await pathsSince(since), []);
    box.checked = false;
    box.dispatchEvent(new window.Event('change'));
    assert.equal(panel.querySelector('.login-code').value, '', 'unticking empties the field');
    assert.equal(panel.querySelector('.login-code-msg').textContent, '');
    byId('loginEmailAdr').value = 'not an address';
    await Login.emailConfirm();
    assert.equal(byId('loginEmailMsg').textContent, 'Please enter a valid email address');
    Login.cancelOthers();
  });
});

describe('the e-mail link countdown', () => {
  test('at zero it shows 00:00, hides itself, says the link expired in red, and the poll stops', async () => {
    const saved = { ...PollTiming };
    Object.assign(PollTiming, { LINK_COUNTDOWN_S: 2, LOGINED_CHECK_INTERVAL: 300, LOGINED_CHECK_COUNT: 36 });
    try {
      restart();
      Login.showBox();
      const { token } = await new Promise((resolve) => UserModel.postEmailLogin('max@example.org', '', resolve, resolve));
      Login.linkSent('max@example.org', token);
      assert.equal(byId('loginTimer').textContent, '00:02');
      assert.equal(byId('loginCtxEmailSentAdr').getAttribute('href'), 'https://mail.example.org');
      const status = byId('loginCtxEmailSentStatus');
      await until('the expiry', () => status.textContent === 'The link has expired, please sign in again');
      assert.equal(status.style.color, 'red');
      assert.equal(byId('loginTimer').textContent, '00:00');
      assert.ok(document.querySelector('.login-timer-container').classList.contains('displayNone'));
      const since = await lastSeq();
      await new Promise((r) => setTimeout(r, 800));
      assert.deepEqual(await pathsSince(since), [], 'no poll after the countdown ran out');
      assert.equal(UserModel.auth.identity, '');
    } finally {
      Object.assign(PollTiming, saved);
      Login.cancelOthers();
    }
  });
});

describe('the WeChat frame message', () => {
  const post = (origin, data) => window.dispatchEvent(new window.MessageEvent('message', { origin, data }));

  test('accepted only from the server origin, with the digest of the open flow', async () => {
    restart();
    Login.showBox();
    Login.cancelOthers();
    Login.showPanel('loginCtxWechatPre');
    const state = await newOAuthState(1817085303345672193n);
    Login.wechat = { ...state, authorised: false };
    const messages = [
      ['another origin with the right digest', s.oauth, { loginSuccess: state.digest }, false],
      ['the server origin with another digest', s.api, { loginSuccess: 'x' + state.digest }, false],
      ['the server origin without loginSuccess', s.api, { other: state.digest }, false],
      ['the server origin with the public form', s.api, { loginSuccess: state.pub }, false],
      ['the server origin with the digest', s.api, { loginSuccess: state.digest }, true],
    ];
    for (const [what, origin, data, accepted] of messages) {
      post(origin, data);
      assert.equal(shown('loginCtxWechat'), accepted, what);
      assert.equal(shown('loginCtxWechatPre'), !accepted, what);
    }
    assert.ok(logged('Received message from an untrusted origin:'));
  });

  test('a message after a cancel finds no flow and changes nothing', async () => {
    Login.cancelOthers();
    Login.showPanel('loginCtxWechatPre');
    const state = await newOAuthState(1817085303345672195n);
    Login.wechat = { ...state, authorised: false };
    Login.cancelOthers();
    post(s.api, { loginSuccess: state.digest });
    assert.ok(!shown('loginCtxWechat'));
    assert.ok(shown('loginCtx'));
  });
});

describe('small parts of the flows', () => {
  test('the OAuth state: an id, "_" and 16 random letters or digits; its public form is 48 characters', async () => {
    const a = await newOAuthState(1817085303345672193n);
    const b = await newOAuthState(1817085303345672193n);
    assert.match(a.raw, /^1817085303345672193_[0-9A-Za-z]{16}$/);
    assert.notEqual(a.raw, b.raw);
    assert.equal(a.pub.length, 48);
    assert.match(a.pub, /^[A-Za-z0-9+/]{43}=_APP$/);
    assert.equal(Buffer.from(a.digest, 'base64').toString(), (await import('node:crypto')).createHash('md5').update(a.raw).digest('hex'));
  });

  test('countdown and web-mail address', () => {
    assert.deepEqual([360, 359, 61, 9, 0, -3].map(formatCountdown), ['06:00', '05:59', '01:01', '00:09', '00:00', '00:00']);
    assert.equal(mailHostUrl('jo@example.org'), 'https://mail.example.org');
    assert.equal(mailHostUrl('jo@example.org.'), 'https://mail.example.org');
    assert.equal(mailHostUrl('jo@ex"ample.org'), null);
    assert.equal(mailHostUrl('jo@example.org/x?y'), null);
  });
});
