// End-to-end test of tables in notes, in the real window with real key
// events: a table inserted from the size picker, its cells typed in,
// reshaped from the table menu, Return, Backspace and Delete at the cells'
// edges, a table after an indented empty line, a table deleted, and the
// note shown again after a restart. Screenshots go to
// $E2E_ARTIFACTS/tables-*.png.
import { equal, openSignedIn, removeStaleDatabase, screenshot, suite, waitFor } from './lib.mjs';
import { caretAtEnd, cell, insertTable, intoCell, newNote, openNote, shownRows, storedNote, storedText, tableMenu, type, writeMode } from './editing.mjs';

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

await run();
