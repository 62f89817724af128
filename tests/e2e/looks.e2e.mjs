// End-to-end test of how the tool bar and the dialogs look in the five
// languages: no tool-bar label (nor an entry of the menus its labels open)
// is cut at 1260 px, and a long title keeps clear of the sync sign in the
// note and of the icons in its list row; screenshots of the tool bar and of every dialog at
// 1024, 1260 and 1600 px go to $E2E_ARTIFACTS/looks-<language>-<width>-*.png
// to be looked at.
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { LANGUAGES, languagePrograms } from './languages.mjs';
import { appDataDir, check, clickElement, env, equal, findElement, openSignedIn, screenshot, suite, waitFor } from './lib.mjs';

const { test, run } = suite({ timeoutMs: 900000, needs: ['WEBDRIVER_URL', 'BRISVANE_BIN', 'E2E_SCRATCH'] });

const WIDTHS = (process.env.LOOKS_WIDTHS || '1024,1260,1600').split(',').map(Number);


// Texts under `root` cut short by their own overflow or by a clipping
// ancestor inside the root (hidden items of a cropped bar do not count).
const CUT_UNDER = `
  const root = document.querySelector(arguments[0]);
  const out = [];
  if (!root) return ['no ' + arguments[0]];
  const clipOf = (el) => { for (let p = el.parentElement; p && root.contains(p); p = p.parentElement) if (getComputedStyle(p).overflowX !== 'visible') return p; return null; };
  for (const el of root.querySelectorAll('*')) {
    if (!el.getClientRects().length || el.closest('.displayNone, .cut-off')) continue;
    const cs = getComputedStyle(el);
    if (cs.visibility === 'hidden') continue;
    if (![...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim())) continue;
    const text = el.textContent.trim().slice(0, 40);
    if (cs.overflowX !== 'visible' && el.scrollWidth > el.clientWidth) out.push(text + ' (' + el.scrollWidth + ' in ' + el.clientWidth + ')');
    const clip = clipOf(el);
    if (clip) {
      const r = document.createRange();
      r.selectNodeContents(el);
      const t = r.getBoundingClientRect(), c = clip.getBoundingClientRect();
      if (t.width && (t.right > c.right + 0.5 || t.left < c.left - 0.5)) out.push(text + ' (clipped by ' + (clip.id || clip.className) + ')');
    }
  }
  return out;`;

const shown = (s, id) => s.exec('return document.getElementById(arguments[0]).classList.contains("show")', id);
const escape = (s) => s.exec('window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", keyCode: 27, bubbles: true }))');

async function writeMode(s) {
  if (!(await s.exec('return !!document.querySelector("#notelist li.itemActive")'))) {
    await clickElement(s, '#newNote');
    await clickElement(s, '#newNoteBlank');
    await waitFor('a note open', () => s.exec('return !!document.querySelector("#notelist li.itemActive") && !document.getElementById("editBtn").classList.contains("disabled-btn")'));
  }
  if (!(await s.exec('return document.getElementById("noteEditbarWrap").classList.contains("readwrite")'))) await clickElement(s, '#editBtn');
  await waitFor('write mode', () => s.exec('return document.getElementById("noteEditbarWrap").classList.contains("readwrite")'));
}

async function resize(s, width) {
  await s.cmd('POST', '/window/rect', { width, height: 760 });
  await waitFor(`the window ${width} px wide`, () => s.exec('return Math.abs(window.outerWidth - arguments[0]) <= 2 || Math.abs(window.innerWidth - arguments[0]) <= 2', width), 5000);
  // the bar measures itself again after a resize
  await s.exec('window.dispatchEvent(new Event("resize"));');
  await waitFor('the bar laid out', () => s.exec('return new Promise((r) => setTimeout(() => r(true), 150))'));
}

// A long title in each language's script, without a space to break at in
// the languages that use none.
const LONG_TITLES = {
  'en-us': 'A very long title about the quarterly planning meeting notes and everything that followed it afterwards',
  'de-de': 'Donaudampfschifffahrtsgesellschaftskapitänsmützenabzeichen und die Besprechungsniederschriftenzusammenfassung',
  'ja-jp': '四半期計画会議の議事録とその後に続いたすべての出来事についての非常に長いタイトルの例文です',
  'zh-cn': '关于季度计划会议纪要以及随后发生的所有事情的一个非常非常长的笔记标题示例文本内容',
  'zh-hk': '關於季度計劃會議紀要以及隨後發生的所有事情的一個非常非常長的筆記標題示例文本內容',
};

// What of the open note's title and its list row overlaps the sign beside
// it: the title's lines against the sync sign and the outline's icon, the
// row's title against the row's icons and its right edge.
const TITLE_OVERLAPS = `
  const hit = (a, b) => a.right > b.left + 0.5 && a.left < b.right - 0.5 && a.bottom > b.top + 0.5 && a.top < b.bottom - 0.5;
  const out = [];
  const range = document.createRange();
  range.selectNodeContents(document.getElementById('noteTitle'));
  const lines = [...range.getClientRects()];
  const signs = [...document.querySelectorAll('#syncstatus > span:not(.displayNone)'), document.querySelector('#noteNavHeader')];
  for (const sign of signs) {
    const r = sign.getBoundingClientRect();
    if (lines.some((l) => hit(l, r))) out.push('the title under ' + (sign.id || sign.className) + ': ' + sign.textContent.trim());
  }
  const row = document.querySelector('#notelist li.itemActive');
  const p = row && row.querySelector('.itemTitle > p');
  if (!p) return ['no active row'];
  const t = p.getBoundingClientRect();
  for (const i of row.querySelectorAll('.itemTitle > div i')) if (i.getClientRects().length && hit(t, i.getBoundingClientRect())) out.push('the row title under ' + i.className);
  if (t.right > row.getBoundingClientRect().right) out.push('the row title past the row');
  return out;`;

