// The font size and font family plugins: a menu of entries under a
// labelled tool-bar button, the operation that writes [key, value] over
// the selection, the class of a formatted span, the class read back into
// the collected form, and the label that follows the caret.
import { getLangTxt } from '../../../langs/index.js';
import { checkMarkColor, installStyleRules } from './index.js';
import { currentValue, debounced, refreshesToolbar, valueSpanHooks } from './formatting.js';
import { bindPopup, keepSelectionOn } from './menus.js';
import { escapeHTML, escapeHTMLAttribute } from '../../model/security.js';

const byId = (id) => globalThis.document?.getElementById(id) ?? null;

const REFRESH_MS = 100;

// key: the attribute; values: the listed values in menu order (text);
// label (value) -> the entry's text; entryId (value, index); entryClass
// (value) -> extra classes of the entry's label; operation: the ace2info
// name; insert (ace, arg): the operation; callStack, buttonId, labelId,
// menuId, initialLabelKey; classChars: the characters a collected value
// may hold; styleRules () -> the rules of the listed values; argOf
// (value, index): what choosing an entry passes to the operation.
export function makeLabelPlugin(opts) {
  const { key, values, label, entryId, entryClass = () => '', operation, insert, callStack, buttonId, labelId, menuId,
    initialLabelKey, classChars, styleRules, argOf } = opts;
  const listed = new Set(values);
  const isListed = (v) => listed.has(v);
  const state = { ace: null, dam: null, initialised: false, menu: null };

  const setLabel = (text) => {
    const el = byId(labelId);
    if (el) el.textContent = text;
  };

  function markChosen(entry) {
    const menu = byId(menuId);
    for (const icon of menu?.querySelectorAll('.check-icon') ?? []) icon.style.color = 'transparent';
    const icon = entry?.querySelector('.check-icon');
    if (icon) icon.style.color = checkMarkColor();
  }

  function buildMenu(menu) {
    menu.innerHTML = `<ul>${values.map((v, i) => `<li id="${escapeHTMLAttribute(entryId(v, i))}" data-value="${escapeHTMLAttribute(v)}">` +
      `<i class="ri-check-line check-icon"></i><span class="${escapeHTMLAttribute(entryClass(v))}">${escapeHTML(label(v))}</span></li>`).join('')}</ul>`;
  }

  function choose(entry) {
    const ace = state.ace;
    const value = entry.getAttribute('data-value');
    if (!ace || !isListed(value)) return;
    const arg = argOf(value, values.indexOf(value));
    ace.ace_callWithAce((a) => a[operation](arg), callStack, true);
    setLabel(label(value));
    markChosen(entry);
    state.menu.close();
    ace.ace_focus(true);
  }

  // The label shows the listed value at the caret or over the whole
  // selection, else its initial text.
  const refresh = debounced(() => {
    if (!state.ace || !state.dam) return;
    const v = currentValue(state.ace, state.dam, key);
    setLabel(v !== null && isListed(v) ? label(v) : getLangTxt(initialLabelKey));
  }, REFRESH_MS);

  const hooks = {
    aceInitialized(hook, ctx) {
      state.dam = ctx.documentAttributeManager;
      ctx.ace2info[operation] = (arg) => insert(ctx.ace2info, arg);
    },
    postAceInit(hook, ctx) {
      if (state.initialised) return;
      const button = byId(buttonId);
      const menu = byId(menuId);
      if (!button || !menu) return;
      state.initialised = true;
      state.ace = ctx.ace2info;
      buildMenu(menu);
      installStyleRules(`${key}-rules`, styleRules());
      keepSelectionOn(menu);
      state.menu = bindPopup({ button, popup: menu });
      menu.addEventListener('click', (e) => {
        const entry = e.target.closest?.('li[data-value]');
        if (entry) choose(entry);
      });
    },
    aceEditEvent(hook, ctx) {
      if (refreshesToolbar(ctx.callstack)) refresh();
    },
    ...valueSpanHooks(key, isListed, classChars),
  };

  return { hooks, isListed };
}
