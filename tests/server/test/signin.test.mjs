// The sign-in flows: e-mail link, WeChat QR frame, Alipay window, invitation codes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { JSDOM, VirtualConsole } from 'jsdom';
import { sleep, startServer } from '../testlib/harness.mjs';
import { assertShape } from '../testlib/shapes.mjs';
import { randomKey } from '../testlib/page.mjs';

// The page's OAuth state string and its public form.
async function newState(s) {
  const { id } = await s.ok('loginNewUnivId');
  const raw = `${id}_${randomKey(16)}`;
  const pub = `${Buffer.from(crypto.createHash('md5').update(raw).digest('hex')).toString('base64')}_APP`;
  return { raw, pub };
}

// Loads a page with its scripts and collects the window messages it posts
// (to itself: it is its own parent here). jsdom leaves a message's origin
// empty, so the posting document's origin is what a browser would report.
async function openPage(url) {
  const vc = new VirtualConsole(); // navigation is not implemented in jsdom; keep it quiet
  const dom = await JSDOM.fromURL(url, { runScripts: 'dangerously', virtualConsole: vc });
  const posted = [];
  dom.window.addEventListener('message', (e) => posted.push({ origin: dom.window.location.origin, data: JSON.parse(JSON.stringify(e.data)) }));
  return { dom, posted };
}

async function until(pred, ms = 5000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const v = pred();
    if (v) return v;
    await sleep(25);
  }
  throw new Error('condition not met in time');
}

test('e-mail link sign-in: invitation codes, expiry and repeated sign-ins', async (t) => {
  const s = await startServer();
  t.after(() => s.stop());
  const inviter = await s.account('ida@example.org');

  await t.test('invitation codes checked and taken at the first sign-in only', async () => {
    assert.equal(await s.ok('checkInvideCode', { code: String(inviter.invide_code) }), true);
    assert.equal(await s.ok('checkInvideCode', { code: '999999' }), false);
    assert.equal(await s.ok('checkInvideCode', { code: 'abc' }), false);

    await s.ctl('/authorise', { provider: 'email' });
    const { token } = await s.ok('loginByEmail', { email: 'jo@example.org', invideCode: String(inviter.invide_code) });
    const first = await s.ok('activateStatus', { checkT: token, isWeb: 'false' });
    assert.equal(first.auth.invided_by, inviter.invide_code);
    assert.ok(first.auth.invide_code > inviter.invide_code, 'codes ascend');

    await s.ctl('/authorise', { provider: 'email' });
    const { token: t2 } = await s.ok('loginByEmail', { email: 'jo@example.org', invideCode: '' });
    const second = await s.ok('activateStatus', { checkT: t2, isWeb: 'false' });
    assert.equal(second.auth.invide_code, first.auth.invide_code, 'the same account');
    assert.equal(second.auth.invided_by, inviter.invide_code);
    assert.notEqual(second.auth.login_t, first.auth.login_t);
    assert.equal((await s.post('loginNewUnivId', { loginT: first.auth.login_t })).json.code, 0);
    assert.equal((await s.post('cosSts', { loginT: first.auth.login_t })).json.code, 0, 'each sign-in keeps its own token');

    await s.ctl('/authorise', { provider: 'email' });
    const { token: t3 } = await s.ok('loginByEmail', { email: 'kim@example.org', invideCode: '123456' });
    assert.equal((await s.ok('activateStatus', { checkT: t3, isWeb: 'false' })).auth.invided_by, -1, 'an unknown code is ignored');
  });

  await t.test('the result stays for 360 s after the request, then code 5', async () => {
    const { token } = await s.ok('loginByEmail', { email: 'lee@example.org', invideCode: '' });
    await s.ctl('/authorise', { provider: 'email', checkT: token });
    const r = await s.ok('activateStatus', { checkT: token, isWeb: 'false' });
    await s.ctl('/clock', { advanceMs: 359 * 1000 });
    assert.equal((await s.ok('activateStatus', { checkT: token, isWeb: 'false' })).auth.login_t, r.auth.login_t);
    await s.ctl('/clock', { advanceMs: 2000 });
    assert.equal((await s.post('activateStatus', { checkT: token, isWeb: 'false' })).json.code, 5);
  });

  await t.test('a link opened too late does not sign in', async () => {
    const { token } = await s.ok('loginByEmail', { email: 'max@example.org', invideCode: '' });
    const { mails } = await s.ctl('/outbox');
    await s.ctl('/clock', { advanceMs: 361 * 1000 });
    assert.equal((await fetch(mails.find((m) => m.token === token).link)).status, 404);
    assert.equal((await s.post('activateStatus', { checkT: token, isWeb: 'false' })).json.code, 5);
  });

  assert.deepEqual(await s.faultsSeen(), []);
});

