// Small DOM helpers shared by the views: pop-up placement, ancestor search,
// unique file keys and the upload size guard.
import { getLangTxt } from '../langs/index.js';
import { alertSelf } from './dialogs.js';

// Shows a pop-up at the pointer, flipped up or left when it would pass the
// body's bottom or right edge.
export function showDomAndResizeLeftTop(x, y, element) {
  if (!element) return;
  element.classList.add('show');
  const body = globalThis.document.body;
  const h = element.offsetHeight;
  const w = element.offsetWidth;
  const top = y + h > body.clientHeight ? y - h : y;
  const left = x + w > body.clientWidth ? x - w : x;
  element.style.top = `${top}px`;
  element.style.left = `${left}px`;
}

const ELEMENT_NODE = 1;

// The node itself or its nearest element ancestor with the class; when none
// has it, the first non-element ancestor reached (the document), else null.
export function findAncestorWithClass(node, className) {
  let n = node ?? null;
  if (n && n.nodeType !== ELEMENT_NODE) n = n.parentNode;
  while (n) {
    if (n.nodeType !== ELEMENT_NODE) return n;
    if (n.classList.contains(className)) return n;
    n = n.parentNode;
  }
  return null;
}

// Note content holds file keys URI-encoded, and markup escapes "&"; a key
// counts as present in any of these spellings, so a file with an unusual
// name is never given a key that is already in use.
function markupHolds(markup, key) {
  if (markup.includes(key)) return true;
  const encoded = encodeURIComponent(key);
  if (markup.includes(encoded)) return true;
  return markup.includes(key.replace(/&/g, '&amp;'));
}

// "<prefix>_<name>", or "<prefix>+<n>_<name>" with n drawn from 1-1000,
// then 1001-2000, ... until the key is not in the element's markup, nor
// one that `taken` (key) answers true for.
export function getUniqueFileKeyWithinDom(prefix, fileName, element, taken = () => false) {
  const markup = element ? element.innerHTML : '';
  let key = `${prefix}_${fileName}`;
  for (let range = 0; markupHolds(markup, key) || taken(key); range++) {
    const n = range * 1000 + 1 + Math.floor(Math.random() * 1000);
    key = `${prefix}+${n}_${fileName}`;
  }
  return key;
}

// False for no file, and (after an alert naming the limit in MB) for a file
// over the limit.
export function isValidFileSize(file, limit) {
  if (!file) return false;
  if (typeof file.size !== 'number' || !(file.size <= limit)) {
    alertSelf(getLangTxt('ep_upload.error.fileSize', { maxallowed: limit / 1000000 }), 'ep_upload.error.title');
    return false;
  }
  return true;
}
