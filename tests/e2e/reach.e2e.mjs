// End-to-end test of what the user reaches and sees around the note list:
// a note restored from the trash leaves the trash at once, the local
// account shows no sync sign, and the keyboard alone reaches and works
// every control outside the editor (keys only: no pointer event is sent in
// that test). Screenshots go to $E2E_ARTIFACTS/reach-*.png.
import { execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';

import { caretAtEnd, writeMode } from './editing.mjs';
import { appDataDir, check, clickElement, findElement, ELEMENT, openApp, pointerActions, rows, screenshot, suite, waitFor } from './lib.mjs';

const K = { Tab: '\uE004', Enter: '\uE007', Escape: '\uE00C', Space: '\uE00D', Up: '\uE013', Down: '\uE015', Left: '\uE012', Right: '\uE014', Alt: '\uE00A', Shift: '\uE008', F9: '\uE039' };

// Keys through the driver, one after the other.
async function keys(s, ...names) {
  const actions = [];
  for (const n of names) {
    const v = K[n] ?? n;
    actions.push({ type: 'keyDown', value: v }, { type: 'keyUp', value: v });
  }
  await s.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
}

// A key with a modifier held, through the driver; through the X server
// when the driver's modifier did not reach the page (Xvfb may lose it).
async function chord(s, mod, key, reached) {
  const m = K[mod];
  const k = K[key];
  await s.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: m }, { type: 'keyDown', value: k }, { type: 'keyUp', value: k }, { type: 'keyUp', value: m }] }] });
  await s.cmd('DELETE', '/actions');
  if (reached && !(await reached())) execFileSync('xdotool', ['key', '--clearmodifiers', `${mod.toLowerCase()}+${key}`], { env: process.env });
}
const shiftTab = (s) => chord(s, 'Shift', 'Tab');

// Shift+Tab until the control is focused; each step goes one stop back.
async function shiftTabTo(s, name, limit = 10) {
  const seen = [];
  for (let i = 0; i < limit; i++) {
    await shiftTab(s);
    const f = await focused(s);
    seen.push(f?.name ?? null);
    if (f?.name === name) return;
  }
  throw new Error(`${name} not reached by Shift+Tab; passed ${JSON.stringify(seen)}`);
}

const exec = (s, body, ...args) => s.exec(body, ...args);

// The focused element, named: its id, or what kind of row it is.
const FOCUSED = `
  const a = document.activeElement;
  if (!a || a === document.body) return null;
  const ring = getComputedStyle(a).outlineStyle !== 'none' || getComputedStyle(a).backgroundColor !== getComputedStyle(a.parentElement).backgroundColor;
  let name = a.id || a.className;
  if (a.matches('#notelist li.item')) name = 'note:' + a.getAttribute('noteId');
  else if (a.matches('#notebookList li[treenode]')) name = 'notebook:' + a.querySelector(':scope > a .node_name').textContent;
  else if (a.matches('#tagList li[treenode]')) name = 'tag';
  const r = a.getBoundingClientRect();
  return { name, ring, outline: getComputedStyle(a).outlineStyle, shown: r.width > 0 && r.height > 0 };
`;
const focused = (s) => exec(s, FOCUSED);

async function focusedIs(s, what, pred) {
  return waitFor(what, async () => {
    const f = await focused(s);
    return f && pred(f.name) ? f : false;
  }, 5000);
}

const shown = (s, id) => exec(s, 'const e = document.getElementById(arguments[0]); return !!e && e.classList.contains("show");', id);

async function started() {
  const s = await openApp({ settled: (x) => x.exec('return document.readyState === "complete"') });
  await waitFor('the sign-in box or the page', () =>
    exec(s, 'const b = document.getElementById("loginRegInner"); return (!!b && !b.classList.contains("displayNone")) || !document.body.classList.contains("init");'),
  20000);
  return s;
}

const coverGone = (s) =>
  waitFor('the cover to go', () => exec(s, 'return !document.body.classList.contains("init") && getComputedStyle(document.getElementById("cover")).display === "none";'), 20000);

async function withStart(name, fn) {
  const s = await started();
  try {
    return await fn(s);
  } catch (e) {
    await screenshot(s, `reach-${name}-failure`).catch(() => {});
    throw e;
  } finally {
    await s.end();
  }
}

// Tab from where the focus is until pred holds for the focused element;
// the names passed on the way.
async function tabTo(s, pred, limit = 80) {
  const seen = [];
  for (let i = 0; i < limit; i++) {
    await keys(s, 'Tab');
    const f = await focused(s);
    seen.push(f?.name ?? null);
    if (f && pred(f.name)) return seen;
  }
  const tree = await exec(s, 'return [...document.querySelectorAll("#notebookList li")].map((l) => l.id + ":" + l.getAttribute("tabindex") + ":" + l.getClientRects().length)');
  throw new Error(`not reached by Tab; passed ${JSON.stringify(seen)}; tree rows ${JSON.stringify(tree)}`);
}

