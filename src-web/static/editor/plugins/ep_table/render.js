// A row line on the page: the marker turns into a one-row table, and the
// line's text spans move into its cells, each cell followed by a hidden
// cell holding its "," delimiter. Collection reads the same elements back
// into the row format.
import { COL_PREFIX, DELIM, DELIM_KEY, ROW_KEY, START_KEY } from './rows.js';

export const TBL_BREAK = 'tblBreak';

const ROW_CLASS = new RegExp(`(?:^| )${ROW_KEY}:([^ >]+)`);
const COL_CLASS = /^data-table-col:([0-9]+)$/;

const classList = (cls) => String(cls ?? '').split(' ').filter(Boolean);

// The table skeleton of a row's marker, or a line break for a count that
// is no positive number; the marker itself is hidden.
export function lineAttributesModifier(cls) {
  const m = ROW_CLASS.exec(cls ?? '');
  if (!m || m[1] === '') return undefined;
  const n = Number.parseInt(m[1], 10);
  if (!(n > 0)) return { html: '<br>', processedMarker: true };
  const start = classList(cls).includes(START_KEY) ? ` ${START_KEY}` : '';
  return { html: `<table class="${ROW_KEY}:${n}${start}"><tbody><tr></tr></tbody></table>`, processedMarker: true };
}

// The number of delimiter characters among a line's spans.
const delimCount = (span) => [...span.textContent].filter((c) => c === DELIM).length;

// Moves the line's spans into the cells of its table. The row is built
// with at most as many cells as the line has delimiters, so a count read
// from content cannot make it build more; a span whose cell is not built
// joins the last cell, so its text stays in the note.
export function fillRow(node) {
  const table = node?.querySelector?.(':scope > table');
  if (!table) return;
  const m = ROW_CLASS.exec(table.getAttribute('class') ?? '');
  const wanted = m ? Number.parseInt(m[1], 10) : NaN;
  if (!(wanted > 0)) return;
  const spans = [...node.children].filter((el) => el.localName === 'span');
  const byCell = new Map();
  const orphans = [];
  let delims = 0;
  for (const span of spans) {
    span.remove();
    const classes = [...span.classList];
    if (classes.some((c) => c.startsWith(`${DELIM_KEY}:`))) {
      delims += delimCount(span);
      continue;
    }
    const col = classes.map((c) => COL_CLASS.exec(c)).find(Boolean);
    if (!col) {
      orphans.push(span);
      continue;
    }
    span.classList.remove(col[0]);
    const i = Number(col[1]);
    if (!byCell.has(i)) byCell.set(i, []);
    byCell.get(i).push(span);
  }
  const n = Math.min(wanted, delims);
  if (n === 0) {
    // no real cell: the text is shown as it is
    table.remove();
    for (const span of spans) node.appendChild(span);
    return;
  }
  if (n !== wanted) {
    table.setAttribute('class', `${ROW_KEY}:${n}${table.classList.contains(START_KEY) ? ` ${START_KEY}` : ''}`);
  }
  for (const [i, list] of byCell) if (i >= n) orphans.push(...list);
  const doc = node.ownerDocument;
  const tr = table.querySelector('tr');
  tr.textContent = '';
  for (let i = 0; i < n; i++) {
    const td = doc.createElement('td');
    td.className = `${COL_PREFIX}${i}`;
    for (const span of byCell.get(i) ?? []) td.appendChild(span);
    if (i === n - 1) for (const span of orphans) td.appendChild(span);
    const br = doc.createElement('br');
    br.setAttribute('value', TBL_BREAK);
    td.appendChild(br);
    const delim = doc.createElement('td');
    delim.className = `${DELIM_KEY}:${i}`;
    delim.setAttribute('style', 'display:none;');
    delim.textContent = DELIM;
    tr.append(td, delim);
  }
}

const NAME = /^[A-Za-z0-9]+$/;

// What an element of a row gives the collected content: cell and
// delimiter keys on its text, row keys on its line.
export function collectTableElement({ state, tname, cls, cc }) {
  if (tname === 'div' || tname === 'p') {
    for (const k of Object.keys(state.lineAttributes)) {
      if (k.startsWith(ROW_KEY) || k === START_KEY) delete state.lineAttributes[k];
    }
  }
  for (const c of classList(cls)) {
    const cut = c.indexOf(':');
    const prefix = cut > 0 ? c.substring(0, cut) : c;
    const name = cut > 0 ? c.substring(cut + 1) : '';
    if (c === START_KEY) state.lineAttributes[START_KEY] = 'true';
    else if (!NAME.test(name)) continue;
    else if (prefix === 'data-table-col' || prefix === DELIM_KEY) cc.doAttrib(state, c);
    else if (prefix === ROW_KEY) state.lineAttributes[c] = 'true';
  }
}
