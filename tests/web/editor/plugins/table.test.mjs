// The table plugin in the page markup: the row format rendered and read
// back, the table operations, the key guard and the cell helpers.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { load, page, recollect, row, run, select, setUpPage, shown, texts } from './page.mjs';

let table;
let rows;
let cells;
let utils;

before(async () => {
  await setUpPage();
  table = await import('../../../../src-web/static/editor/plugins/ep_table/index.js');
  rows = await import('../../../../src-web/static/editor/plugins/ep_table/rows.js');
  cells = await import('../../../../src-web/static/editor/plugins/ep_table/cells.js');
  utils = await import('../../../../src-web/static/editor/plugins/ep_utils/index.js');
});

const caret = () => {
  const rep = page.ace.ace_getRep();
  return [rep.selStart, rep.selEnd];
};

const op = (action, size) => run((a) => a.ace_doDatatableOptions(action, size), 'tblOptions');

// Each character with its attributes, both key forms taken as one.
function charAttrs() {
  const rep = page.ace.ace_getRep();
  return shown().map((line, i) => {
    const text = rep.lines.atIndex(i).text;
    const out = [];
    let pos = 0;
    for (const m of line.matchAll(/([^{}]*)\{([^}]*)\}/g)) {
      const attrs = [...new Set(m[2].split(',').filter(Boolean)
        .map((a) => a.replace(/^(data-table-row|delim-td):(\d+)$/, '$1=$2')))].sort().join(',');
      for (const ch of m[1]) {
        out.push(`${ch}{${attrs}}`);
        pos++;
      }
    }
    assert.equal(pos, text.length);
    return out.join('');
  });
}

// Types text into the cell element as the browser would.
function typeInCell(line, col, text) {
  const td = page.root.children[line].querySelector(`td[class="data-table-col:${col}"]`);
  td.insertBefore(page.document.createTextNode(text), td.lastChild);
  page.ace.ace_fastIncorp();
}

const key = (keyCode, extra = {}) => {
  let prevented = false;
  const evt = { type: 'keydown', keyCode, key: '', preventDefault: () => { prevented = true; }, ...extra };
  const taken = run(() => table.hooks.aceKeyEvent('aceKeyEvent', {
    ace2info: page.ace, rep: page.ace.ace_getRep(), documentAttributeManager: page.dam, evt,
  }), 'handleKeyEvent');
  return { taken, prevented };
};


test('rows are rendered as one-row tables and collected back into the same content', () => {
  const cases = [
    ['empty row of three', [row(['', '', ''], { first: true })]],
    ['cells with text, one empty', [row(['a', 'bc', ''], { first: true }), row(['d', '', 'ef'])]],
    ['formatting inside a cell', [row([['bold', [['bold', 'true']]], 'x'], { first: true })]],
    ['collected key forms', [row(['a', 'b'], { first: true, collected: true })]],
    ['two tables in a row', [row(['a'], { first: true }), row(['b'], { first: true })]],
  ];
  for (const [name, lines] of cases) {
    load(['before', ...lines, 'after']);
    const loaded = charAttrs();
    const tables = page.root.querySelectorAll('table');
    assert.equal(tables.length, lines.length, name);
    for (const [i, t] of [...tables].entries()) {
      const n = lines[i].filter(([text]) => text === ',').length;
      assert.equal(t.querySelectorAll('td[style]').length, n, name);
      assert.equal(t.querySelectorAll('td:not([style])').length, n, name);
    }
    recollect();
    assert.deepEqual(charAttrs(), loaded, name);
    assert.deepEqual(texts(), ['before', ...lines.map((l) => l.map(([t]) => t).join('')), 'after'], name);
  }
});

test('typing in a cell puts the text in that cell; a cell line break never splits the row', () => {
  load(['x', row(['a', '', 'c'], { first: true })]);
  typeInCell(1, 1, 'new');
  assert.deepEqual(texts(), ['x', '*a,new,c,']);
  assert.match(shown()[1], /new\{[^}]*data-table-col:1/);
  const td = page.root.children[1].querySelector('td[class="data-table-col:0"]');
  const br = page.document.createElement('br');
  br.setAttribute('value', 'tblBreak');
  td.insertBefore(br, td.firstChild);
  recollect();
  assert.deepEqual(texts(), ['x', '*a,new,c,']);
});

