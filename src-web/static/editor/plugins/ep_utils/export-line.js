// What the plugins' export hooks share: the attributes of a line's marker
// and the marker's place in the line's HTML, where a media, formula or
// table plugin puts its own element.
import * as attributes from '../../model/attributes.js';
import * as Changeset from '../../model/changeset.js';

// The attribute pairs of an attribution's first run.
export function firstRunPairs(attribLine, pool) {
  const first = typeof attribLine === 'string' ? Changeset.deserializeOps(attribLine).next().value : undefined;
  if (!first || !pool) return [];
  const pairs = [];
  for (const n of attributes.decodeAttribString(first.attribs)) {
    const pair = pool.getAttrib(n);
    if (pair) pairs.push(pair);
  }
  return pairs;
}

// The value of `key` on the line's first run (its marker), '' when it
// lacks it.
export function markerValue(context, key) {
  const pair = firstRunPairs(context.attribLine, context.apool).find(([k]) => k === key);
  return pair ? String(pair[1] ?? '') : '';
}

// The marker in a line's HTML: the first character, after the tags that
// open the line.
const MARKER_AT = /^((?:<[^>]*>)*)\*/;

// Keys that only a line's marker carries.
const LINE_KEYS = new Set(['lmkr', 'list', 'start', 'heading', 'align', 'img', 'audio', 'video', 'mathjax']);
const isLineKey = (k) => LINE_KEYS.has(k) || String(k).startsWith('data-table-row');

// Whether the line's HTML still begins with its marker: a list line lost
// it before rendering, and a hook may have rendered it already.
export function hasMarker(context) {
  if (context.markerRendered || context.line?.listLevel > 0) return false;
  if (!String(context.text ?? '').startsWith('*')) return false;
  return firstRunPairs(context.attribLine, context.apool).some(([k, v]) => v && isLineKey(k));
}

// The line's HTML with its marker replaced by `html` (an empty text drops
// it); the line then holds no marker for a later hook to drop.
export function replaceMarker(context, html) {
  const content = String(context.lineContent ?? '');
  context.lineContent = hasMarker(context) && MARKER_AT.test(content) ? content.replace(MARKER_AT, (_m, tags) => `${tags}${html}`) : `${html}${content}`;
  context.markerRendered = true;
}
