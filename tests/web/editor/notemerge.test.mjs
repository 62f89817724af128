// The merge of a note changed on two sides: over random documents, as a
// table of cases, and the field-by-field rule.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { AttributePool } from '../../../src-web/static/editor/model/attribpool.js';
import * as Changeset from '../../../src-web/static/editor/model/changeset.js';
import { mergeNotes, mergeTags, noteSum, sameContent, syncBases } from '../../../src-web/static/editor/commit/notemerge.js';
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
  // words that share letters: each side's change takes whole words
  ['a word deleted, another typed after it', 'w0 w1\n', 'w1\n', 'w0 b3 w1\n', 'b3 w1\n'],
  ['a word typed before one, the next one deleted there', 'b4 w0 w1\n', 'b5 b4 w1\n', 'w0 w1\n', 'b5 w1\n'],
  ['the same word replaced on both sides', 'b4 w1\n', 'b6 w1\n', 'a5 w1\n', (t) => t === 'a5 b6 w1\n' || t === 'b6 a5 w1\n'],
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
  ['trash set back there, pinned here', { trash: true }, { pinned: true }, { trash: false }, { pinned: true, trash: false }],
  ['starred on both, the same value', {}, { starred: true, updated_at: 9 }, { starred: true, updated_at: 5 }, { starred: true }],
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

const TAGS = [
  // [what, base, local, server, merged (as a set)]
  ['added on each side', [], ['1'], ['2'], ['1', '2']],
  ['added on both', ['1'], ['1', '2'], ['2', '1'], ['1', '2']],
  ['removed here, another added there', ['1'], [], ['1', '3'], ['3']],
  ['removed there, kept here', ['1', '2'], ['1', '2'], ['2'], ['2']],
  ['removed on both', ['1', '2'], ['2'], ['2'], ['2']],
  ['removed here, kept there', ['1'], [], ['1'], []],
  ['in another order: no change', ['1', '2'], ['2', '1'], ['1', '2', '3'], ['1', '2', '3']],
];

test('tags merge as a set against the base, the same from either side, each tag once', async (t) => {
  for (const [what, base, local, server, want] of TAGS) {
    await t.test(what, () => {
      for (const [l, s] of [[local, server], [server, local]]) {
        const got = mergeTags(base, l, s).map(String);
        assert.deepEqual([...got].sort(), [...want].sort());
        assert.equal(new Set(got).size, got.length, 'each tag once');
      }
      const r = mergeNotes(plain('x\n', { tags: base }), plain('x\n', { tags: local }), plain('x\n', { tags: server }));
      assert.deepEqual(r.note.tags.map(String).sort(), [...want].sort());
    });
  }
  // ids of either form (big integers here, decimal text in a kept copy)
  assert.deepEqual(mergeTags(['5'], [5n, 6n], ['5', '7']).map(String).sort(), ['5', '6', '7']);
});

test('the sum of a note: equal for the same copy held in other pools and orders, different for any field, stamp or content change', () => {
  const a = new AttributePool();
  a.putAttrib(['color', 'red']);
  const b = new AttributePool();
  b.putAttrib(['x', 'y']);
  const doc = (pool) => Changeset.applyToAText(Changeset.makeSplice('ab\n', 1, 0, 'Z', [['bold', 'true']], pool), Changeset.makeAText('ab\n'), pool);
  const one = note(doc(a), a, { tags: [1n, 2n] });
  const two = note(doc(b), b, { tags: ['2', '1'], bid: '1' });
  assert.equal(noteSum(one), noteSum(two));
  const variants = [{ updated_at: 2 }, { title: 'u' }, { bid: 2n }, { tags: [1n] }, { starred: true }, { pinned: true }, { trash: true }, { atext: Changeset.makeAText('aZb\n') }];
  const sums = new Set([noteSum(one), ...variants.map((v) => noteSum({ ...one, ...v }))]);
  assert.equal(sums.size, variants.length + 1);
});

test('which copy a server copy merges from', () => {
  const prev = { ...plain('a\n', { bid: '1' }) };
  const pushedMove = { ...plain('a\n', { bid: '2' }), pushed: true, prev };
  const pushedWords = { ...plain('a TWO\n'), pushed: true, prev: plain('a\n') };
  const from = (rec, made) => ({ ...rec, base_sum: made ? [noteSum(plain('other\\n')), noteSum(made)] : undefined });
  const CASES = [
    // [what, newest, server copy, expected {fields, text} as 'newest' or 'prev']
    ['made from the newest copy: all from it (a field set back is a change)', pushedMove, from(plain('a b\n', { bid: '1' }), pushedMove), ['newest', 'newest']],
    ['made from the copy before the push: all from that one', pushedMove, from(plain('a b\n', { bid: '1' }), prev), ['prev', 'prev']],
    ['words deleted by a device that had them', pushedWords, from(plain('a\n'), pushedWords), ['newest', 'newest']],
    ['unknown origin, the copy lacks the pushed words: text from before', pushedWords, from(plain('X a\n')), ['newest', 'prev']],
    ['unknown origin, the copy holds them', pushedWords, from(plain('X a TWO\n')), ['newest', 'newest']],
    ['unknown origin, a field set back: taken as a change', pushedMove, from(plain('a\n', { bid: '1' })), ['newest', 'newest']],
    ['a pulled newest (no push): from it', plain('a\n'), from(plain('b\n')), ['newest', 'newest']],
  ];
  for (const [what, newest, server, want] of CASES) {
    const r = syncBases(newest, server);
    const name = (x) => (x === newest ? 'newest' : x === newest.prev ? 'prev' : '?');
    assert.deepEqual([name(r.fields), name(r.text)], want, what);
  }
  assert.equal(syncBases(null, plain('a\n')), null);
});

test('a merge from the copy before this side\'s push keeps the push where the other side wrote over it', () => {
  // B wrote its edit over A's move without having seen it.
  const before = plain('draft\n', { bid: '1' });
  const mine = plain('draft\n', { bid: '2' });
  const over = plain('draft BRAVO\n', { bid: '1', updated_at: 9 });
  const { fields, text } = syncBases({ ...mine, pushed: true, prev: before }, { ...over, base_sum: [noteSum(before)] });
  const r = mergeNotes(fields, mine, over, text);
  assert.equal(r.note.atext.text, 'draft BRAVO\n');
  assert.equal(r.note.bid, '2');
});
