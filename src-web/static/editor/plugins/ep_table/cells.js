// Cell helpers other plugins use to keep what they insert inside one
// table cell.
import * as attributes from '../../model/attributes.js';
import * as Changeset from '../../model/changeset.js';
import { isTableLine } from '../ep_utils/index.js';
import { cellStart, COL_PREFIX, colKey, DELIM_KEY, readRow, ROW_KEY } from './rows.js';

const emptyCells = () => ({
  rows: [], rowsVal: [], cols: [], colsVal: [], colsStart: [], colsEnd: [],
  delims: [], delimsStart: [], delimsEnd: [],
});

// The table keys of the attribute runs of a line that overlap start..end
// (a run a..b overlaps when a <= start <= b, a < end <= b, or it lies
// inside): cell keys, delimiters as "delim-td:<j>", row keys.
export function getTableCellOnRangeByLine(line, start, end, rep) {
  const out = emptyCells();
  const entry = rep?.lines?.atIndex?.(line);
  const aline = rep?.alines?.[line];
  if (!entry || typeof aline !== 'string') return out;
  if (!(start >= 1 && start <= end && end <= entry.text.length)) return out;
  let pos = 0;
  for (const op of Changeset.deserializeOps(aline)) {
    const a = pos;
    const b = pos + op.chars;
    pos = b;
    if (!op.attribs) continue;
    if (!((a <= start && start <= b) || (a < end && end <= b) || (start <= a && b <= end))) continue;
    for (const [k, v] of attributes.attribsFromString(op.attribs, rep.apool)) {
      if (!k || !v) continue;
      if (k.startsWith(COL_PREFIX)) {
        out.cols.push(k);
        out.colsVal.push(v);
        out.colsStart.push(a);
        out.colsEnd.push(b);
      } else if (k === DELIM_KEY || k.startsWith(`${DELIM_KEY}:`)) {
        out.delims.push(k === DELIM_KEY ? `${DELIM_KEY}:${v}` : k);
        out.delimsStart.push(a);
        out.delimsEnd.push(b);
      } else if (k.startsWith(ROW_KEY)) {
        out.rows.push(k);
        out.rowsVal.push(v);
      }
    }
  }
  return out;
}

// The range of one cell's text that a replacement of start..end (columns of
// the row) may take: the cell of the last selected character that is
// neither the marker nor a delimiter, from the selection's start (not
// before the cell's text) to its end (not past the cell's delimiter); a
// selection of delimiters only, or a caret, stays at its start, moved off
// the marker and back from past the last delimiter. {start, end, key}.
export function cellRange(row, start, end) {
  const delims = row.delims;
  if (delims.length === 0) {
    const s = Math.max(1, start);
    return { start: s, end: Math.max(s, end), key: null };
  }
  const last = delims[delims.length - 1].pos;
  const isDelim = new Set(delims.map((d) => d.pos));
  let at = -1;
  for (let p = Math.min(end, row.text.length) - 1; p >= Math.max(1, start); p--) {
    if (!isDelim.has(p)) {
      at = p;
      break;
    }
  }
  if (at < 0 || at > last) {
    // nothing but delimiters (or what follows the last one) selected
    const c = Math.min(Math.max(1, start), last);
    const i = delims.findIndex((d) => d.pos >= c);
    return { start: c, end: c, key: colKey(delims[i].index) };
  }
  const i = delims.findIndex((d) => d.pos > at);
  const s = Math.max(start, cellStart(row, i));
  return { start: s, end: Math.min(end, delims[i].pos), key: colKey(delims[i].index) };
}

// Narrows rep's selection so that text put in its place stays in one cell;
// answers that cell's key, or null. tableRows: the selected table rows.
// The replaced range never takes a row's marker, a delimiter, or a line
// break next to a row.
export function narrowToCell(rep, tableRows) {
  if (!tableRows?.length || !rep.selStart || !rep.selEnd) return null;
  let start = rep.selStart.slice();
  let end = rep.selEnd.slice();
  const lineLength = (l) => rep.lines.atIndex(l)?.text.length ?? 0;
  let plain = -1;
  for (let l = end[0]; l >= start[0]; l--) {
    if (!isTableLine(l, rep)) {
      plain = l;
      break;
    }
  }
  if (plain >= 0) {
    if (end[0] > plain) end = [plain, lineLength(plain)];
    for (let l = plain - 1; l >= start[0]; l--) {
      if (isTableLine(l, rep)) {
        start = [l + 1, 0];
        break;
      }
    }
  } else if (end[1] <= 1) {
    start = [end[0], 1];
    end = [end[0], 1];
  } else if (start[0] !== end[0]) {
    start = [end[0], 1];
  }
  let cell = null;
  if (start[0] === end[0] && isTableLine(end[0], rep)) {
    const r = cellRange(readRow(rep, end[0]), start[1], end[1]);
    start = [end[0], r.start];
    end = [end[0], r.end];
    cell = r.key;
  }
  rep.selStart = start;
  rep.selEnd = end;
  return cell;
}
