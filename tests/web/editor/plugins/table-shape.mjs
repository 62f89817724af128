// What a document of table rows must keep whatever is done to it, read
// from the document representation: every row has as many delimiters as
// its column count, numbered 0..N-1; every character between the marker
// and the last delimiter carries the key of its cell and nothing follows
// the last delimiter; all rows of a table have one count; and no character
// outside a row carries a table key.
import * as attributes from '../../../../src-web/static/editor/model/attributes.js';
import * as Changeset from '../../../../src-web/static/editor/model/changeset.js';

const ROW = /^data-table-row(?::(\d+))?$/;
const DELIM = /^delim-td(?::(\d+))?$/;
const COL = /^data-table-col:(.*)$/;

// The attribute pairs of each character of a line.
function charPairs(rep, line) {
  const out = [];
  for (const op of Changeset.deserializeOps(rep.alines[line])) {
    const pairs = [...attributes.attribsFromString(op.attribs, rep.apool)].filter(([, v]) => v);
    for (let i = 0; i < op.chars; i++) out.push(pairs);
  }
  return out;
}

const numberOf = (re, [k, v]) => {
  const m = re.exec(k);
  if (!m) return null;
  return m[1] !== undefined ? Number(m[1]) : Number(v);
};

// The faults of the document, as texts naming line and column; [] when its
// rows are whole.
export function shapeFaults(rep) {
  const faults = [];
  const tables = [];
  const n = rep.lines.length();
  for (let l = 0; l < n; l++) {
    const text = rep.lines.atIndex(l).text;
    const chars = charPairs(rep, l).slice(0, text.length);
    const say = (col, what) => faults.push(`line ${l} col ${col} (${JSON.stringify(text)}): ${what}`);
    const counts = chars.flatMap((pairs) => pairs.map((p) => numberOf(ROW, p)).filter((c) => c !== null));
    if (counts.length === 0) {
      chars.forEach((pairs, c) => {
        if (pairs.some(([k]) => k.startsWith('data-table') || DELIM.test(k))) say(c, 'a table key outside a row');
      });
      continue;
    }
    const count = counts[0];
    if (text[0] !== '*') say(0, 'a row without its marker');
    if (new Set(counts).size > 1) say(0, `row counts ${[...new Set(counts)]}`);
    const first = chars[0]?.some(([k]) => k === 'data-table-start') ?? false;
    if (first || tables.length === 0 || tables[tables.length - 1].end !== l - 1) tables.push({ start: l, end: l, counts: [count] });
    else {
      tables[tables.length - 1].end = l;
      tables[tables.length - 1].counts.push(count);
    }
    let delims = 0;
    let lastDelim = -1;
    for (let c = 1; c < chars.length; c++) {
      const d = chars[c].map((p) => numberOf(DELIM, p)).find((x) => x !== null);
      const cols = chars[c].map(([k]) => COL.exec(k)?.[1]).filter((x) => x !== undefined);
      if (d !== undefined) {
        if (text[c] !== ',') say(c, 'a delimiter that is not ","');
        if (d !== delims) say(c, `delimiter ${delims} numbered ${d}`);
        if (cols.length) say(c, `a delimiter carrying ${cols}`);
        delims++;
        lastDelim = c;
      } else if (cols.length !== 1 || cols[0] !== String(delims)) {
        say(c, `a character of cell ${delims} carrying ${cols.length ? cols : 'no cell key'}`);
      }
    }
    if (delims !== count) say(0, `${delims} delimiters for ${count} columns`);
    if (lastDelim >= 0 && lastDelim < chars.length - 1) say(lastDelim + 1, 'text after the last delimiter');
  }
  for (const t of tables) {
    if (new Set(t.counts).size > 1) faults.push(`table of lines ${t.start}..${t.end}: counts ${t.counts}`);
  }
  return faults;
}
