// Which attributes the characters typed at a caret take. The web view puts
// typed text into the element the caret is in, so it would carry whatever
// that element shows; two rules change that:
//
// - A style toggled at a caret (bold, italic, ...) applies to what is typed
//   next at that caret, and goes on applying while typing continues there;
//   it is forgotten once the caret moves anywhere else.
// - A link continues only inside itself: text typed at either end of a
//   link is plain text, text typed between two characters of one link
//   stays in it.
import { AttributeMap } from '../model/attributemap.js';

// Keys that make a character part of a link.
export const LINK_KEYS = ['url', 'innerurl'];

const samePos = (a, b) => !!a && !!b && a[0] === b[0] && a[1] === b[1];

// pool () -> the document's pool; attribsAt (char offset) -> the attribute
// string of that character of the document before the edit ('' outside
// it); position (char offset) -> [line, column].
export function makeTypingStyle({ pool, attribsAt, position }) {
  // the caret the styles were toggled at, and key -> value ('' clears)
  let pending = null;
  // where typing that took the pending styles ended (char offset)
  let typedEnd = null;
  let tookPending = false;

  const valueOf = (attribs, key) => AttributeMap.fromString(attribs, pool()).get(key) ?? '';

  return {
    // The style a key has for what is typed next at the caret: the toggled
    // value, else that of the character before the caret.
    valueAt(caret, key, caretValue) {
      if (pending && samePos(pending.at, caret) && pending.pairs.has(key)) return pending.pairs.get(key);
      return caretValue;
    },

    // Toggles key for what is typed next at the caret; answers whether
    // it is now on.
    toggle(caret, key, caretValue) {
      const on = this.valueAt(caret, key, caretValue) !== '';
      if (!pending || !samePos(pending.at, caret)) pending = { at: caret.slice(), pairs: new Map() };
      pending.pairs.set(key, on ? '' : 'true');
      return !on;
    },

    // The attributes of text typed at char offset `at` in place of `removed`
    // characters, from those the web view gave it.
    typed(attribs, at, removed) {
      const map = AttributeMap.fromString(attribs, pool());
      let changed = false;
      for (const key of LINK_KEYS) {
        const value = map.get(key);
        if (!value) continue;
        const before = at > 0 ? valueOf(attribsAt(at - 1), key) : '';
        const after = valueOf(attribsAt(at + removed), key);
        // taken from the link beside it, and not between two of its characters
        if ((before === value || after === value) && !(before === value && after === value)) {
          map.delete(key);
          changed = true;
        }
      }
      if (pending && removed === 0 && samePos(pending.at, position(at))) {
        for (const [key, value] of pending.pairs) {
          if (value === '') map.delete(key);
          else map.set(key, value);
        }
        changed = true;
        tookPending = true;
      }
      return changed ? map.toString() : attribs;
    },

    // Typing that took the pending styles ended at char offset `end`.
    typedUpTo(end) {
      if (pending && tookPending) typedEnd = end;
      tookPending = false;
    },

    // After the document took what was typed: the pending styles follow the
    // typing, or are forgotten when the caret went elsewhere.
    caretNow(start, end) {
      if (!pending) return;
      if (typedEnd !== null) {
        pending.at = position(typedEnd);
        typedEnd = null;
      }
      if (!samePos(start, end) || !samePos(start, pending.at)) pending = null;
    },

    forget() {
      pending = null;
      typedEnd = null;
      tookPending = false;
    },

    hasPending: () => pending !== null,
  };
}
