// End-to-end test of sign-in through the real window against the stand-in
// server, which this suite starts itself: the e-mail link with invitation
// codes, sign-out online, WeChat (a forged message and one after a cancel
// change nothing), a restart from the stored account, a refused token, a
// restart with the server stopped, sign-out offline, and Alipay. One
// account's story, told in order; screenshots go to
// $E2E_ARTIFACTS/signin-*.png.
import { readFileSync } from 'node:fs';

import { APIKEY, startServer } from '../server/testlib/harness.mjs';
import { check, clearSettings, clickElement, driverLog, equal, findElement, openApp, removeStaleDatabase, rows, screenshot, suite, waitFor, writeSettings } from './lib.mjs';

const { test, run } = suite({ timeoutMs: 120000 });
const LINKS = process.env.BRISVANE_TEST_LINKS;

// ---- the stand-in and the program's settings ------------------------------

let server = null;

async function serve() {
  server = await startServer();
  writeSettings({
    serverOrigin: server.api,
    apiKey: APIKEY,
    signInFrameOrigins: [server.oauth],
    wechatWidgetScript: `${server.oauth}/wx/wxLogin.js`,
    wechatAppId: 'wx-e2e',
    alipayAuthorizeUrl: `${server.oauth}/alipay/authorize`,
    alipayAppId: '2021-e2e',
  });
  return server;
}

// The API paths the server saw after `since`, with their reply codes.
async function requestsSince(since) {
  const { entries } = await server.ctl(`/journal?since=${since}`);
  return entries.filter((e) => e.via === 'http' && e.method === 'POST').map((e) => ({ path: e.path.replace('/api/1.0.0/', ''), fields: e.fields, code: e.code }));
}
const pathsSince = async (since) => (await requestsSince(since)).map((r) => r.path);
const lastSeq = async () => (await server.ctl('/journal?since=0')).last;

