// End-to-end tests of the page shell through the real window: the first
// start on an empty database, the local sign-in, the columns and their
// splitters, the ten themes and the five languages. tests/e2e/run.sh
// starts Xvfb and WebKitWebDriver and sets the environment (see
// lib.mjs). Screenshots go to $E2E_ARTIFACTS/page-*.png.
//
// The program runs from a copy in the scratch folder and starts without a
// database in its data folder; languages come from a wrapper per language
// that sets the locale, built into the scratch folder with localedef.
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { appDataDir, canonical, check, env, equal, openApp as startApp, rows, screenshot as saveShot, suite, waitFor as waitUpTo } from './lib.mjs';

const BIN_DIR = env.scratch ? join(env.scratch, 'page-bin') : '';
const LOCALES = env.scratch ? join(env.scratch, 'locales') : '';
// A first start lays out and stores its sizes in a few steps; allow for a slow machine.
const waitFor = (what, fn) => waitUpTo(what, fn, 20000);

const LANGUAGES = [
  // locale, the table it must select, the left pane's starred entry in it
  ['en_US', 'en-us', 'Favorites'],
  ['de_DE', 'de-de', 'Favoriten'],
  ['ja_JP', 'ja-jp', 'お気に入り'],
  ['zh_CN', 'zh-cn', '收藏夹'],
  ['zh_HK', 'zh-hk', '我的最愛'],
];
const THEMES = [
  ['themeLight', 'theme-light'],
  ['themePanda', 'theme-Panda'],
  ['themeDark', 'theme-dark'],
  ['themeXinQiaoQing', 'theme-XinQiaoQing'],
  ['themeMoLv', 'theme-MoLv'],
  ['themeChenXiang', 'theme-ChenXiang'],
  ['themeHuangDan', 'theme-HuangDan'],
  ['themeRuiXueHong', 'theme-RuiXueHong'],
  ['themeZiYouLan', 'theme-ZiYouLan'],
  ['themeJinSe', 'theme-JinSe'],
];

// ---- the program, its copy and its languages ---------------------------

function prepareProgram() {
  rmSync(BIN_DIR, { recursive: true, force: true });
  mkdirSync(BIN_DIR, { recursive: true });
  copyFileSync(env.bin, join(BIN_DIR, 'brisvane'));
  chmodSync(join(BIN_DIR, 'brisvane'), 0o755);
  // A first start: no database in the data folder.
  rmSync(join(appDataDir(), 'ferrowick.db'), { force: true });
  mkdirSync(LOCALES, { recursive: true });
  for (const [locale] of LANGUAGES) {
    const name = `${locale}.UTF-8`;
    if (!existsSync(join(LOCALES, name))) execFileSync('localedef', ['-i', locale, '-f', 'UTF-8', join(LOCALES, name)]);
    const wrapper = join(BIN_DIR, `brisvane-${locale}`);
    writeFileSync(
      wrapper,
      `#!/bin/sh\nexport LOCPATH='${LOCALES}' LANG='${name}' LC_ALL='${name}' LANGUAGE='${locale}'\nexec '${join(BIN_DIR, 'brisvane')}' "$@"\n`
    );
    chmodSync(wrapper, 0o755);
  }
}

const program = (locale) => join(BIN_DIR, locale ? `brisvane-${locale}` : 'brisvane');

// Starts the program (the wrapper of a language) and waits until the page
// has settled: the sign-in box ("signin") or the shown page ("shown").
const openApp = (locale) => startApp({ bin: program(locale) });

async function element(s, selector) {
  const found = await s.cmd('POST', '/element', { using: 'css selector', value: selector });
  return Object.values(found)[0];
}

async function clickOn(s, selector) {
  await s.cmd('POST', `/element/${await element(s, selector)}/click`, {});
}

// A press at (x, y), a move to (toX, y) and a release, as a user's drag.
async function drag(s, x, y, toX) {
  await s.cmd('POST', '/actions', {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', x, y, origin: 'viewport', duration: 0 },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerMove', x: toX, y, origin: 'viewport', duration: 0 },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ],
  });
  await s.cmd('DELETE', '/actions');
}

// Waits until what get() answers is want (a splitter's step lands a frame
// or so after the release, its store after that); fails with the last.
async function becomes(what, get, want) {
  let last;
  await waitFor(what, async () => canonical((last = await get())) === canonical(want)).catch(() => {});
  equal(last, want, what);
}

const screenshot = (s, name) => saveShot(s, `page-${name}`);