test('WeChat: QR frame, phone confirmation, redirect, poll', async (t) => {
  const s = await startServer();
  t.after(() => s.stop());
  const redirect = encodeURIComponent(`${s.api}/api/1.0.0/activateByWechat`);

  await t.test('the frame redirects once authorised and its target posts loginSuccess', async () => {
    const { raw, pub } = await newState(s);
    const qr = await fetch(`${s.oauth}/wx/qrconnect?appid=wx123&scope=snsapi_login&redirect_uri=${redirect}&state=${encodeURIComponent(pub)}&login_type=jssdk&self_redirect=true`);
    assert.equal(qr.status, 200);
    assert.match(await qr.text(), /<svg/);
    assert.equal((await s.post('loginByWechat', { invideCode: '', stateStr: raw, isWeb: 'false' })).json.code, 4);

    const poll = async () => (await fetch(`${s.oauth}/wx/poll?state=${encodeURIComponent(pub)}`)).json();
    assert.equal((await poll()).redirect, null);
    const auth = await s.ctl('/authorise', { provider: 'wechat', state: 'next', identity: 'wx-o6_abc' });
    assert.equal(auth.queued, false);
    const { redirect: to } = await poll();
    assert.ok(to.startsWith(`${s.api}/api/1.0.0/activateByWechat?code=`));
    assert.equal(new URL(to).searchParams.get('state'), pub);
    assert.equal((await s.post('loginByWechat', { invideCode: '', stateStr: raw, isWeb: 'false' })).json.code, 4, 'not before the redirect reached the server');

    const { dom, posted } = await openPage(to);
    const msg = await until(() => posted[0]);
    assert.deepEqual(msg, { origin: s.api, data: { loginSuccess: pub.replace(/_APP$/, '') } });
    dom.window.close();

    const result = assertShape('/loginByWechat', await s.ok('loginByWechat', { invideCode: '', stateStr: raw, isWeb: 'false' }));
    assert.equal(result.auth.identity, 'wx-o6_abc');
    assert.equal(result.auth.identity_type, 'wechat');
    assert.equal(result.authMeta.fullname, 'wx-o6_abc');
    assert.equal((await s.post('loginByAlipay', { invideCode: '', stateStr: raw, isWeb: 'false' })).json.code, 4, 'authorised for WeChat only');
  });

  await t.test('the QR page\'s own script polls and posts a forged loginSuccess from the sign-in origin', async () => {
    const { pub } = await newState(s);
    const { dom, posted } = await openPage(`${s.oauth}/wx/qrconnect?appid=wx123&redirect_uri=${redirect}&state=${encodeURIComponent(pub)}`);
    await s.ctl('/authorise', { provider: 'wechat', state: pub, forge: true });
    const msg = await until(() => posted[0]);
    assert.deepEqual(msg, { origin: s.oauth, data: { loginSuccess: pub.replace(/_APP$/, '') } });
    dom.window.close();
  });

  await t.test('WxLogin puts the QR frame into the page', async () => {
    const script = await (await fetch(`${s.oauth}/wx/wxLogin.js`)).text();
    const dom = new JSDOM('<div id="loginCtxWechatPre"></div>', { runScripts: 'outside-only', url: 'http://127.0.0.1:1420/' });
    dom.window.eval(script);
    dom.window.WxLogin({ self_redirect: true, id: 'loginCtxWechatPre', appid: 'wx123', scope: 'snsapi_login', redirect_uri: redirect, state: 'S_APP', stylelite: 1, fast_login: 0 });
    const src = dom.window.document.querySelector('#loginCtxWechatPre iframe').src;
    const u = new URL(src);
    assert.equal(u.origin, s.oauth);
    assert.equal(u.searchParams.get('state'), 'S_APP');
    assert.equal(u.searchParams.get('redirect_uri'), `${s.api}/api/1.0.0/activateByWechat`);
  });

  assert.deepEqual(await s.faultsSeen(), []);

  await t.test('a redirect address of another server is a fault', async () => {
    const { pub } = await newState(s);
    await fetch(`${s.oauth}/wx/qrconnect?appid=wx&redirect_uri=${encodeURIComponent('https://evil.example/cb')}&state=${pub}`);
    const faults = await s.faultsSeen();
    assert.equal(faults.length, 1);
    assert.match(faults[0].what, /redirect_uri/);
  });
});

test('Alipay: the window is not seen, authorise stands in for its redirect', async (t) => {
  const s = await startServer();
  t.after(() => s.stop());

  await t.test('a pending poll is authorised', async () => {
    const { raw } = await newState(s);
    assert.equal((await s.post('loginByAlipay', { invideCode: '', stateStr: raw, isWeb: 'false' })).json.code, 4);
    const a = await s.ctl('/authorise', { provider: 'alipay', state: 'next', identity: '2088000000000001' });
    assert.equal(a.queued, false);
    const r = assertShape('/loginByAlipay', await s.ok('loginByAlipay', { invideCode: '', stateStr: raw, isWeb: 'false' }));
    assert.equal(r.auth.identity, '2088000000000001');
    assert.equal(r.auth.identity_type, 'alipay');
  });

  await t.test('"next" before the sign-in starts takes the next state seen', async () => {
    const a = await s.ctl('/authorise', { provider: 'alipay', identity: '2088000000000002' });
    assert.equal(a.queued, true);
    const { raw, pub } = await newState(s);
    const page = await fetch(`${s.oauth}/alipay/authorize?app_id=2021&redirect_uri=${encodeURIComponent(`${s.api}/api/1.0.0/activateByAlipay`)}&scope=auth_user&state=${pub}`);
    assert.equal(page.status, 200);
    assert.equal((await s.ok('loginByAlipay', { invideCode: '', stateStr: raw, isWeb: 'false' })).auth.identity, '2088000000000002');
  });

  assert.deepEqual(await s.faultsSeen(), []);
});
