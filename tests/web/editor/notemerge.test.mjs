// The merge of a note changed on two sides: over random documents, as a
// table of cases, and the field-by-field rule.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { AttributePool } from '../../../src-web/static/editor/attribpool.js';
import * as Changeset from '../../../src-web/static/editor/changeset.js';
import { keepsChange, mergeNotes, sameContent } from '../../../src-web/static/editor/notemerge.js';
import { prng, int } from '../support/seeded.mjs';

const ATTRS = [[], [['bold', 'true']], [['color', 'red']], [['bold', 'true'], ['color', 'blue']], [['author', 'a@x']]];

// A document of a few lines in `pool`, made of runs with random attributes.
function randomDoc(rng, pool) {
  const b = Changeset.builder(0);
  const lines = 1 + int(rng, 5);
  for (let i = 0; i < lines; i += 1) {
    for (let j = int(rng, 3); j > 0; j -= 1) b.insert('abc de'.slice(int(rng, 3), 3 + int(rng, 4)), ATTRS[int(rng, ATTRS.length)], pool);
    b.insert('\n', [], pool);
  }
  return Changeset.applyToAText(b.toString(), { text: '', attribs: '' }, pool);
}

// A random edit of a document: a few splices and an attribute change.
function randomEdit(rng, doc, pool) {
  let cur = doc;
  for (let k = 1 + int(rng, 3); k > 0; k -= 1) {
    const len = cur.text.length - 1;
    const start = int(rng, len + 1);
    const del = Math.min(int(rng, 4), len - start);
    const ins = rng() < 0.7 ? ['x', 'yz', '\n', 'q\nr'][int(rng, 4)] : '';
    let cs = Changeset.makeSplice(cur.text, start, del, ins, ATTRS[int(rng, ATTRS.length)], pool);
    cur = Changeset.applyToAText(cs, cur, pool);
    if (rng() < 0.3 && cur.text.length > 2) {
      const s = int(rng, cur.text.length - 1);
      const n = Math.min(1 + int(rng, 3), cur.text.length - 1 - s);
      cs = Changeset.builder(cur.text.length).keepText(cur.text.slice(0, s)).keepText(cur.text.slice(s, s + n), [['bold', rng() < 0.5 ? 'true' : '']], pool).toString();
      cur = Changeset.applyToAText(cs, cur, pool);
    }
  }
  return cur;
}

const note = (atext, pool, fields = {}) => ({ title: 't', bid: 1n, tags: [], starred: false, pinned: false, trash: false, updated_at: 1, atext, pool: pool.toJsonable(), ...fields });
const plain = (text, fields) => note(Changeset.makeAText(text), new AttributePool(), fields);

test('a merge gives the same text from either side, and a side that did not change gives the other side', () => {
  const rng = prng(11);
  for (let n = 0; n < 200; n += 1) {
    const pool = new AttributePool();
    const base = randomDoc(rng, pool);
    const l = note(randomEdit(rng, base, pool), pool);
    const s = note(randomEdit(rng, base, pool), pool);
    const b = note(base, pool);
    const ls = mergeNotes(b, l, s);
    const sl = mergeNotes(b, s, l);
    assert.ok(ls && sl, `case ${n} merged`);
    assert.equal(ls.note.atext.text, sl.note.atext.text, `case ${n}`);
    // the changeset turns the local text into the merged one
    assert.equal(Changeset.applyToText(ls.changeset, l.atext.text), ls.note.atext.text);
    assert.equal(mergeNotes(b, l, b).note.atext.text, l.atext.text);
    assert.equal(mergeNotes(b, b, s).note.atext.text, s.atext.text);
  }
});

const MERGES = [
  // [what, base, local, server, merged (or a check)]
  ['different paragraphs', 'one\ntwo\nthree\n', 'one A\ntwo\nthree\n', 'one\ntwo\nthree B\n', 'one A\ntwo\nthree B\n'],
  ['the same paragraph, different places', 'hello world\n', 'hello big world\n', 'hello world again\n', 'hello big world again\n'],
  ['both append a line', 'a\n', 'a\nL\n', 'a\nS\n', (t) => t === 'a\nL\nS\n' || t === 'a\nS\nL\n'],
  ['inserts at the same offset, both kept once', 'ab\n', 'aXb\n', 'aYb\n', (t) => t === 'aXYb\n' || t === 'aYXb\n'],
  ['a delete over the other side\'s insert keeps the insert', 'abcdef\n', 'af\n', 'abcZdef\n', 'aZf\n'],
  ['both delete the same word', 'keep drop keep\n', 'keep keep\n', 'keep keep\n', 'keep keep\n'],
  ['the same insert on both sides comes twice (two edits)', 'a\n', 'ab\n', 'ab\n', 'abb\n'],
  ['an edit beside a whole paragraph removed', 'p1\np2\np3\n', 'p1\np3\n', 'p1\np2\np3 end\n', 'p1\np3 end\n'],
];

test('merges of two edits of one base', async (t) => {
  for (const [what, base, local, server, want] of MERGES) {
    await t.test(what, () => {
      const r = mergeNotes(plain(base), plain(local), plain(server));
      const text = r.note.atext.text;
      if (typeof want === 'function') assert.ok(want(text), text);
      else assert.equal(text, want);
      assert.equal(mergeNotes(plain(base), plain(server), plain(local)).note.atext.text, text, 'the same from the other side');
    });
  }
});

