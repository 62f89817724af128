// Table rows in note content: every row is one line whose marker carries
// the column count, whose cells are runs of characters carrying
// "data-table-col:<j>" and which are closed by hidden "," delimiters
// carrying the cell's number. The row count comes in two key forms:
// ["data-table-row", "<N>"] as the table operations write it and
// ["data-table-row:<N>", "true"] as collected from the page; delimiters
// likewise as ["delim-td", "<j>"] or ["delim-td:<j>", "true"].
import * as attributes from '../../model/attributes.js';
import * as Changeset from '../../model/changeset.js';

export const ROW_KEY = 'data-table-row';
export const START_KEY = 'data-table-start';
export const COL_PREFIX = 'data-table-col:';
export const DELIM_KEY = 'delim-td';
export const DELIM = ',';

export const MAX_ROWS = 10;
export const MAX_COLS = 20;
export const DEFAULT_SIZE = Object.freeze({ rows: 3, cols: 3 });

const DIGITS = /^[0-9]+$/;
const SUFFIX = /^[A-Za-z0-9]+$/;

export const colKey = (j) => `${COL_PREFIX}${j}`;

// A line of the table engine: any key beginning "data-table" on any of its
// characters (so the cell keys count too).
export const isTableKey = (k) => typeof k === 'string' && k.startsWith('data-table');

function* runsOf(rep, line) {
  const aline = rep.alines?.[line];
  if (typeof aline !== 'string') return;
  let pos = 0;
  for (const op of Changeset.deserializeOps(aline)) {
    const start = pos;
    pos += op.chars;
    yield { start, end: pos, pairs: [...attributes.attribsFromString(op.attribs, rep.apool)] };
  }
}

export function lineHasKey(rep, line, test) {
  for (const run of runsOf(rep, line)) if (run.pairs.some(([k, v]) => v && test(k))) return true;
  return false;
}

export const isTableLineRow = (rep, line) => lineHasKey(rep, line, isTableKey);

const markerPairs = (rep, line) => {
  const first = runsOf(rep, line).next().value;
  return first && first.start === 0 && (rep.lines.atIndex(line)?.text ?? '').startsWith('*') ? first.pairs : [];
};

export const isFirstRow = (rep, line) => markerPairs(rep, line).some(([k, v]) => k === START_KEY && v);

// The number a pair of either key form of `base` carries ([base, "<n>"]
// or [base:<n>, "true"]): NaN when it is not a number, null when the pair
// is not of that key.
function numberOf(base, key, value) {
  if (!value || typeof key !== 'string') return null;
  let n;
  if (key === base) n = String(value);
  else if (key.startsWith(`${base}:`)) n = key.substring(base.length + 1);
  else return null;
  return DIGITS.test(n) ? Number(n) : NaN;
}

// The column count a row attribute gives, or NaN.
export const rowCountOf = (key, value) => numberOf(ROW_KEY, key, value) ?? NaN;

// The delimiter number a pair gives, or null when it is no delimiter.
export const delimIndexOf = (key, value) => numberOf(DELIM_KEY, key, value);

// What the engine reads of a row: its row attribute (from the marker, else
// from any character), whether it starts a table, and its delimiters, one
// per delimiter character, in order.
export function readRow(rep, line) {
  const text = rep.lines.atIndex(line)?.text ?? '';
  let row = null;
  const delims = [];
  for (const run of runsOf(rep, line)) {
    for (const [k, v] of run.pairs) {
      if (!v) continue;
      if (!row && k.startsWith(ROW_KEY)) row = { key: k, value: v, n: rowCountOf(k, v) };
      const d = delimIndexOf(k, v);
      if (d === null) continue;
      for (let p = run.start; p < Math.min(run.end, text.length); p++) {
        if (text[p] === DELIM) delims.push({ pos: p, index: d, key: k });
      }
    }
  }
  return { line, text, row, first: isFirstRow(rep, line), delims };
}

// Cell geometry of a read row: cell i runs from start(i) to end(i), the
// position of its delimiter.
export const cellStart = (row, i) => (i <= 0 ? 1 : row.delims[i - 1].pos + 1);
export const cellEnd = (row, i) => row.delims[Math.min(i, row.delims.length - 1)]?.pos ?? row.text.length;

// The cell and offset of a column: the first delimiter ending after it
// (a column past the last delimiter counts as the end of the last cell).
export function cellAt(row, col) {
  const n = row.delims.length;
  if (n === 0) return { cell: 0, offset: Math.max(0, col - 1) };
  let i = row.delims.findIndex((d) => d.pos + 1 > col);
  if (i < 0) i = n - 1;
  const start = cellStart(row, i);
  return { cell: i, offset: Math.max(0, Math.min(col, cellEnd(row, i)) - start) };
}

// The same cell and offset in a row, not beyond the end of the cell's
// text; a row with fewer cells gives its last.
export function columnOf(row, cell, offset) {
  const i = Math.max(0, Math.min(cell, row.delims.length - 1));
  return Math.min(cellStart(row, i) + offset, cellEnd(row, i));
}

// "<rows> X <columns>" as numbers: exactly two parts, each an integer
// (leading blanks allowed); any other shape gives 3 by 3.
export function parseSize(text) {
  const parts = typeof text === 'string' ? text.split('X') : [];
  if (parts.length !== 2) return { ...DEFAULT_SIZE };
  const [rows, cols] = parts.map((p) => Number.parseInt(p, 10));
  if (!Number.isInteger(rows) || !Number.isInteger(cols)) return { ...DEFAULT_SIZE };
  return { rows, cols };
}

// The class a table attribute renders as, or undefined. Values from
// content become class names only when they are plain numbers or names.
export function classOfAttrib(key, value) {
  if (!value) return undefined;
  if (key === ROW_KEY || key === DELIM_KEY) return DIGITS.test(String(value)) ? `${key}:${value}` : undefined;
  if (key === START_KEY) return key;
  for (const prefix of [`${ROW_KEY}:`, COL_PREFIX, `${DELIM_KEY}:`]) {
    if (key.startsWith(prefix)) return SUFFIX.test(key.substring(prefix.length)) ? key : undefined;
  }
  return undefined;
}
