// End-to-end test of tables in notes, in the real window with real key
// events: a table inserted from the size picker, its cells typed in,
// reshaped from the table menu, Return, Backspace and Delete at the cells'
// edges, a table after an indented empty line, a table deleted, and the
// note shown again after a restart. Screenshots go to
// $E2E_ARTIFACTS/tables-*.png.
import { execFileSync } from 'node:child_process';

import { AttributePool } from '../../src-web/static/editor/model/attribpool.js';
import { check, equal, openSignedIn, removeStaleDatabase, screenshot, suite, waitFor } from './lib.mjs';
import { caretAtEnd, cell, clipboardWithHtml, editorEntry, insertTable, intoCell, newNote, openNote, shownRows, storedNote, storedText, tableMenu, type, writeContent, writeMode } from './editing.mjs';
import { buildAText, makeRep } from '../web/editor/rep.mjs';
import { shapeFaults } from '../web/editor/plugins/table-shape.mjs';

const { test, run } = suite({ timeoutMs: 180000 });

const WELCOME = ['Welcome to Brisvane.', '', 'Whatever you type here is kept in step as you type.'];

const stored = (lines) => `${lines.join('\n')}\n`;

let nid;

test('a table from the picker is typed in, reshaped and kept whole by the keys', async () => {
  removeStaleDatabase();
  const s = await openSignedIn();
  nid = await newNote(s);
  await writeMode(s);
  await caretAtEnd(s);
  await type(s, 'Enter', 'Grid');
  await insertTable(s, 3, 4, 'tables-00-picker');
  await waitFor('three rows of four', async () => JSON.stringify((await shownRows(s)).slice(4, 8)) ===
    JSON.stringify([['', '', '', ''], ['', '', '', ''], ['', '', '', ''], null]));
  await storedText(s, nid, stored([...WELCOME, 'Grid', '*,,,,', '*,,,,', '*,,,,', '']), 'the empty table stored');
  const start = await storedNote(s, nid);
  equal(start.atext.attribs.length > 0, true, 'attributes stored');

  // typing in cells; Return moves to the same cell of the next row
  await intoCell(s, 4, 0);
  await type(s, 'a1');
  await intoCell(s, 4, 1);
  await type(s, 'b1', 'Enter', 'b2');
  await intoCell(s, 5, 0);
  await type(s, 'a2');
  await waitFor('the typed cells', async () => JSON.stringify((await shownRows(s)).slice(4, 7)) ===
    JSON.stringify([['a1', 'b1', '', ''], ['a2', 'b2', '', ''], ['', '', '', '']]));
  await storedText(s, nid, stored([...WELCOME, 'Grid', '*a1,b1,,,', '*a2,b2,,,', '*,,,,', '']), 'the cells stored');
  await screenshot(s, 'tables-01-typed');

  // Backspace and Delete stop at the cell's edges; Return in the last row adds one
  await intoCell(s, 5, 1);
  await type(s, 'Backspace', 'Backspace', 'Backspace', 'Backspace', 'B');
  await intoCell(s, 5, 0);
  await type(s, 'Delete', 'Delete');
  await intoCell(s, 4, 2);
  await type(s, 'Backspace', 'Delete', 'c1');
  await intoCell(s, 6, 3);
  await type(s, 'Enter', 'd4');
  await waitFor('the edges kept', async () => JSON.stringify((await shownRows(s)).slice(4, 9)) ===
    JSON.stringify([['a1', 'b1', 'c1', ''], ['a2', 'B', '', ''], ['', '', '', ''], ['', '', '', 'd4'], null]));
  await storedText(s, nid, stored([...WELCOME, 'Grid', '*a1,b1,c1,,', '*a2,B,,,', '*,,,,', '*,,,d4,', '']),
    'the table whole after the keys');

  // the menu: rows above and below, columns left and right, a row and a column deleted
  await intoCell(s, 4, 0);
  await tableMenu(s, 'addTblRowA');
  await intoCell(s, 5, 1);
  await tableMenu(s, 'addTblRowB');
  await intoCell(s, 5, 0);
  await tableMenu(s, 'addTblColL');
  await intoCell(s, 5, 2);
  await tableMenu(s, 'addTblColR');
  await storedText(s, nid, stored([...WELCOME, 'Grid', '*,,,,,,', '*,a1,b1,,c1,,', '*,,,,,,', '*,a2,B,,,,',
    '*,,,,,,', '*,,,,,d4,', '']), 'rows and columns inserted');
  const first = await storedNote(s, nid);
  equal(first.atext.text.split('\n').length, 12, 'line count');
  await intoCell(s, 6, 0);
  await tableMenu(s, 'delTblRow');
  await intoCell(s, 5, 0);
  await tableMenu(s, 'delTblCol');
  await storedText(s, nid, stored([...WELCOME, 'Grid', '*,,,,,', '*a1,b1,,c1,,', '*a2,B,,,,', '*,,,,,',
    '*,,,,d4,', '']), 'a row and a column deleted');
  await waitFor('the first row still starts the table', () => s.exec(
    'return document.querySelector("#innerPadBody > .ace-line:nth-child(5) > table").classList.contains("data-table-start")'));
  await screenshot(s, 'tables-02-reshaped');

  // a table after an indented empty line ends, on a line of its own
  await caretAtEnd(s);
  await type(s, 'Enter', 'Tab');
  await insertTable(s, 1, 2);
  await intoCell(s, 11, 0);
  await type(s, 'x');
  await intoCell(s, 11, 1);
  await type(s, 'y');
  await storedText(s, nid, stored([...WELCOME, 'Grid', '*,,,,,', '*a1,b1,,c1,,', '*a2,B,,,,', '*,,,,,',
    '*,,,,d4,', '', '*', '*x,y,', '']), 'the table after the indented line');
  await screenshot(s, 'tables-03-second');

  // the first table deleted; what is around it stays
  await intoCell(s, 6, 1);
  await tableMenu(s, 'delTbl');
  await storedText(s, nid, stored([...WELCOME, 'Grid', '', '', '*', '*x,y,', '']), 'the first table deleted');
  await s.end();
});

