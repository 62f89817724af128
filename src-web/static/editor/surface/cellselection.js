// Narrowing a selection so that what replaces it keeps table rows whole:
// the shared entry of the editor's own inserts and the plugins'; the
// narrowing inside a table is the table plugin's, which sets it here.
import { lineCarriesKey } from '../model/attributemanager.js';
import { isTableRowKey } from '../model/constants.js';

// Whether the line is a table row: a key beginning "data-table-row" on any
// of its characters, the marker's included.
export const isTableLine = (line, rep) => lineCarriesKey(rep, line, isTableRowKey);

// [first, last] lines of the selection; a selection ending at column 0 of
// a line leaves that line out. Null without a selection.
export function selectedLineRange(rep) {
  if (!rep?.selStart || !rep?.selEnd) return null;
  const first = rep.selStart[0];
  const last = rep.selEnd[1] === 0 ? Math.max(first, rep.selEnd[0] - 1) : rep.selEnd[0];
  return [first, last];
}

// Narrows the selection so that text put in its place stays in one table
// cell, and names that cell: {tableCell, tableRows}. A selection over no
// table row is left as it is, without a cell; narrowing inside a table is
// the table plugin's, which sets its own function here. The selected lines
// run to the end line itself, also when the selection ends at its column 0:
// replacing the selection takes the line break before it.
let narrowToCell = () => null;

export function peformTableSeletion(rep) {
  const tableRows = [];
  if (rep?.selStart && rep?.selEnd) {
    for (let l = rep.selStart[0]; l <= rep.selEnd[0]; l++) if (isTableLine(l, rep)) tableRows.push(l);
  }
  if (tableRows.length === 0) return { tableCell: null, tableRows };
  return { tableCell: narrowToCell(rep, tableRows) ?? null, tableRows };
}

export function setTableCellSelection(fn) {
  narrowToCell = typeof fn === 'function' ? fn : () => null;
}
