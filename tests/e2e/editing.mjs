// A user's hands on the note editor and what the page holds, for the suites
// that type into the real window: keys, chords and clicks, the clipboard,
// the editor menu and the alert, the notes as
// stored (their text and their runs of attributes), the lines shown,
// opening and creating notes, the caret at the end.
import { execFileSync, spawn } from 'node:child_process';

import * as Changeset from '../../src-web/static/editor/model/changeset.js';
import { AttributePool } from '../../src-web/static/editor/model/attribpool.js';
import { attribsFromString } from '../../src-web/static/editor/model/attributes.js';
import { check, clickElement, ELEMENT, findElement, screenshot, waitFor } from './lib.mjs';

export const KEY = {
  Enter: '\uE007',
  Backspace: '\uE003',
  Delete: '\uE017',
  Tab: '\uE004',
  Escape: '\uE00C',
  Control: '\uE009',
  Shift: '\uE008',
  Alt: '\uE00A',
  PageUp: '\uE00E',
  PageDown: '\uE00F',
  End: '\uE010',
  Home: '\uE011',
  Left: '\uE012',
  Up: '\uE013',
  Right: '\uE014',
  Down: '\uE015',
  F9: '\uE039',
};

// ---- a user's hands ---------------------------------------------------------

const keyActions = (values) => [{ type: 'key', id: 'keyboard', actions: values }];

// Types text one key at a time; names of KEY become that key.
export async function type(s, ...parts) {
  const actions = [];
  for (const part of parts) {
    const keys = KEY[part] ? [KEY[part]] : [...part];
    for (const k of keys) actions.push({ type: 'keyDown', value: k }, { type: 'keyUp', value: k });
  }
  await s.cmd('POST', '/actions', { actions: keyActions(actions) });
}

// A chord: the modifiers held while the key is pressed.
export async function chord(s, ...keys) {
  const values = keys.map((k) => KEY[k] ?? k);
  const actions = [...values.map((v) => ({ type: 'keyDown', value: v })), ...values.reverse().map((v) => ({ type: 'keyUp', value: v }))];
  await s.cmd('POST', '/actions', { actions: keyActions(actions) });
  await s.cmd('DELETE', '/actions');
}