test('a table is shown again after a restart, and typing in it still stores it', async () => {
  const s = await openSignedIn();
  await openNote(s, nid);
  await waitFor('the table shown', async () => JSON.stringify((await shownRows(s)).slice(4, 9)) ===
    JSON.stringify([null, null, null, ['x', 'y'], null]));
  await intoCell(s, 7, 1);
  await type(s, 'z');
  await storedText(s, nid, stored([...WELCOME, 'Grid', '', '', '*', '*x,yz,', '']), 'typed after the restart');
  await screenshot(s, 'tables-04-restarted');
  await s.end();
});

// The faults of a stored note's table rows ([] when every row is whole).
const storedFaults = (note) => shapeFaults(makeRep({ atext: note.atext, pool: new AttributePool().fromJsonable(note.pool) }).rep);

// The lines "para", a row holding "ab" and "cd" (the operations' key
// form), "q": {text, attribs, pool}.
function paraRowQ(uid) {
  const me = ['author', uid];
  const { atext, pool } = buildAText([
    [['para', [me]]],
    [['*', [me, ['insertorder', 'first'], ['lmkr', '1'], ['data-table-row', '2'], ['data-table-start', 'true']]],
      ['ab', [me, ['data-table-col:0', 'true']]], [',', [me, ['delim-td', '0']]],
      ['cd', [me, ['data-table-col:1', 'true']]], [',', [me, ['delim-td', '1']]], ['', [me]]],
    [['q', [me]]],
  ]);
  return { ...atext, pool: pool.toJsonable() };
}

