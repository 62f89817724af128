// Sub- and superscript: [sub, "true"] and [sup, "true"] toggled over the
// selection by two tool-bar buttons, rendered as sub and sup elements and
// collected back from them; each button shows whether the caret or the
// whole selection carries its attribute.
import { debounced, refreshesToolbar } from '../ep_utils/formatting.js';
import { keepSelectionOn } from '../ep_utils/menus.js';

const BUTTONS = [['sub', 'subscriptInsert', 'insertsubscript'], ['sup', 'superscriptInsert', 'insertsuperscript']];

const REFRESH_MS = 250;

const byId = (id) => globalThis.document?.getElementById(id) ?? null;

const state = { ace: null, dam: null, initialised: false };

// Whether the caret (collapsed) has the attribute or the whole selection
// carries it.
export function hasScript(ace, dam, key) {
  const rep = ace.ace_getRep();
  if (!rep.selStart || !rep.selEnd) return false;
  const caret = rep.selStart[0] === rep.selEnd[0] && rep.selStart[1] === rep.selEnd[1];
  if (caret) return dam.getAttributesOnCaret().some(([k, v]) => k === key && v !== '');
  return ace.ace_getAttributeOnSelection(key) === true;
}

const refresh = debounced(() => {
  if (!state.ace || !state.dam) return;
  for (const [key, id] of BUTTONS) {
    byId(id)?.querySelector('a')?.classList.toggle('selected', hasScript(state.ace, state.dam, key));
  }
}, REFRESH_MS);

export const hooks = {
  postAceInit(hook, ctx) {
    if (state.initialised) return;
    state.initialised = true;
    state.ace = ctx.ace2info;
    for (const [key, id, callStack] of BUTTONS) {
      const button = byId(id);
      if (!button) continue;
      keepSelectionOn(button);
      button.addEventListener('click', (e) => {
        e.preventDefault();
        state.ace.ace_callWithAce((a) => a.ace_toggleAttributeOnSelection(key), callStack, true);
        state.ace.ace_focus(true);
        refresh();
      });
    }
  },
  aceEditEvent(hook, ctx) {
    state.dam = ctx.documentAttributeManager;
    if (refreshesToolbar(ctx.callstack)) refresh();
  },
  aceAttribClasses() {
    return { sub: 'tag:sub', sup: 'tag:sup' };
  },
  collectContentPre(hook, ctx) {
    if (ctx.tname === 'sub' || ctx.tname === 'sup') ctx.cc.doAttrib(ctx.state, ctx.tname);
  },
  aceRegisterBlockElements() {
    return ['sub', 'sup'];
  },
};
