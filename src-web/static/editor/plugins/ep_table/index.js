// Tables in notes: the row format's rendering and collection, the table
// operations on `ace2info`, the table menu with its size picker, the key
// guard that keeps rows whole, and the cell narrowing other plugins use.
import { setTableCellSelection } from '../ep_utils/index.js';
import { keepSelectionOn } from '../ep_utils/menus.js';
import { narrowToCell } from './cells.js';
import { makeDatatables } from './datatables.js';
import { getLineHTMLForExport } from './export.js';
import { makeTableKeys } from './keys.js';
import { collectTableElement, fillRow, lineAttributesModifier, TBL_BREAK } from './render.js';
import { classOfAttrib, DELIM_KEY, isTableLineRow, MAX_COLS, MAX_ROWS } from './rows.js';

export { getTableCellOnRangeByLine } from './cells.js';

const byId = (id) => globalThis.document?.getElementById(id) ?? null;

const CLEAR_MARKS_MS = 200;
const TABLE_ELEMENTS = ['table', 'tbody', 'tr', 'td'];

const state = { initialised: false, ace: null, dam: null, engine: null, keys: null, keysFor: null };

// The engine over the context of its last call.
function engineFor(ctx) {
  const ace = ctx.ace2info ?? state.ace;
  const rep = ctx.rep ?? ace?.ace_getRep();
  const dam = ctx.documentAttributeManager ?? state.dam;
  if (!state.engine || state.engine.rep !== rep || state.engine.ace !== ace || state.engine.dam !== dam) {
    state.engine = { ace, rep, dam, ...makeDatatables({ ace, rep, dam }) };
  }
  return state.engine;
}

function keysFor(ctx) {
  const engine = engineFor(ctx);
  if (state.keysFor !== engine) {
    state.keys = makeTableKeys({ ace: engine.ace, rep: engine.rep, doDatatableOptions: engine.doDatatableOptions });
    state.keysFor = engine;
  }
  return state.keys;
}

// Runs a table action as the menu does: pending edits read first, in the
// "tblOptions" call stack, then the editor gets the focus back.
function runAction(action, size) {
  const ace = state.ace;
  if (!ace || !ace.ace_isEditable()) return;
  ace.ace_callWithAce((a) => a.ace_doDatatableOptions(action, size), 'tblOptions', true);
  ace.ace_focus(true);
}

// ---------------------------------------------------------------------------
// The size picker

export function buildPicker(container) {
  const doc = container.ownerDocument;
  const label = doc.createElement('div');
  label.id = 'newTableSize';
  label.textContent = '0 X 0';
  const grid = doc.createElement('table');
  grid.id = 'newTableSizeSelector';
  const body = doc.createElement('tbody');
  for (let r = 1; r <= MAX_ROWS; r++) {
    const tr = doc.createElement('tr');
    tr.setAttribute('value', String(r));
    for (let c = 1; c <= MAX_COLS; c++) {
      const td = doc.createElement('td');
      td.setAttribute('value', String(c));
      tr.appendChild(td);
    }
    body.appendChild(tr);
  }
  grid.appendChild(body);
  container.replaceChildren(label, grid);
  return { label, grid };
}

// Marks the cells up to row r and column c; 0 clears the marks.
export function markPicker(grid, label, r, c) {
  for (const tr of grid.querySelectorAll('tr')) {
    const rv = Number(tr.getAttribute('value'));
    for (const td of tr.children) td.classList.toggle('selected', rv <= r && Number(td.getAttribute('value')) <= c);
  }
  if (r > 0 && c > 0) label.textContent = `${r} X ${c}`;
}

// Beside the menu: to its right, or its left when that would cross the
// page's right edge; top-aligned, or bottom-aligned when it would cross
// the bottom.
export function pickerPosition(menuRect, size, page) {
  const left = menuRect.right + size.width > page.width ? menuRect.left - size.width : menuRect.right;
  const top = menuRect.top + size.height > page.height ? menuRect.bottom - size.height : menuRect.top;
  return { left, top };
}