const ctrlKey = (key) => execFileSync('xdotool', ['key', '--clearmodifiers', `ctrl+${key}`], { env: process.env });
const clipboardTypes = () => execFileSync('xclip', ['-o', '-selection', 'clipboard', '-t', 'TARGETS'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).split('\n');

test('pastes, inserted times and drops over a row or inside a cell leave the row whole', async () => {
  removeStaleDatabase();
  const s = await openSignedIn();
  let serving = () => {};
  const offer = async (content, type) => {
    serving();
    serving = clipboardWithHtml(content, type);
    await waitFor(`the clipboard to offer ${type}`, () => { try { return clipboardTypes().includes(type); } catch { return false; } });
  };
  // the selection from the start of "para" to column 0 of the row, as a drag would leave it
  const overPara = () => s.exec(`const root = document.getElementById('innerPadBody'); root.focus();
    const r = document.createRange(); r.setStart(root.children[0], 0); r.setEnd(root.children[1], 0);
    const sel = getSelection(); sel.removeAllRanges(); sel.addRange(r);`);
  const inCell = () => intoCell(s, 1, 0);
  const year = String(new Date().getFullYear());
  const drop = (css) => s.exec(`const el = document.querySelector(arguments[0]); const r = el.getBoundingClientRect();
    const dt = new DataTransfer(); dt.setData('text/plain', 'DROP');
    el.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt, clientX: r.left + 2, clientY: r.top + r.height / 2 }));`, css);
  const paths = [
    // [name, where, what is done, the stored lines wanted (a function of the texts)]
    ['the menu\'s paste as text over the paragraph', overPara, async () => { await offer('X', 'text/plain'); await editorEntry(s, 'pasteEditorTxt'); },
      (t) => t[0] === 'X' && t[1] === '*ab,cd,'],
    ['the menu\'s time over the paragraph', overPara, () => editorEntry(s, 'insertNowEditor'), (t) => t[0].includes(year) && t[1] === '*ab,cd,'],
    ['Ctrl+V of HTML over the paragraph', overPara, async () => { await offer('<p>X</p><p>Y</p>', 'text/html'); ctrlKey('v'); },
      (t) => t[0] === 'X' && t[1] === 'Y' && t[2] === '*ab,cd,'],
    ['the menu\'s Paste over the paragraph', overPara, async () => { await offer('<b>X</b>', 'text/html'); await editorEntry(s, 'pasteEditor'); },
      (t) => t[0] === 'X' && t[1] === '*ab,cd,'],
    ['a drop onto the row', overPara, () => drop(cell(1, 0)), (t) => t[0] === 'para' && t[1] === '*ab,cd,'],
    ['Ctrl+V inside a cell', inCell, async () => { await offer('<p>X</p><p>Y</p>', 'text/html'); ctrlKey('v'); }, (t) => t[1] === '*abX Y,cd,'],
    ['the menu\'s time inside a cell', inCell, () => editorEntry(s, 'insertNowEditor'), (t) => t[1].startsWith('*ab') && t[1].includes(year) && t[1].endsWith(',cd,')],
  ];
  const table = [];
  try {
    const other = await newNote(s);
    for (const [name, where, act, fits] of paths) {
      const nid = await newNote(s);
      const content = paraRowQ((await storedNote(s, nid)).uid);
      await writeContent(s, nid, 'Rows', content.text, content.attribs, content.pool);
      await openNote(s, other);
      await openNote(s, nid);
      await waitFor(`${name}: the row shown`, async () => JSON.stringify((await shownRows(s)).slice(0, 3)) === JSON.stringify([null, ['ab', 'cd'], null]));
      await where();
      await act();
      let last;
      await waitFor(`${name}: stored`, async () => {
        last = await storedNote(s, nid);
        return last.revhead !== undefined && fits(last.atext.text.split('\n'));
      }, 10000).catch((e) => {
        throw new Error(`${e.message}; stored ${JSON.stringify(last?.atext?.text)}`);
      });
      equal(storedFaults(last), [], `${name}: the rows whole (${JSON.stringify(last.atext.text)})`);
      table.push(`${name}: ${JSON.stringify(last.atext.text)}`);
    }
  } finally {
    serving();
    await s.end();
  }
  console.log(table.map((l) => `     ${l}`).join('\n'));
});

await run();
