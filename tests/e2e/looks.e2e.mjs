// End-to-end test of how the tool bar and the dialogs look in the five
// languages: no tool-bar label (nor an entry of the menus its labels open)
// is cut at 1260 px; screenshots of the tool bar and of every dialog at
// 1024, 1260 and 1600 px go to $E2E_ARTIFACTS/looks-<language>-<width>-*.png
// to be looked at.
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { LANGUAGES, languagePrograms } from './languages.mjs';
import { appDataDir, check, clickElement, env, equal, openSignedIn, screenshot, suite, waitFor } from './lib.mjs';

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

// The label menus of the bar, each opened as a user opens it.
const LABEL_MENUS = [['#headings a', 'headingCtxMenu'], ['#font-family a', 'familyCtxMenu'], ['#font-size a', 'fontSizeCtxMenu']];

test('no tool-bar label is cut at 1260 px, in any language', async () => {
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