test('attributes set on both sides of the same word: the text once, both attributes on it', () => {
  const pool = new AttributePool();
  const base = Changeset.makeAText('a word\n');
  const mark = (attribs) => Changeset.applyToAText(Changeset.builder(7).keepText('a ').keepText('word', attribs, pool).toString(), base, pool);
  const r = mergeNotes(note(base, pool), note(mark([['bold', 'true']]), pool), note(mark([['color', 'red']]), pool));
  assert.equal(r.note.atext.text, 'a word\n');
  const merged = new AttributePool().fromJsonable(r.note.pool);
  const at = (i) => {
    let pos = 0;
    for (const op of Changeset.deserializeOps(r.note.atext.attribs)) {
      if (i < pos + op.chars) return (op.attribs.match(/\*[0-9a-z]+/g) ?? []).map((x) => merged.getAttrib(Changeset.parseNum(x.slice(1))).join('=')).sort();
      pos += op.chars;
    }
    return [];
  };
  assert.deepEqual(at(3), ['bold=true', 'color=red']);
  assert.deepEqual(at(0), []);
});

test('the server text moves into the local pool: numbers of the other device never mean another attribute here', () => {
  const lp = new AttributePool();
  lp.putAttrib(['color', 'red']);
  const sp = new AttributePool();
  sp.putAttrib(['bold', 'true']);
  const base = plain('x\n');
  const local = note(Changeset.makeAText('x\n'), lp);
  const server = note(Changeset.applyToAText(Changeset.makeSplice('x\n', 1, 0, 'B', [['bold', 'true']], sp), Changeset.makeAText('x\n'), sp), sp);
  const r = mergeNotes(base, local, server);
  const pool = new AttributePool().fromJsonable(r.note.pool);
  const op = [...Changeset.deserializeOps(r.note.atext.attribs)].find((o) => o.attribs);
  assert.deepEqual(pool.getAttrib(Changeset.parseNum(op.attribs.slice(1))), ['bold', 'true']);
});

const FIELDS = [
  // [what, base, local, server, expected]
  ['title changed here only', { title: 'a' }, { title: 'mine' }, { title: 'a' }, { title: 'mine' }],
  ['title changed there only', { title: 'a' }, { title: 'a' }, { title: 'theirs' }, { title: 'theirs' }],
  ['title on both, the server newer', { title: 'a' }, { title: 'mine', updated_at: 5 }, { title: 'theirs', updated_at: 9 }, { title: 'theirs' }],
  ['title on both, this side newer', { title: 'a' }, { title: 'mine', updated_at: 9 }, { title: 'theirs', updated_at: 5 }, { title: 'mine' }],
  ['moved there, starred here', { bid: 1n }, { starred: true }, { bid: 2n }, { bid: 2n, starred: true }],
  ['trashed there, pinned here', {}, { pinned: true }, { trash: true }, { pinned: true, trash: true }],
  ['tags in another order are no change', { tags: [1n, 2n] }, { tags: [2n, 1n] }, { tags: [1n, 2n, 3n] }, { tags: [1n, 2n, 3n] }],
];

test('fields merge one by one', async (t) => {
  for (const [what, base, local, server, want] of FIELDS) {
    await t.test(what, () => {
      const r = mergeNotes(plain('x\n', base), plain('x\n', { ...base, ...local }), plain('x\n', { ...base, ...server }));
      for (const [k, v] of Object.entries(want)) assert.deepEqual(r.note[k], v, k);
    });
  }
});

test('a text that cannot be read does not merge', () => {
  const broken = { ...plain('abc\n'), atext: { text: 'abc\n', attribs: '*$$!' } };
  assert.equal(mergeNotes(plain('abc\n'), plain('abcd\n'), broken), null);
});

test('whether a server copy still holds what this side changed over its base', () => {
  const CASES = [
    // [what, before, mine, server (text, fields), held]
    ['the copy holds the insert', ['a\n'], ['a TWO\n'], ['X a TWO\n'], true],
    ['the copy was made without it', ['a\n'], ['a TWO\n'], ['X a\n'], false],
    ['this side only deleted', ['a b\n'], ['a\n'], ['a b c\n'], true],
    ['the copy is this side\'s text', ['a\n'], ['a b\n'], ['a b\n'], true],
    ['moved here, the copy back in the old notebook', ['a\n', { bid: '1' }], ['a\n', { bid: '2' }], ['a b\n', { bid: '1' }], false],
    ['moved here, the copy moved on elsewhere', ['a\n', { bid: '1' }], ['a\n', { bid: '2' }], ['a\n', { bid: '3' }], true],
    ['moved here, the copy holds the move', ['a\n', { bid: '1' }], ['a\n', { bid: '2' }], ['a b\n', { bid: '2' }], true],
    ['starred here, the copy unstarred', ['a\n', { starred: false }], ['a\n', { starred: true }], ['a\n', { starred: false }], false],
    ['a field only the copy changed', ['a\n', { title: 'x' }], ['a b\n', { title: 'x' }], ['a b\n', { title: 'y' }], true],
  ];
  for (const [what, before, mine, server, want] of CASES) assert.equal(keepsChange(plain(...before), plain(...mine), plain(...server)), want, what);
});
