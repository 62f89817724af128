// The table operations: insert a table, insert and delete rows and
// columns, delete the table. They change content only through the
// editor's own calls (Return, range replacement, attribute changes), so
// undo and the commit loop see every step.
import * as Changeset from '../../model/changeset.js';
import { ChangesetUtils } from '../../model/changesetutils.js';
import * as attributes from '../../model/attributes.js';
import { log } from '../../../utils/log.js';
import {
  cellAt, cellStart, colKey, columnOf, DELIM, DELIM_KEY, delimIndexOf, isFirstRow, isTableLineRow,
  MAX_COLS, MAX_ROWS, parseSize, readRow, ROW_KEY, START_KEY,
} from './rows.js';

export const ACTIONS = Object.freeze(['addTbl', 'addTblRowA', 'addTblRowB', 'addTblColL', 'addTblColR', 'delTbl',
  'delTblRow', 'delTblCol']);

const FAILURES = {
  addTblRowA: '插入表格行失败',
  addTblRowB: '插入表格行失败',
  addTblColL: '插入表格列失败',
  addTblColR: '插入表格列失败',
  delTblRow: '删除表格行失败',
  delTblCol: '删除表格列失败',
  delTbl: '删除表格失败',
};

const NO_ROW_ATTRIBUTE = '不应该存在的状态：没有找到表格行属性';
const BAD_ROW_ATTRIBUTE = '不应该存在的状态：表格行属性格式错误';

class Stop extends Error {}

// Returns after a line that holds only its marker or blanks: at most this
// many, so a line that every Return copies (an indented one) ends it too.
const MAX_RETURNS = 8;

