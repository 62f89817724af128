// Character formatting with a value (colour, background, size, family):
// applying it over the selection, its class on a rendered span, reading it
// back from a class, and what the selection or the caret carries.
import { formValue } from './index.js';

const collapsed = (rep) => !rep.selStart || !rep.selEnd ||
  (rep.selStart[0] === rep.selEnd[0] && rep.selStart[1] === rep.selEnd[1]);

// Sets [base, value] over the selection (an empty value removes it) after
// taking away the collected forms of base found there that `drop` accepts
// (value -> boolean). Nothing happens for a caret.
export function applyValueFormat(ace, base, value, drop = () => true) {
  const rep = ace.ace_getRep();
  if (collapsed(rep)) return false;
  const found = ace.ace_getAttributesInSelection() ?? {};
  const pairs = [];
  for (const key of Object.keys(found)) {
    if (key === base) continue;
    const v = formValue(base, key, 'true');
    if (v !== null && drop(v)) pairs.push([key, '']);
  }
  // removing a key the text does not carry would only grow the pool
  if (value !== '' || base in found) pairs.push([base, value]);
  if (pairs.length) ace.ace_performDocumentApplyAttributesToRange(rep.selStart, rep.selEnd, pairs);
  return true;
}

// The class of an attribute of this base in either form when `listed`
// accepts its value, else undefined (nothing unlisted becomes a class).
export function valueClass(base, key, value, listed) {
  const v = formValue(base, key, value);
  return v !== null && listed(v) ? `${base}:${v}` : undefined;
}

// The value of the first "<base>:<value>" class of a class list, or null.
export function firstClassValue(base, cls) {
  const m = new RegExp(`(?:^| )${base}:(\\S+)`).exec(cls ?? '');
  return m ? m[1] : null;
}

// The hooks that carry a value format between the content and a span:
// its class when `listed` accepts the value (aceAttribsToClasses), the
// span's classes thinned to one of each kind (aceCreateDomLine), and the
// class collected back in the collected form (collectContentPre); `chars`
// are the characters a collected value may hold.
export function valueSpanHooks(base, listed, chars) {
  const collectRe = new RegExp(`(?:^| )${base}:(${chars}+)(?: |$)`);
  return {
    aceAttribsToClasses(hook, ctx) {
      return valueClass(base, ctx.key, ctx.value, listed);
    },
    aceCreateDomLine(hook, ctx) {
      const v = firstClassValue(base, ctx.cls);
      if (v === null || !listed(v)) return undefined;
      return [{ cls: refineClsForDomLine(ctx.cls), extraOpenTags: '', extraCloseTags: '' }];
    },
    collectContentPre(hook, ctx) {
      const m = collectRe.exec(ctx.cls ?? '');
      if (m) ctx.cc.doAttrib(ctx.state, `${base}:${m[1]}`);
    },
  };
}

// A span's classes with every size, family and colour class after the
// first of its kind taken out (the spaces around it stay).
export function refineClsForDomLine(cls) {
  let out = cls;
  for (const re of [/font-size:\S+/g, /font-family:\S+/g, /font-color:\S+/g]) {
    let seen = false;
    out = out.replace(re, (m) => {
      if (seen) return '';
      seen = true;
      return m;
    });
  }
  return out;
}

// The value of base at the caret, or common to the whole selection, in
// either form; null when there is none (or it varies).
export function currentValue(ace, dam, base) {
  const rep = ace.ace_getRep();
  if (!rep.selStart || !rep.selEnd) return null;
  const pairs = collapsed(rep)
    ? dam.getAttributesOnCaret()
    : Object.entries(ace.ace_getAttributesOnSelection() ?? {});
  for (const [k, v] of pairs) {
    const got = formValue(base, k, v);
    if (got !== null) return got;
  }
  return null;
}

// Whether a call stack should refresh the tool bar: a click or a key, a
// change of the text or a selection the user moved; never the set-up.
export function refreshesToolbar(callstack) {
  if (!callstack || callstack.type === 'setup') return false;
  return callstack.type === 'handleClick' || callstack.type === 'handleKeyEvent' ||
    !!callstack.docTextChanged || !!callstack.userChangedSelection;
}

// A function that runs fn once, `ms` after its last call.
export function debounced(fn, ms) {
  let timer = null;
  return () => {
    clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      fn();
    }, ms);
  };
}
