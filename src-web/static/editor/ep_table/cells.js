// Cell helpers other plugins use to keep what they insert inside one
// table cell.
import * as attributes from '../attributes.js';
import * as Changeset from '../changeset.js';
import { isTableLine } from '../ep_utils/index.js';
import { COL_PREFIX, DELIM_KEY, ROW_KEY } from './rows.js';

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

// Narrows rep's selection so that text put in its place stays in one cell;
// answers that cell's key, or null. tableRows: the selected table rows.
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
    const found = getTableCellOnRangeByLine(end[0], Math.max(1, start[1]), end[1], rep);
    if (found.cols.length > 0) {
      cell = found.cols[found.cols.length - 1];
      if (found.cols.length > 1) start = [end[0], Math.max(start[1], found.colsStart[found.cols.length - 1])];
    } else if (found.delims.length > 0) {
      cell = `${COL_PREFIX}${found.delims[found.delims.length - 1].substring(DELIM_KEY.length + 1)}`;
    }
  }
  rep.selStart = start;
  rep.selEnd = end;
  return cell;
}