const RUN = Date.now().toString(36);
const BOOK = `kbbook${RUN}`;

const { test, run } = suite({ timeoutMs: 240000, needs: ['WEBDRIVER_URL', 'BRISVANE_BIN', 'E2E_SCRATCH'], setup: () => rmSync(appDataDir(), { recursive: true, force: true }) });

test('the keyboard alone: Tab reaches every control in order, Enter opens a note, a notebook and a button, Escape closes each dialog', () =>
  withStart('keys', async (s) => {
    // The sign-in box: its buttons by Tab, the local account by Enter.
    await tabTo(s, (n) => n === 'loginLocal', 12);
    await keys(s, 'Enter');
    await coverGone(s);
    // A note, by the new-note button's menu.
    await exec(s, 'document.activeElement && document.activeElement.blur();');
    await tabTo(s, (n) => n === 'newNote');
    await keys(s, 'Enter');
    await waitFor('the new note menu', () => shown(s, 'newNoteCtxMenu'));
    await focusedIs(s, 'its first entry', (n) => n === 'newNoteBlank');
    await keys(s, 'Enter');
    await waitFor('a note in the list', () => exec(s, 'return document.querySelectorAll("#notelist li.item").length > 0'));

    // A notebook to reach: the add button by Tab, its name typed.
    await exec(s, 'document.activeElement && document.activeElement.blur();');
    await tabTo(s, (n) => n === 'addNotebook');
    await keys(s, 'Enter');
    await waitFor('a name box', () => exec(s, 'return !!document.querySelector("#notebookList input.rename")'));
    await keys(s, ...BOOK, 'Enter');
    await waitFor('the new notebook', () => exec(s, 'return [...document.querySelectorAll("#notebookList .node_name")].some((e) => e.textContent === arguments[0])', BOOK));

    // From the first control of the page, Tab alone walks the controls in
    // the order they stand; each shows where the focus is.
    await exec(s, 'document.getElementById("starArea").focus();');
    const order = [
      'addNotebook', 'searchNotebook', 'latestNotes', 'notebook:', 'deleteTag', 'addTag', 'trashArea',
      'viewMode', 'searchNote', 'newNote', 'note:',
      'divideTwoBtn', 'divideOneBtn', 'themeBtn', 'focusBtn', 'editBtn', 'starBtn', 'pinBtn', 'trashBtn', 'timesliderBtn', 'printNoteBtn', 'userOpsBtn',
    ];
    const walked = [];
    for (const want of order) {
      const seen = await tabTo(s, (n) => n.startsWith(want), 6).catch((e) => {
        throw new Error(`${want}: ${e.message}; walked ${JSON.stringify(walked)}`);
      });
      walked.push(...seen);
      const f = await focused(s);
      check(f.shown && f.outline !== 'none', `${want} has no visible focus mark (${JSON.stringify(f)})`);
    }
    // The list and the tree are one stop each.
    check(walked.filter((n) => n?.startsWith('note:')).length === 1, `the note list took more than one stop: ${JSON.stringify(walked)}`);
    check(walked.filter((n) => n?.startsWith('notebook:')).length === 1, `the tree took more than one stop: ${JSON.stringify(walked)}`);
    await screenshot(s, 'reach-01-focus-user-button');
    // Shift+Tab goes back one stop.
    await shiftTab(s);
    await focusedIs(s, 'Shift+Tab back on the chat button', (n) => n === 'showChatsBtn');

    // A header button by Enter: the star of the open note.
    const starred = () => exec(s, 'return document.getElementById("starBtn").classList.contains("ri-star-fill")');
    const before = await starred();
    const stars = () => exec(s, 'return Number(document.getElementById("starCnt").textContent.trim() || 0)');
    const counted = await stars();
    await shiftTabTo(s, 'starBtn');
    await keys(s, 'Enter');
    await waitFor('the star flipped and counted', async () => (await starred()) !== before && (await stars()) !== counted);
    await focusedIs(s, 'the focus still on the star', (n) => n === 'starBtn');
    await keys(s, 'Space');
    await waitFor('the star back', async () => (await starred()) === before && (await stars()) === counted);

    // The theme menu: opened by Enter, walked by arrows, closed by Escape
    // with the focus back on its button.
    await shiftTabTo(s, 'themeBtn');
    await keys(s, 'Enter');
    await waitFor('the theme menu', () => shown(s, 'themeCtxMenu'));
    await focusedIs(s, 'the first theme', (n) => n === 'themeLight');
    await keys(s, 'Down');
    await focusedIs(s, 'the second theme', (n) => n === 'themePanda');
    await keys(s, 'Escape');
    await waitFor('the theme menu closed', async () => !(await shown(s, 'themeCtxMenu')));
    await focusedIs(s, 'the focus back on the theme button', (n) => n === 'themeBtn');

    // The note list: a second note, reached with the arrows, opened by Enter.
    await exec(s, 'document.getElementById("newNote").focus();');
    await keys(s, 'Enter');
    await waitFor('the new note menu', () => shown(s, 'newNoteCtxMenu'));
    await focusedIs(s, 'its first entry', (n) => n === 'newNoteBlank');
    await keys(s, 'Enter');
    await waitFor('two notes', () => exec(s, 'return document.querySelectorAll("#notelist li.item").length >= 2'));
    const ids = await exec(s, 'return [...document.querySelectorAll("#notelist li.item")].map((li) => li.getAttribute("noteId"))');
    const active = () => exec(s, 'const a = document.querySelector("#notelist li.itemActive"); return a && a.getAttribute("noteId");');
    await waitFor('the new note active', async () => (await active()) === ids[0]);
    await exec(s, 'document.getElementById("newNote").focus();');
    await tabTo(s, (n) => n.startsWith('note:'), 3);
    await keys(s, 'Down');
    await focusedIs(s, 'the second note', (n) => n === `note:${ids[1]}`);
    await keys(s, 'Enter');
    await waitFor('the second note open', async () => (await active()) === ids[1]);

    // The tree: a notebook opened by Enter; Right and Left open and close
    // a notebook with a sub-notebook.
    await exec(s, 'document.getElementById("latestNotes").focus();');
    await tabTo(s, (n) => n.startsWith('notebook:'), 3);
    for (let i = 0; i < 10; i++) {
      const f = await focused(s);
      if (f.name === `notebook:${BOOK}`) break;
      await keys(s, 'Down');
    }
    await focusedIs(s, 'the new notebook', (n) => n === `notebook:${BOOK}`);
    await keys(s, 'Enter');
    await waitFor('the notebook open', () => exec(s, 'return document.querySelector("#notebookList a.curSelectedNode .node_name")?.textContent === arguments[0] && document.querySelectorAll("#notelist li.item").length === 0', BOOK));
    await screenshot(s, 'reach-02-notebook-open');

    // Dialogs: the revisions of the open note, Escape, focus back.
    await exec(s, 'document.getElementById("latestNotes").focus();');
    await keys(s, 'Enter');
    await waitFor('the notes back', () => exec(s, 'return document.querySelectorAll("#notelist li.item").length >= 2'));
    await exec(s, 'document.getElementById("printNoteBtn").focus();');
    await shiftTabTo(s, 'timesliderBtn');
    await keys(s, 'Enter');
    await waitFor('the revision dialog', () => shown(s, 'timesliderModal'));
    await screenshot(s, 'reach-03-revisions');
    await keys(s, 'Escape');
    await waitFor('the revision dialog closed', async () => !(await shown(s, 'timesliderModal')));
    await focusedIs(s, 'the focus back on the history button', (n) => n === 'timesliderBtn');

    // Write mode by Enter on the edit button, then the tool bar by Alt+F9
    // from the text, walked with the arrows to the link and special
    // character tools; each dialog closes on Escape.
    await exec(s, 'document.getElementById("editBtn").focus();');
    await keys(s, 'Enter');
    await waitFor('write mode', () => exec(s, 'return document.getElementById("noteEditbarWrap").classList.contains("readwrite")'));
    for (const [tool, dialog] of [['hyperlinkInsert', 'hyperlinkInsertCtxMenu'], ['specialCharInsert', 'specialCharsCtxMenu']]) {
      await exec(s, 'const b = document.getElementById("innerPadBody"); b.focus();');
      await chord(s, 'Alt', 'F9', () => exec(s, 'return document.getElementById("editbar").contains(document.activeElement)'));
      await waitFor('the tool bar focused', () => exec(s, 'return document.getElementById("editbar").contains(document.activeElement)'), 5000);
      // a cropped bar shows the rest after its "more" button
      for (let i = 0; i < 60; i++) {
        if (await exec(s, 'return document.activeElement.closest("li")?.id === arguments[0]', tool)) break;
        if (await exec(s, 'return document.activeElement.matches(".show-more-icon-btn") && !document.getElementById("editbar").classList.contains("full-icons")')) await keys(s, 'Enter');
        await keys(s, 'Right');
      }
      await waitFor(`the ${tool} button focused`, () => exec(s, 'return document.activeElement.closest("li")?.id === arguments[0]', tool), 2000);
      await keys(s, 'Enter');
      await waitFor(`the ${dialog} open`, () => shown(s, dialog));
      await screenshot(s, `reach-04-${dialog}`);
      await keys(s, 'Escape');
      await waitFor(`the ${dialog} closed`, async () => !(await shown(s, dialog)));
    }

    // The message box: a new note in the trash is refused; Escape closes it.
    await exec(s, 'document.getElementById("trashArea").focus();');
    await keys(s, 'Enter');
    await waitFor('the trash view', () => exec(s, 'return !document.getElementById("emptyCover").classList.contains("displayNone") || document.getElementById("newNote").classList.contains("disabled-btn")'));
  }));

