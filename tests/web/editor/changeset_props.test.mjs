// Algebraic properties of changesets over random documents and edits.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as Changeset from '../../../src-web/static/editor/model/changeset.js';
import { AttributePool } from '../../../src-web/static/editor/model/attribpool.js';
import { attribsFromString } from '../../../src-web/static/editor/model/attributes.js';
import { prng, int, pick } from '../support/seeded.mjs';

const CASES = Number(process.env.CHANGESET_PROP_CASES || 400);

const MARKER = [['author', 'A'], ['insertorder', 'first'], ['lmkr', '1']];
const INSERT_ATTRIBS = [
  [],
  [['author', 'A']],
  [['author', 'B']],
  [['author', 'B'], ['bold', 'true']],
  [['author', 'A'], ['color', 'red']],
  [...MARKER, ['list', 'bullet1']],
  [['insertorder', 'first']],
];
const MUTATIONS = [
  [['bold', 'true']],
  [['bold', '']],
  [['color', 'red']],
  [['color', 'blue']],
  [['color', '']],
  [['author', 'B']],
  [['bold', 'true'], ['color', 'blue']],
  [['list', 'number2']],
];
// "$" and "*" also appear in banks and attribute strings; "é" is not ASCII.
const CHARS = 'ab c$*é\n';

const randomText = (rng, max) => {
  let s = '';
  const n = 1 + int(rng, max);
  for (let i = 0; i < n; i++) s += rng() < 0.2 ? '\n' : pick(rng, CHARS);
  return s;
};

const randomDoc = (rng, pool) => {
  const b = Changeset.builder(0);
  const lines = 1 + int(rng, 4);
  for (let i = 0; i < lines; i++) {
    if (rng() < 0.3) b.insert('*', [...MARKER, ['list', pick(rng, ['bullet1', 'number1'])]], pool);
    const parts = int(rng, 3);
    for (let j = 0; j < parts; j++) {
      b.insert(randomText(rng, 5).replace(/\n/g, ''), pick(rng, INSERT_ATTRIBS), pool);
    }
    b.insert('\n', pick(rng, INSERT_ATTRIBS.slice(0, 3)), pool);
  }
  return Changeset.applyToAText(b.toString(), { text: '', attribs: '' }, pool);
};

// A random edit of the whole text; the final newline is usually left alone.
const randomChangeset = (rng, atext, pool) => {
  const { text } = atext;
  const end = rng() < 0.15 ? text.length : Math.max(0, text.length - 1);
  const b = Changeset.builder(text.length);
  let pos = 0;
  while (pos < end || rng() < 0.3) {
    const r = rng();
    const n = 1 + int(rng, Math.min(4, Math.max(1, end - pos)));
    if (r < 0.4 && pos < end) {
      const slice = text.substr(pos, Math.min(n, end - pos));
      b.keepText(slice, rng() < 0.4 ? pick(rng, MUTATIONS) : '', pool);
      pos += slice.length;
    } else if (r < 0.6 && pos < end) {
      const slice = text.substr(pos, Math.min(n, end - pos));
      b.removeText(slice);
      pos += slice.length;
    } else {
      b.insert(rng() < 0.15 ? '*' : randomText(rng, 4), pick(rng, INSERT_ATTRIBS), pool);
    }
    if (pos >= end && rng() < 0.5) break;
  }
  return b.toString();
};

const apply = (cs, atext, pool) => Changeset.applyToAText(cs, atext, pool);

// What each character carries, independent of pool numbering and op layout.
const meaning = (atext, pool) => {
  const out = [];
  for (const op of Changeset.deserializeOps(atext.attribs)) {
    const set = [...attribsFromString(op.attribs, pool)].map(([k, v]) => `${k}=${v}`).sort().join(',');
    for (let i = 0; i < op.chars; i++) out.push(set);
  }
  return { text: atext.text, chars: out };
};

const linesOf = (atext) => ({
  lines: Changeset.splitTextLines(atext.text),
  alines: Changeset.splitAttributionLines(atext.attribs, atext.text),
});