test('a row count read from content builds no more cells than the row has delimiters', () => {
  const cases = [
    ['huge count', row(['a', 'b'], { first: true, count: 999999999 }), 2],
    ['huge collected count', row(['a', 'b'], { first: true, count: 50000000, collected: true }), 2],
    ['count below the delimiters', row(['a', 'b', 'c'], { first: true, count: 2 }), 2],
  ];
  for (const [name, line, n] of cases) {
    load([line]);
    const t = page.root.querySelector('table');
    assert.equal(t.querySelectorAll('td:not([style])').length, n, name);
    assert.equal(t.className.split(' ')[0], `data-table-row:${n}`, name);
    recollect();
    // no text of a real cell is dropped
    assert.equal(texts()[0].replace(/[*,]/g, ''), line.map(([t]) => t).join('').replace(/[*,]/g, ''), name);
  }
  // nor can the operations be made to write more cells than the row has
  load([row(['a', 'b'], { first: true, count: 999999999 })]);
  select([0, 1]);
  op('addTblRowB');
  op('addTblColR');
  assert.deepEqual(texts(), ['*a,,b,', '*,,,']);
  assert.match(shown()[0], /data-table-row=3,/);
  // values that are not numbers or names never become classes
  for (const [k, v] of [['data-table-row', '3 url:x'], ['delim-td', '1"x'], ['data-table-col:1 url:x', 'true']]) {
    assert.equal(rows.classOfAttrib(k, v), undefined, `${k}=${v}`);
  }
});

test('inserting a table', () => {
  load(['para', 'next']);
  select([0, 2]);
  op('addTbl', '3 X 4');
  assert.deepEqual(texts(), ['para', '*,,,,', '*,,,,', '*,,,,', '', 'next']);
  assert.deepEqual(caret(), [[4, 0], [4, 0]]);
  const lines = shown();
  assert.match(lines[1], /data-table-row=4,data-table-start/);
  assert.doesNotMatch(lines[2], /data-table-start/);
  assert.match(lines[1], /,\{author=me,delim-td=0\},\{author=me,delim-td=1\}/);

  for (const size of ['', 'big', '2 X 3 X 4', undefined]) {
    load(['p']);
    select([0, 1]);
    op('addTbl', size);
    assert.deepEqual(texts(), ['p', '*,,,', '*,,,', '*,,,', ''], String(size));
  }
  // the caret inside a table: the new one follows it
  load(['p', row(['a'], { first: true }), row(['b'])]);
  select([1, 1]);
  op('addTbl', '1 X 2');
  assert.deepEqual(texts(), ['p', '*a,', '*b,', '', '*,,', '']);
  // nothing at all for a size of nothing
  load(['p']);
  select([0, 1]);
  op('addTbl', '0 X 0');
  assert.deepEqual(texts(), ['p']);
});

test('inserting a table ends on a line that every Return copies', () => {
  load(['', '    spaced']);
  select([0, 0]);
  run((a) => a.ace_doIndentOutdent(false));
  op('addTbl', '1 X 2');
  assert.deepEqual(texts().slice(0, 3), ['*', '*,,', '']);
  assert.doesNotMatch(shown()[1], /list=/);
  select([3, 10]);
  op('addTbl', '1 X 1');
  assert.deepEqual(texts().slice(3), ['    spaced', '*,', '']);
});

test('inserting rows', () => {
  load([row(['a', 'b'], { first: true }), row(['c', 'd'])]);
  select([0, 2]);
  op('addTblRowA');
  assert.deepEqual(texts(), ['*,,', '*a,b,', '*c,d,']);
  assert.match(shown()[0], /data-table-start/);
  assert.doesNotMatch(shown()[1], /data-table-start/);
  assert.deepEqual(caret(), [[1, 2], [1, 2]]);
  select([2, 4]);
  op('addTblRowB');
  assert.deepEqual(texts(), ['*,,', '*a,b,', '*c,d,', '*,,']);
  assert.doesNotMatch(shown()[3], /data-table-start/);
  assert.deepEqual(caret(), [[2, 4], [2, 4]]);
  // a row whose first cell begins with blanks: the new row is not indented
  load([row(['  a'], { first: true })]);
  select([0, 2]);
  op('addTblRowB');
  assert.deepEqual(texts(), ['*  a,', '*,']);
});

