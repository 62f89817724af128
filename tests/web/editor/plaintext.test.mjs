import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readableText } from '../../../src-web/static/editor/model/plaintext.js';
import { makeNote } from './note.mjs';

const col = (t, j) => [t, { [`data-table-col:${j}`]: 'true' }];
const delim = (j) => [',', { 'delim-td': String(j) }];

test('the readable text leaves out line markers and table delimiters', () => {
  const cases = [
    ['a heading line', [[{ marker: { heading: 'h1' } }, 'Overview']], 'Overview\n'],
    ['a table row as its cells joined by spaces',
      [[{ marker: { 'data-table-row': '3', 'data-table-start': 'true' } }, col('Name', 0), delim(0), col('Role', 1), delim(1), col('Due', 2), delim(2)]],
      'Name Role Due\n'],
    ['a comma typed in a cell stays', [[{ marker: { 'data-table-row': '1' } }, col('a,b', 0), delim(0)]], 'a,b\n'],
    ['a picture line leaves nothing', [[{ marker: { img: '7_a.png' } }], ['after']], '\nafter\n'],
    ['a star typed by the user stays', [['*not a marker']], '*not a marker\n'],
    ['a list line', [[{ marker: { list: 'bullet1' } }, 'item']], 'item\n'],
  ];
  for (const [what, lines, expected] of cases) {
    const note = makeNote(...lines);
    assert.equal(readableText(note.atext, note.pool), expected, what);
  }
});

test('without an attribution that fits, the text is given as it stands', () => {
  assert.equal(readableText({ text: '*x\n' }, { numToAttrib: {} }), '*x\n');
  assert.equal(readableText({ text: 'abc\n', attribs: '|1+2' }, { numToAttrib: {} }), 'abc\n');
  assert.equal(readableText({ text: '*x\n', attribs: '*0|1+3' }, null), '*x\n');
});

test('it stops once it holds enough for a summary', () => {
  const note = makeNote(...Array.from({ length: 1000 }, () => ['0123456789']));
  assert.equal(readableText(note.atext, note.pool, 30), '0123456789\n'.repeat(3));
});
