// Clear format: takes every character attribute off the selection except
// those that carry content (authorship, links, attachments, table cells).
// Line attributes stay: the attribute manager never touches markers here.
import { keepSelectionOn } from '../ep_utils/menus.js';

const KEPT_KEYS = new Set(['author', 'url', 'attachUrl']);
const KEPT_PREFIXES = ['data-table-col', 'delim-td'];

// Whether clearing keeps the key (either form: "url" and "url:<address>"
// alike).
export function isKeptAttribute(key) {
  const k = String(key);
  if (KEPT_KEYS.has(k) || KEPT_KEYS.has(k.split(':')[0])) return true;
  return KEPT_PREFIXES.some((p) => k.startsWith(p));
}

// Removes the formatting of the selection; a caret has none.
export function clearFormatHandle(ace) {
  const found = ace.ace_getAttributesInSelection();
  if (!found) return false;
  for (const key of Object.keys(found)) if (!isKeptAttribute(key)) ace.ace_setAttributeOnSelection(key, '');
  ace.ace_clearDefaultBtnStyles();
  return true;
}

const state = { initialised: false };

export const hooks = {
  postAceInit(hook, ctx) {
    if (state.initialised) return;
    const button = globalThis.document?.getElementById('clearFormatting');
    if (!button) return;
    state.initialised = true;
    const ace = ctx.ace2info;
    keepSelectionOn(button);
    button.addEventListener('click', (e) => {
      e.preventDefault();
      ace.ace_callWithAce((a) => clearFormatHandle(a), 'clearFormatting', true);
      ace.ace_focus(true);
    });
  },
};
