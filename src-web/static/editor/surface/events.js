// The text area's event listeners: keys, clicks, clipboard, drags, input
// methods and resizes.
import { ace2info, commands, copyFromDocument, documentAttributeManager, idleWorkTimer, inCallStack, insertTransferred, surface } from './ace.js';
import { incorporateUserChanges } from './domreader.js';
import { domPointToPosition, setSelection } from './domselection.js';
import { invalidateLineHeights, lineNumbers } from './gutter.js';
import { makeKeyHandler } from './keys.js';
import { followView, showLinesForKey, wholeNoteKeys } from './linewindow.js';
import { callAll } from '../pluginfw/hooks.js';
import { doc, el, rep, state } from './surfacestate.js';

// Events

let pasteOnLinkCancelled = false;
let internalDrag = false;

const inLink = (node) => {
  for (let n = node; n && n !== el.innerPadBody; n = n.parentNode) {
    if (n.nodeType === 1 && n.localName === 'a' && n.getAttribute('href')) return true;
  }
  return false;
};

export function bindEvents() {
  const outer = el.outerPadBody;
  const root = el.innerPadBody;
  const keyHandler = makeKeyHandler(surface);
  outer.addEventListener('keydown', showLinesForKey);
  outer.addEventListener('keydown', wholeNoteKeys);
  outer.addEventListener('mousedown', showLinesForKey);
  for (const type of ['keydown', 'keypress', 'keyup']) outer.addEventListener(type, keyHandler);
  outer.addEventListener('click', (e) => commands.handleClick(e));
  doc().addEventListener('copy', (e) => copyFromDocument(e, false));
  doc().addEventListener('cut', (e) => copyFromDocument(e, true));
  root.addEventListener('auxclick', (e) => {
    if (e.button !== 1 || !inLink(e.target)) return;
    pasteOnLinkCancelled = true;
    setTimeout(() => {
      pasteOnLinkCancelled = false;
    }, 0);
  });
  root.addEventListener('paste', (e) => {
    if (pasteOnLinkCancelled) {
      e.preventDefault();
      return;
    }
    callAll('acePaste', { ace2info, rep, documentAttributeManager, e });
    // the browser never inserts the markup itself
    e.preventDefault();
    if (!state.isEditable) return;
    inCallStack('paste', () => {
      incorporateUserChanges();
      insertTransferred(e.clipboardData);
    });
  });
  root.addEventListener('dragstart', () => {
    internalDrag = true;
  });
  root.addEventListener('dragend', () => {
    internalDrag = false;
  });
  root.addEventListener('drop', (e) => {
    if (inLink(e.target)) {
      e.preventDefault();
      return;
    }
    // a drop a plugin cancelled (onto or with a table row) changes nothing
    if (e.defaultPrevented) {
      internalDrag = false;
      return;
    }
    if (!internalDrag) {
      // content from outside is collected like a paste, at the drop point
      e.preventDefault();
      if (!state.isEditable) return;
      const d = doc();
      const range = d.caretRangeFromPoint?.(e.clientX, e.clientY);
      inCallStack('drop', () => {
        incorporateUserChanges();
        const at = range ? domPointToPosition(range.startContainer, range.startOffset) : null;
        if (at) setSelection(at, at);
        insertTransferred(e.dataTransfer);
      });
    } else if (rep.selStart && rep.selEnd) {
      // a move inside the text: mark the lines around it so the next
      // incorporation reads them again
      const before = rep.selStart[0] > 0 ? rep.lines.atIndex(rep.selStart[0] - 1) : null;
      const after = rep.lines.atIndex(rep.selEnd[0] + 1);
      const line = (before ?? after)?.lineNode;
      line?.appendChild(doc().createElement('style'));
    }
    internalDrag = false;
    callAll('aceDrop', { ace2info, rep, documentAttributeManager, e });
  });
  root.addEventListener('compositionstart', () => {
    let resolve;
    const p = new Promise((r) => {
      resolve = r;
    });
    p.resolve = resolve;
    state.inInternationalComposition = p;
  });
  root.addEventListener('compositionend', () => {
    const p = state.inInternationalComposition;
    state.inInternationalComposition = null;
    p?.resolve();
    idleWorkTimer.atMost(0);
  });
  // rows of lines coming into view are measured
  el.noteMainBody?.addEventListener('scroll', () => {
    followView();
    lineNumbers.dirty = true;
    idleWorkTimer.atMost(100);
  }, { passive: true });
  if (typeof globalThis.ResizeObserver === 'function') {
    // a new width wraps the lines anew (a new height is only more lines)
    let width = -1;
    new globalThis.ResizeObserver((records) => {
      const w = records[records.length - 1]?.contentRect?.width ?? 0;
      if (w === width) return;
      width = w;
      invalidateLineHeights();
      idleWorkTimer.atMost(200);
    }).observe(root);
  }
}

// ---------------------------------------------------------------------------
