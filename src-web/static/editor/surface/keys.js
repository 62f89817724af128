// The key handler of the surface (keydown, keypress and keyup of
// "outerPadBody"): outside handlers, the "aceKeyEvent" hook, the editor's
// own shortcuts, and the idle timer that incorporates what the browser
// typed. Keys belonging to an input-method composition are left to it.
import { THE_TAB } from '../model/constants.js';
import { callAll } from '../pluginfw/hooks.js';

const MODIFIER_KEY_CODES = new Set([16, 17, 18, 20, 224, 91]);

const letter = (evt) => String.fromCharCode(evt.keyCode).toLowerCase();
const cmd = (evt) => evt.ctrlKey || evt.metaKey;

// The editor's shortcuts (keydown only), tried in this order; each one is
// tried only while no earlier one handled the key. `handled` says whether
// the key then counts as handled.
export const SHORTCUTS = Object.freeze([
  { name: 'altF9', handled: false, test: (e) => e.altKey && e.keyCode === 120 },
  { name: 'altC', handled: false, test: (e) => e.altKey && e.keyCode === 67 },
  { name: 'cmdShift2', handled: false, test: (e) => e.ctrlKey && e.shiftKey && e.keyCode === 50 },
  { name: 'delete', handled: true, test: (e) => e.keyCode === 8 },
  { name: 'return', handled: true, test: (e) => e.keyCode === 13 },
  { name: 'esc', handled: true, test: (e) => e.keyCode === 27 },
  { name: 'cmdS', handled: true, test: (e) => cmd(e) && !e.altKey && letter(e) === 's' },
  { name: 'tab', handled: true, test: (e) => e.keyCode === 9 && !cmd(e) },
  { name: 'cmdZ', handled: true, test: (e) => cmd(e) && !e.altKey && letter(e) === 'z' },
  { name: 'cmdY', handled: true, test: (e) => cmd(e) && letter(e) === 'y' },
  { name: 'cmdB', handled: true, test: (e) => cmd(e) && letter(e) === 'b' },
  { name: 'cmdI', handled: true, test: (e) => cmd(e) && letter(e) === 'i' },
  { name: 'cmdU', handled: true, test: (e) => cmd(e) && letter(e) === 'u' },
  { name: 'cmd5', handled: true, test: (e) => cmd(e) && !e.altKey && letter(e) === '5' },
  { name: 'cmdShiftL', handled: true, test: (e) => cmd(e) && e.shiftKey && letter(e) === 'l' },
  { name: 'cmdShiftN', handled: true, test: (e) => cmd(e) && e.shiftKey && letter(e) === 'n' },
  { name: 'cmdShift1', handled: true, test: (e) => cmd(e) && e.shiftKey && letter(e) === '1' },
  { name: 'cmdShiftC', handled: false, test: (e) => cmd(e) && e.shiftKey && letter(e) === 'c' },
  { name: 'cmdH', handled: true, test: (e) => e.ctrlKey && letter(e) === 'h' },
  { name: 'ctrlHome', handled: false, test: (e) => e.ctrlKey && e.keyCode === 36 },
  { name: 'pageUp', handled: false, test: (e) => e.keyCode === 33 && !e.ctrlKey },
  { name: 'pageDown', handled: false, test: (e) => e.keyCode === 34 && !e.ctrlKey },
]);

// The shortcuts a keydown runs, in order: every match up to the first one
// that handles the key.
export function shortcutsFor(evt) {
  const names = [];
  for (const s of SHORTCUTS) {
    if (!s.test(evt)) continue;
    names.push(s.name);
    if (s.handled) break;
  }
  return names;
}

const HANDLES = new Set(SHORTCUTS.filter((s) => s.handled).map((s) => s.name));

const PAGE_MOVE_DELAY_MS = 200;
const REVISION_LINK_HIGHLIGHT_MS = 1000;

