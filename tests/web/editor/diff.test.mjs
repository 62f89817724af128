// The changeset between two attributed texts: exact, canonical, short, and
// usable with the rest of the library (compose, follow).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as Changeset from '../../../src-web/static/editor/model/changeset.js';
import { AttributePool } from '../../../src-web/static/editor/model/attribpool.js';
import { diffAText } from '../../../src-web/static/editor/model/diff.js';
import { prng, int, pick } from '../support/seeded.mjs';

const CASES = Number(process.env.CHANGESET_PROP_CASES || 300);

const ATTRIBS = [
  [],
  [['author', 'A']],
  [['author', 'B'], ['bold', 'true']],
  [['bold', 'true']],
  [['author', 'A'], ['color', 'red']],
  [['author', 'A'], ['insertorder', 'first'], ['list', 'bullet1'], ['lmkr', '1']],
];
const MUTATIONS = [[['bold', 'true']], [['bold', '']], [['color', 'blue']], [['author', 'B']], [['color', '']]];
const CHARS = 'aab c$*é\n';

const randomDoc = (rng, pool) => {
  const b = Changeset.builder(0);
  const runs = int(rng, 8);
  for (let r = 0; r < runs; r++) {
    let s = '';
    for (let n = 1 + int(rng, 6); n > 0; n--) s += pick(rng, CHARS);
    b.insert(s, pick(rng, ATTRIBS), pool);
  }
  b.insert('\n', pick(rng, ATTRIBS.slice(0, 2)), pool);
  return Changeset.applyToAText(b.toString(), { text: '', attribs: '' }, pool);
};

// A random edit: keeps (some with new attributes), removes and inserts.
const randomEdit = (rng, doc, pool) => {
  const { text } = doc;
  const b = Changeset.builder(text.length);
  let pos = 0;
  while (pos < text.length) {
    const n = Math.min(1 + int(rng, 5), text.length - pos);
    const r = rng();
    const slice = text.substr(pos, n);
    if (r < 0.5) b.keepText(slice, rng() < 0.4 ? pick(rng, MUTATIONS) : '', pool);
    else if (r < 0.7) b.removeText(slice);
    else {
      b.insert(pick(rng, ['x', 'ab', '\n', 'c$']), pick(rng, ATTRIBS), pool);
      continue;
    }
    pos += n;
  }
  return Changeset.applyToAText(b.toString(), doc, pool);
};

const apply = (cs, atext, pool) => Changeset.applyToAText(Changeset.checkRep(cs), atext, pool);

const properties = [
  {
    name: 'the diff turns one text into the other, exactly and canonically',
    run(rng, pool) {
      const from = randomDoc(rng, pool);
      // an edit of the same note, or a note that shares nothing with it
      const to = rng() < 0.7 ? randomEdit(rng, from, pool) : randomDoc(rng, pool);
      const cs = diffAText(from, to, pool);
      assert.deepEqual(apply(cs, from, pool), to);
      assert.equal(diffAText(from, to, pool), cs);
      return { from, to };
    },
  },
  {
    name: 'diffs compose: from a to b then b to c is a to c',
    run(rng, pool) {
      const a = randomDoc(rng, pool);
      const b = randomEdit(rng, a, pool);
      const c = randomEdit(rng, b, pool);
      const ab = diffAText(a, b, pool);
      const bc = diffAText(b, c, pool);
      assert.deepEqual(apply(Changeset.compose(ab, bc, pool), a, pool), c);
      return { a, b, c };
    },
  },
  {
    name: 'an edit made on the old text follows the diff to the new one',
    run(rng, pool) {
      const base = randomDoc(rng, pool);
      const stored = randomEdit(rng, base, pool);
      const mine = Changeset.checkRep(diffAText(base, randomEdit(rng, base, pool), pool));
      const theirs = diffAText(base, stored, pool);
      const rebased = Changeset.checkRep(Changeset.follow(theirs, mine, false, pool));
      const back = Changeset.follow(mine, theirs, true, pool);
      assert.deepEqual(apply(rebased, stored, pool), apply(back, apply(mine, base, pool), pool));
      return { base, stored, mine };
    },
  },
];

for (const prop of properties) {
  test(`property: ${prop.name}`, () => {
    for (let seed = 1; seed <= CASES; seed++) {
      const rng = prng(seed * 104729 + prop.name.length);
      const pool = new AttributePool();
      let inputs;
      try {
        inputs = prop.run(rng, pool);
      } catch (e) {
        e.message = `seed ${seed}: ${JSON.stringify({ inputs, pool: pool.toJsonable() })}\n${e.message}`;
        throw e;
      }
    }
  });
}

test('small changes give small changesets', () => {
  const pool = new AttributePool();
  const bold = pool.putAttrib(['bold', 'true']).toString(36);
  const long = `${'lorem ipsum dolor '.repeat(200)}\n`;
  const plain = Changeset.makeAText(long);
  const cases = [
    // [what, to, expected changeset]
    ['same text', plain, `Z:${(long.length).toString(36)}>0$`],
    ['one character inserted in the middle', Changeset.makeAText(`${long.slice(0, 1000)}X${long.slice(1000)}`), `Z:${long.length.toString(36)}>1=rs+1$X`],
    ['one character removed at the start', Changeset.makeAText(long.slice(1)), `Z:${long.length.toString(36)}<1-1$`],
    // attributes alone: keeps that set and clear, no text moved
    ['a word made bold', { text: long, attribs: `+6*${bold}+5|1+${(long.length - 11).toString(36)}` }, `Z:${long.length.toString(36)}>0=6*${bold}=5$`],
  ];
  for (const [what, to, expected] of cases) {
    assert.equal(diffAText(plain, to, pool), expected, what);
    assert.deepEqual(apply(expected, plain, pool), to, what);
  }
  // and back: the key is cleared, not the word retyped
  const boldWord = cases[3][1];
  const unbold = diffAText(boldWord, plain, pool);
  assert.match(unbold, /^Z:[0-9a-z]+>0=6\*[0-9a-z]+=5\$$/);
  assert.deepEqual(apply(unbold, boldWord, pool), plain);
});

test('the diff is exact where keeps cannot be: unsorted keys, numbers the pool lacks, a long rewrite', () => {
  const pool = new AttributePool();
  const z = pool.putAttrib(['zz', '1']).toString(36); // 0: sorts after "bold"
  const b = pool.putAttrib(['bold', 'true']).toString(36); // 1
  const text = 'abc\n';
  const from = Changeset.makeAText(text);
  const big = (seed) => {
    const rng = prng(seed);
    let s = '';
    for (let i = 0; i < 6000; i++) s += pick(rng, 'abcdefgh \n');
    return `${s}\n`;
  };
  const cases = [
    ['keys out of order', { text, attribs: `*${z}*${b}+3|1+1` }, from],
    ['a number the pool lacks', { text, attribs: '*z+3|1+1' }, from],
    ['from a number the pool lacks', from, { text, attribs: '*z+3|1+1' }],
    ['a rewrite past the search limit', Changeset.makeAText(big(1)), Changeset.makeAText(big(2))],
    ['to the empty text', Changeset.makeAText('ab\ncd'), { text: '', attribs: '' }],
  ];
  for (const [what, to, start] of cases) {
    const cs = diffAText(start, to, pool);
    assert.deepEqual(Changeset.applyToAText(cs, start, pool), to, what);
  }
});