// The label menus of the bar, each opened as a user opens it.
const LABEL_MENUS = [['#headings a', 'headingCtxMenu'], ['#font-family a', 'familyCtxMenu'], ['#font-size a', 'fontSizeCtxMenu']];

test('no tool-bar label is cut at 1260 px, and a long title keeps clear of the sync sign, in any language', async () => {
  const programOf = languagePrograms('looks-bin');
  rmSync(join(appDataDir(), 'ferrowick.db'), { force: true });
  for (const [locale, table] of LANGUAGES) {
    const s = await openSignedIn({ bin: programOf(locale) });
    try {
      equal(await s.exec('return [innerWidth, window.curLang.toLowerCase()]'), [1260, table], 'the window and its language');
      await writeMode(s);
      equal(await s.exec(CUT_UNDER, '#editbar'), [], `${table}: tool-bar labels cut`);
      check(await s.exec('return getComputedStyle(document.getElementById("mathjaxInsert")).display === "none"'), `${table}: the formula item shows`);
      for (const [button, menu] of LABEL_MENUS) {
        await clickElement(s, button);
        await waitFor(`${menu} open`, () => shown(s, menu));
        equal(await s.exec(CUT_UNDER, `#${menu}`), [], `${table}: entries of ${menu} cut`);
        await screenshot(s, `looks-${table}-1260-menu-${menu}`);
        await escape(s);
        await waitFor(`${menu} closed`, async () => !(await shown(s, menu)));
      }
      await screenshot(s, `looks-${table}-1260-toolbar`);

      // A long title, starred, beside the sign that says the note waits to sync.
      await s.exec('document.getElementById("noteTitle").textContent = "";');
      await s.cmd('POST', `/element/${await findElement(s, '#noteTitle')}/value`, { text: LONG_TITLES[table] });
      await s.exec('document.getElementById("noteTitle").blur();');
      await waitFor(`${table}: the row titled`, () => s.exec('return document.querySelector("#notelist li.itemActive .itemTitle p")?.textContent === arguments[0]', LONG_TITLES[table]));
      if (!(await s.exec('return document.querySelector("#notelist li.itemActive").classList.contains("itemStarred")'))) await clickElement(s, '#starBtn');
      await waitFor(`${table}: the row starred`, () => s.exec('return document.querySelector("#notelist li.itemActive").classList.contains("itemStarred")'));
      // The local account shows no sync sign: its longest one is shown as a
      // signed-in account shows it.
      await s.exec('document.getElementById("syncstatuspending").classList.remove("displayNone")');
      for (const width of [1024, 1260]) {
        await resize(s, width);
        // the title is laid out again once the sign's width is measured
        const overlaps = await waitFor(`${table} at ${width} px: a long title clear`, async () => ((await s.exec(TITLE_OVERLAPS)).length === 0 ? [] : false), 5000)
          .catch(() => s.exec(TITLE_OVERLAPS));
        equal(overlaps, [], `${table} at ${width} px: a long title`);
        await screenshot(s, `looks-${table}-${width}-long-title`);
      }
    } finally {
      await s.end();
    }
  }
});

// Each dialog: how it is opened (a click or, for items this build hides,
// from the page), the element that shows it, how it closes.
const DIALOGS = [
  ['theme', '#themeBtn', 'themeCtxMenu'],
  ['new-note', '#newNote', 'newNoteCtxMenu'],
  ['user', '#userOpsBtn', 'userOpsCtxMenu'],
  ['revisions', '#timesliderBtn', 'timesliderModal'],
  ['link', '#hyperlinkInsert a', 'hyperlinkInsertCtxMenu'],
  ['special-chars', '#specialCharInsert a', 'specialCharsCtxMenu'],
  ['table', '#toggleToc a', 'toggleTocCtxMenu'],
  ['formula', 'script:document.querySelector("#mathjaxInsert a").click()', 'mathjaxCtxMenu'],
  ['colour', '#font-color a', 'fontColorCtxMenu'],
];

test('screenshots of the tool bar and every dialog, five languages, three widths', async () => {
  const programOf = languagePrograms('looks-bin');
  for (const [locale, table] of LANGUAGES) {
    const s = await openSignedIn({ bin: programOf(locale) });
    try {
      await writeMode(s);
      for (const width of WIDTHS) {
        await resize(s, width);
        await screenshot(s, `looks-${table}-${width}-toolbar`);
        for (const [name, how, id] of DIALOGS) {
          // the items a cropped bar cannot show, after its "more" button
          if (await s.exec('const b = document.getElementById("editbar"); return b.classList.contains("cropped") && !b.classList.contains("full-icons")')) await clickElement(s, '#editbar .show-more-icon-btn');
          if (how.startsWith('script:')) await s.exec(how.slice(7));
          else await clickElement(s, how);
          await waitFor(`${name} open`, () => shown(s, id));
          await screenshot(s, `looks-${table}-${width}-${name}`);
          await escape(s);
          await waitFor(`${name} closed`, async () => !(await shown(s, id)));
          if (await s.exec('return document.getElementById("editbar").classList.contains("full-icons")')) await clickElement(s, '#editbar .show-more-icon-btn');
        }
      }
    } finally {
      await s.end();
    }
  }
});

run();
