// Special characters: a grid of the characters of code points 32 to 5000;
// the one chosen replaces the selection as plain text (in a table cell it
// joins that cell) and is selected.
import { bindPopup, keepSelectionOn } from '../ep_utils/menus.js';
import { replaceSelectionInCell } from '../ep_utils/index.js';

export const FIRST_CODE_POINT = 32;
export const LAST_CODE_POINT = 5000;

const byId = (id) => globalThis.document?.getElementById(id) ?? null;

const state = { ace: null, initialised: false, chosen: null, dialog: null };

// The grid's items, each showing its character as a numeric character
// reference (so 128 to 159 show what HTML maps them to).
export function specialCharsMarkup(from = FIRST_CODE_POINT, to = LAST_CODE_POINT) {
  const items = [];
  for (let i = from; i <= to; i++) {
    items.push(`<span id="specialChar${i}" class="specialChar" role="option">&#${i};</span>`);
  }
  return items.join('');
}

// Replaces the selection by the text (with the cell's key inside a table
// cell) and selects what was inserted.
export function insertSpecialChar(ace, text) {
  if (!text || !replaceSelectionInCell(ace, text)) return false;
  ace.ace_updateBrowserSelectionFromRep();
  return true;
}

function choose(item) {
  const list = byId('specialCharsCtxMenu');
  for (const el of list?.querySelectorAll('.special-char-selected') ?? []) el.classList.remove('special-char-selected');
  item.classList.add('special-char-selected');
  state.chosen = { text: item.textContent, id: item.id };
}

function confirm() {
  const ace = state.ace;
  if (ace && state.chosen && ace.ace_isEditable()) {
    const { text } = state.chosen;
    // what was typed just before is read first, so the insertion cannot
    // overwrite it
    ace.ace_callWithAce((a) => insertSpecialChar(a, text), 'specialCharacters', true);
    ace.ace_focus(true);
  }
  state.dialog.close();
}

export const hooks = {
  postAceInit(hook, ctx) {
    if (state.initialised) return;
    const dialog = byId('specialCharsCtxMenu');
    const button = byId('specialCharInsert');
    const list = dialog?.querySelector('.specialChars');
    if (!dialog || !button || !list) return;
    state.initialised = true;
    state.ace = ctx.ace2info;
    keepSelectionOn(dialog);
    // thousands of items: made when the grid is first opened, not at start;
    // the first rows at once, so that the panel shows in the same frame,
    // the rest over the next frames
    const fill = () => {
      if (list.firstElementChild) return;
      const FIRST = 400;
      const STEP = 1200;
      list.innerHTML = specialCharsMarkup(FIRST_CODE_POINT, FIRST_CODE_POINT + FIRST - 1);
      let next = FIRST_CODE_POINT + FIRST;
      const win = list.ownerDocument?.defaultView;
      const later = win?.requestAnimationFrame ? (f) => win.requestAnimationFrame(f) : (f) => setTimeout(f, 0);
      const more = () => {
        if (next > LAST_CODE_POINT) return;
        const to = Math.min(LAST_CODE_POINT, next + STEP - 1);
        list.insertAdjacentHTML('beforeend', specialCharsMarkup(next, to));
        next = to + 1;
        later(more);
      };
      later(more);
    };
    state.dialog = bindPopup({ button, popup: dialog, onOpen: fill });
    list.addEventListener('click', (e) => {
      const item = e.target.closest?.('.specialChar');
      if (item) choose(item);
    });
    byId('specialCharsConfirm')?.addEventListener('click', confirm);
    byId('specialCharsCancel')?.addEventListener('click', () => {
      state.chosen = null;
      for (const el of list.querySelectorAll('.special-char-selected')) el.classList.remove('special-char-selected');
      state.dialog.close();
    });
  },
};
