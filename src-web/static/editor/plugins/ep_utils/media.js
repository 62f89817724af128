// What the image, audio and video plugins share: the line a media block
// goes on, widths, the classes that carry a media line's attributes, the
// markup of their elements, and the sources of media elements that fail.
import { getObjectUrlLocal } from '../../../models/cos-local.js';
import { lastSegment, safeDecode } from '../../../models/file-keys.js';
import { getLangTxt } from '../../../langs/index.js';
import { isTableLine } from './index.js';
import { alertUploadError } from './files.js';

export const DEFAULT_MEDIA_WIDTH = '61.8%';

// The line a media block goes on: past a table, onto a new line after a
// line with text, or the caret's empty line itself.
export function handleNewLines(ace) {
  const rep = ace.ace_getRep();
  const count = rep.lines.length();
  if (!rep.selStart || rep.selStart[0] >= count) return count;
  const endOf = (line) => [line, rep.lines.atIndex(line).text.length];
  const returnAt = (line) => {
    ace.ace_performSelectionChange(endOf(line), endOf(line), false);
    ace.ace_doReturnKey();
  };
  let line = rep.selStart[0];
  if (isTableLine(line, rep)) {
    while (line + 1 < rep.lines.length() && isTableLine(line + 1, rep)) line++;
    if (line + 1 >= rep.lines.length()) returnAt(line);
    returnAt(line + 1);
  } else if (rep.lines.atIndex(line).text.length > 0) {
    returnAt(line);
  }
  return rep.selStart[0];
}

// Base64 of a text's UTF-8 bytes (the stored form of a picture's name).
export function nameToBase64(name) {
  const bytes = new TextEncoder().encode(String(name));
  let bin = '';
  for (const b of bytes) bin += String.fromCharCode(b);
  return globalThis.btoa(bin);
}

export function base64ToName(text) {
  try {
    const bin = globalThis.atob(String(text ?? ''));
    return new TextDecoder().decode(Uint8Array.from(bin, (c) => c.charCodeAt(0)));
  } catch {
    return '';
  }
}

// An element's width inside its padding.
export function innerDomWidth(el) {
  if (!el) return 0;
  const cs = el.ownerDocument?.defaultView?.getComputedStyle(el);
  const pad = cs ? (parseFloat(cs.paddingLeft) || 0) + (parseFloat(cs.paddingRight) || 0) : 0;
  return el.clientWidth - pad;
}

// Whether the element, an ancestor of it up to the editor body, or a
// descendant has one of the tag names.
export function checkIncludeTagWhenDragAndDrop(el, tagNames) {
  const names = tagNames.map((t) => t.toLowerCase());
  const body = el?.ownerDocument?.getElementById('innerPadBody');
  for (let n = el; n && n.nodeType === 1; n = n.parentNode) {
    if (names.includes(n.localName)) return true;
    if (n === body) break;
  }
  return !!el?.querySelector?.(names.join(','));
}

// The value of the first "<prefix><value>" class of a class list; a value
// runs to the next space or ">".
export function mediaClassValue(cls, prefix) {
  for (const c of String(cls ?? '').split(' ')) {
    if (!c.startsWith(prefix)) continue;
    const v = c.slice(prefix.length).split('>')[0];
    if (v) return v;
  }
  return null;
}

// The style of a stored width: pixels ("320" -> "width:320px"), a percentage
// as it stands; anything else is no width.
export function widthStyle(width) {
  const w = String(width ?? '');
  if (/^\d+(?:\.\d+)?%$/.test(w)) return `width:${w}`;
  if (/^\d+(?:\.\d+)?$/.test(w)) return `width:${w}px`;
  return '';
}

// The address inside the src attribute of an older value that holds a
// whole element ("<img ...>", "<audio ...>"), read by a parser that runs
// nothing; '' when there is none.
export function legacySrc(value, tag) {
  const Parser = globalThis.DOMParser;
  if (typeof Parser !== 'function') return '';
  const doc = new Parser().parseFromString(String(value), 'text/html');
  const el = doc.querySelector(tag);
  return el?.getAttribute('src') ?? el?.querySelector('source')?.getAttribute('src') ?? '';
}

