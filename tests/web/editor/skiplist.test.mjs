import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SkipList } from '../../../src-web/static/editor/model/skiplist.js';
import { prng as seeded } from '../support/seeded.mjs';

// Promotes a node a level up far more often than the list does by itself,
// so that every link-keeping path runs over several levels.
const tall = (seed) => {
  const r = seeded(seed);
  return () => (r() < 0.4 ? 0 : 0.5);
};

const entry = (key, width) => ({ key, width });

// Every query of the list against a plain array of entries.
function checkAgainst(list, model) {
  assert.equal(list.length(), model.length);
  const total = model.reduce((s, e) => s + e.width, 0);
  assert.equal(list.totalWidth(), total);
  assert.deepEqual(list.slice().map((e) => e.key), model.map((e) => e.key));
  let off = 0;
  for (let i = 0; i < model.length; i++) {
    const e = model[i];
    assert.equal(list.atIndex(i), e);
    assert.equal(list.atKey(e.key), e);
    assert.ok(list.containsKey(e.key));
    assert.equal(list.indexOfKey(e.key), i);
    assert.equal(list.indexOfEntry(e), i);
    assert.equal(list.offsetOfIndex(i), off);
    assert.equal(list.offsetOfKey(e.key), off);
    assert.equal(list.offsetOfEntry(e), off);
    assert.equal(list.next(e), model[i + 1]);
    assert.equal(list.prev(e), model[i - 1]);
    off += e.width;
  }
  assert.equal(list.offsetOfIndex(model.length), total);
  // every offset maps to the first entry whose span ends after it
  for (let o = -1; o <= total + 1; o++) {
    let expect = model.length;
    let end = 0;
    for (let i = 0; i < model.length; i++) {
      end += model[i].width;
      if (end > o) {
        expect = i;
        break;
      }
    }
    assert.equal(list.indexOfOffset(o), expect, `offset ${o}`);
    assert.equal(list.atOffset(o), model[expect]);
    assert.equal(list.keyAtOffset(o), model[expect]?.key);
  }
}

for (const [name, random] of [['ordinary levels', seeded(7)], ['many levels', tall(11)]]) {
  test(`random splices, pushes and width changes match a plain list (${name})`, () => {
    const rnd = seeded(99);
    const pick = (n) => Math.floor(rnd() * n);
    const list = new SkipList(random);
    const model = [];
    let next = 0;
    for (let step = 0; step < 300; step++) {
      const kind = pick(4);
      if (kind === 0 || model.length === 0) {
        const at = pick(model.length + 1);
        const del = pick(Math.min(3, model.length - at) + 1);
        const ins = Array.from({ length: pick(4) }, () => entry(`k${next++}`, pick(5)));
        const removed = list.splice(at, del, ins);
        assert.deepEqual(removed, model.splice(at, del, ...ins));
      } else if (kind === 1) {
        const e = entry(`k${next++}`, 1 + pick(9));
        list.push(e);
        model.push(e);
      } else {
        const e = model[pick(model.length)];
        const w = pick(7);
        list.setEntryWidth(e, w);
        assert.equal(e.width, w);
      }
      if (step % 25 === 0 || step === 299) checkAgainst(list, model);
    }
  });
}

test('an entry moved within one splice keeps its key; duplicate and missing keys fail before anything changes', () => {
  const list = new SkipList(tall(3));
  const [a, b, c] = [entry('a', 2), entry('b', 3), entry('c', 4)];
  list.splice(0, 0, [a, b, c]);
  list.splice(0, 2, [b, a]);
  checkAgainst(list, [b, a, c]);
  const cases = [
    [() => list.push(entry('a', 1)), 'an entry with key a already exists'],
    [() => list.splice(3, 0, [entry('d', 1), entry('d', 1)]), 'an entry with key d already exists'],
    [() => list.splice(0, 1, [b, b]), 'an entry with key b already exists'],
    [() => list.splice(1, 0, [entry('e', 1), { width: 2 }]), 'entry.key must not be null'],
    [() => list.push(null), 'entry.key must not be null'],
  ];
  for (const [fn, message] of cases) {
    assert.throws(fn, { message });
    checkAgainst(list, [b, a, c]);
  }
  // a key outside the run removed is still taken; every entry replaced at
  // once, one of them coming back
  assert.throws(() => list.splice(1, 2, [b]), { message: 'an entry with key b already exists' });
  checkAgainst(list, [b, a, c]);
  const d = entry('d', 5);
  assert.deepEqual(list.splice(0, 3, [c, d]), [b, a, c]);
  checkAgainst(list, [c, d]);
  list.push(a);
  checkAgainst(list, [c, d, a]);
});

test('lines of a document: offsets of characters, zero-width entries, search and clear', () => {
  // "ab\n", "\n", "cde\n": a line's width is its length plus the newline
  const lines = [entry('L1', 3), entry('L2', 1), entry('L3', 4)];
  const list = new SkipList(tall(5));
  lines.forEach((l) => list.push(l));
  const cases = [
    // [offset, line index]
    [0, 0], [2, 0], [3, 1], [4, 2], [7, 2], [8, 3], [-5, 0],
  ];
  for (const [o, i] of cases) assert.equal(list.indexOfOffset(o), i, `offset ${o}`);
  assert.equal(list.atOffset(8), undefined, 'past the last newline there is no line');

  const empty = entry('Z', 0);
  list.splice(1, 0, [empty]);
  assert.equal(list.indexOfOffset(3), 2, 'a zero-width entry holds no offset');
  assert.equal(list.offsetOfKey('Z'), 3);

  assert.equal(list.search((e) => e.key === 'L3'), 3);
  assert.equal(list.search(() => false), 4);
  assert.equal(list.search(() => true), 0);

  assert.equal(list.atIndex(-1), undefined);
  assert.equal(list.atIndex(4), undefined);
  assert.equal(list.indexOfKey('nope'), -1);
  assert.equal(list.next(entry('nope', 1)), undefined);
  assert.throws(() => list.setEntryWidth(entry('nope', 1), 3), /no entry with key nope/);

  list.clear();
  checkAgainst(list, []);
  list.push(entry('L1', 1));
  checkAgainst(list, [list.atKey('L1')]);
});
