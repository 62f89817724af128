// The editing surface's shared state: the page elements, the document
// representation `rep`, the surface's flags and positions in the document.
import { AttributePool } from '../model/attribpool.js';
import * as Changeset from '../model/changeset.js';
import { SkipList } from '../model/skiplist.js';
import { makeTypingStyle } from './typing.js';

export const doc = () => globalThis.document;
export const now = () => Date.now();

// Page elements, looked up when the module is loaded (again at init when
// the page was not there yet).
export const el = {};
export function findElements() {
  const d = doc();
  if (!d) return;
  for (const id of ['noteMainBody', 'editorcontainer', 'outerPadBody', 'innerPadBody', 'sidediv', 'sidedivinner', 'linemetricsdiv']) {
    el[id] = d.getElementById(id);
  }
}
findElements();

// ---------------------------------------------------------------------------
// State

export const rep = {
  lines: new SkipList(),
  selStart: null,
  selEnd: null,
  selFocusAtStart: false,
  alines: [],
  // one pool for the life of the page: the change tracker, the attribute
  // manager and the undo history hold it
  apool: new AttributePool(),
};

// rep.alltext: the lines know the text; the whole of it is put together
// only when someone reads it, so an edit never copies a long note's text.
export const allText = { value: '', stale: false, length: 0 };
Object.defineProperty(rep, 'alltext', {
  enumerable: true,
  get() {
    if (allText.stale) {
      allText.value = rep.lines.slice(0, rep.lines.length()).map((e) => `${e.text}\n`).join('');
      allText.stale = false;
    }
    return allText.value;
  },
  set(v) {
    allText.value = String(v);
    allText.length = allText.value.length;
    allText.stale = false;
  },
});

export const state = {
  isEditable: false,
  doesWrap: true,
  hasLineNumbers: true,
  isStyled: true,
  thisAuthor: '',
  disposed: false,
  inInternationalComposition: null,
  dirtyNotify: null,
  nextLineId: 1,
  blockElements: new Set(['div', 'p', 'pre', 'li', 'ol', 'ul']),
  // (select all keeps the view: following its end would give the last
  // lines elements and draw the selection over all of them)
  nonScrollableEvents: new Set(['applyChangesToBase', 'selectAll']),
  authorInfos: {},
  outsideKeyDown: [],
  outsideKeyPress: [],
  tearDown: [],
  initialized: false,
  // the line-number column was shown once the text area had a size
  viewFixed: false,
  // edits are being read back from the text area
  incorporating: false,
  // the numbers of lines at the start and at the end of the document
  // without an element (see "Lines without an element")
  head: 0,
  unrendered: 0,
  // every line keeps its element until the user's next key or click
  allHeld: false,
};

// ---------------------------------------------------------------------------
// Positions

export const lineCount = () => rep.lines.length();
// Lines [0, state.head) and [renderedEnd(), lineCount()) have no element
// (see "Lines without an element" below).
export const renderedEnd = () => rep.lines.length() - state.unrendered;
export const lineText = (i) => rep.lines.atIndex(i).text;
export const markerWidth = (i) => rep.lines.atIndex(i)?.lineMarker ?? 0;

export const lineAndColumnToChar = ([line, col]) => rep.lines.offsetOfIndex(line) + col;

export function charToLineAndColumn(ch) {
  const n = lineCount();
  let line = rep.lines.indexOfOffset(Math.max(0, ch));
  if (line >= n) line = n - 1;
  const col = Math.min(ch - rep.lines.offsetOfIndex(line), lineText(line).length);
  return [line, Math.max(0, col)];
}

// A position inside the document: on an existing line, within its text.
export function clampPosition([line, col]) {
  const n = lineCount();
  const l = Math.max(0, Math.min(line, n - 1));
  return [l, Math.max(0, Math.min(col, lineText(l).length))];
}

// The attribute string of the character at a document offset ('' for a
// line's end and past the end of the text).
function attribsAtChar(ch) {
  if (ch < 0 || ch >= allText.length) return '';
  const [line, col] = charToLineAndColumn(ch);
  const aline = rep.alines[line];
  if (typeof aline !== 'string' || col >= lineText(line).length) return '';
  let pos = 0;
  for (const op of Changeset.deserializeOps(aline)) {
    if (col < pos + op.chars) return op.attribs;
    pos += op.chars;
  }
  return '';
}

export const typing = makeTypingStyle({ pool: () => rep.apool, attribsAt: attribsAtChar, position: (ch) => charToLineAndColumn(ch) });

export const samePosition = (a, b) => (a === b) || (!!a && !!b && a[0] === b[0] && a[1] === b[1]);

// Text lines with their newlines, as the changeset library reads them
// (mostly one after another: the next entry is a step, not a search).
export const lastRead = { i: -1, entry: null };
export const textLinesView = {
  get(i) {
    const entry = (i === lastRead.i + 1 && lastRead.entry ? rep.lines.next(lastRead.entry) : null) ?? rep.lines.atIndex(i);
    lastRead.i = i;
    lastRead.entry = entry ?? null;
    return entry ? `${entry.text}\n` : undefined;
  },
};
Object.defineProperty(textLinesView, 'length', { get: () => lineCount() });