function linksOpened() {
  try {
    return readFileSync(LINKS, 'utf8').split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

// ---- a user's hands ------------------------------------------------------

class User {
  constructor(s) {
    this.s = s;
  }

  click(css) {
    return clickElement(this.s, css);
  }

  async type(css, text) {
    const id = await waitFor(`${css} to be there`, () => findElement(this.s, css));
    await this.s.cmd('POST', `/element/${id}/clear`, {});
    await this.s.cmd('POST', `/element/${id}/value`, { text });
  }

  shown(id) {
    return this.s.exec('const e = document.getElementById(arguments[0]); return !!e && !e.classList.contains("displayNone") && e.getClientRects().length > 0;', id);
  }

  text(css) {
    return this.s.exec('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', css);
  }

  async signOut(shot) {
    await this.click('#userOpsBtn');
    if (shot) await screenshot(this.s, shot);
    await this.click('#logoutBtn');
    await waitFor('the sign-in box', () => this.shown('loginRegInner'));
  }
}

const bodyState = (s) => s.exec('return document.body.dataset.state || ""');
const pageShown = (s) => waitFor('the page shown', async () => (await bodyState(s)) === 'shown', 20000);
const activeIdentities = async (s) => (await rows(s, 'find_users', { $and: { active: { $eq: true } } })).map((r) => r.identity);

// ---- the story -------------------------------------------------------------

const EMAIL = 'lin@example.org';
const WECHAT_ID = 'wx-o6_e2e';
const ALIPAY_ID = '2088000000000777';
let inviter = null;

test('e-mail link: invitation codes checked, the link opened after the first poll, the poll signs in', async () => {
  removeStaleDatabase();
  await serve();
  inviter = await server.account('ida@example.org');
  const s = await openApp();
  const u = new User(s);
  equal(await bodyState(s), 'signin', 'the first start');
  await screenshot(s, 'signin-box');
  await u.click('#loginEmail');
  await u.type('#loginEmailAdr', EMAIL);
  await u.click('#loginCtxEmail .login-invite');
  // code typed, asked of the server, message shown
  const codes = [
    ['012345', false],
    ['12345', false],
    ['100000', true],
  ];
  for (const [code, asked] of codes) {
    const since = await lastSeq();
    await u.type('#loginCtxEmail .login-code', code);
    await u.click('#loginCtxEmail .login-confirm');
    // The refusal is shown once the page has decided (after the server's
    // answer when it asked): the requests are all in the journal by then.
    await waitFor(`the refusal of ${code}`, async () => (await u.text('#loginCtxEmail .login-code-msg')) === 'This invitation code is not valid');
    equal(await pathsSince(since), asked ? ['checkInvideCode'] : [], `requests for the code ${code}`);
    await u.s.exec('document.querySelector("#loginCtxEmail .login-code-msg").textContent = ""');
  }
  await screenshot(s, 'signin-email-code');

  const since = await lastSeq();
  await u.type('#loginCtxEmail .login-code', String(inviter.invide_code));
  await u.click('#loginCtxEmail .login-confirm');
  await waitFor('the sent panel', () => u.shown('loginCtxEmailSent'));
  equal(await u.text('#loginCtxEmailSentAdr'), EMAIL, 'the address shown');
  check(/^0[56]:\d\d$/.test(await u.text('#loginTimer')), `the countdown: ${await u.text('#loginTimer')}`);
  const first = await waitFor('the first poll', async () => (await requestsSince(since)).find((r) => r.path === 'activateStatus'));
  equal(first.code, 4, 'the first poll, before the link is opened');
  const sent = (await requestsSince(since)).find((r) => r.path === 'loginByEmail');
  equal(sent.fields, { apikey: '<ok>', email: EMAIL, invideCode: String(inviter.invide_code) }, 'the sign-in request');
  await screenshot(s, 'signin-email-sent');

  await u.click('#loginCtxEmailSentAdr');
  await waitFor('the web-mail page opened', () => linksOpened().includes('https://mail.example.org/'));

  const { mails } = await server.ctl('/outbox');
  equal((await fetch(mails.at(-1).link)).status, 200, 'opening the link');
  await pageShown(s);
  equal(await activeIdentities(s), [EMAIL], 'the active user row');
  equal((await server.ctl('/state')).accounts[EMAIL].auth.invided_by, inviter.invide_code, 'the inviter of the new account');
  const states = await rows(s, 'find_states', { $and: { uid: { $eq: EMAIL } } });
  equal(states.length, 1, 'the state row of the account');
  check(!(await u.shown('loginRegInner')), 'the box is hidden');
  await screenshot(s, 'signin-email-done');
  await s.end();
});

test('a restart signs in again from the stored account; sign-out then revokes the token', async () => {
  const since = await lastSeq();
  const s = await openApp();
  const u = new User(s);
  await pageShown(s);
  check(!(await u.shown('loginRegInner')), 'no sign-in box at the restart');
  // The token is refreshed; the sizes the first layout stored here may
  // follow as a state merge. No sign-in flow runs.
  const paths = await pathsSince(since);
  check(paths[0] === 'refreshAuth' && paths.every((p) => ['refreshAuth', 'updateState'].includes(p)), `requests at the restart: ${paths}`);
  const online = await s.exec('return [...document.querySelectorAll(".online-enable")].every((e) => !e.classList.contains("disabled-online-btn"))');
  check(online, 'the online-only controls are enabled');

  const before = await lastSeq();
  await u.signOut('signin-user-menu');
  await waitFor('the revocation', async () => (await server.ctl('/state')).accounts[EMAIL].tokens.length === 0);
  equal(await pathsSince(before), ['logoutAuth'], 'sign-out online');
  equal(await activeIdentities(s), [], 'active user rows after sign-out');
  equal(await s.exec('return [document.body.classList.contains("init"), !document.getElementById("cover").classList.contains("displayNone")]'), [true, true], 'the cover is back');
  await screenshot(s, 'signin-signed-out');
  await s.end();
});

test('WeChat: a forged message and one after a cancel change nothing; the real one opens the confirm panel', async () => {
  const s = await openApp();
  const u = new User(s);
  const qrState = async () => {
    const src = await waitFor('the QR frame', () => s.exec('const f = document.querySelector("#loginCtxWechatPre iframe"); return f ? f.src : null;'));
    return new URL(src).searchParams.get('state');
  };

  // A message from the sign-in frame's own origin is a forgery.
  const qrSince = await lastSeq();
  await u.click('#loginWechat');
  const forged = await qrState();
  check(/^[A-Za-z0-9+/]{43}=_APP$/.test(forged), `the public state ${forged}`);
  // The QR page has loaded once its script polls.
  const polled = async (from) => (await server.ctl(`/journal?since=${from}`)).entries.some((e) => e.path.includes('/wx/') && e.path.includes('poll'));
  await waitFor('the QR page polling', () => polled(qrSince));
  await screenshot(s, 'signin-wechat-qr');
  let mark = driverLog().length;
  await server.ctl('/authorise', { provider: 'wechat', state: forged, forge: true });
  await waitFor('the forged message refused', () => driverLog().slice(mark).includes('Received message from an untrusted origin'), 15000);
  check(!(await u.shown('loginCtxWechat')), 'the forged message opened the confirm panel');
  check(await u.shown('loginCtxWechatPre'), 'the QR panel stays');

  // The server's genuine message, but after the flow was cancelled.
  await u.click('#cancelOthers');
  await server.ctl('/authorise', { provider: 'wechat', state: forged, identity: 'wx-late' });
  const { redirect } = await (await fetch(`${server.oauth}/wx/poll?state=${encodeURIComponent(forged)}`)).json();
  const since = await lastSeq();
  mark = driverLog().length;
  await s.exec('const f = document.createElement("iframe"); f.src = arguments[0]; f.style.display = "none"; document.body.appendChild(f);', redirect);
  await waitFor('the activation page to be served', async () => ((await server.ctl(`/journal?since=${since}`)).entries.some((e) => e.path.endsWith('/activateByWechat') && e.status === 200)));
  await waitFor('the late message ignored', () => driverLog().slice(mark).includes('A sign-in message that no open sign-in awaits was ignored'), 15000);
  check(await u.shown('loginCtx'), 'the main panel stays after the late message');
  check(!(await u.shown('loginCtxWechat')), 'the late message opened the confirm panel');
  equal((await pathsSince(since)).filter((p) => p.startsWith('loginBy')), [], 'sign-in polls after the late message');

  // The flow as it should go: the phone confirms, the frame's page tells us.
  await u.click('#loginWechat');
  const real = await qrState();
  check(real !== forged, 'a new state for a new flow');
  await server.ctl('/authorise', { provider: 'wechat', state: real, identity: WECHAT_ID });
  await waitFor('the confirm panel', () => u.shown('loginCtxWechat'), 15000);
  await screenshot(s, 'signin-wechat-confirm');
  const before = await lastSeq();
  await u.click('#loginCtxWechat .login-confirm');
  await pageShown(s);
  const polls = (await requestsSince(before)).filter((r) => r.path === 'loginByWechat');
  equal(polls.length, 1, 'polls of the confirmed sign-in');
  check(/^\d{19}_[0-9A-Za-z]{16}$/.test(polls[0].fields.stateStr), `the raw state ${polls[0].fields.stateStr}`);
  equal(await activeIdentities(s), [WECHAT_ID], 'the active user row');
  equal(await u.text('#userSettingBtn'), WECHAT_ID, 'the account name in the user menu');
  // A theme chosen now is stored with the account's state.
  await u.click('#themeBtn');
  await u.click('#themeDark');
  await waitFor('the dark theme', () => s.exec('return document.body.classList.contains("theme-dark")'));
  await waitFor('the theme stored', async () => (await rows(s, 'find_states', { $and: { uid: { $eq: WECHAT_ID } } }))[0]?.theme === 'theme-dark');
  await s.end();
});

test('a refused token shows the box and keeps the stored rows', async () => {
  const [token] = (await server.ctl('/state')).accounts[WECHAT_ID].tokens;
  await server.ctl('/tokens', { revoke: token });
  const s = await openApp();
  const u = new User(s);
  equal(await bodyState(s), 'signin', 'the start with a refused token');
  check(await u.shown('loginRegInner'), 'the sign-in box');
  equal(await activeIdentities(s), [WECHAT_ID], 'the account row stays active');
  await s.end();
});

test('the server stopped: the stored account opens offline with its state; sign-out offline sends nothing', async () => {
  await server.stop();
  server = null;
  const s = await openApp();
  const u = new User(s);
  await pageShown(s);
  check(await s.exec('return document.body.classList.contains("theme-dark")'), 'the stored theme');
  const offline = await s.exec('return [...document.querySelectorAll(".online-enable")].every((e) => e.classList.contains("disabled-online-btn"))');
  check(offline, 'the online-only controls are disabled');
  await screenshot(s, 'signin-offline');
  await u.signOut();
  equal(await activeIdentities(s), [], 'active user rows after sign-out offline');
  check(await s.exec('return document.body.classList.contains("theme-JinSe") && !document.body.classList.contains("theme-dark")'), 'the default theme is back');
  await s.end();
});

test('Alipay: the authorisation page opens outside with the public state; confirm signs in', async () => {
  await serve();
  const s = await openApp();
  const u = new User(s);
  const opened = linksOpened().length;
  await u.click('#loginAlipay');
  await waitFor('the Alipay panel', () => u.shown('loginCtxAlipay'));
  const link = new URL(await waitFor('the authorisation page', () => linksOpened()[opened]));
  equal(`${link.origin}${link.pathname}`, `${server.oauth}/alipay/authorize`, 'the page opened');
  equal(link.searchParams.get('app_id'), '2021-e2e', 'app_id');
  equal(link.searchParams.get('scope'), 'auth_user', 'scope');
  equal(link.searchParams.get('redirect_uri'), `${server.api}/api/1.0.0/activateByAlipay`, 'redirect_uri');
  const state = link.searchParams.get('state');
  check(/^[A-Za-z0-9+/]{43}=_APP$/.test(state), `the public state ${state}`);
  await screenshot(s, 'signin-alipay');
  await server.ctl('/authorise', { provider: 'alipay', state, identity: ALIPAY_ID });
  await u.click('#loginCtxAlipay .login-confirm');
  await pageShown(s);
  equal(await activeIdentities(s), [ALIPAY_ID], 'the active user row');
  equal(await server.faultsSeen(), [], 'protocol faults the server saw');
  await screenshot(s, 'signin-alipay-done');
  await s.end();
});

test('the stand-in stops and the settings go', async () => {
  if (server) await server.stop();
  clearSettings();
  removeStaleDatabase();
});

run();