async function pointer(s, origin, x, y, count) {
  const actions = [{ type: 'pointerMove', duration: 0, origin, x, y }];
  for (let i = 0; i < count; i++) actions.push({ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 });
  await s.cmd('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
  await s.cmd('DELETE', '/actions');
}

// Presses the pointer's left button `count` times over the element's centre.
export async function clickOn(s, css, count = 1) {
  const el = await findElement(s, css);
  check(el, `no ${css}`);
  await pointer(s, { [ELEMENT]: el }, 0, 0, count);
}

// The same near the element's left edge (4 px in), at its vertical middle.
export async function clickOnStart(s, css, count = 1) {
  const el = await findElement(s, css);
  check(el, `no ${css}`);
  const width = await s.exec('return document.querySelector(arguments[0]).getBoundingClientRect().width;', css);
  await pointer(s, { [ELEMENT]: el }, -Math.floor(width / 2) + 4, 0, count);
}

// The same at a point of the window.
export const clickAt = (s, x, y, count = 1) => pointer(s, 'viewport', x, y, count);

// Clicks a tool-bar item; when the cropped bar hides it, "more" first opens
// the whole bar (the bar is measured once it shows, so that is waited for).
export async function toolbarItem(s, css) {
  const where = () => s.exec(`const el = document.querySelector(arguments[0]); const edit = document.getElementById('editbar');
    if (!el || !edit) return 'wait';
    const bar = edit.querySelector('.menu_left').getBoundingClientRect(); const r = el.getBoundingClientRect();
    if (r.width > 0 && r.right <= bar.right) return 'shown';
    return edit.classList.contains('cropped') && !edit.classList.contains('full-icons') ? 'more' : 'wait';`, css);
  await waitFor(`${css} in view`, async () => {
    const now = await where();
    if (now === 'more') await clickElement(s, '#editbar .show-more-icon-btn');
    return now === 'shown';
  });
  await clickElement(s, css);
}

// Serves content of one type (HTML unless told) as the system clipboard's
// until stopped.
export function clipboardWithHtml(content, type = 'text/html') {
  const child = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', type], { stdio: ['pipe', 'ignore', 'ignore'] });
  child.stdin.end(content);
  return () => {
    if (child.exitCode === null) child.kill('SIGTERM');
  };
}

// Whether the system clipboard offers `type` now (xclip serves it a moment
// after it starts).
export function clipboardOffers(type = 'text/html') {
  try {
    return execFileSync('xclip', ['-o', '-selection', 'clipboard', '-t', 'TARGETS'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).split('\n').includes(type);
  } catch {
    return false;
  }
}

// The system clipboard's text.
export const clipboardText = () => execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', maxBuffer: 64 << 20 });

// ---- menus and dialogs -------------------------------------------------------

export const shownMenu = (s, id) => s.exec(`return document.getElementById(${JSON.stringify(id)}).classList.contains('show')`);

// The alert's text while it shows, else false.
export const alertText = (s) => s.exec('return document.getElementById("alertModal").classList.contains("show") && document.getElementById("alertBody").textContent');

// The driver's release of the right button arrives as a left click, which
// moves the caret; a right-click that keeps a selection is the menu event
// alone, at the last line's first piece of text (or the empty line).
const LAST_LINE = '#innerPadBody > div:last-child';
const contextMenuOnLastLine = (s) => s.exec(`const el = document.querySelector(arguments[0]) ?? document.querySelector(arguments[1]); const r = el.getBoundingClientRect();
  el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 }));`, `${LAST_LINE} span`, LAST_LINE);

// Chooses an entry of the editor menu, opened on the last line shown.
export async function editorEntry(s, entry) {
  await contextMenuOnLastLine(s);
  await waitFor('the editor menu to open', () => shownMenu(s, 'editorCtxMenu'));
  await clickElement(s, `#${entry}`);
  await waitFor('the editor menu to close', async () => !(await shownMenu(s, 'editorCtxMenu')));
}

// ---- what the page holds ----------------------------------------------------

// A reply's JSON text, 64-bit ids kept as text so that they compare exactly.
export const parseReply = (text) => JSON.parse(text.replace(/([:,[]\s*)(-?\d{16,})(?=\s*[,}\]])/g, '$1"$2"'));

// A command of the page's own channel to the stores: its parsed reply.
export async function invoke(s, cmd, args) {
  const got = await s.execAsync('return await window.__BRISVANE__.invoke(arguments[0], arguments[1]);', cmd, args);
  check(typeof got.value === 'string', `${cmd}: ${JSON.stringify(got)}`);
  return parseReply(got.value);
}

export const all = { pNum: -1, pSize: -1 };

export async function storedNote(s, nid) {
  const r = await invoke(s, 'find_notes', { filter: JSON.stringify({ $and: { nid: { $eq: nid } } }), ...all });
  return r.data?.[0] ?? null;
}

// Writes a note's content straight into the store, as a synchronisation
// or an older build could have left it; the owner's write, so that it
// leaves a revision.
export async function writeContent(s, nid, title, text, attribs, pool) {
  const set = JSON.stringify({ title, text, attribs, pool });
  const r = await invoke(s, 'update_notes', {
    filterWithSet: `{"$set":${set},"$and":{"nid":{"$in":[${nid}]}}}`,
    ids: `[${nid}]`,
    key: 'e2e-content',
    cli: '',
    keyRev: 'true',
    author: (await storedNote(s, nid)).uid,
    authorname: '',
  });
  check(r.code === 0, `update_notes: ${JSON.stringify(r)}`);
}

export const cliOf = (row) => (typeof row.cli === 'string' ? JSON.parse(row.cli) : row.cli);

// The text lines the editor shows.
export const shownLines = (s) => s.exec('return [...document.querySelectorAll("#innerPadBody > .ace-line")].map((l) => l.textContent.replace(/\\u00a0/g, " "))');

export async function storedText(s, nid, want, what) {
  let last;
  await waitFor(what, async () => {
    last = (await storedNote(s, nid))?.atext?.text;
    return last === want;
  }, 10000).catch((e) => {
    throw new Error(`${e.message}; stored ${JSON.stringify(last)}`);
  });
}

const HIDDEN_KEYS = new Set(['author', 'insertorder', 'lmkr']);

// A stored note's lines, each run as its text followed by its attributes
// in braces ("true" values as the bare key; author, insertorder and lmkr
// left out unless `all`), runs without attributes bare.
export function contentLines(note, { all = false } = {}) {
  const pool = new AttributePool().fromJsonable(note.pool);
  const { text } = note.atext;
  // each line: its runs [text, braces], neighbours that show alike merged
  const lines = [[]];
  let pos = 0;
  for (const op of Changeset.deserializeOps(note.atext.attribs)) {
    const piece = text.substr(pos, op.chars);
    pos += op.chars;
    const attrs = [];
    for (const [k, v] of attribsFromString(op.attribs, pool)) {
      if (v !== '' && (all || !HIDDEN_KEYS.has(k))) attrs.push(v === 'true' ? k : `${k}=${v}`);
    }
    const braces = attrs.length ? `{${attrs.sort().join(',')}}` : '';
    piece.split('\n').forEach((chunk, i) => {
      if (i > 0) lines.push([]);
      if (chunk === '') return;
      const runs = lines[lines.length - 1];
      const last = runs[runs.length - 1];
      if (last && last[1] === braces) last[0] += chunk;
      else runs.push([chunk, braces]);
    });
  }
  lines.pop();
  return lines.map((runs) => runs.map(([t, b]) => t + b).join(''));
}

// Waits until the stored note's lines are the wanted ones (or the test
// `fits` them); fails naming what was stored last.
export async function storedLines(s, nid, want, what, options) {
  const fits = typeof want === 'function' ? want : (lines) => JSON.stringify(lines) === JSON.stringify(want);
  let last;
  await waitFor(what, async () => {
    const note = await storedNote(s, nid);
    last = note ? contentLines(note, options) : null;
    return last && fits(last);
  }, 10000).catch((e) => {
    throw new Error(`${e.message}; stored ${JSON.stringify(last)}${typeof want === 'function' ? '' : `, wanted ${JSON.stringify(want)}`}`);
  });
  return last;
}

export const currentNid = (s) => s.exec('const li = document.querySelector("#notelist li.itemActive"); return li ? li.getAttribute("noteId") : null;');

// ---- notes in the editor -----------------------------------------------------

// A new blank note, open and shown as stored; its id.
export async function newNote(s) {
  const before = await s.exec('return document.querySelectorAll("#notelist li.item").length');
  const empty = await s.exec('return !document.getElementById("emptyCover").classList.contains("displayNone")');
  if (empty) {
    await clickElement(s, '#emptyNewNote');
  } else {
    await clickElement(s, '#newNote');
    await clickElement(s, '#newNoteBlank');
  }
  await waitFor('the new note', () => s.exec('return document.querySelectorAll("#notelist li.item").length === arguments[0]', before + 1));
  const nid = await waitFor('the new note open', () => currentNid(s));
  await waitFor('its content shown', async () => {
    const text = (await storedNote(s, nid))?.atext?.text;
    return typeof text === 'string' && `${(await shownLines(s)).join('\n')}\n` === text;
  });
  return nid;
}

export async function writeMode(s) {
  const writing = await s.exec('return document.getElementById("noteEditbarWrap").classList.contains("readwrite")');
  if (!writing) await clickElement(s, '#editBtn');
  await waitFor('the editor to take input', () => s.exec('return document.getElementById("innerPadBody").getAttribute("contenteditable") === "true"'));
}

// Opens a note from the list (the view goes back to reading) and writes in it.
export async function openNote(s, nid) {
  if ((await currentNid(s)) !== nid) await clickElement(s, `#notelist li.item[noteId="${nid}"]`);
  await waitFor(`note ${nid} chosen`, async () => (await currentNid(s)) === nid);
  await writeMode(s);
}

// Puts the caret at the end of the last line, as a click there would.
export async function caretAtEnd(s) {
  await s.exec(`const root = document.getElementById('innerPadBody'); root.focus();
    const line = root.lastElementChild; const r = document.createRange(); r.selectNodeContents(line); r.collapse(false);
    const sel = getSelection(); sel.removeAllRanges(); sel.addRange(r);`);
  await type(s, 'End');
}

// ---- tables ------------------------------------------------------------------

// The rows shown: for each line of the editor its cells' texts, or null
// for a line that is not a table row.
export const shownRows = (s) => s.exec(`return [...document.querySelectorAll('#innerPadBody > .ace-line')].map((l) => {
  const t = l.querySelector(':scope > table');
  return t ? [...t.querySelectorAll('td:not([style])')].map((td) => td.textContent) : null;
});`);

export const cell = (line, col) => `#innerPadBody > .ace-line:nth-child(${line + 1}) td[class="data-table-col:${col}"]`;

// A click into a cell puts the caret at the end of its text (clicked
// again while the line is still being redrawn under the pointer). The
// caret counts as in the cell when its place in the line's text lies in
// the cell's: the browser may name the equal place just after the hidden
// delimiter before the cell.
export async function intoCell(s, line, col) {
  const where = () => s.exec(`const sel = getSelection(); const td = document.querySelector(arguments[0]);
    if (!td || sel.rangeCount === 0) return 'no caret';
    const lineNode = td.closest('.ace-line');
    if (!lineNode.contains(sel.anchorNode)) return 'caret on another line';
    const at = (node, offset) => { const r = document.createRange(); r.setStart(lineNode, 0); r.setEnd(node, offset); return r.toString().length; };
    const caret = at(sel.anchorNode, sel.anchorOffset);
    const start = at(td, 0);
    return (caret >= start && caret <= start + td.textContent.length) || 'caret at ' + caret + ', cell from ' + start;`, cell(line, col));
  await waitFor(`the caret in cell ${line}/${col}`, async () => {
    await clickOn(s, cell(line, col));
    const deadline = Date.now() + 1500;
    let got = await where();
    while (got !== true && Date.now() < deadline) got = await where();
    if (got !== true) throw new Error(got);
    return true;
  }, 15000);
  await type(s, 'End');
}

export async function tableMenu(s, action) {
  await toolbarItem(s, '#toggleToc a');
  await waitFor('the table menu', () => s.exec('return document.getElementById("toggleTocCtxMenu").classList.contains("show")'));
  await clickElement(s, `#toggleTocCtxMenu [data-tbl-action="${action}"]`);
  await waitFor('the table menu closed', () => s.exec('return !document.getElementById("toggleTocCtxMenu").classList.contains("show")'));
}

export async function insertTable(s, rows, cols, shot) {
  await toolbarItem(s, '#toggleToc a');
  await clickOn(s, '#toggleTocCtxMenu [data-tbl-action="create"]');
  await waitFor('the size picker', () => s.exec('return document.getElementById("createTableContainer").classList.contains("show")'));
  const target = `#newTableSizeSelector tr[value="${rows}"] td[value="${cols}"]`;
  await clickOn(s, target, 0);
  await waitFor('the size marked', () => s.exec('return document.getElementById("newTableSize").textContent === arguments[0]', `${rows} X ${cols}`));
  if (shot) await screenshot(s, shot);
  await clickOn(s, target);
  await waitFor('the picker closed', () => s.exec('return !document.getElementById("createTableContainer").classList.contains("show")'));
}
