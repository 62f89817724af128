// What the link plugins share: the "<prefix><value>" classes that carry a
// link's value on its span, the addresses a link may open, and the small
// bars shown below a clicked link.
import { openExternal } from '../../../models/bridge.js';
import { log } from '../../../utils/log.js';

// The value of the first "<prefix><value>" class (it runs to the next
// space), or null when there is none or it is empty.
export function classValue(cls, prefix) {
  for (const c of String(cls ?? '').split(' ')) {
    if (c.startsWith(prefix) && c.length > prefix.length) return c.slice(prefix.length);
  }
  return null;
}

// The class of an attribute value: "<prefix><value>", or, for a value that
// holds such a class itself (at its start or after a space), the rest.
export function valueClass(prefix, value) {
  const v = String(value);
  const inner = classValue(v, prefix);
  return `${prefix}${inner ?? v}`;
}

// A value's form inside a class name: URI-component encoded, so a space,
// a quote or any other character never ends or splits the class (a lone
// surrogate, which has no encoding, becomes U+FFFD).
export function encodeClassValue(value) {
  // in a unicode expression only an unpaired surrogate is a surrogate
  return encodeURIComponent(String(value ?? '').replace(/\p{Cs}/gu, '\uFFFD'));
}

// The value a class carries, decoded once; a text that is no encoding (a
// class written by hand, "%zz") is taken as it stands.
export function decodeClassValue(text) {
  if (text === null || text === undefined) return null;
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

const SCHEME = /^([a-z][a-z0-9+.-]*):(?!\d)/i;
const OPENS = /^(?:https?:\/\/|mailto:|tel:)/i;

// The address a stored link value renders with: http(s), mailto and tel as
// they are, a bare host or path under "http://", and null for any other
// scheme (javascript:, file:, data: ...), which never becomes a link.
export function linkHref(value) {
  const v = String(value ?? '').trim();
  if (v === '') return null;
  if (OPENS.test(v)) return v;
  if (SCHEME.test(v)) return null;
  return `http://${v}`;
}

// The address a pasted anchor's href gives its text: http(s), mailto and
// tel as they are, an address without a scheme ("example.org/a") under
// "http://"; null for any other scheme, a reference within a page ("#x",
// "/a", "?q", "./a"), an empty one or one holding control characters.
export function pastedLinkAddress(href) {
  const h = String(href ?? '').trim();
  if (h === '' || /[\u0000-\u001f\u007f]/.test(h)) return null;
  if (OPENS.test(h)) return h;
  if (SCHEME.test(h) || /^[#/?.\\]/.test(h)) return null;
  return `http://${h}`;
}

// Opens an address of the web, a mail address or a telephone number with
// the system's handler; anything else is refused (false).
// The address goes as a URL would be sent (spaces and other characters
// percent-encoded), so the handler gets all of it.
export function openLink(href) {
  const h = String(href ?? '');
  let target = null;
  try {
    if (OPENS.test(h)) target = new URL(h).href;
  } catch {
    target = null;
  }
  if (target === null) {
    log.warn('a link that is not http, https, mailto or tel is not opened');
    return false;
  }
  openExternal(target).catch((e) => log.error('the link could not be opened:', e));
  return true;
}

const byId = (id) => globalThis.document?.getElementById(id) ?? null;

// Shows a bar below an element of the text, in the coordinates of the
// bar's positioned container.
export function showBarBelow(bar, target) {
  if (!bar || !target) return;
  bar.classList.add('show');
  const box = bar.offsetParent ?? byId('noteMainBody');
  const r = target.getBoundingClientRect();
  const c = box?.getBoundingClientRect?.() ?? { top: 0, left: 0 };
  const scrollTop = box?.scrollTop ?? 0;
  const scrollLeft = box?.scrollLeft ?? 0;
  bar.style.top = `${r.bottom - c.top + scrollTop + 3}px`;
  const left = r.left - c.left + scrollLeft;
  const room = (box?.clientWidth ?? left + bar.offsetWidth) - bar.offsetWidth - 4;
  bar.style.left = `${Math.max(0, Math.min(left, room))}px`;
}

export function hideBar(bar) {
  bar?.classList.remove('show');
}

// Whether the note is open for editing.
export const noteEditable = () => !!byId('noteEditbarWrap')?.classList.contains('readwrite');

// Marks the bar's changing buttons faint while the note is read-only.
export function markEditButtons(ids) {
  const editable = noteEditable();
  for (const id of ids) byId(id)?.classList.toggle('disabled-btn', !editable);
}

// The anchor of a class around an event's target inside the editor body.
export function anchorOf(evt, className) {
  const body = byId('innerPadBody');
  for (let n = evt?.target; n && n !== body; n = n.parentNode) {
    if (n.nodeType === 1 && n.localName === 'a' && n.classList.contains(className)) return n;
  }
  return null;
}

// Selects the link text of an anchor in the editor, from its first to its
// last character.
export function selectAnchorText(ace, anchor) {
  const span = anchor.closest('span') ?? anchor;
  const rep = ace.ace_getRep();
  const start = ace.ace_getLineAndCharForPoint({ node: span, index: 0 });
  const end = ace.ace_getLineAndCharForPoint({ node: span, index: span.childNodes.length });
  if (!start || !end || !rep) return;
  ace.ace_setSelection({ selStart: start, selEnd: end });
}

// Selects a bar's link text again before the bar changes it: the click
// that showed the bar may have been followed by the browser's own caret
// placement, which the editor reads later. A link drawn anew since leaves
// the selection as it is.
export function reselectAnchor(ace, anchor) {
  if (anchor?.isConnected) selectAnchorText(ace, anchor);
}

// Runs `hide` on a mouse press outside every element of `inside` (ids or
// elements), once per page.
export function hideOnPressOutside(inside, hide) {
  globalThis.document?.addEventListener('mousedown', (e) => {
    for (const x of inside) {
      const el = typeof x === 'string' ? byId(x) : x;
      if (el && el.contains(e.target)) return;
    }
    hide();
  }, true);
}
