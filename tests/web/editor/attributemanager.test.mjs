import { test } from 'node:test';
import assert from 'node:assert/strict';
import { AttributeManager } from '../../../src-web/static/editor/model/attributemanager.js';
import * as Changeset from '../../../src-web/static/editor/model/changeset.js';
import { buildAText, makeRep, ME, render } from './rep.mjs';

const A = [['author', ME]];
const BOLD = [['author', ME], ['bold', 'true']];
const marker = (...extra) => [['author', ME], ['insertorder', 'first'], ['lmkr', '1'], ...extra];

// Line 0 plain, line 1 a bullet item with a bold word, line 2 a heading
// bullet, line 3 a numbered item whose marker holds only defaults beside
// its list, line 4 empty.
const doc = () => buildAText([
  [['Title', A]],
  [['*', marker(['list', 'bullet1'])], ['one ', A], ['two', BOLD]],
  [['*', marker(['heading', 'h1'], ['list', 'bullet1'])], ['head', A]],
  [['*', marker(['list', 'number1'], ['start', '1'])], ['num', A]],
  [['', A]],
]);

function setup() {
  const r = makeRep(doc());
  const am = new AttributeManager(r.rep, r.apply);
  am.author = ME;
  return { ...r, am };
}

test('line queries read the first run: the marker when there is one', () => {
  const { am } = setup();
  const cases = [
    // [line, has marker, list, attributes of the first run]
    [0, false, '', [['author', ME]]],
    [1, true, 'bullet1', [['author', ME], ['insertorder', 'first'], ['list', 'bullet1'], ['lmkr', '1']]],
    [3, true, 'number1', [['author', ME], ['insertorder', 'first'], ['list', 'number1'], ['lmkr', '1'], ['start', '1']]],
    [4, false, '', [['author', ME]]],
  ];
  for (const [line, hasMarker, list, pairs] of cases) {
    assert.equal(am.lineHasMarker(line), hasMarker, `line ${line}`);
    assert.equal(am.getAttributeOnLine(line, 'list'), list);
    assert.deepEqual(am.getAttributesOnLine(line), pairs);
  }
});

test('setting attributes on a range leaves markers and newlines alone', () => {
  const cases = [
    ['from column 0 of a list line', [1, 0], [1, 4], [['bold', 'true']],
      { 1: '*{author=me,insertorder=first,list=bullet1,lmkr=1}one{author=me,bold} {author=me}two{author=me,bold}' }],
    ['over three lines, ending at column 0 of a marked line', [0, 2], [3, 0], [['italic', 'true']],
      {
        0: 'Ti{author=me}tle{author=me,italic}{author=me}',
        1: '*{author=me,insertorder=first,list=bullet1,lmkr=1}one {author=me,italic}two{author=me,bold,italic}{author=me,bold}',
        2: '*{author=me,heading=h1,insertorder=first,list=bullet1,lmkr=1}head{author=me,italic}{author=me}',
        3: '*{author=me,insertorder=first,list=number1,lmkr=1,start=1}num{author=me}',
      }],
    ['an empty value removes the key', [1, 5], [1, 8], [['bold', '']],
      { 1: '*{author=me,insertorder=first,list=bullet1,lmkr=1}one two{author=me}{author=me,bold}' }],
  ];
  for (const [name, start, end, attribs, changed] of cases) {
    const { rep, am } = setup();
    const before = render(rep);
    am.setAttributesOnRange(start, end, attribs);
    const expect = before.map((line, i) => changed[i] ?? line);
    assert.deepEqual(render(rep), expect, name);
    assert.equal(rep.alltext, doc().atext.text, `${name}: the text is unchanged`);
  }
});

test('an empty range applies nothing; bad ranges fail with their reason', () => {
  const { am, applied } = setup();
  am.setAttributesOnRange([4, 0], [4, 0], [['bold', 'true']]);
  am.setAttributesOnRange([1, 0], [1, 1], [['bold', 'true']]);
  assert.deepEqual(applied, [], 'an empty line; only a marker');
  const cases = [
    [[-1, 0], [0, 1], 'selection start line number is negative'],
    [[0, -1], [0, 1], 'selection start column number is negative'],
    [[0, 0], [-1, 1], 'selection end line number is negative'],
    [[0, 0], [0, -1], 'selection end column number is negative'],
    [[2, 0], [1, 1], 'selection ends before it starts'],
    [[0, 3], [0, 2], 'selection ends before it starts'],
    [[0, 0], [9, 0], 'selected line 5 does not exist'],
    [[0, 6], [0, 6], 'selection starts after line end'],
    [[0, 0], [0, 6], 'selection ends after line end'],
  ];
  for (const [start, end, message] of cases) {
    assert.throws(() => am.setAttributesOnRange(start, end, [['bold', 'true']]), { message });
  }
  assert.deepEqual(applied, []);
});

