// Table rows keep their shape under everything that inserts into them: the
// plugins that replace a selection by text in one cell, over selections
// that reach into, across or past a row's hidden parts; and a seeded run of
// table operations, insertions and keys over random selections.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { load, MARK, page, row, run, select, setUpPage, texts } from './page.mjs';
import { shapeFaults } from './table-shape.mjs';

let hyperlink;
let attachment;
let specialChars;
let table;

before(async () => {
  await setUpPage();
  hyperlink = await import('../../../../src-web/static/editor/plugins/ep_hyperlink/index.js');
  attachment = await import('../../../../src-web/static/editor/plugins/ep_attachment/index.js');
  specialChars = await import('../../../../src-web/static/editor/plugins/ep_special_chars/index.js');
  table = await import('../../../../src-web/static/editor/plugins/ep_table/index.js');
});

const rep = () => page.ace.ace_getRep();

// Every plugin that puts text in place of the selection through the cell
// narrowing, as its confirm runs it.
const INSERTERS = {
  link: (a) => hyperlink.insertLink(a, 'X', 'https://example.org/'),
  'special character': (a) => specialChars.insertSpecialChar(a, 'X'),
  attachment: (a) => attachment.insertAttachment(a, 'X', encodeURIComponent('1_x.txt')),
  'attachment replaced': (a) => attachment.insertAttachment(a, 'X', encodeURIComponent('1_y.txt'), true),
};

test('text put over any selection stays in one cell and leaves every row whole', () => {
  // lines: "para", the row "*ab,cd,", "q"
  const cases = [
    // [selection, lines after (attachments go in at the selection's end)]
    ['a paragraph selected to column 0 of the row', [[0, 0], [1, 0]],
      { replace: ['X', '*ab,cd,', 'q'], atEnd: ['para', '*Xab,cd,', 'q'] }],
    ['a cell with its delimiter', [[1, 1], [1, 4]], { replace: ['para', '*X,cd,', 'q'], atEnd: ['para', '*ab,Xcd,', 'q'] }],
    ['only the delimiter at a cell\'s end', [[1, 3], [1, 4]],
      { replace: ['para', '*abX,cd,', 'q'], atEnd: ['para', '*ab,Xcd,', 'q'] }],
    ['a caret after the last delimiter', [[1, 7], [1, 7]], { replace: ['para', '*ab,cdX,', 'q'], atEnd: ['para', '*ab,cdX,', 'q'] }],
    ['the marker', [[1, 0], [1, 1]], { replace: ['para', '*Xab,cd,', 'q'], atEnd: ['para', '*Xab,cd,', 'q'] }],
    ['from the row into the next paragraph', [[1, 5], [2, 1]], { replace: ['para', '*ab,cd,', 'X'], atEnd: ['para', '*ab,cd,', 'qX'] }],
  ];
  for (const [plugin, insert] of Object.entries(INSERTERS)) {
    for (const [name, [start, end], want] of cases) {
      const what = `${plugin} over ${name}`;
      load(['para', row(['ab', 'cd'], { first: true }), 'q']);
      select(start, end);
      run(insert, 'insert');
      const after = plugin === 'attachment' ? want.atEnd : want.replace;
      assert.deepEqual(texts(), after, what);
      assert.deepEqual(shapeFaults(rep()), [], what);
    }
  }
});

test('the faults the shape check reports', () => {
  // a check that finds nothing would pass every test above
  const cases = [
    ['a lost delimiter', [[['*', [...MARK, ['data-table-row', '2'], ['data-table-start', 'true']]], ['ab', [['data-table-col:0', 'true']]],
      [',', [['delim-td', '0']]]]], /1 delimiters for 2 columns/],
    ['text after the last delimiter', [[...row(['a'], { first: true }).slice(0, 3), ['z', [['data-table-col:0', 'true']]]]], /after the last delimiter/],
    ['a character without its cell', [[...row(['a'], { first: true }).slice(0, 2), ['z', []], ...row(['a'], { first: true }).slice(2)]], /no cell key/],
    ['a cell key on a paragraph', [[['p', [['data-table-col:0', 'true']]]]], /outside a row/],
    ['two counts in one table', [row(['a', 'b'], { first: true }), row(['c'])], /counts 2,1/],
  ];
  for (const [name, lines, want] of cases) {
    load(lines);
    assert.match(shapeFaults(rep()).join('\n'), want, name);
  }
});

// A small seeded generator (mulberry32), so a failing run can be repeated.
function generator(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return { next, int: (n) => Math.floor(next() * n), pick: (list) => list[Math.floor(next() * list.length)] };
}

// A random position of the document: a line, and a column up to its end.
function position(g) {
  const lines = texts();
  const l = g.int(lines.length);
  return [l, g.int(lines[l].length + 1)];
}

const before2 = (a, b) => a[0] < b[0] || (a[0] === b[0] && a[1] <= b[1]);

function tableKey(keyCode, key = '') {
  const evt = { type: 'keydown', keyCode, key, preventDefault() {} };
  return run(() => table.hooks.aceKeyEvent('aceKeyEvent', {
    ace2info: page.ace, rep: rep(), documentAttributeManager: page.dam, evt,
  }), 'handleKeyEvent');
}

test('a seeded run of table operations, insertions and keys over random selections keeps every row whole', () => {
  const ACTIONS = ['addTblRowA', 'addTblRowB', 'addTblColL', 'addTblColR', 'delTblRow', 'delTblCol', 'delTbl'];
  const inserters = Object.values(INSERTERS);
  for (const seed of [1, 7, 2024]) {
    const g = generator(seed);
    load(['first paragraph', row(['ab', '', 'cd'], { first: true }), row(['e', 'f', '']), 'between', '', 'last']);
    const done = [];
    for (let step = 0; step < 160; step++) {
      const a = position(g);
      const b = g.next() < 0.4 ? a : position(g);
      const [start, end] = before2(a, b) ? [a, b] : [b, a];
      const kind = g.int(10);
      let what;
      if (kind < 1) {
        what = `addTbl at ${start}`;
        select(end);
        run((x) => x.ace_doDatatableOptions('addTbl', `${1 + g.int(3)} X ${1 + g.int(4)}`), 'tblOptions');
      } else if (kind < 4) {
        const action = g.pick(ACTIONS);
        what = `${action} at ${end}`;
        select(end);
        run((x) => x.ace_doDatatableOptions(action), 'tblOptions');
      } else if (kind < 8) {
        const i = g.int(inserters.length);
        what = `${Object.keys(INSERTERS)[i]} over ${start}..${end}`;
        select(start, end);
        run(inserters[i], 'insert');
      } else {
        const [code, key] = g.pick([[8, ''], [46, ''], [65, 'Y'], [13, '']]);
        what = `key ${code} over ${start}..${end}`;
        select(start, end);
        tableKey(code, key);
      }
      done.push(what);
      const faults = shapeFaults(rep());
      assert.deepEqual(faults, [], `seed ${seed}, step ${step}: ${what}\nlast steps: ${done.slice(-5).join('; ')}\n${texts().join('\n')}`);
    }
  }
});