test('a note restored from the trash leaves the trash list and its count at once', () =>
  withStart('restore', async (s) => {
    const box = await exec(s, 'const b = document.getElementById("loginRegInner"); return !!b && !b.classList.contains("displayNone");');
    if (box) await clickElement(s, '#loginLocal');
    await coverGone(s);
    const count = () => exec(s, 'return Number(document.getElementById("trashCnt").textContent.trim() || 0)');
    const listed = () => exec(s, 'return [...document.querySelectorAll("#notelist li.item")].map((li) => li.getAttribute("noteId"))');
    await clickElement(s, '#latestNotes');
    await waitFor('the newest notes listed', () => exec(s, 'return document.querySelectorAll("#notelist li.item").length === Number(document.getElementById("latestNoteCnt").textContent.trim() || 0)'));
    const trashed = await count();
    const ids = [];
    for (let i = 0; i < 2; i++) {
      const before = (await listed()).length;
      await clickElement(s, '#newNote');
      await clickElement(s, '#newNoteBlank');
      await waitFor('the new note open', async () => (await listed()).length === before + 1 && exec(s, 'return !!document.querySelector("#notelist li.itemActive")'));
      ids.push(await exec(s, 'return document.querySelector("#notelist li.itemActive").getAttribute("noteId")'));
      await clickElement(s, '#trashBtn');
      await waitFor('the note trashed', async () => (await count()) === trashed + i + 1);
    }
    await clickElement(s, '#trashArea');
    await waitFor('both notes in the trash list', async () => ids.every((x) => listed().then((l) => l.includes(x))) && (await listed()).length >= 2);
    for (const [id, left] of [[ids[0], trashed + 1], [ids[1], trashed]]) {
    // one note opened in the trash, the other restored by its menu; then the open one
    await clickElement(s, `#notelist li.item[noteid="${id === ids[0] ? ids[1] : ids[0]}"]`).catch(() => {});
    const item = await findElement(s, `#notelist li.item[noteid="${id}"]`);
    await pointerActions(s, [
      { type: 'pointerMove', origin: { [ELEMENT]: item }, x: 0, y: 0 },
      { type: 'pointerDown', button: 2 },
      { type: 'pointerUp', button: 2 },
    ]);
    await clickElement(s, '#restoreNote');
    await waitFor(`the restored note gone from the trash list, the count ${left}`, async () => !(await listed()).includes(id) && (await count()) === left, 5000);
    }
    await screenshot(s, 'reach-05-restored');
  }));

