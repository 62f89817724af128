// Every key the page asks the language tables for has an entry in each of
// the five tables. The keys come from the page itself: the lookups made
// while the real page boots and draws its views (recorded on the table in
// use), and the literal keys its modules pass to getLangTxt and the alert's
// title, for texts shown only later. Keys holding Chinese characters are
// messages shown as written in every language, as are the theme names.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join, relative } from 'node:path';
import { setShell } from '../../../src-web/static/models/bridge.js';
import { Lang, TABLES } from '../../../src-web/static/langs/index.js';
import { startPage, until } from '../support/page.js';
import { ROOT, byId, click, installDom } from '../utils/dom-env.mjs';

const SHOWN_AS_WRITTEN = /[\u3000-\u30ff\u4e00-\u9fff\uff00-\uffef]/;

// Keys looked up in the table in use, whichever language was chosen.
const asked = new Map();
const realChoose = Lang.choose;
Lang.choose = function choose(reported) {
  const table = realChoose.call(this, reported);
  this.langData = new Proxy(table, {
    getOwnPropertyDescriptor(target, key) {
      if (typeof key === 'string' && !asked.has(key)) asked.set(key, 'page');
      return Reflect.getOwnPropertyDescriptor(target, key);
    },
    get(target, key) {
      if (typeof key === 'string' && !asked.has(key)) asked.set(key, 'page');
      return Reflect.get(target, key);
    },
  });
  return this.langData;
};

// Literal keys in the page's own modules (the vendored code excluded).
function* moduleFiles(dir) {
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isDirectory()) {
      if (e.name !== 'vendor' && e.name !== 'ztree') yield* moduleFiles(p);
    } else if (e.name.endsWith('.js')) yield p;
  }
}
const STRING = String.raw`(?:'((?:[^'\\\n]|\\.)*)'|"((?:[^"\\\n]|\\.)*)")`;
const LITERAL_KEYS = [
  new RegExp(String.raw`\bgetLangTxt\(\s*${STRING}`, 'g'),
  new RegExp(String.raw`\balertSelf\(\s*[^,()]+,\s*${STRING}\s*\)`, 'g'),
];
for (const file of moduleFiles(join(ROOT, 'src-web', 'static'))) {
  const text = readFileSync(file, 'utf8');
  for (const re of LITERAL_KEYS) {
    for (const m of text.matchAll(re)) {
      const key = (m[1] ?? m[2]).trim();
      if (!asked.has(key)) asked.set(key, relative(ROOT, file));
    }
  }
}

installDom({ language: 'de-DE' });
const ipc = await startPage({ createTables: false });
setShell({ invoke: ipc.invoke, appDataDir: async () => ipc.scratch });

test('every key the page asks for has an entry in each language table', async () => {
  await import('../../../src-web/static/index.js');
  await until('the sign-in box', () => document.body.dataset.state === 'signin');
  click(byId('loginLocal'));
  await until('the page to show', () => document.body.dataset.state === 'shown');

  const keys = [...asked.keys()].filter((k) => k !== '' && !SHOWN_AS_WRITTEN.test(k));
  // The boot drew the menus, dialogs and panes, so their keys were asked.
  for (const k of ['listView', 'snippetView', 'feedbackSubmit', 'Tag', 'Search note', 'alertConfirm']) {
    assert.ok(keys.includes(k), `${k} asked for`);
  }
  // Reported by table, with where each missing key is asked for.
  const missing = {};
  for (const [code, table] of Object.entries(TABLES)) {
    const lacking = keys.filter((k) => !Object.prototype.hasOwnProperty.call(table, k) || table[k].trim() === '');
    if (lacking.length) missing[code] = lacking.map((k) => `${k} (${asked.get(k)})`);
  }
  assert.deepEqual(missing, {});
});
