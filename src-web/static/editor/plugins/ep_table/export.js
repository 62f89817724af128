// Table rows in a note's HTML: the rows of one table become one table
// element, each row's cells holding their text with its formatting; the
// marker and the hidden delimiters are left out.
import * as attributes from '../../model/attributes.js';
import * as Changeset from '../../model/changeset.js';
import { hasMarker } from '../ep_utils/export-line.js';
import { delimIndexOf, DELIM, ROW_KEY, rowCountOf, START_KEY } from './rows.js';

// The runs of a line's attribution with their attribute pairs (numbers
// the pool lacks are passed over).
function runsOf(aline, pool) {
  const runs = [];
  if (typeof aline !== 'string' || !pool) return runs;
  let pos = 0;
  for (const op of Changeset.deserializeOps(aline)) {
    const pairs = [...attributes.decodeAttribString(op.attribs)].map((n) => pool.getAttrib(n)).filter(Boolean);
    runs.push({ start: pos, end: pos + op.chars, pairs });
    pos += op.chars;
  }
  return runs;
}

// What a line is as a row: its column count (NaN when unreadable) and
// whether it starts a table; null when it is no row. A line is drawn as a
// row when it carries a row attribute and delimiters.
function rowOf(aline, pool) {
  const runs = runsOf(aline, pool);
  let count = null;
  let delimited = false;
  for (const run of runs) {
    for (const [k, v] of run.pairs) {
      if (!v) continue;
      if (count === null && k.startsWith(ROW_KEY)) count = rowCountOf(k, v);
      if (delimIndexOf(k, v) !== null) delimited = true;
    }
  }
  if (count === null || !delimited) return null;
  const first = runs[0]?.pairs ?? [];
  return { count, starts: first.some(([k, v]) => k === START_KEY && v), runs };
}

// Where the delimiters of a row's text are.
function delimiterPositions(row, text) {
  const at = [];
  for (const run of row.runs) {
    if (!run.pairs.some(([k, v]) => delimIndexOf(k, v) !== null)) continue;
    for (let p = run.start; p < Math.min(run.end, text.length); p++) if (text[p] === DELIM) at.push(p);
  }
  return at;
}

// The cells' HTML: the text between delimiters; cells past the row's
// column count, and text after the last delimiter, join the last cell so
// that nothing of the note is lost.
function cellsHtml(context, row) {
  const text = String(context.text ?? '');
  const delims = delimiterPositions(row, text);
  const segments = [];
  // a row carries its attributes on its marker, else on its characters
  let from = hasMarker(context) ? 1 : 0;
  for (const p of delims) {
    segments.push([from, p]);
    from = p + 1;
  }
  if (from < text.length || segments.length === 0) segments.push([from, text.length]);
  const n = Math.max(1, Math.min(Number.isInteger(row.count) && row.count > 0 ? row.count : delims.length, segments.length));
  const cells = segments.slice(0, n).map(([s, e]) => context.contentOf(s, e));
  for (const [s, e] of segments.slice(n)) cells[n - 1] += context.contentOf(s, e);
  return cells.map((html) => `<td>${html}</td>`).join('');
}

export function getLineHTMLForExport(_hook, context) {
  if (context.line?.listLevel > 0) return;
  const row = rowOf(context.attribLine, context.apool);
  if (!row) return;
  const prev = rowOf(context.prevAttribLine, context.apool);
  const next = rowOf(context.nextAttribLine, context.apool);
  const opens = row.starts || !prev;
  const closes = !next || next.starts;
  context.lineContent = `${opens ? '<table class="export-table"><tbody>' : ''}<tr>${cellsHtml(context, row)}</tr>`
    + `${closes ? '</tbody></table>' : ''}`;
  // the row is drawn whole: no marker, no line break after it
  context.markerRendered = true;
  context.lineBreak = '';
}