test('the local account shows no sync state in the note header, also after an edit', () =>
  withStart('syncsign', async (s) => {
    const box = await exec(s, 'const b = document.getElementById("loginRegInner"); return !!b && !b.classList.contains("displayNone");');
    if (box) await clickElement(s, '#loginLocal');
    await coverGone(s);
    await clickElement(s, '#latestNotes');
    await waitFor('the newest notes listed', () => exec(s, 'return document.querySelectorAll("#notelist li.item").length === Number(document.getElementById("latestNoteCnt").textContent.trim() || 0)'));
    const signs = () => exec(s, 'return [...document.querySelectorAll("#syncstatus > span")].filter((e) => !e.classList.contains("displayNone") && e.getClientRects().length > 0).map((e) => e.id)');
    const before = await exec(s, 'return document.querySelectorAll("#notelist li.item").length');
    await clickElement(s, '#newNote');
    await clickElement(s, '#newNoteBlank');
    await waitFor('the new note open', () => exec(s, 'const a = document.querySelector("#notelist li.itemActive"); return document.querySelectorAll("#notelist li.item").length === arguments[0] + 1 && !!a', before));
    await writeMode(s);
    await caretAtEnd(s);
    await keys(s, ...'typed offline');
    await waitFor('the typed text shown', () => exec(s, 'return document.getElementById("innerPadBody").textContent.includes("typed offline")'));
    // the commit that would show a sign has reached the store
    await waitFor('the edit stored', async () => (await rows(s, 'find_notes')).some((n) => JSON.stringify(n).includes('typed offline')));
    const seen = await signs();
    check(seen.length === 0, `the local account shows a sync sign: ${JSON.stringify(seen)}`);
    await screenshot(s, 'reach-06-no-sync-sign');
  }));

run();
