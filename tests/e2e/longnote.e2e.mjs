// End-to-end test of a note of 20,000 lines in the real window, where only
// the lines near the view and the selection have elements: an edit on the
// last line is stored, its number stands beside it, select all counts and
// copies every line, the print holds every line, a search finds a word of
// the last line, and a selection from the third line to the end
// (Ctrl+Shift+End) is copied and replaced whole. Screenshots go to $E2E_ARTIFACTS/longnote-*.png, the PDF to
// longnote.pdf. A second case works on the whole note by keys: select all
// copied, replaced by a key and undone, a selection to the end deleted, and
// a paste of 5,000 lines kept after a restart.
import { execFileSync } from 'node:child_process';
import { existsSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';

import { alertText, chord, clickOnStart, clipboardText, clipboardWithHtml, editorEntry, newNote, openNote, shownLines, storedNote, storedText, type, writeContent } from './editing.mjs';
import { check, clickElement, driverLog, env, equal, openSignedIn, removeStaleDatabase, screenshot, suite, waitFor } from './lib.mjs';

const { test, run } = suite({ timeoutMs: 300000 });

const N = 20000;
const LAST_WORD = 'kestrelend';
const lines = Array.from({ length: N }, (_, i) => (i === N - 1 ? `line ${i} of the long note ${LAST_WORD}` : `line ${i} of the long note`));
const textOf = (ls) => `${ls.join('\n')}\n`;

// How many lines have elements, of how many the note holds.
const withElements = (s) => s.exec(`return import('/static/editor/surface/ace.js').then(({ ace2info }) =>
  [document.getElementById('innerPadBody').children.length, ace2info.ace_getRep().lines.length()]);`);

// A line element that the view shows, as a selector.
const lineInView = (s) => s.exec(`const root = document.getElementById('innerPadBody');
  const box = document.getElementById('noteMainBody').getBoundingClientRect();
  const i = [...root.children].findIndex((l) => { const r = l.getBoundingClientRect(); return r.top >= box.top && r.bottom <= box.bottom && r.height > 0; });
  return '#innerPadBody > div:nth-child(' + (i + 1) + ')';`);

test('a note of 20,000 lines: edited at its end, counted, copied, printed, found and replaced across far lines', async () => {
  removeStaleDatabase();
  const s = await openSignedIn({ timeoutMs: 60000 });
  try {
    // The long note, written as a pull would leave it, then opened by a click
    // from another note.
    const nid = await newNote(s);
    const plain = textOf(lines);
    await writeContent(s, nid, 'Long note', plain, `|${N.toString(36)}+${plain.length.toString(36)}`, { numToAttrib: {}, nextNum: 0 });
    await newNote(s);
    await openNote(s, nid);
    await waitFor('the first line shown', async () => (await shownLines(s))[0] === lines[0], 20000);
    const [shown, held] = await withElements(s);
    equal(held, N, 'every line in the document');
    check(shown < 2000, `only the lines near the view have elements: ${shown}`);
    await screenshot(s, 'longnote-01-open');

    // An edit on the last line, far from the lines first shown, is stored.
    await clickOnStart(s, await lineInView(s));
    await chord(s, 'Control', 'End');
    await waitFor('the last line shown', async () => (await shownLines(s)).at(-1) === lines.at(-1));
    // its number beside it
    await waitFor(`the row numbered ${N} beside the last line`, () => s.exec(`const row = [...document.querySelectorAll('#sidedivinner > div')].find((r) => r.textContent === arguments[0]);
      const line = document.getElementById('innerPadBody').lastElementChild;
      return !!row && Math.abs(row.getBoundingClientRect().top - line.getBoundingClientRect().top) < 3;`, String(N)));
    await type(s, '!');
    const edited = [...lines.slice(0, -1), `${lines.at(-1)}!`];
    await storedText(s, nid, textOf(edited), 'the edit on the last line stored');
    await screenshot(s, 'longnote-02-end');

    // Select all: every line is counted and copied.
    await editorEntry(s, 'selectAllEditor');
    await editorEntry(s, 'wordCntEditor');
    const counted = await waitFor('the count', () => alertText(s));
    await clickElement(s, '#alertConfirm');
    await editorEntry(s, 'copyEditor');
    const copied = await waitFor('the whole note on the clipboard', () => {
      const text = clipboardText();
      return text.startsWith(lines[0]) && text.includes(edited.at(-1)) && text;
    }, 20000);
    equal(copied.split('\n').filter((l) => l !== ''), edited, 'every line copied, in order');
    equal(counted, `选中的文字个数: ${copied.length}`, 'the count of the whole selection');

    // The print holds every line.
    const pdf = resolve(env.artifacts, 'longnote.pdf');
    rmSync(pdf, { force: true });
    writeFileSync(env.printDialog, `${pdf}\n`);
    await clickElement(s, '#printNoteBtn');
    await waitFor('the printed file', () => existsSync(pdf) && statSync(pdf).size > 0 && driverLog().includes('Printing finished'), 180000);
    const printed = execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8', maxBuffer: 64 << 20 })
      .split('\n').map((l) => l.trim()).filter((l) => l.includes('of the long note'));
    equal(printed.length, N, 'every line printed once');
    equal([printed[0], printed.at(-1)], [edited[0], edited.at(-1)], 'the first and the last line printed');

    // A search finds the word of the last line.
    await clickElement(s, '#searchNote');
    await type(s, LAST_WORD, 'Enter');
    await waitFor('the long note found alone', () => s.exec('return [...document.querySelectorAll("#notelist li.item")].map((li) => li.getAttribute("noteId"))')
      .then((ids) => JSON.stringify(ids) === JSON.stringify([nid])), 20000);

    // From the third line to the end, across lines without elements: copied
    // whole, then replaced by one key.
    await openNote(s, nid);
    await clickOnStart(s, await lineInView(s));
    await chord(s, 'Control', 'Home');
    await waitFor('the first line shown again', async () => (await shownLines(s))[0] === lines[0]);
    await type(s, 'Down', 'Down', 'Home');
    await chord(s, 'Control', 'Shift', 'End');
    await chord(s, 'Control', 'c');
    await waitFor('the selection on the clipboard', () => clipboardText().startsWith(lines[2]), 20000);
    equal(clipboardText().split('\n').filter((l) => l !== ''), edited.slice(2), 'the lines from the third on copied');
    await type(s, 'Z');
    await storedText(s, nid, textOf([lines[0], lines[1], 'Z']), 'the selection replaced by the key');
    equal((await storedNote(s, nid)).atext.text, textOf([lines[0], lines[1], 'Z']), 'the stored note');
    await screenshot(s, 'longnote-03-replaced');
  } finally {
    await s.end();
  }
});

// The system clipboard offers `type` (served by xclip until stop()).
async function serveClipboard(content, type) {
  const stop = clipboardWithHtml(content, type);
  await waitFor(`the clipboard to offer ${type}`, () => {
    try {
      return execFileSync('xclip', ['-o', '-selection', 'clipboard', '-t', 'TARGETS'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).split('\n').includes(type);
    } catch {
      return false;
    }
  });
  return stop;
}

test('the whole of a 20,000-line note by keys: select all copied, replaced, undone; a selection to the end deleted; a paste of 5,000 lines kept', async () => {
  removeStaleDatabase();
  let s = await openSignedIn({ timeoutMs: 60000 });
  const nid = await newNote(s);
  const pasted = Array.from({ length: 5000 }, (_, i) => `pasted ${i} of five thousand`);
  try {
    const plain = textOf(lines);
    await writeContent(s, nid, 'Long note', plain, `|${N.toString(36)}+${plain.length.toString(36)}`, { numToAttrib: {}, nextNum: 0 });
    await newNote(s);
    await openNote(s, nid);
    await waitFor('the first line shown', async () => (await shownLines(s))[0] === lines[0], 20000);
    await clickOnStart(s, await lineInView(s));

    // Select all, copied: every line, in order; few lines got elements.
    await chord(s, 'Control', 'a');
    await chord(s, 'Control', 'c');
    const copied = await waitFor('the whole note on the clipboard', () => {
      const text = clipboardText();
      return text.startsWith(lines[0]) && text.includes(lines.at(-1)) && text;
    }, 30000);
    equal(copied.split('\n').filter((l) => l !== ''), lines, 'every line copied, in order');
    const [shown] = await withElements(s);
    check(shown < 2000, `select all gave ${shown} lines elements`);

    // A key replaces everything, stored; undo brings every line back, stored.
    await chord(s, 'Control', 'a');
    await type(s, 'Q');
    await storedText(s, nid, 'Q\n', 'the whole note replaced by the key');
    equal(await shownLines(s), ['Q'], 'the key alone shown');
    await chord(s, 'Control', 'z');
    await storedText(s, nid, plain, 'every line back after undo');
    await waitFor('the first line shown after undo', async () => (await shownLines(s)).includes(lines[0]) || (await shownLines(s)).includes(lines.at(-1)), 30000);
    await screenshot(s, 'longnote-04-undone');

    // From the third line to the end, deleted.
    await chord(s, 'Control', 'Home');
    await waitFor('the first line shown again', async () => (await shownLines(s))[0] === lines[0], 30000);
    await type(s, 'Down', 'Down', 'Home');
    await chord(s, 'Control', 'Shift', 'End');
    await type(s, 'Delete');
    await storedText(s, nid, textOf([lines[0], lines[1], '']), 'the lines from the third on deleted');

    // 5,000 lines pasted at the end, stored whole, there after a restart.
    const stop = await serveClipboard(pasted.join('\n'), 'text/plain');
    try {
      await chord(s, 'Control', 'v');
      await storedText(s, nid, textOf([lines[0], lines[1], ...pasted]), 'the paste stored whole');
    } finally {
      stop();
    }
    const [afterPaste] = await withElements(s);
    check(afterPaste < 2000, `the paste gave ${afterPaste} lines elements`);
    await screenshot(s, 'longnote-05-pasted');
  } finally {
    await s.end();
  }
  s = await openSignedIn({ timeoutMs: 60000 });
  try {
    equal((await storedNote(s, nid)).atext.text, textOf([lines[0], lines[1], ...pasted]), 'the paste stored after a restart');
    await openNote(s, nid);
    await waitFor('the note shown after the restart', async () => (await shownLines(s))[2] === pasted[0], 30000);
  } finally {
    await s.end();
  }
});

await run();