// The engine over one editor: ace (ace2info), rep and the attribute
// manager, as the hook context gives them.
export function makeDatatables({ ace, rep, dam }) {
  const lineCount = () => rep.lines.length();
  const textOf = (l) => rep.lines.atIndex(l)?.text ?? '';
  const caretAt = (line, col) => ace.ace_performSelectionChange([line, col], [line, col], false);
  const pressReturn = () => ace.ace_doReturnKey();
  const replace = (start, end, text = '', attribs = []) => ace.ace_performDocumentReplaceRange(start, end, text, attribs);
  const caretLine = () => rep.selEnd[0];

  // A new line is taken as it is only when empty: a marker or blanks that
  // Return carried over are removed, so the row starts on a line of its own.
  function emptyCaretLine() {
    const l = rep.selStart[0];
    if (textOf(l) !== '') replace([l, 0], [l, textOf(l).length]);
    caretAt(l, 0);
  }

  function returnToEmptyLine() {
    pressReturn();
    for (let i = 0; i < MAX_RETURNS && textOf(rep.selStart[0]) !== ''; i++) {
      const l = rep.selStart[0];
      const t = textOf(l);
      if (/^\*?\s*$/.test(t) || i === MAX_RETURNS - 1) emptyCaretLine();
      else pressReturn();
    }
  }

  function insertDelims(line, n) {
    for (let j = 1; j <= n; j++) replace([line, j], [line, j], DELIM, [[DELIM_KEY, String(j - 1)]]);
  }

  // Writes the row's count as ["data-table-row", n], dropping collected
  // keys, in one change of the marker.
  function setRowCount(row, n) {
    const b = Changeset.builder(rep.alltext.length);
    ChangesetUtils.buildKeepToStartOfRange(rep, b, [row.line, 0]);
    const pairs = dam.getAttributesOnLine(row.line)
      .filter(([k]) => k.startsWith(ROW_KEY) && k !== ROW_KEY).map(([k]) => [k, '']);
    pairs.push([ROW_KEY, String(n)]);
    b.keep(1, 0, pairs, rep.apool);
    const cs = b.toString();
    if (!Changeset.isIdentity(cs)) dam.applyChangeset(cs);
  }

  // Numbers the row's cells and delimiters by position: the characters
  // before delimiter k belong to cell k, and delimiter k carries
  // ["delim-td", k]; collected delimiter keys and stale cell keys go.
  function renumber(line) {
    const row = readRow(rep, line);
    const b = Changeset.builder(rep.alltext.length);
    ChangesetUtils.buildKeepToStartOfRange(rep, b, [line, 1]);
    const delimAt = new Map(row.delims.map((d, k) => [d.pos, k]));
    let k = 0;
    const aline = rep.alines[line];
    let runPos = 0;
    for (const op of Changeset.deserializeOps(aline)) {
      const runStart = runPos;
      runPos += op.chars;
      const pairs = [...attributes.attribsFromString(op.attribs, rep.apool)];
      for (let p = Math.max(runStart, 1); p < Math.min(runPos, row.text.length); p++) {
        const change = [];
        if (delimAt.has(p)) {
          for (const [key] of pairs) {
            if (key.startsWith('data-table-col:') || (delimIndexOf(key, 'x') !== null && key !== DELIM_KEY)) {
              change.push([key, '']);
            }
          }
          change.push([DELIM_KEY, String(k)]);
          k++;
        } else {
          const want = colKey(k);
          for (const [key, v] of pairs) {
            if (v && key !== want && (key.startsWith('data-table-col:') || delimIndexOf(key, v) !== null)) {
              change.push([key, '']);
            }
          }
          change.push([want, 'true']);
        }
        b.keep(1, 0, change, rep.apool);
      }
    }
    const cs = b.toString();
    if (!Changeset.isIdentity(cs)) dam.applyChangeset(cs);
  }

  // The rows of R's table in the order the column operations change them:
  // R, the rows above up to its first row, then the rows below.
  function tableRowsFrom(R) {
    const out = [R];
    if (!isFirstRow(rep, R)) {
      for (let l = R - 1; l >= 0 && isTableLineRow(rep, l); l--) {
        out.push(l);
        if (isFirstRow(rep, l)) break;
      }
    }
    for (let l = R + 1; l < lineCount() && isTableLineRow(rep, l) && !isFirstRow(rep, l); l++) out.push(l);
    return out;
  }

  function tableBounds(R) {
    let first = R;
    while (!isFirstRow(rep, first) && first > 0 && isTableLineRow(rep, first - 1)) first--;
    let last = R;
    while (last + 1 < lineCount() && isTableLineRow(rep, last + 1) && !isFirstRow(rep, last + 1)) last++;
    return { first, last };
  }

  // A row's column count, never more than its delimiters: a count read
  // from content cannot make an operation write millions of cells.
  const columnsOf = (row) => (Number.isInteger(row.row?.n) ? Math.min(row.row.n, row.delims.length) : row.delims.length);

  function rowCount(row) {
    if (!row.row) {
      log.error(NO_ROW_ATTRIBUTE);
      throw new Stop();
    }
    if (!Number.isInteger(row.row.n)) {
      log.error(BAD_ROW_ATTRIBUTE);
      throw new Stop();
    }
    return columnsOf(row);
  }

  function addTable(sizeText) {
    let { rows, cols } = parseSize(sizeText);
    if (rows < 1 || cols < 1) return;
    rows = Math.min(rows, MAX_ROWS);
    cols = Math.min(cols, MAX_COLS);
    let l = caretLine();
    while (l < lineCount() && isTableLineRow(rep, l)) l++;
    if (l >= lineCount()) {
      const last = lineCount() - 1;
      caretAt(last, textOf(last).length);
      pressReturn();
    } else {
      caretAt(l, textOf(l).length);
    }
    returnToEmptyLine();
    for (let r = 0; r < rows; r++) {
      const line = rep.selStart[0];
      dam.setAttributeOnLine(line, ROW_KEY, String(cols));
      if (r === 0) dam.setAttributeOnLine(line, START_KEY, 'true');
      insertDelims(line, cols);
      caretAt(line, textOf(line).length);
      returnToEmptyLine();
    }
  }

  function addRow(above) {
    const R = caretLine();
    const C = rep.selEnd[1];
    const n = rowCount(readRow(rep, R));
    const first = isFirstRow(rep, R);
    let line;
    if (above) {
      caretAt(R, 0);
      pressReturn();
      if (first) dam.removeAttributeOnLine(R + 1, START_KEY);
      line = R;
      caretAt(line, 0);
      emptyCaretLine();
    } else {
      caretAt(R, textOf(R).length);
      pressReturn();
      line = rep.selStart[0];
      emptyCaretLine();
    }
    dam.setAttributeOnLine(line, ROW_KEY, String(n));
    if (above && first) dam.setAttributeOnLine(line, START_KEY, 'true');
    insertDelims(line, n);
    const back = above ? R + 1 : R;
    caretAt(back, Math.min(C, textOf(back).length));
  }

  function addColumn(left) {
    const R = caretLine();
    const C = rep.selEnd[1];
    const here = readRow(rep, R);
    const { cell, offset } = cellAt(here, C);
    for (const l of tableRowsFrom(R)) {
      const row = readRow(rep, l);
      if (!row.row && row.delims.length === 0) continue;
      setRowCount(row, columnsOf(row) + 1);
      const at = readRow(rep, l);
      const i = cellAt(at, columnOf(at, cell, offset)).cell;
      const pos = left ? cellStart(at, i) : (at.delims[i] ? at.delims[i].pos + 1 : at.text.length);
      replace([l, pos], [l, pos], DELIM, [[DELIM_KEY, String(left ? i : i + 1)]]);
      renumber(l);
    }
    caretAt(R, left ? C + 1 : C);
  }

  function deleteColumn() {
    const R = caretLine();
    const C = rep.selEnd[1];
    const { cell } = cellAt(readRow(rep, R), C);
    let caretCol = 1;
    let wasLast = false;
    for (const l of tableRowsFrom(R)) {
      const row = readRow(rep, l);
      if (!row.row || row.delims.length === 0) continue;
      setRowCount(row, Math.max(0, columnsOf(row) - 1));
      const at = readRow(rep, l);
      const i = Math.min(cell, at.delims.length - 1);
      replace([l, cellStart(at, i)], [l, at.delims[i].pos + 1]);
      renumber(l);
      if (l === R) {
        const after = readRow(rep, l);
        wasLast = i >= after.delims.length;
        caretCol = i === 0 ? 1 : after.delims[i - 1].pos + 1;
      }
    }
    if (textOf(R).length <= 1) {
      const { first, last } = tableBounds(R);
      replace([first, 0], [last, textOf(last).length]);
      caretAt(first, 0);
      return;
    }
    caretAt(R, wasLast ? textOf(R).length - 1 : caretCol);
  }

  function deleteRow() {
    const R = caretLine();
    const C = rep.selEnd[1];
    const row = readRow(rep, R);
    rowCount(row);
    const { cell, offset } = cellAt(row, C);
    const first = row.first;
    if (R + 1 < lineCount()) {
      replace([R, 0], [R + 1, 0]);
      if (isTableLineRow(rep, R) && !isFirstRow(rep, R)) {
        if (first) dam.setAttributeOnLine(R, START_KEY, 'true');
        caretAt(R, columnOf(readRow(rep, R), cell, offset));
      } else if (!first && R > 0) {
        caretAt(R - 1, columnOf(readRow(rep, R - 1), cell, offset));
      } else {
        caretAt(R, 0);
      }
    } else if (R > 0) {
      replace([R - 1, textOf(R - 1).length], [R, textOf(R).length]);
      if (isTableLineRow(rep, R - 1) && !first) caretAt(R - 1, columnOf(readRow(rep, R - 1), cell, offset));
      else caretAt(R - 1, textOf(R - 1).length);
    }
  }

  function deleteTable() {
    const { first, last } = tableBounds(caretLine());
    replace([first, 0], [last, textOf(last).length]);
    caretAt(first, 0);
  }

  const operations = {
    addTblRowA: () => addRow(true),
    addTblRowB: () => addRow(false),
    addTblColL: () => addColumn(true),
    addTblColR: () => addColumn(false),
    delTblRow: deleteRow,
    delTblCol: deleteColumn,
    delTbl: deleteTable,
  };

  // Runs one action; all but "addTbl" need the caret (the selection's end)
  // on a table row.
  function doDatatableOptions(action, size) {
    if (!rep.selStart || !rep.selEnd) return;
    if (action === 'addTbl') {
      addTable(size);
      return;
    }
    const op = operations[action];
    if (!op || !isTableLineRow(rep, caretLine())) return;
    try {
      op();
    } catch (e) {
      if (!(e instanceof Stop)) log.error(FAILURES[action], e);
    }
  }

  return { doDatatableOptions, renumber, tableBounds };
}
