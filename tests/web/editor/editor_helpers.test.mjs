import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { cleanText, getEditorParts, WELCOME_LINES } from '../../../src-web/static/editor/index.js';
import { authorToClassName, classNameToAuthor } from '../../../src-web/static/editor/model/authorclass.js';
import * as consts from '../../../src-web/static/editor/model/constants.js';
import * as Changeset from '../../../src-web/static/editor/model/changeset.js';

describe('cleanText', () => {
  test('line breaks, tabs and no-break spaces', () => {
    assert.equal(cleanText('a\r\nb\rc\td\u00a0'), 'a\nb\nc        d ');
    // CR LF is one break, not two; LF CR is two
    assert.equal(cleanText('\r\n\n\r'), '\n\n\n');
    assert.equal(cleanText('plain'), 'plain');
  });
});

describe('getEditorParts', () => {
  test('the default content is the welcome lines under the default title', () => {
    const parts = getEditorParts();
    assert.equal(parts.title, 'VelMora');
    assert.deepEqual(parts.pool, { numToAttrib: {}, nextNum: 0 });
    assert.equal(parts.text, `${WELCOME_LINES.join('\n')}\n`);
    assert.match(parts.text, /Brisvane/);
    assert.equal(parts.attribs, Changeset.makeAText(parts.text).attribs);
    assert.deepEqual(Object.keys(parts), ['title', 'pool', 'text', 'attribs']);
  });

  test('given lines become one attribute-less run', () => {
    const cases = [
      [['hello'], 'hello\n', '|1+6'],
      [[], '\n', '|1+1'],
      [[''], '\n', '|1+1'],
      [['a', '', 'b'], 'a\n\nb\n', '|3+5'],
      [['x\ty\r\nz'], 'x        y\nz\n', '|2+d'],
    ];
    for (const [lines, text, attribs] of cases) {
      const parts = getEditorParts('T', lines);
      assert.deepEqual(parts, { title: 'T', pool: { numToAttrib: {}, nextNum: 0 }, text, attribs });
    }
  });
});

describe('author class encoding', () => {
  test('encodes outside a-y and 0-9 and decodes back', () => {
    const cases = [
      ['abc123', 'author-abc123'],
      ['a.b', 'author-a-b'],
      ['z', 'author-z122z'],
      ['A_1', 'author-z65zz95z1'],
      ['', 'author-'],
      ['é', 'author-z233z'],
    ];
    for (const [id, cls] of cases) {
      assert.equal(authorToClassName(id), cls);
      assert.equal(classNameToAuthor(cls), id);
    }
    assert.equal(classNameToAuthor(authorToClassName('😀 x.z')), '😀 x.z');
    for (const bad of ['tag:b', 'author-z12', 'author-Q', null]) assert.equal(classNameToAuthor(bad), null, bad);
  });
});

describe('constants', () => {
  test('editor core values', () => {
    assert.equal(consts.THE_TAB, '    ');
    assert.equal(consts.MAX_LIST_LEVEL, 16);
    assert.deepEqual(consts.lineAttributes, ['lmkr', 'list']);
    assert.deepEqual(consts.DEFAULT_LINE_ATTRIBUTES, ['author', 'lmkr', 'insertorder', 'start']);
    assert.equal(consts.isTableRowKey('data-table-row-3'), true);
    assert.equal(consts.isTableRowKey('list'), false);
  });

  test('list values carry a type and a level from 1 to 16', () => {
    assert.deepEqual(consts.parseListType('bullet1'), { type: 'bullet', level: 1 });
    assert.deepEqual(consts.parseListType('number16'), { type: 'number', level: 16 });
    assert.deepEqual(consts.parseListType('indent7'), { type: 'indent', level: 7 });
    for (const bad of ['bullet0', 'bullet17', 'bullet', 'number01', 'check1', '', undefined]) {
      assert.equal(consts.parseListType(bad), null, String(bad));
    }
  });
});
