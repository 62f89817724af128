// The page's boot against the real stores: tables, language, wiring, the
// start-up decision on an empty database, the local sign-in and the first
// layout and data load.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { setShell } from '../../../src-web/static/models/bridge.js';
import { request } from '../../../src-web/static/models/db.js';
import { UserModel } from '../../../src-web/static/models/user.js';
import { stringifyWithBigInt } from '../../../src-web/static/models/utils.js';
import { Ctler } from '../../../src-web/static/ctlers/index.js';
import { Measure } from '../../../src-web/static/ctlers/resize.js';
import { checkLocalStatus, localStateDefaults } from '../../../src-web/static/ctlers/account.js';
import { startPage, until } from '../support/page.js';
import { byId, click, installDom } from '../utils/dom-env.mjs';

installDom({ language: 'de-DE' });
const ipc = await startPage({ createTables: false });
setShell({ invoke: ipc.invoke, appDataDir: async () => ipc.scratch });

// jsdom lays nothing out: the style sheet's starting widths, measured as
// the web view would in a 1260 x 715 window.
Measure.bodyWidth = () => 1260;
Measure.bodyHeight = () => 715;
const SHEET = { notebook_width: 159, notelist_width: 199, chat_width: 450, chat_list_width: 113, chat_input_height: 152 };
for (const [key, value] of Object.entries(SHEET)) Ctler.measure[key] = () => value;

async function rows(cmd, filter = {}) {
  const r = await request(cmd, { filter: stringifyWithBigInt(filter), pNum: -1, pSize: -1 });
  assert.equal(r.code, 0, `${cmd}: ${r.msg}`);
  return r.data;
}

const boxShown = () => !byId('loginRegInner').classList.contains('displayNone');
const coverShown = () => !byId('cover').classList.contains('displayNone');

test('a first start on an empty database: the sign-in box over the cover, in the user language', async () => {
  await import('../../../src-web/static/index.js');
  await until('the sign-in box', () => document.body.dataset.state === 'signin');
  assert.ok(existsSync(join(ipc.scratch, 'velmora-app', 'ferrowick.db')), 'tables created in the data folder');
  assert.ok(boxShown());
  assert.ok(coverShown());
  assert.ok(document.body.classList.contains('init'));
  assert.ok(document.body.classList.contains('lang-de-DE'));
  assert.equal(byId('loginLocal').textContent.trim(), 'Offline auf diesem Computer nutzen');
  assert.equal(byId('allProcess').textContent, 'Wird geladen...');
  assert.equal(typeof window.getLangTxt, 'function');
  assert.equal(UserModel.auth.identity, '');
  assert.deepEqual(await rows('find_users'), []);
});

test('the local sign-in creates one user, one profile and one state row, lays out and removes the cover', async () => {
  click(byId('loginLocal'));
  await until('the page to show', () => document.body.dataset.state === 'shown');
  assert.ok(!boxShown());
  assert.ok(!coverShown());
  assert.ok(!document.body.classList.contains('init'));

  const users = await rows('find_users');
  assert.equal(users.length, 1);
  assert.equal(users[0].identity_type, 'local');
  assert.equal(users[0].active, true);
  const uid = users[0].identity;
  assert.equal(UserModel.auth.identity, uid);
  assert.equal(UserModel.onlineMode, false);

  const metas = await rows('find_user_metas', { $and: { uid: { $eq: uid } } });
  assert.equal(metas.length, 1);
  assert.equal(metas[0].fullname, 'local-user');

  // The layout's sizes reach the stored row through "uus" operations.
  const stored = await until('the layout sizes stored', async () => {
    const states = await rows('find_states', { $and: { uid: { $eq: uid } } });
    return states.length === 1 && states[0].chat_input_height === 152 ? states : null;
  });
  const state = stored[0];
  const defaults = localStateDefaults();
  const expected = { ...defaults, ...SHEET, width: 1260, height: 715 };
  for (const [key, value] of Object.entries(expected)) {
    const got = typeof state[key] === 'bigint' ? Number(state[key]) : state[key];
    assert.deepEqual(got, value, `state ${key}`);
  }
  assert.equal(byId('notebookContent').style.minWidth, '159px');
  assert.equal(byId('noteContent').style.left, '358px');
  assert.equal(byId('chatContent').style.display, 'none');
  assert.ok(document.body.classList.contains('theme-JinSe'));
  assert.ok(byId('themeJinSe').querySelector('.check-icon').classList.contains('riCheckLine'));
  assert.ok(byId('aiCopilotBtn').classList.contains('disabled-online-btn'), 'offline: online-only controls are off');
});

test('a second start decision enters the same account and creates nothing', async () => {
  let boxAsked = 0;
  assert.equal(await checkLocalStatus(() => boxAsked++), 'local');
  assert.equal(boxAsked, 0);
  const users = await rows('find_users');
  assert.equal(users.length, 1);
  const uid = users[0].identity;
  assert.equal((await rows('find_user_metas', { $and: { uid: { $eq: uid } } })).length, 1);
  assert.equal((await rows('find_states', { $and: { uid: { $eq: uid } } })).length, 1);
});

test('choosing a theme goes through the state operation and comes back as its acknowledgement', async () => {
  click(byId('themeBtn'));
  click(byId('themeDark'));
  await until('the dark theme', () => document.body.classList.contains('theme-dark'));
  assert.ok(!document.body.classList.contains('theme-JinSe'));
  assert.ok(!byId('themeCtxMenu').classList.contains('show'));
  const uid = UserModel.auth.identity;
  const state = await until('the stored theme', async () => {
    const s = (await rows('find_states', { $and: { uid: { $eq: uid } } }))[0];
    return s.theme === 'theme-dark' ? s : null;
  });
  assert.equal(state.theme, 'theme-dark');
});

test('content changes are applied by the editor\'s changeset application installed at boot', async () => {
  const { LocalCli } = await import('../../../src-web/static/cliengine/local-cli.js');
  const { NoteModel } = await import('../../../src-web/static/models/note.js');
  const uid = UserModel.auth.identity;
  const nid = 1817085303345672193n + 77n;
  const pool = { numToAttrib: {}, nextNum: 0 };
  await LocalCli.handleCliOp({ key: 'boot-cn', cmd: 'cn', uid, nid, bid: 0, title: 't', text: 'ab\n', attribs: '|1+3', pool }, []);
  const changeset = 'Z:3>1*0+1$x';
  const apool = { numToAttrib: { 0: ['author', uid] }, nextNum: 1 };
  await LocalCli.handleCliOp({ key: 'boot-unc', cmd: 'unc', uid, nid, baseRev: 0, changeset, apool }, []);
  const note = await NoteModel.findLocalNoteByIdAsync(nid);
  assert.equal(note.atext.text, 'xab\n');
  assert.equal(note.revhead, 1);
});
