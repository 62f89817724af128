// The key handler of the surface (keydown, keypress and keyup of
// "outerPadBody"): outside handlers, the "aceKeyEvent" hook, the editor's
// own shortcuts, and the idle timer that incorporates what the browser
// typed. Keys belonging to an input-method composition are left to it.
import { THE_TAB } from './constants.js';
import { callAll } from './pluginfw/hooks.js';

const MODIFIER_KEY_CODES = new Set([16, 17, 18, 20, 224, 91]);

const letter = (evt) => String.fromCharCode(evt.keyCode).toLowerCase();
const cmd = (evt) => evt.ctrlKey || evt.metaKey;

export function makeKeyHandler(surface) {
  const { state } = surface;
  // set while a character that takes several keystrokes is being typed
  let thisKeyDoesntTriggerNormalize = false;

  const ace = () => surface.ace2info;

  function focusToolbar() {
    let node = globalThis.document?.querySelector('#editbar li');
    while (node?.firstElementChild) node = node.firstElementChild;
    node?.focus?.();
  }

  // The editor's shortcuts, in order; answers whether the key was handled.
  function shortcut(evt) {
    const code = evt.keyCode;
    const prevent = () => evt.preventDefault();
    if (evt.altKey && code === 120) {
      prevent();
      focusToolbar();
      return false;
    }
    if (evt.altKey && code === 67) {
      prevent();
      return false;
    }
    if (code === 8) {
      surface.fastIncorp();
      prevent();
      ace().ace_doDeleteKey(evt);
      return true;
    }
    if (code === 13) {
      surface.fastIncorp();
      prevent();
      ace().ace_doReturnKey();
      setTimeout(() => {
        if (surface.el.noteMainBody) surface.el.noteMainBody.scrollLeft -= 100;
      }, 0);
      return true;
    }
    if (code === 27) {
      surface.fastIncorp();
      prevent();
      return true;
    }
    if (cmd(evt) && !evt.altKey && letter(evt) === 's') {
      prevent();
      return true;
    }
    if (code === 9 && !cmd(evt)) {
      surface.fastIncorp();
      prevent();
      if (!ace().ace_doIndentOutdent(evt.shiftKey)) surface.performDocumentReplaceRange(undefined, undefined, THE_TAB);
      return true;
    }
    if (cmd(evt) && !evt.altKey && letter(evt) === 'z') {
      surface.fastIncorp();
      prevent();
      ace().ace_doUndoRedo(evt.shiftKey ? 'redo' : 'undo');
      return true;
    }
    if (cmd(evt) && letter(evt) === 'y') {
      surface.fastIncorp();
      prevent();
      ace().ace_doUndoRedo('redo');
      return true;
    }
    const styles = { b: 'bold', i: 'italic', u: 'underline' };
    if (cmd(evt) && !evt.shiftKey && styles[letter(evt)]) {
      surface.fastIncorp();
      prevent();
      ace().ace_toggleAttributeOnSelection(styles[letter(evt)]);
      return true;
    }
    if (cmd(evt) && !evt.altKey && letter(evt) === '5') {
      surface.fastIncorp();
      prevent();
      ace().ace_toggleAttributeOnSelection('strikethrough');
      return true;
    }
    if (cmd(evt) && evt.shiftKey && letter(evt) === 'l') {
      surface.fastIncorp();
      prevent();
      ace().ace_doInsertUnorderedList();
      return true;
    }
    if (cmd(evt) && evt.shiftKey && (letter(evt) === 'n' || letter(evt) === '1')) {
      surface.fastIncorp();
      prevent();
      ace().ace_doInsertOrderedList();
      return true;
    }
    if (cmd(evt) && evt.shiftKey && letter(evt) === 'c') {
      surface.fastIncorp();
      prevent();
      ace().ace_execCommand('clearauthorship');
      return false;
    }
    if (evt.ctrlKey && letter(evt) === 'h') {
      surface.fastIncorp();
      prevent();
      ace().ace_doDeleteKey(evt);
      return true;
    }
    return false;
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
