// The user's keys never break a table: Return in a cell moves to the same
// cell of the next row (adding a row at the end of the table), Backspace
// and Delete stop at the cell's edges, Home and End go to them, and deleting or typing over a
// selection that spans cells empties only the cells' texts. Delimiters,
// markers and the line breaks around rows stay.
import { cellAt, cellEnd, cellStart, colKey, columnOf, isFirstRow, isTableLineRow, readRow } from './rows.js';

const RETURN = 13;
const BACKSPACE = 8;
const DELETE = 46;
const END = 35;
const HOME = 36;

const isLow = (c) => c >= 0xdc00 && c <= 0xdfff;
const isHigh = (c) => c >= 0xd800 && c <= 0xdbff;
const isWordChar = (c) => /[\p{L}\p{N}_]/u.test(c);

const before = (a, b) => a[0] < b[0] || (a[0] === b[0] && a[1] < b[1]);

// A character typed as it stands (one code point, no command modifier).
const typedChar = (evt) => typeof evt.key === 'string' && [...evt.key].length === 1 && !evt.ctrlKey && !evt.metaKey &&
  !evt.altKey;

export function makeTableKeys({ ace, rep, doDatatableOptions }) {
  const textOf = (l) => rep.lines.atIndex(l)?.text ?? '';
  const lineCount = () => rep.lines.length();
  const isRow = (l) => l >= 0 && l < lineCount() && isTableLineRow(rep, l);
  const replace = (s, e, text = '', attribs = []) => ace.ace_performDocumentReplaceRange(s, e, text, attribs);
  const caretAt = (line, col) => {
    ace.ace_performSelectionChange([line, col], [line, col], false);
    ace.ace_updateBrowserSelectionFromRep();
  };
  const markerWidth = (l) => rep.lines.atIndex(l)?.lineMarker ?? 0;

  // Whether a key at the selection can reach a row: a selected line is one,
  // or the caret sits at a line edge next to one.
  function nearRow() {
    const [s, e] = [rep.selStart, rep.selEnd];
    for (let l = Math.max(0, s[0] - 1); l <= Math.min(lineCount() - 1, e[0] + 1); l++) if (isRow(l)) return true;
    return false;
  }

  const selectionHasRow = () => {
    for (let l = rep.selStart[0]; l <= rep.selEnd[0]; l++) if (isRow(l)) return true;
    return false;
  };

  // Empties the selected text, keeping delimiters, markers and every line
  // break next to a row; the caret goes to the selection's start.
  function clearSelection() {
    const s = rep.selStart.slice();
    const e = rep.selEnd.slice();
    for (let l = e[0]; l >= s[0]; l--) {
      const a = l === s[0] ? s[1] : 0;
      const b = l === e[0] ? e[1] : textOf(l).length;
      if (isRow(l)) {
        const row = readRow(rep, l);
        const cells = row.delims.length;
        for (let i = cells - 1; i >= 0; i--) {
          const from = Math.max(a, cellStart(row, i));
          const to = Math.min(b, cellEnd(row, i));
          if (to > from) replace([l, from], [l, to]);
        }
      } else {
        const from = Math.max(a, markerWidth(l));
        if (b > from) replace([l, from], [l, b]);
        if (l < e[0] && !isRow(l + 1)) replace([l, textOf(l).length], [l + 1, markerWidth(l + 1)]);
      }
    }
    let col = Math.min(s[1], textOf(s[0]).length);
    if (isRow(s[0])) {
      // inside the row's cells: after the marker, not past the last delimiter
      const row = readRow(rep, s[0]);
      col = Math.min(Math.max(1, col), cellEnd(row, row.delims.length - 1));
    }
    caretAt(s[0], col);
  }

  // Whether the selection lies inside one cell's text.
  function withinOneCell() {
    const [s, e] = [rep.selStart, rep.selEnd];
    if (s[0] !== e[0] || !isRow(s[0])) return false;
    const row = readRow(rep, s[0]);
    const { cell } = cellAt(row, s[1]);
    return s[1] >= cellStart(row, cell) && e[1] <= cellEnd(row, cell);
  }

  function onReturn() {
    if (!before(rep.selStart, rep.selEnd) && !isRow(rep.selStart[0])) return false;
    if (before(rep.selStart, rep.selEnd)) {
      if (!selectionHasRow()) return false;
      clearSelection();
    }
    const [R, C] = rep.selStart;
    if (!isRow(R)) {
      ace.ace_doReturnKey();
      return true;
    }
    const { cell } = cellAt(readRow(rep, R), C);
    if (!(isRow(R + 1) && !isFirstRow(rep, R + 1))) doDatatableOptions('addTblRowB');
    const next = readRow(rep, R + 1);
    caretAt(R + 1, columnOf(next, cell, Number.MAX_SAFE_INTEGER));
    return true;
  }

  // A selection over rows is emptied cell by cell: true; null when the
  // selection is a caret, false when it touches no row.
  function clearedSelection() {
    if (!before(rep.selStart, rep.selEnd)) return null;
    if (!selectionHasRow()) return false;
    clearSelection();
    return true;
  }

  function onBackspace(evt) {
    const cleared = clearedSelection();
    if (cleared !== null) return cleared;
    const line = rep.selStart[0];
    let col = rep.selStart[1];
    if (!isRow(line)) {
      // the line break before a row is kept; an empty line there goes
      if (line === 0 || !isRow(line - 1) || col > markerWidth(line) || ace.ace_getLineListType?.(line)) return false;
      if (textOf(line) === '') {
        const prev = readRow(rep, line - 1);
        replace([line - 1, textOf(line - 1).length], [line, 0]);
        caretAt(line - 1, cellEnd(prev, prev.delims.length - 1));
      }
      return true;
    }
    const row = readRow(rep, line);
    const { cell } = cellAt(row, col);
    const start = cellStart(row, cell);
    // a caret past the last delimiter stands at the end of the last cell
    col = Math.min(col, cellEnd(row, cell));
    if (col <= start) return true;
    const text = textOf(line);
    let from = col - 1;
    if (evt.metaKey) from = start;
    else if (evt.ctrlKey || evt.altKey) {
      while (from > start && !isWordChar(text[from])) from--;
      while (from > start && isWordChar(text[from - 1])) from--;
    } else if (isLow(text.charCodeAt(from)) && from - 1 >= start && isHigh(text.charCodeAt(from - 1))) from--;
    replace([line, from], [line, col]);
    caretAt(line, from);
    return true;
  }

  function onDelete() {
    const cleared = clearedSelection();
    if (cleared !== null) return cleared;
    const [line, col] = rep.selStart;
    if (!isRow(line)) {
      // the line break after a row's neighbour is kept; an empty line goes
      if (!isRow(line + 1) || col < textOf(line).length) return false;
      if (textOf(line) === '') {
        replace([line, 0], [line + 1, 0]);
        caretAt(line, 1);
      }
      return true;
    }
    const row = readRow(rep, line);
    const { cell } = cellAt(row, Math.max(1, col));
    const end = cellEnd(row, cell);
    const at = Math.max(col, cellStart(row, cell));
    if (at >= end) return true;
    const text = textOf(line);
    const to = isHigh(text.charCodeAt(at)) && at + 1 < end && isLow(text.charCodeAt(at + 1)) ? at + 2 : at + 1;
    replace([line, at], [line, to]);
    caretAt(line, at);
    return true;
  }

  // Home and End go to the edges of the caret's cell (the browser's own
  // line ends of a row lie in its hidden cells).
  function onHomeEnd(toEnd) {
    if (before(rep.selStart, rep.selEnd) || !isRow(rep.selStart[0])) return false;
    const [line, col] = rep.selStart;
    const row = readRow(rep, line);
    const { cell } = cellAt(row, col);
    caretAt(line, toEnd ? cellEnd(row, cell) : cellStart(row, cell));
    return true;
  }

  function onTyped(evt) {
    if (!before(rep.selStart, rep.selEnd) || !selectionHasRow() || withinOneCell()) return false;
    clearSelection();
    const [line, col] = rep.selStart;
    const attribs = isRow(line) ? [[colKey(cellAt(readRow(rep, line), col).cell), 'true']] : [];
    replace([line, col], [line, col], evt.key, attribs);
    caretAt(line, col + evt.key.length);
    return true;
  }

  // Answers whether the key was taken (its default action then prevented).
  return function handleKey(evt) {
    if (evt?.type !== 'keydown' || !rep.selStart || !rep.selEnd) return false;
    const code = evt.keyCode;
    const typed = typedChar(evt);
    const homeEnd = (code === HOME || code === END) && !evt.shiftKey && !evt.ctrlKey && !evt.metaKey && !evt.altKey;
    if (code !== RETURN && code !== BACKSPACE && code !== DELETE && !typed && !homeEnd) return false;
    // a character typed at a caret is the browser's
    if (typed && !before(rep.selStart, rep.selEnd) && globalThis.document?.getSelection?.()?.isCollapsed !== false) {
      return false;
    }
    if (!nearRow()) return false;
    ace.ace_fastIncorp();
    if (!rep.selStart || !rep.selEnd || !nearRow()) return false;
    let taken = false;
    if (code === RETURN) taken = onReturn();
    else if (code === BACKSPACE) taken = onBackspace(evt);
    else if (code === DELETE) taken = onDelete();
    else if (homeEnd) taken = onHomeEnd(code === END);
    else taken = onTyped(evt);
    if (taken) evt.preventDefault?.();
    return taken;
  };
}