test('inserting and deleting columns', () => {
  load([row(['a', 'b'], { first: true }), row(['c', 'd'])]);
  select([0, 1]);
  op('addTblColL');
  assert.deepEqual(texts(), ['*,a,b,', '*,c,d,']);
  assert.deepEqual(caret(), [[0, 2], [0, 2]]);
  assert.match(shown()[0], /data-table-row=3/);
  assert.match(shown()[0], /,\{author=me,delim-td=0\}a\{author=me,data-table-col:1\},\{author=me,delim-td=1\}b\{author=me,data-table-col:2\},\{author=me,delim-td=2\}/);
  select([1, 3]);
  op('addTblColR');
  assert.deepEqual(texts(), ['*,a,,b,', '*,c,,d,']);
  assert.deepEqual(caret(), [[1, 3], [1, 3]]);
  assert.match(shown()[1], /d\{author=me,data-table-col:3\},\{author=me,delim-td=3\}/);
  select([0, 6]);
  op('delTblCol');
  assert.deepEqual(texts(), ['*,a,,', '*,c,,']);
  assert.deepEqual(caret(), [[0, 4], [0, 4]]);
  select([1, 1]);
  op('delTblCol');
  assert.deepEqual(texts(), ['*a,,', '*c,,']);
  assert.match(shown()[1], /c\{author=me,data-table-col:0\}/);

  // the collected form is rewritten to the operations' form; the look stays
  load([row(['a', 'b'], { first: true, collected: true })]);
  select([0, 2]);
  op('addTblColR');
  assert.deepEqual(texts(), ['*a,,b,']);
  assert.doesNotMatch(shown()[0], /data-table-row:|delim-td:/);
  assert.equal(page.root.querySelector('table').className, 'data-table-row:3 data-table-start');

  // the only column: the table goes, text around it stays
  load(['above', row(['a'], { first: true }), row(['b']), 'below']);
  select([2, 1]);
  op('delTblCol');
  assert.deepEqual(texts(), ['above', '', 'below']);
});

test('deleting rows and tables', () => {
  load([row(['a', 'b'], { first: true }), row(['c', 'd']), 'after']);
  select([0, 3]);
  op('delTblRow');
  assert.deepEqual(texts(), ['*c,d,', 'after']);
  assert.match(shown()[0], /data-table-start/);
  assert.deepEqual(caret(), [[0, 3], [0, 3]]);

  load(['p', row(['a'], { first: true }), row(['b'])]);
  select([2, 2]);
  op('delTblRow');
  assert.deepEqual(texts(), ['p', '*a,']);
  assert.deepEqual(caret(), [[1, 2], [1, 2]]);

  load([row(['only'], { first: true })]);
  select([0, 2]);
  op('delTblRow');
  assert.deepEqual(texts(), ['*only,']);

  load(['p', row(['a'], { first: true }), row(['b']), row(['c'], { first: true }), 'q']);
  select([2, 1]);
  op('delTbl');
  assert.deepEqual(texts(), ['p', '', '*c,', 'q']);
  // outside a table nothing happens
  select([0, 1]);
  for (const action of ['addTblRowA', 'addTblColL', 'delTblRow', 'delTblCol', 'delTbl', 'nonsense']) op(action);
  assert.deepEqual(texts(), ['p', '', '*c,', 'q']);
});

test('keys at the edges of cells keep the table whole', () => {
  load(['p', row(['ab', 'cd'], { first: true }), row(['e', '']), 'q']);
  const whole = () => texts().slice(1, 3);
  const cases = [
    // [caret, keyCode, extra, rows after, caret after]
    [[1, 4], 8, {}, ['*ab,cd,', '*e,,'], [1, 4]], // Backspace at a cell's start
    [[1, 1], 8, {}, ['*ab,cd,', '*e,,'], [1, 1]], // at the row's start
    [[1, 3], 46, {}, ['*ab,cd,', '*e,,'], [1, 3]], // Delete at a cell's end
    [[2, 3], 46, {}, ['*ab,cd,', '*e,,'], [2, 3]], // in an empty cell
    [[1, 3], 8, {}, ['*a,cd,', '*e,,'], [1, 2]], // inside a cell
    [[1, 4], 46, {}, ['*a,c,', '*e,,'], [1, 4]],
  ];
  for (const [at, code, extra, after, caretAfter] of cases) {
    select(at);
    const { taken, prevented } = key(code, extra);
    assert.ok(taken && prevented, `${code} at ${at}`);
    assert.deepEqual(whole(), after, `${code} at ${at}`);
    assert.deepEqual(caret()[0], caretAfter, `${code} at ${at}`);
  }
  // the line breaks around the table stay
  select([3, 0]);
  assert.ok(key(8).taken);
  select([0, 1]);
  assert.ok(key(46).taken);
  assert.deepEqual(texts(), ['p', '*a,c,', '*e,,', 'q']);
  // an empty line next to a table goes, and the caret into the table
  load(['p', row(['a'], { first: true }), '', 'q']);
  select([2, 0]);
  assert.ok(key(8).taken);
  assert.deepEqual([texts(), caret()[0]], [['p', '*a,', 'q'], [1, 2]]);
  load(['', row(['a'], { first: true })]);
  select([0, 0]);
  assert.ok(key(46).taken);
  assert.deepEqual([texts(), caret()[0]], [['*a,'], [0, 1]]);
  // Home and End stop at the cell's edges
  load([row(['ab', 'cd'], { first: true })]);
  for (const [code, want] of [[36, [0, 4]], [35, [0, 6]]]) {
    select([0, 5]);
    assert.ok(key(code).taken);
    assert.deepEqual(caret(), [want, want], `key ${code}`);
  }
  // keys away from tables are the editor's
  load(['p', 'q']);
  select([1, 0]);
  assert.equal(key(8).taken, false);
});

