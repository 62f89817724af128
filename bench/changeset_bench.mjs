// Changeset speed on a 100,000-character note: 10,000 random single-character
// edits (insert, remove or bold one character), applied one after another,
// composed and rebased. Prints figures only.
//
//   node bench/changeset_bench.mjs [edits] [docLength]
import { performance } from 'node:perf_hooks';
import * as Changeset from '../src-web/static/editor/model/changeset.js';
import { AttributePool } from '../src-web/static/editor/model/attribpool.js';

const EDITS = Number(process.argv[2] || 10000);
const DOC_LEN = Number(process.argv[3] || 100000);

let seed = 12345;
const rng = () => {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
};
const int = (n) => Math.floor(rng() * n);

const pool = new AttributePool();
const authorA = [['author', 'a.1']];
const authorB = [['author', 'b.2']];
const bold = [['bold', 'true']];
const marker = [['author', 'a.1'], ['insertorder', 'first'], ['lmkr', '1'], ['list', 'bullet1']];

// About 50 characters a line, some list lines, runs of two authors and bold.
const buildDoc = () => {
  const b = Changeset.builder(0);
  let len = 0;
  while (len < DOC_LEN - 60) {
    if (rng() < 0.2) {
      b.insert('*', marker, pool);
      len++;
    }
    let lineLen = 20 + int(60);
    while (lineLen > 0) {
      const n = Math.min(lineLen, 1 + int(15));
      let s = '';
      for (let i = 0; i < n; i++) s += String.fromCharCode(97 + int(26));
      const who = rng() < 0.5 ? authorA : authorB;
      b.insert(s, rng() < 0.15 ? [...who, ...bold] : who, pool);
      lineLen -= n;
      len += n;
    }
    b.insert('\n', authorA, pool);
    len++;
  }
  b.insert('x'.repeat(DOC_LEN - len - 1), authorA, pool);
  b.insert('\n', authorA, pool);
  return Changeset.applyToAText(b.toString(), { text: '', attribs: '' }, pool);
};

const randomEdit = (text) => {
  const pos = int(text.length - 1);
  const r = rng();
  if (r < 0.5) return Changeset.makeSplice(text, pos, 0, String.fromCharCode(97 + int(26)), authorB, pool);
  if (r < 0.8 && text[pos] !== '\n') return Changeset.makeSplice(text, pos, 1, '');
  return Changeset.builder(text.length).keepText(text.substring(0, pos))
      .keepText(text[pos], bold, pool).toString();
};

const time = (label, n, fn) => {
  const t0 = performance.now();
  const result = fn();
  const ms = performance.now() - t0;
  const per = (ms * 1000) / n;
  console.log(`${label.padEnd(44)} ${n.toString().padStart(6)} ops  ${ms.toFixed(1).padStart(9)} ms  ${per.toFixed(2).padStart(9)} us/op`);
  return result;
};

const doc = buildDoc();
console.log(`document: ${doc.text.length} characters, ${Changeset.splitTextLines(doc.text).length} lines, ` +
    `attribution ${doc.attribs.length} characters, pool ${pool.nextNum} pairs; ${EDITS} edits`);

// Edits made one after another, each on the text the previous one left.
const edits = [];
const concurrent = []; // a second edit made on the same text as edits[i]
{
  let text = doc.text;
  for (let i = 0; i < EDITS; i++) {
    const e = randomEdit(text);
    edits.push(e);
    concurrent.push(randomEdit(text));
    text = Changeset.applyToText(e, text);
  }
}

time('checkRep', EDITS, () => edits.forEach((e) => Changeset.checkRep(e)));

const finalText = time('applyToText, in sequence', EDITS, () => {
  let text = doc.text;
  for (const e of edits) text = Changeset.applyToText(e, text);
  return text;
});

const finalAText = time('applyToAText, in sequence', EDITS, () => {
  let atext = doc;
  for (const e of edits) atext = Changeset.applyToAText(e, atext, pool);
  return atext;
});

time('compose of consecutive pairs', EDITS - 1, () => {
  for (let i = 0; i + 1 < EDITS; i++) Changeset.compose(edits[i], edits[i + 1], pool);
});

const folded = time('compose, folding all into one changeset', EDITS - 1, () => {
  let acc = edits[0];
  for (let i = 1; i < EDITS; i++) acc = Changeset.compose(acc, edits[i], pool);
  return acc;
});

time('follow of two edits on one text', EDITS, () => {
  for (let i = 0; i < EDITS; i++) Changeset.follow(edits[i], concurrent[i], false, pool);
});

time('follow + compose (rebase and merge)', EDITS, () => {
  for (let i = 0; i < EDITS; i++) {
    Changeset.compose(edits[i], Changeset.follow(edits[i], concurrent[i], false, pool), pool);
  }
});

{
  let lines = Changeset.splitTextLines(doc.text);
  let alines = Changeset.splitAttributionLines(doc.attribs, doc.text);
  time('mutateTextLines + mutateAttributionLines', EDITS, () => {
    for (const e of edits) {
      Changeset.mutateTextLines(e, lines);
      Changeset.mutateAttributionLines(e, alines, pool);
    }
  });
  if (lines.join('') !== finalText) throw new Error('mutated lines differ from the applied text');
  if (Changeset.joinAttributionLines(alines) !== finalAText.attribs) throw new Error('mutated attribution differs');
  lines = null;
  alines = null;
}

const once = time('applyToAText of the folded changeset', 1, () => Changeset.applyToAText(folded, doc, pool));
if (once.text !== finalAText.text || once.attribs !== finalAText.attribs) {
  throw new Error('the folded changeset does not give the same text');
}
console.log(`folded changeset: ${folded.length} characters`);
