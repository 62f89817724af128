// The format painter: copies the formatting common to the selected text
// and paints it on every later selection made in the editor, until the
// button or Escape over the editor switches it off.
import { clearFormatHandle, isKeptAttribute } from '../ep_clear_format/index.js';
import { keepSelectionOn } from '../ep_utils/menus.js';

const byId = (id) => globalThis.document?.getElementById(id) ?? null;

const BRUSH_OFFSET_X = 10;

const state = { ace: null, initialised: false, format: null, brushShown: false };

// The formatting to copy from what the selection has in common (kept
// attributes left out), or null when there is none.
export function formatToCopy(common) {
  const format = {};
  for (const [k, v] of Object.entries(common ?? {})) if (!isKeptAttribute(k)) format[k] = v;
  return Object.keys(format).length ? format : null;
}

// Clears the selection's formatting and sets the stored one on it.
export function paintFormat(ace, format) {
  if (!clearFormatHandle(ace)) return false;
  for (const [k, v] of Object.entries(format)) ace.ace_setAttributeOnSelection(k, v);
  return true;
}

export const isActive = () => state.format !== null;

function setButton(on) {
  byId('formatPainter')?.querySelector('a')?.classList.toggle('selected', on);
}

function showBrush(x, y) {
  const brush = byId('formatPainterCaretBrush');
  if (!brush) return;
  brush.style.left = `${x + BRUSH_OFFSET_X}px`;
  brush.style.top = `${y}px`;
  brush.classList.add('displayBlock');
  brush.classList.remove('displayNone');
  state.brushShown = true;
}

function hideBrush() {
  const brush = byId('formatPainterCaretBrush');
  brush?.classList.add('displayNone');
  brush?.classList.remove('displayBlock');
  state.brushShown = false;
}

function stop() {
  state.format = null;
  setButton(false);
  hideBrush();
}

function onButton(e) {
  e.preventDefault();
  if (isActive()) {
    stop();
    return;
  }
  const format = formatToCopy(state.ace.ace_getAttributesOnSelection());
  if (!format) return;
  state.format = format;
  setButton(true);
}

// Every range of the page selection lies inside the editor body and holds
// some text.
function selectionInEditor() {
  const body = byId('innerPadBody');
  const sel = globalThis.document.getSelection();
  if (!body || !sel || sel.rangeCount === 0 || sel.toString().trim() === '') return false;
  for (let i = 0; i < sel.rangeCount; i++) {
    const r = sel.getRangeAt(i);
    if (!body.contains(r.startContainer) || !body.contains(r.endContainer)) return false;
  }
  return true;
}

function onMouseUp() {
  if (!isActive() || !selectionInEditor()) return;
  const format = state.format;
  state.ace.ace_callWithAce((a) => paintFormat(a, format), 'formatPainting', true);
}

function onMouseMove(e) {
  if (!isActive()) return;
  const body = byId('innerPadBody');
  if (body && body.contains(e.target)) showBrush(e.pageX, e.pageY);
  else if (state.brushShown) hideBrush();
}

// Escape over the editor ends the painter, and does nothing else.
function onKeyDown(e) {
  const escape = e.key === 'Escape' || e.key === 'Esc' || e.keyCode === 27;
  if (!escape || !isActive() || !state.brushShown) return;
  stop();
  e.preventDefault();
  e.stopPropagation();
}

export const hooks = {
  postAceInit(hook, ctx) {
    if (state.initialised) return;
    const button = byId('formatPainter');
    if (!button) return;
    state.initialised = true;
    state.ace = ctx.ace2info;
    keepSelectionOn(button);
    button.addEventListener('click', onButton);
    const d = globalThis.document;
    d.addEventListener('mouseup', onMouseUp);
    d.addEventListener('mousemove', onMouseMove);
    d.addEventListener('keydown', onKeyDown, true);
  },
};