const properties = [
  {
    name: 'generated changesets and documents are canonical',
    run(rng, pool, doc, seen) {
      const a = seen.a = randomChangeset(rng, doc, pool);
      Changeset.checkRep(a);
      const after = apply(a, doc, pool);
      assert.equal(Changeset.joinAttributionLines(linesOf(after).alines), after.attribs);
      const total = [...Changeset.deserializeOps(after.attribs)].reduce((n, op) => n + op.chars, 0);
      assert.equal(total, after.text.length);
    },
  },
  {
    name: 'applying compose(a, b) equals applying a then b',
    run(rng, pool, doc, seen) {
      const a = seen.a = randomChangeset(rng, doc, pool);
      const mid = apply(a, doc, pool);
      const b = seen.b = randomChangeset(rng, mid, pool);
      const ab = Changeset.checkRep(Changeset.compose(a, b, pool));
      assert.deepEqual(apply(ab, doc, pool), apply(b, mid, pool));
    },
  },
  {
    name: 'both sides of a rebase reach the same attributed text',
    run(rng, pool, doc, seen) {
      const a = seen.a = randomChangeset(rng, doc, pool);
      const b = seen.b = rng() < 0.2 ? a : randomChangeset(rng, doc, pool);
      const reverse = seen.reverse = rng() < 0.5;
      const b2 = Changeset.checkRep(Changeset.follow(a, b, reverse, pool));
      const a2 = Changeset.checkRep(Changeset.follow(b, a, !reverse, pool));
      const viaA = apply(Changeset.compose(a, b2, pool), doc, pool);
      const viaB = apply(Changeset.compose(b, a2, pool), doc, pool);
      assert.deepEqual(viaA, viaB);
      assert.deepEqual(apply(b2, apply(a, doc, pool), pool), viaA);
    },
  },
  {
    name: 'following the identity changes nothing',
    run(rng, pool, doc, seen) {
      const a = seen.a = randomChangeset(rng, doc, pool);
      const id = Changeset.identity(doc.text.length);
      assert.equal(Changeset.follow(id, a, false, pool), a);
      assert.ok(Changeset.isIdentity(Changeset.follow(a, id, false, pool)));
    },
  },
  {
    name: 'inverse undoes',
    run(rng, pool, doc, seen) {
      const a = seen.a = randomChangeset(rng, doc, pool);
      const { lines, alines } = linesOf(doc);
      const inv = Changeset.checkRep(Changeset.inverse(a, lines, alines, pool));
      assert.deepEqual(apply(inv, apply(a, doc, pool), pool), doc);
    },
  },
  {
    name: 'pool translation keeps the meaning of attributes',
    run(rng, pool, doc, seen) {
      const a = seen.a = randomChangeset(rng, doc, pool);
      // a target pool that already numbers some pairs differently
      const target = new AttributePool();
      target.putAttrib(['color', 'blue']);
      target.putAttrib(['unused', 'x']);
      target.putAttrib(['author', 'B']);
      const a2 = Changeset.checkRep(Changeset.moveOpsToNewPool(a, pool, target));
      const doc2 = { text: doc.text, attribs: Changeset.moveOpsToNewPool(doc.attribs, pool, target) };
      assert.deepEqual(meaning(apply(a2, doc2, target), target), meaning(apply(a, doc, pool), pool));
      const { translated, pool: wire } = Changeset.prepareForWire(a, pool);
      Changeset.checkRep(translated);
      assert.equal(Changeset.moveOpsToNewPool(translated, wire, pool), a);
    },
  },
  {
    name: 'mutating lines matches applying to the text',
    run(rng, pool, doc, seen) {
      const a = seen.a = randomChangeset(rng, doc, pool);
      const after = apply(a, doc, pool);
      const { lines, alines } = linesOf(doc);
      Changeset.mutateTextLines(a, lines);
      Changeset.mutateAttributionLines(a, alines, pool);
      assert.deepEqual({ lines, alines }, linesOf(after));
    },
  },
];

for (const prop of properties) {
  test(`property: ${prop.name}`, () => {
    for (let seed = 1; seed <= CASES; seed++) {
      const rng = prng(seed * 7919 + prop.name.length);
      const pool = new AttributePool();
      const doc = randomDoc(rng, pool);
      const seen = {};
      try {
        prop.run(rng, pool, doc, seen);
      } catch (e) {
        const inputs = JSON.stringify({ doc, ...seen, pool: pool.toJsonable() });
        e.message = `seed ${seed}: ${inputs}\n${e.message}`;
        throw e;
      }
    }
  });
}