test('Return in a cell moves down a row, adding one at the end of the table', () => {
  load([row(['ab', 'cd'], { first: true }), row(['e', 'f']), 'after']);
  select([0, 5]);
  assert.ok(key(13).taken);
  assert.deepEqual(caret()[0], [1, 4]);
  assert.ok(key(13).taken);
  assert.deepEqual(texts(), ['*ab,cd,', '*e,f,', '*,,', 'after']);
  assert.deepEqual(caret()[0], [2, 2]);
});

test('deleting or typing over cells changes only their texts', () => {
  load(['pre', row(['ab', 'cd'], { first: true }), row(['ef', 'gh']), 'post']);
  select([1, 2], [2, 5]);
  assert.ok(key(65, { key: 'X' }).taken);
  assert.deepEqual(texts(), ['pre', '*aX,,', '*,h,', 'post']);
  assert.match(shown()[1], /X\{author=me,data-table-col:0\}/);
  select([0, 1], [3, 2]);
  assert.ok(key(46).taken);
  assert.deepEqual(texts(), ['p', '*,,', '*,,', 'st']);
  // inside one cell typing is the browser's
  load([row(['abc'], { first: true })]);
  select([0, 1], [0, 3]);
  assert.equal(key(65, { key: 'X' }).taken, false);
});

test('cell helpers', () => {
  load(['plain', row(['ab', ''], { first: true }), row(['cd', 'e'])]);
  const rep = page.ace.ace_getRep();
  const found = cells.getTableCellOnRangeByLine(1, 1, 4, rep);
  assert.deepEqual(found.cols, ['data-table-col:0']);
  assert.deepEqual(found.delims, ['delim-td:0']);
  assert.deepEqual(found.rows, ['data-table-row']);
  for (const [s, e] of [[0, 1], [2, 1], [1, 99]]) {
    assert.deepEqual(cells.getTableCellOnRangeByLine(1, s, e, rep).delims, [], `${s}..${e}`);
  }
  const narrow = [
    // [selection, tableCell, narrowed selection]
    [[[1, 2], [1, 2]], 'data-table-col:0', [[1, 2], [1, 2]]],
    [[[1, 4], [1, 4]], 'data-table-col:1', [[1, 4], [1, 4]]], // the empty cell
    [[[1, 1], [2, 3]], 'data-table-col:0', [[2, 1], [2, 3]]],
    [[[1, 2], [2, 5]], 'data-table-col:1', [[2, 4], [2, 5]]],
    [[[0, 2], [1, 2]], null, [[0, 2], [0, 5]]],
  ];
  for (const [sel, cell, after] of narrow) {
    rep.selStart = sel[0];
    rep.selEnd = sel[1];
    const r = utils.peformTableSeletion(rep);
    assert.equal(r.tableCell, cell, JSON.stringify(sel));
    assert.deepEqual([rep.selStart, rep.selEnd], after, JSON.stringify(sel));
  }
});

test('the size picker and its place beside the menu', () => {
  const container = page.document.getElementById('createTableContainer');
  const { label, grid } = table.buildPicker(container);
  assert.equal(grid.querySelectorAll('tr').length, 10);
  assert.equal(grid.querySelectorAll('tr:first-child td').length, 20);
  assert.equal(label.textContent, '0 X 0');
  table.markPicker(grid, label, 2, 3);
  assert.equal(label.textContent, '2 X 3');
  assert.equal(grid.querySelectorAll('td.selected').length, 6);
  const menu = { left: 100, right: 250, top: 50, bottom: 300 };
  const size = { width: 300, height: 200 };
  const cases = [
    [{ width: 1000, height: 800 }, { left: 250, top: 50 }],
    [{ width: 500, height: 800 }, { left: -200, top: 50 }],
    [{ width: 1000, height: 220 }, { left: 250, top: 100 }],
  ];
  for (const [pageSize, want] of cases) assert.deepEqual(table.pickerPosition(menu, size, pageSize), want);
  for (const [text, want] of [['3 X 4', [3, 4]], [' 2X 7', [2, 7]], ['X', [3, 3]], ['1 x 2', [3, 3]]]) {
    const s = rows.parseSize(text);
    assert.deepEqual([s.rows, s.cols], want, text);
  }
});