test('line attributes: a marker is made when needed and removed when only defaults are left', () => {
  const cases = [
    ['set on a plain line inserts a marker', (am) => am.setAttributeOnLine(0, 'list', 'indent1'), 0,
      '*{author=me,insertorder=first,list=indent1,lmkr=1}Title{author=me}'],
    ['set on a marked line changes its marker', (am) => am.setAttributeOnLine(1, 'list', 'number2'), 1,
      '*{author=me,insertorder=first,list=number2,lmkr=1}one {author=me}two{author=me,bold}'],
    ['removing the list beside a heading keeps the marker', (am) => am.removeAttributeOnLine(2, 'list'), 2,
      '*{author=me,heading=h1,insertorder=first,lmkr=1}head{author=me}'],
    ['removing the list beside defaults only removes the marker', (am) => am.removeAttributeOnLine(3, 'list'), 3,
      'num{author=me}'],
    ['toggling an absent key sets it', (am) => am.toggleAttributeOnLine(4, 'heading', 'h2'), 4,
      '*{author=me,heading=h2,insertorder=first,lmkr=1}{author=me}'],
    ['toggling a present key removes it', (am) => am.toggleAttributeOnLine(1, 'list', 'bullet1'), 1,
      'one {author=me}two{author=me,bold}'],
  ];
  for (const [name, act, line, expect] of cases) {
    const { rep, am } = setup();
    const before = render(rep);
    act(am);
    const want = before.slice();
    want[line] = expect;
    assert.deepEqual(render(rep), want, name);
  }
});

test('removing a line attribute that is not there, or from a line without a marker, changes nothing', () => {
  const { am, applied } = setup();
  am.removeAttributeOnLine(1, 'heading');
  am.removeAttributeOnLine(0, 'author');
  assert.deepEqual(applied, []);
});

test('the new marker carries the author set on the manager', () => {
  const { rep, am } = setup();
  am.author = 'other';
  const cs = am.setAttributeOnLine(4, 'list', 'bullet1');
  assert.equal(Changeset.newLen(cs), rep.alltext.length);
  assert.equal(render(rep)[4], '*{author=other,insertorder=first,list=bullet1,lmkr=1}{author=me}');
});

test('selection and caret queries', () => {
  const cases = [
    // [name, selStart, selEnd, query, expected, selStart afterwards]
    ['a bold word', [1, 5], [1, 8], (am) => am.getAttributeOnSelection('bold'), true],
    ['bold only in part', [1, 2], [1, 8], (am) => am.getAttributeOnSelection('bold'), false],
    ['a caret', [1, 6], [1, 6], (am) => am.getAttributeOnSelection('bold'), false],
    ['a caret with prevChar looks at the character before it', [1, 6], [1, 6],
      (am) => am.getAttributeOnSelection('bold', true), true, [1, 5]],
    ['prevChar just after a marker does not step onto it', [1, 1], [1, 1],
      (am) => am.getAttributeOnSelection('bold', true), false, [1, 1]],
    ['over lines, one of them not bold', [1, 5], [2, 3], (am) => am.getAttributeOnSelection('bold'), false],
    ['caret after bold text', [1, 8], [1, 8], (am) => am.hasAttributeOnSelectionOrCaretPosition('bold'), true],
    ['caret before bold text', [1, 5], [1, 5], (am) => am.hasAttributeOnSelectionOrCaretPosition('bold'), false],
    ['selection of bold text', [1, 5], [1, 8], (am) => am.hasAttributeOnSelectionOrCaretPosition('bold'), true],
    ['caret at a marked line start reads after the marker', [2, 0], [2, 0],
      (am) => am.getAttributesOnCaret(), [['author', ME]]],
    ['caret on an empty line', [4, 0], [4, 0], (am) => am.getAttributesOnCaret(), [['author', ME]]],
    ['no selection', null, null, (am) => am.getAttributeOnSelection('bold'), undefined],
    ['no selection, caret query', null, null, (am) => am.hasAttributeOnSelectionOrCaretPosition('bold'), false],
  ];
  for (const [name, selStart, selEnd, query, expected, after] of cases) {
    const { rep, am } = setup();
    rep.selStart = selStart;
    rep.selEnd = selEnd;
    assert.deepEqual(query(am), expected, name);
    if (after) assert.deepEqual(rep.selStart, after, `${name}: selection start`);
  }
  const { am } = setup();
  assert.deepEqual(am.getAttributesOnPosition(1, 8), BOLD);
  assert.deepEqual(am.getAttributesOnPosition(9, 0), [], 'a line that does not exist');
});