// Whether a point lies in the create entry's rectangle as widened towards
// the picker, or in the picker.
export function insidePickerZone(x, y, entryRect, pickerRect) {
  const inEntry = x >= entryRect.left - 12 && x <= entryRect.right + 12 + pickerRect.width &&
    y >= entryRect.top - 3 && y <= entryRect.bottom + 3;
  const inPicker = x >= pickerRect.left && x <= pickerRect.right && y >= pickerRect.top && y <= pickerRect.bottom;
  return inEntry || inPicker;
}

function setUpMenu() {
  const button = byId('toggleToc');
  const menu = byId('toggleTocCtxMenu');
  const picker = byId('createTableContainer');
  const createEntry = menu?.querySelector('[data-tbl-action="create"]');
  if (!button || !menu || !picker || !createEntry) return false;
  const doc = globalThis.document;
  const { label, grid } = buildPicker(picker);
  let clearTimer = null;

  const pickerShown = () => picker.classList.contains('show');
  const hidePicker = () => {
    picker.classList.remove('show');
    clearTimeout(clearTimer);
    markPicker(grid, label, 0, 0);
    label.textContent = '0 X 0';
  };
  const closeMenu = () => {
    hidePicker();
    menu.classList.remove('show');
  };
  const showPicker = () => {
    if (pickerShown()) return;
    picker.classList.add('show');
    const body = doc.body;
    const pos = pickerPosition(menu.getBoundingClientRect(), { width: picker.offsetWidth, height: picker.offsetHeight },
      { width: body.clientWidth, height: body.clientHeight });
    picker.style.left = `${pos.left}px`;
    picker.style.top = `${pos.top}px`;
  };
  const openMenu = () => {
    const r = button.getBoundingClientRect();
    menu.classList.add('show');
    const body = doc.body;
    const top = r.bottom + menu.offsetHeight > body.clientHeight ? Math.max(0, r.bottom - menu.offsetHeight) : r.bottom;
    const left = r.left + menu.offsetWidth > body.clientWidth ? Math.max(0, body.clientWidth - menu.offsetWidth) : r.left;
    menu.style.top = `${top}px`;
    menu.style.left = `${left}px`;
  };

  keepSelectionOn(button);
  keepSelectionOn(menu);
  keepSelectionOn(picker);
  button.addEventListener('click', (e) => {
    e.preventDefault();
    if (menu.classList.contains('show')) closeMenu();
    else openMenu();
  });
  doc.addEventListener('mousedown', (e) => {
    if (!menu.classList.contains('show')) return;
    if ([menu, button, picker].some((el) => el.contains(e.target))) return;
    closeMenu();
  }, true);
  createEntry.addEventListener('mouseenter', showPicker);
  createEntry.addEventListener('click', (e) => {
    e.stopPropagation();
    showPicker();
  });
  doc.addEventListener('mousemove', (e) => {
    if (!pickerShown()) return;
    if (!insidePickerZone(e.clientX, e.clientY, createEntry.getBoundingClientRect(), picker.getBoundingClientRect())) {
      hidePicker();
    }
  });
  grid.addEventListener('mouseover', (e) => {
    const td = e.target.closest?.('td');
    if (!td || !grid.contains(td)) return;
    clearTimeout(clearTimer);
    markPicker(grid, label, Number(td.parentNode.getAttribute('value')), Number(td.getAttribute('value')));
  });
  grid.addEventListener('mouseout', (e) => {
    if (!e.target.closest?.('td')) return;
    clearTimeout(clearTimer);
    clearTimer = setTimeout(() => markPicker(grid, label, 0, 0), CLEAR_MARKS_MS);
  });
  picker.addEventListener('click', (e) => {
    e.stopPropagation();
    const size = label.textContent;
    closeMenu();
    runAction('addTbl', size);
  });
  for (const entry of menu.querySelectorAll('[data-tbl-action]')) {
    const action = entry.getAttribute('data-tbl-action');
    if (action === 'create') continue;
    entry.addEventListener('click', (e) => {
      e.stopPropagation();
      closeMenu();
      runAction(action);
    });
  }
  return true;
}

