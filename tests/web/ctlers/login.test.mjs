// The sign-in box's failure paths and the start-up decision's branches.
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { setShell } from '../../../src-web/static/models/bridge.js';
import { UserModel } from '../../../src-web/static/models/user.js';
import { Lang } from '../../../src-web/static/langs/index.js';
import { Ctler } from '../../../src-web/static/ctlers/index.js';
import { Login } from '../../../src-web/static/ctlers/login.js';
import { enterLocal } from '../../../src-web/static/ctlers/account.js';
import { bindUserModel } from '../../../src-web/static/ctlers/user-binding.js';
import { startPage } from '../support/page.js';
import { byId, click, installDom } from '../utils/dom-env.mjs';

const ipc = await startPage();

// Commands pass through, except those a test makes fail.
const calls = [];
const failing = new Map();
setShell({
  invoke: (name, args) => {
    calls.push(name);
    if (failing.has(name)) return failing.get(name)();
    return ipc.invoke(name, args);
  },
});

installDom();
Lang.init();
bindUserModel(UserModel);
Ctler.init();

const shown = (id) => !byId(id).classList.contains('displayNone');
const until = async (what, fn) => {
  const end = Date.now() + 10000;
  while (!(await fn())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
};

describe('the local sign-in when its command fails', () => {
  beforeEach(() => {
    calls.length = 0;
    failing.clear();
    byId('alertConfirm').click();
  });

  test('the start-up decision on an empty database shows the box', async () => {
    await Login.init();
    assert.ok(shown('loginRegInner'));
    assert.equal(document.body.dataset.state, 'signin');
  });

  const failures = [
    ['a failure reply', () => Promise.resolve('{"code":3,"msg":"No user updated, please check log","data":[]}')],
    ['a rejected command', () => Promise.reject('command login_local_anon not found')],
    ['an unreadable reply', () => Promise.resolve('not json')],
  ];
  for (const [what, answer] of failures) {
    test(`${what}: the box stays with an alert, and the decision is not run again`, async () => {
      failing.set('login_local_anon', answer);
      click(byId('loginLocal'));
      await until('the alert', () => byId('alertModal').classList.contains('show'));
      assert.equal(byId('alertBody').textContent, 'Failed, please try again');
      assert.equal(byId('alertTitle').textContent, 'Sign in to Brisvane');
      assert.ok(shown('loginRegInner'));
      assert.ok(shown('loginCtx'), 'back on the main panel, ready for another try');
      assert.ok(!shown('loginTearOthers'));
      assert.deepEqual(calls, ['login_local_anon']);
      assert.equal(UserModel.auth.identity, '');
      assert.ok(shown('cover'));
    });
  }

  test('a press while a sign-in is under way starts no second one', async () => {
    let release;
    failing.set('login_local_anon', () => new Promise((r) => { release = r; }));
    click(byId('loginLocal'));
    click(byId('loginLocal'));
    await until('the command', () => release);
    release('{"code":1,"msg":"No user inserted, please check log","data":[]}');
    await until('the alert', () => byId('alertModal').classList.contains('show'));
    assert.deepEqual(calls, ['login_local_anon']);
  });
});

describe('start-up decision branches', () => {
  beforeEach(() => {
    calls.length = 0;
    failing.clear();
    byId('alertConfirm').click();
  });

  test('a failed find of the state row alerts and creates nothing', async () => {
    const row = { identity: `local-${process.pid}`, identity_type: 'local', active: false };
    failing.set('find_states', () => Promise.resolve('{"code":0,"msg":"Error: database is locked","data":-1}'));
    await enterLocal(row, true);
    await until('the alert', () => byId('alertModal').classList.contains('show'));
    assert.equal(byId('alertBody').textContent, '获取用户状态失败，请检查');
    assert.equal(byId('alertTitle').textContent, '提示');
    assert.ok(!calls.includes('insert_states'), 'no second state row on a failed find');
    assert.ok(calls.includes('insert_user_metas'), 'the profile, found missing, is created');
  });

  test('the box panels: a button panel hides the main panel, cancel brings it back', () => {
    Login.showPanel('loginCtxEmail');
    assert.ok(!shown('loginCtx'));
    assert.ok(!shown('loginTear'));
    assert.ok(shown('loginTitle'));
    assert.ok(shown('loginTearOthers'));
    assert.ok(shown('loginCtxEmail'));
    assert.ok(!shown('loginCtxWechat'));
    click(byId('cancelOthers'));
    assert.ok(shown('loginCtx'));
    assert.ok(shown('loginTear'));
    assert.ok(!shown('loginTitle'));
    assert.ok(!shown('loginCtxEmail'));
  });
});