const layout = (s) =>
  s.exec(`
    const r = (id) => { const e = document.getElementById(id); const b = e.getBoundingClientRect();
      return { left: Math.round(b.left), width: Math.round(b.width), shown: getComputedStyle(e).display !== 'none' }; };
    return { notebook: r('notebookContent'), notelist: r('notelistContent'), note: r('noteContent'), chat: r('chatContent'),
             body: document.body.clientWidth };`);

async function storedState(s, uid) {
  const list = await rows(s, 'find_states', { $and: { uid: { $eq: uid } } });
  check(list.length === 1, `expected one state row, found ${list.length}`);
  return list[0];
}

// ---- the tests -----------------------------------------------------------

const { test, run } = suite({ timeoutMs: 120000, needs: ['WEBDRIVER_URL', 'BRISVANE_BIN', 'E2E_SCRATCH'], setup: prepareProgram });
let identity = '';

test('a first start on an empty database shows the sign-in box over the cover', async () => {
  const s = await openApp();
  try {
    equal(await s.exec('return document.body.dataset.state'), 'signin', 'the boot state');
    const view = await s.exec(`
      const box = document.getElementById('loginRegInner');
      const cover = document.getElementById('cover');
      const b = box.querySelector('.login-box').getBoundingClientRect();
      const top = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
      return { box: getComputedStyle(box).display, cover: getComputedStyle(cover).display,
               onTop: box.contains(top), init: document.body.classList.contains('init'),
               local: document.getElementById('loginLocal').textContent.trim(), title: document.title };`);
    equal(view, { box: 'flex', cover: 'flex', onTop: true, init: true, local: 'Use offline on this computer', title: 'Brisvane' }, 'the first view');
    equal(await rows(s, 'find_users'), [], 'users before signing in');
    await screenshot(s, 'signin');
  } finally {
    await s.end();
  }
});

test('the local sign-in creates one user, one profile and one state row, lays out at the default widths and removes the cover', async () => {
  const s = await openApp();
  try {
    await clickOn(s, '#loginLocal');
    await waitFor('the page to show', async () => (await s.exec('return document.body.dataset.state')) === 'shown');
    const users = await rows(s, 'find_users');
    equal([users.length, users[0].identity_type, users[0].active], [1, 'local', true], 'the user rows');
    identity = users[0].identity;
    const metas = await rows(s, 'find_user_metas', { $and: { uid: { $eq: identity } } });
    equal([metas.length, metas[0].fullname], [1, 'local-user'], 'the profile rows');
    const state = await waitFor('the layout sizes in the state row', async () => {
      const st = await storedState(s, identity);
      return st.chat_input_height > 0 ? st : null;
    });
    equal(
      [state.notebook_width, state.notelist_width, state.chat_width, state.chat_list_width, state.chat_input_height, state.width, state.height],
      [159, 199, 450, 113, 152, 1260, 715],
      'the stored sizes'
    );
    equal([state.theme, state.divide_mode, state.chat_show_mode], ['theme-JinSe', true, false], 'the new state defaults');
    const l = await layout(s);
    equal([l.notebook.left, l.notebook.width, l.notelist.left, l.notelist.width, l.note.left, l.note.width, l.chat.shown],
      [0, 159, 159, 199, 358, 902, false], 'the columns');
    const view = await s.exec(`return { cover: getComputedStyle(document.getElementById('cover')).display,
      box: getComputedStyle(document.getElementById('loginRegInner')).display, init: document.body.classList.contains('init'),
      fullscreen: document.body.classList.contains('fullscreen') };`);
    equal(view, { cover: 'none', box: 'none', init: false, fullscreen: true }, 'after sign-in');
    await screenshot(s, 'signed-in');
  } finally {
    await s.end();
  }
});