// ---------------------------------------------------------------------------
// The caret never rests in a hidden delimiter cell: before the "," it goes
// to the end of the cell's text, after it to the start of the next cell.

const isDelimCell = (el) => el?.localName === 'td' && [...el.classList].some((c) => c.startsWith(`${DELIM_KEY}:`));

function cellEdge(td, atEnd) {
  const br = [...td.childNodes].find((n) => n.localName === 'br' && n.getAttribute('value') === TBL_BREAK);
  if (!atEnd) return [td, 0];
  return [td, br ? [...td.childNodes].indexOf(br) : td.childNodes.length];
}

export function visiblePoint(node, offset) {
  const el = node?.nodeType === 3 ? node.parentElement : node;
  const delim = el?.closest?.('td');
  if (!isDelimCell(delim)) return null;
  const atStart = offset === 0 && (node === delim || node === delim.firstChild);
  const next = delim.nextElementSibling;
  const prev = delim.previousElementSibling;
  if (!atStart && next) return cellEdge(next, false);
  if (prev) return cellEdge(prev, true);
  return null;
}

function guardCaret() {
  const doc = globalThis.document;
  doc.addEventListener('selectionchange', () => {
    const root = byId('innerPadBody');
    const sel = doc.getSelection();
    if (!root || !sel || sel.rangeCount === 0 || !root.contains(sel.anchorNode)) return;
    const a = visiblePoint(sel.anchorNode, sel.anchorOffset);
    const f = visiblePoint(sel.focusNode, sel.focusOffset);
    if (!a && !f) return;
    const [an, ao] = a ?? [sel.anchorNode, sel.anchorOffset];
    const [fn, fo] = f ?? [sel.focusNode, sel.focusOffset];
    sel.setBaseAndExtent(an, ao, fn, fo);
  });
}

// Drags from or onto a table, or with a row selected, are cancelled.
function guardDragAndDrop() {
  const root = byId('innerPadBody');
  if (!root) return;
  const blocked = (e) => {
    const t = e.target?.nodeType === 3 ? e.target.parentElement : e.target;
    if (t?.closest?.(TABLE_ELEMENTS.join(','))) return true;
    const rep = state.ace?.ace_getRep();
    if (!rep?.selStart || !rep?.selEnd) return false;
    for (let l = rep.selStart[0]; l <= rep.selEnd[0]; l++) if (isTableLineRow(rep, l)) return true;
    return false;
  };
  for (const type of ['dragstart', 'drop']) {
    root.addEventListener(type, (e) => {
      if (blocked(e)) e.preventDefault();
    }, true);
  }
}

export const hooks = {
  getLineHTMLForExport,
  aceInitialized(hook, ctx) {
    state.ace = ctx.ace2info;
    state.dam = ctx.documentAttributeManager;
    ctx.ace2info.ace_doDatatableOptions = (action, size) => engineFor(ctx).doDatatableOptions(action, size);
    setTableCellSelection(narrowToCell);
  },
  postAceInit(hook, ctx) {
    if (state.initialised) return;
    state.ace = state.ace ?? ctx.ace2info;
    if (!setUpMenu()) return;
    state.initialised = true;
    guardCaret();
    guardDragAndDrop();
  },
  aceAttribsToClasses(hook, ctx) {
    return classOfAttrib(ctx.key, ctx.value);
  },
  aceDomLineProcessLineAttributes(hook, ctx) {
    const m = lineAttributesModifier(ctx.cls);
    return m ? [m] : undefined;
  },
  acePostWriteDomLineHTML(hook, ctx) {
    fillRow(ctx.node);
  },
  aceRegisterBlockElements() {
    return [...TABLE_ELEMENTS];
  },
  collectContentPre(hook, ctx) {
    collectTableElement(ctx);
  },
  collectContentLineBreak(hook, ctx) {
    return ctx.tvalue !== TBL_BREAK;
  },
  aceKeyEvent(hook, ctx) {
    return keysFor(ctx)(ctx.evt);
  },
};