export function makeKeyHandler(surface) {
  const { state, rep } = surface;
  // set while a character that takes several keystrokes is being typed
  let thisKeyDoesntTriggerNormalize = false;

  const ace = () => surface.ace2info;

  function focusToolbar() {
    let node = globalThis.document?.querySelector('#editbar li');
    while (node?.firstElementChild) node = node.firstElementChild;
    node?.focus?.();
  }

  function highlightRevisionLink() {
    const link = globalThis.document?.getElementById('revisionlink');
    if (!link) return;
    link.style.backgroundColor = 'lightyellow';
    setTimeout(() => {
      link.style.backgroundColor = '';
    }, REVISION_LINK_HIGHLIGHT_MS);
  }

  // Page Up moves the selection up by as many lines as are in view; Page
  // Down moves it to the last line in view when that lies below the first
  // one. The caret's line then comes to the top of the view.
  function movePage(down) {
    if (!rep.selStart || !rep.selEnd) return;
    surface.inCallStack(down ? 'pageDown' : 'pageUp', () => {
      surface.incorporateUserChanges();
      const [first, last] = surface.scroller.getVisibleLineRange(rep);
      const caretLine = rep.selStart[0];
      let delta;
      if (down) delta = last > first ? last - caretLine : 0;
      else delta = -Math.max(1, last - first);
      const n = surface.lineCount();
      const move = ([line, col]) => {
        const l = Math.max(0, Math.min(n - 1, line + delta));
        return [l, Math.min(col, surface.lineText(l).length)];
      };
      surface.setSelection(move(rep.selStart), move(rep.selEnd), rep.selFocusAtStart);
      surface.updateBrowserSelectionFromRep();
      const node = rep.lines.atIndex(rep.selStart[0])?.lineNode;
      const container = surface.el.noteMainBody;
      if (node && container) {
        const offset = node.getBoundingClientRect().top - container.getBoundingClientRect().top;
        surface.scroller.setScrollY(container.scrollTop + offset);
      }
      // the lines left far behind lose their elements at once: paging
      // through a long note never gathers them
      surface.fitWindow(true);
    });
  }

  const incorporateAnd = (fn) => (evt) => {
    surface.fastIncorp();
    evt.preventDefault();
    fn(evt);
  };

  const actions = {
    altF9(evt) {
      evt.preventDefault();
      focusToolbar();
    },
    altC: (evt) => evt.preventDefault(),
    // no visible effect
    cmdShift2() {},
    delete: incorporateAnd((evt) => ace().ace_doDeleteKey(evt)),
    return: incorporateAnd(() => {
      ace().ace_doReturnKey();
      setTimeout(() => {
        if (surface.el.noteMainBody) surface.el.noteMainBody.scrollLeft -= 100;
      }, 0);
    }),
    esc: incorporateAnd(() => {}),
    // nothing to save: the note is stored as it is typed
    cmdS(evt) {
      evt.preventDefault();
      highlightRevisionLink();
    },
    tab: incorporateAnd((evt) => {
      if (!ace().ace_doIndentOutdent(evt.shiftKey)) surface.performDocumentReplaceRange(undefined, undefined, THE_TAB);
    }),
    cmdZ: incorporateAnd((evt) => ace().ace_doUndoRedo(evt.shiftKey ? 'redo' : 'undo')),
    cmdY: incorporateAnd(() => ace().ace_doUndoRedo('redo')),
    cmdB: incorporateAnd(() => ace().ace_toggleAttributeOnSelection('bold')),
    cmdI: incorporateAnd(() => ace().ace_toggleAttributeOnSelection('italic')),
    cmdU: incorporateAnd(() => ace().ace_toggleAttributeOnSelection('underline')),
    cmd5: incorporateAnd(() => ace().ace_toggleAttributeOnSelection('strikethrough')),
    cmdShiftL: incorporateAnd(() => ace().ace_doInsertUnorderedList()),
    cmdShiftN: incorporateAnd(() => ace().ace_doInsertOrderedList()),
    cmdShift1: incorporateAnd(() => ace().ace_doInsertOrderedList()),
    cmdShiftC: incorporateAnd(() => ace().ace_execCommand('clearauthorship')),
    cmdH: incorporateAnd((evt) => ace().ace_doDeleteKey(evt)),
    ctrlHome: () => surface.scroller.setScrollY(0),
    pageUp(evt) {
      evt.preventDefault();
      setTimeout(() => movePage(false), PAGE_MOVE_DELAY_MS);
    },
    pageDown(evt) {
      evt.preventDefault();
      setTimeout(() => movePage(true), PAGE_MOVE_DELAY_MS);
    },
  };

  // Runs the shortcuts of a keydown; answers whether the key was handled.
  function shortcut(evt) {
    let handled = false;
    for (const name of shortcutsFor(evt)) {
      actions[name](evt);
      if (HANDLES.has(name)) handled = true;
    }
    return handled;
  }

  return function handleKeyEvent(evt) {
    if (!state.isEditable) return;
    const { type } = evt;
    const isKeyDown = type === 'keydown';
    const isKeyPress = type === 'keypress';
    const isKeyUp = type === 'keyup';
    if ((isKeyDown || isKeyUp) && !evt.charCode && MODIFIER_KEY_CODES.has(evt.keyCode)) return;
    const composing = !!state.inInternationalComposition || evt.isComposing || evt.keyCode === 229;
    surface.inCallStack('handleKeyEvent', () => {
      let stopped = false;
      let handled = false;
      if (isKeyPress || (isKeyDown && evt.keyCode === 13)) {
        for (const h of state.outsideKeyPress) {
          if (h(evt) === false) {
            evt.preventDefault();
            stopped = true;
            break;
          }
        }
      } else if (evt.key === 'Dead') {
        stopped = true;
      } else if (isKeyDown) {
        for (const h of state.outsideKeyDown) h(evt);
      }
      if (!stopped && !composing) {
        const { rep, documentAttributeManager } = surface;
        const answers = callAll('aceKeyEvent', { callstack: surface.callStack, ace2info: ace(), rep, documentAttributeManager, evt });
        handled = answers.includes(true);
        if (!handled && isKeyDown) handled = shortcut(evt);
      }
      if (isKeyDown) surface.idleWorkTimer.atLeast(500);
      else if (isKeyPress) {
        if (handled) surface.idleWorkTimer.atLeast(500);
        else surface.idleWorkTimer.atMost(0);
      } else if (isKeyUp) {
        surface.idleWorkTimer.atLeast(0);
        surface.idleWorkTimer.atMost(0);
      }
      const halfChar = (evt.altKey && evt.keyCode === 229) || (evt.altKey && isKeyPress && !evt.charCode && !evt.keyCode);
      if (halfChar || thisKeyDoesntTriggerNormalize) {
        surface.idleWorkTimer.atLeast(3000);
        thisKeyDoesntTriggerNormalize = true;
      }
      if (!handled && !thisKeyDoesntTriggerNormalize && !composing && !isKeyUp) surface.observeAroundSelection();
      if (isKeyUp) thisKeyDoesntTriggerNormalize = false;
    });
  };
}