test('the column splitters respect the minimum widths', async () => {
  const s = await openApp();
  try {
    // Left pane: 100 is under 150, so 150 is stored and nothing moves.
    // What a drag leaves unmoved is read after its stored value, which
    // comes last.
    const columns = (...picks) => async () => { const l = await layout(s); return picks.map((p) => p(l)); };
    await drag(s, 159, 300, 100);
    await becomes('the stored minimum', async () => (await storedState(s, identity)).notebook_width, 150);
    await becomes('the columns after dragging the left splitter to 100', columns((l) => l.notebook.width, (l) => l.notelist.left), [159, 159]);
    await drag(s, 159, 300, 220);
    await becomes('the columns after dragging it to 220', columns((l) => l.notebook.width, (l) => l.notelist.left, (l) => l.note.left), [220, 220, 419]);
    // Note list: 320 - 220 = 100 is under 178.
    await drag(s, 419, 300, 320);
    await becomes('the stored note-list minimum', async () => (await storedState(s, identity)).notelist_width, 178);
    await becomes('the columns after dragging the middle splitter too far', columns((l) => l.notelist.width, (l) => l.note.left), [199, 419]);
    await drag(s, 419, 300, 400);
    await becomes('the columns after dragging the middle splitter to 400', columns((l) => l.notelist.width, (l) => l.note.left), [180, 400]);
    // Chat column: shown, then dragged to leave it 260 wide.
    await clickOn(s, '#showChatsBtn');
    await waitFor('the chat column', async () => (await layout(s)).chat.shown);
    await becomes('the chat column', columns((l) => l.chat.left, (l) => l.chat.width, (l) => l.note.width), [810, 450, 410]);
    await drag(s, 810, 300, 1000);
    await becomes('the stored chat minimum', async () => (await storedState(s, identity)).chat_width, 378);
    await becomes('the chat column after dragging it under 378', columns((l) => l.chat.left, (l) => l.chat.width), [810, 450]);
    await screenshot(s, 'columns');
    await clickOn(s, '#showChatsBtn');
    await waitFor('the chat column to go', async () => !(await layout(s)).chat.shown);
    equal((await layout(s)).note.width, 1260 - 400, 'the note takes the chat width back');
  } finally {
    await s.end();
  }
});

test('a second start opens the same account without the box, with the stored layout', async () => {
  const s = await openApp();
  try {
    equal(await s.exec('return document.body.dataset.state'), 'shown', 'the boot state');
    equal((await rows(s, 'find_users')).map((u) => [u.identity, u.active]), [[identity, true]], 'the user rows');
    equal((await rows(s, 'find_user_metas')).length, 1, 'profile rows');
    equal((await rows(s, 'find_states')).length, 1, 'state rows');
    const l = await layout(s);
    equal([l.notebook.width, l.notelist.width, l.note.left], [220, 180, 400], 'the restored columns');
  } finally {
    await s.end();
  }
});

test('the ten themes', async () => {
  const s = await openApp();
  try {
    for (const [entry, cls] of THEMES) {
      await clickOn(s, '#themeBtn');
      await waitFor('the theme menu', () => s.exec('return document.getElementById("themeCtxMenu").classList.contains("show")'));
      await clickOn(s, `#${entry}`);
      await waitFor(`the theme ${cls}`, () => s.exec('return document.body.classList.contains(arguments[0])', cls));
      const view = await s.exec(`
        const themes = [...document.body.classList].filter((c) => c.startsWith('theme-'));
        const checked = [...document.querySelectorAll('#themeCtxMenu .riCheckLine')].map((i) => i.closest('li').id);
        return { themes, checked, open: document.getElementById('themeCtxMenu').classList.contains('show'),
          left: getComputedStyle(document.getElementById('notebookContent')).backgroundColor };`);
      equal([view.themes, view.checked, view.open], [[cls], [entry], false], `after choosing ${cls}`);
      await screenshot(s, cls);
    }
    await waitFor('the stored theme', async () => (await storedState(s, identity)).theme === 'theme-JinSe');
  } finally {
    await s.end();
  }
});

test('a chosen theme is there again after a restart', async () => {
  let s = await openApp();
  try {
    await clickOn(s, '#themeBtn');
    await clickOn(s, '#themeDark');
    await waitFor('the stored dark theme', async () => (await storedState(s, identity)).theme === 'theme-dark');
  } finally {
    await s.end();
  }
  s = await openApp();
  try {
    equal(await s.exec('return [...document.body.classList].filter((c) => c.startsWith("theme-"))'), ['theme-dark'], 'the theme after a restart');
    await clickOn(s, '#themeBtn');
    await clickOn(s, '#themeJinSe');
    await waitFor('the stored theme back', async () => (await storedState(s, identity)).theme === 'theme-JinSe');
  } finally {
    await s.end();
  }
});

for (const [locale, table, starred] of LANGUAGES) {
  test(`the page in ${table}`, async () => {
    const s = await openApp(locale);
    try {
      const view = await s.exec(`return { lang: navigator.language, cur: window.curLang,
        starred: document.querySelector('#starArea .lang').textContent,
        langClass: [...document.body.classList].filter((c) => c.startsWith('lang-')) };`);
      equal(view.starred, starred, `the starred entry (navigator.language ${view.lang})`);
      equal(view.langClass, [`lang-${view.cur}`], 'the language class');
      equal(view.cur.toLowerCase(), table, 'the reported language');
      await screenshot(s, `lang-${table}`);
    } finally {
      await s.end();
    }
  });
}

run();
