// The text colour and the background colour plugins: a palette menu under
// a tool-bar button whose colour bar shows the colour applied last, the
// operation that writes [key, palette value] over the selection, the class
// of a coloured span and the class read back into the collected form.
import { classSelector, cssColor, fontColors, installStyleRules, paletteIndex, PALETTE_ROWS, scopedRule } from './index.js';
import { applyValueFormat, valueSpanHooks } from './formatting.js';
import { bindPopup, keepSelectionOn } from './menus.js';
import { addPastedStyleReader } from '../../surface/paste.js';

const isPaletteValue = (v) => paletteIndex(v) >= 0;
const byId = (id) => globalThis.document?.getElementById(id) ?? null;

// The colour bar before any colour was chosen: a red outside the palette.
const INITIAL_BAR = 'ff0101';

// A CSS colour as palette text ("ff0000"), or null (transparent, unread).
export function hexOfCss(value) {
  const v = String(value ?? '').trim().toLowerCase();
  let m = /^#([0-9a-f]{6})$/.exec(v);
  if (m) return m[1];
  m = /^rgba?\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*(?:,\s*([\d.]+)\s*)?\)$/.exec(v);
  if (!m || (m[4] !== undefined && Number(m[4]) === 0)) return null;
  return m.slice(1, 4).map((n) => Math.min(255, Number(n)).toString(16).padStart(2, '0')).join('');
}

// The colour of `property` the note's text has without a colour of its
// own: the editor's text colour, or the first background behind it.
function plainColour(property) {
  for (let el = byId('innerPadBody'); el; el = el.parentElement) {
    const hex = hexOfCss(globalThis.getComputedStyle?.(el)?.getPropertyValue(property));
    if (hex || property === 'color') return hex;
  }
  return null;
}

// Marks pasted elements whose inline `property` is a palette colour other
// than the note's plain one with the class "<key>:<value>".
function readPastedColours(body, key, property) {
  const plain = plainColour(property);
  for (const el of body.querySelectorAll('[style]')) {
    const hex = hexOfCss(el.style?.getPropertyValue(property));
    if (hex && hex !== plain && isPaletteValue(hex)) el.classList.add(`${key}:${hex}`);
  }
}

// key: the attribute ("font-color"); property: the CSS property it sets;
// operation: the ace2info name of the operation; callStack, buttonId,
// menuId, fillId, cellAttr (the data attribute of a cell), transClass
// (the class of the "transparent" cell).
export function makeColorPlugin({ key, property, operation, callStack, buttonId, menuId, fillId, cellAttr, transClass }) {
  const state = { ace: null, initialised: false, bar: INITIAL_BAR, menu: null };
  addPastedStyleReader((body) => readPastedColours(body, key, property));

  // Sets the palette value of index over the selection; a negative index
  // removes the colour; an index outside the palette changes nothing.
  function insert(ace, index) {
    if (!Number.isInteger(index) || index >= fontColors.length) return false;
    const value = index < 0 ? '' : fontColors[index];
    return applyValueFormat(ace, key, value, isPaletteValue);
  }

  function styleRules() {
    return fontColors.map((v) => scopedRule(classSelector(`${key}:${v}`), { [property]: cssColor(v) }));
  }

  function buildMenu(menu) {
    const rows = [];
    for (let r = 0; r < PALETTE_ROWS; r++) {
      const cells = [];
      for (let c = 0; r + PALETTE_ROWS * c < fontColors.length; c++) {
        const value = fontColors[r + PALETTE_ROWS * c];
        const trans = value === 'transparent';
        cells.push(`<td><div class="color-cell${trans ? ` ${transClass}` : ''}" ${cellAttr}="${value}" role="option"` +
          ` tabindex="-1" title="#${value}" style="background:${cssColor(value)}">${trans ? '×' : ''}</div></td>`);
      }
      rows.push(`<tr${r === 0 ? ' class="color-base-row"' : ''}>${cells.join('')}</tr>`);
    }
    menu.innerHTML = `<table class="color-table"><tbody>${rows.join('')}</tbody></table>`;
  }

  function paintBar(value) {
    state.bar = value;
    const fill = byId(fillId);
    if (fill) fill.style.background = cssColor(value);
  }

  function choose(value) {
    const ace = state.ace;
    const index = paletteIndex(value);
    if (!ace || index < 0) return;
    ace.ace_callWithAce((a) => a[operation](index), callStack, true);
    paintBar(value);
    for (const cell of state.menuEl.querySelectorAll('.color-selected')) cell.classList.remove('color-selected');
    state.menuEl.querySelector(`[${cellAttr}="${value}"]`)?.classList.add('color-selected');
    state.menu.close();
    ace.ace_focus(true);
  }

  function postAceInit(hook, ctx) {
    if (state.initialised) return;
    const button = byId(buttonId);
    const menu = byId(menuId);
    if (!button || !menu) return;
    state.initialised = true;
    state.ace = ctx.ace2info;
    state.menuEl = menu;
    installStyleRules(`${key}-rules`, styleRules());
    paintBar(INITIAL_BAR);
    keepSelectionOn(menu);
    state.menu = bindPopup({
      button,
      popup: menu,
      // the palette is made when it is first opened, not at start
      onOpen() {
        if (!menu.firstElementChild) buildMenu(menu);
      },
      // Shift re-applies the colour of the bar, when it is one
      onButton(e, toggle) {
        if (e.shiftKey && !state.menu.isOpen() && isPaletteValue(state.bar)) choose(state.bar);
        else toggle();
      },
    });
    menu.addEventListener('click', (e) => {
      const cell = e.target.closest?.(`[${cellAttr}]`);
      if (cell) choose(cell.getAttribute(cellAttr));
    });
  }

  const hooks = {
    aceInitialized(hook, ctx) {
      ctx.ace2info[operation] = (index) => insert(ctx.ace2info, index);
    },
    postAceInit,
    ...valueSpanHooks(key, isPaletteValue, '[A-Za-z0-9]'),
  };

  return { hooks, insert, styleRules };
}