// The class of a media key attribute: "<prefix><value>", the src of an
// older element value taken instead.
export function mediaKeyClass(prefix, tag, value) {
  const v = String(value);
  const key = v.startsWith(`<${tag}`) ? legacySrc(v, tag) : v;
  return key ? `${prefix}${key}` : '';
}

// Media types of audio and video sources by their file name's extension.
const MEDIA_TYPES = {
  audio: { mp3: 'audio/mpeg', wav: 'audio/wav', ogg: 'audio/ogg' },
  video: { mp4: 'video/mp4', webm: 'video/webm', ogg: 'video/ogg' },
};

export function mediaTypeOf(kind, key) {
  const decoded = safeDecode(key) ?? '';
  const name = decoded.slice(decoded.indexOf('_') + 1);
  const ext = name.includes('.') ? name.slice(name.lastIndexOf('.') + 1).toLowerCase() : '';
  return MEDIA_TYPES[kind][ext] ?? '';
}

// A media element whose source failed is given its stored file's address
// again (written out anew when it was removed); when that fails too, the
// source is emptied and the user told, once per failure.
export function reloadFailedSources(node, tag) {
  for (const media of node?.querySelectorAll?.(tag) ?? []) {
    const source = media.querySelector('source');
    if (!source || source.dataset.watched) continue;
    source.dataset.watched = '1';
    source.addEventListener('error', () => {
      const src = source.getAttribute('src');
      // not resolved yet: its address comes with the key cache
      if (!src || media.dataset.reloaded) return;
      media.dataset.reloaded = '1';
      const key = safeDecode(source.getAttribute('urlKey') ?? '');
      if (key === null) return;
      getObjectUrlLocal(lastSegment(key), (url) => {
        source.setAttribute('src', url);
        loadWhenResolved(source);
      }, (e) => {
        source.setAttribute('src', '');
        alertUploadError(e);
      });
    });
  }
}

// The web view's media pipeline reads no custom scheme: a stored file is
// played from an in-memory copy (a blob address of this page), made once
// per file address.
const playable = new Map();

function playableUrl(url) {
  const u = String(url ?? '');
  if (!/^[a-z][a-z0-9+.-]*:/i.test(u) || /^(?:blob|data|https?):/i.test(u)) return Promise.resolve(u);
  if (!playable.has(u)) {
    const made = fetch(u)
      .then((r) => {
        if (!r.ok) throw new Error(`the stored file answered ${r.status}`);
        return r.blob();
      })
      .then((blob) => URL.createObjectURL(blob));
    made.catch(() => playable.delete(u));
    playable.set(u, made);
  }
  return playable.get(u);
}

// Starts loading a media element whose source address arrived after it
// was made (or was given anew). An element no longer in the page (its line
// was drawn again meanwhile) loads nothing: the web view's media pipeline
// can hang the page process for good when a load of an element that is
// gone is torn down while it still finds the file's type.
export function loadWhenResolved(source) {
  const media = source.parentNode;
  if (!media || typeof media.load !== 'function') return;
  const src = source.getAttribute('src');
  if (!src) return;
  playableUrl(src).then((url) => {
    if (source.getAttribute('src') !== src) return;
    source.setAttribute('src', url);
    if (!media.isConnected) return;
    // an element with a player of its own is loaded by the player; an
    // address on the element itself outranks the source, and setting it
    // loads
    if (typeof media.playFrom === 'function') media.playFrom(url);
    else if (media.hasAttribute('src')) media.setAttribute('src', url);
    else media.load();
  }, (e) => {
    source.setAttribute('src', '');
    alertUploadError(String(e?.message ?? e));
  });
}

export const mediaFallbackText = (kind) => getLangTxt(kind === 'audio' ? 'ep_audio.error.msg' : 'ep_video.error.msg');
