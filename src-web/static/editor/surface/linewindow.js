// The line elements: rendering lines into the text area, and the window of
// lines that have an element in a long note.
import { currentCallStack, inCallStack, performDocumentReplaceRange } from './ace.js';
import { browser } from './browser.js';
import * as Changeset from '../model/changeset.js';
import { applyListItemStyles, createDomLine, measureListItems, wrapListItems } from './domline.js';
import { incorporateUserChanges, touched, writingDom } from './domreader.js';
import { drawn, drawSelection, selectionBeyondElements, setSelection } from './domselection.js';
import { lineNumbers, numbersThisFrame, rootMetrics, rowsChanged, updateLineNumbers } from './gutter.js';
import { populateDomLine } from './linestylefilter.js';
import { setAssoc } from './padutils.js';
import { callAll } from '../pluginfw/hooks.js';
import { escapeHTMLAttribute } from '../model/security.js';
import { allText, charToLineAndColumn, doc, el, lineAndColumnToChar, lineCount, lineText, markerWidth, now, renderedEnd, rep, samePosition, state } from './surfacestate.js';

// Rendering

const newLineKey = () => `magicdomid${state.nextLineId++}`;

export function renderLineRecord(text, aline) {
  const info = createDomLine(text.length > 0, state.doesWrap, browser, null);
  if (state.isStyled) populateDomLine(text, aline, rep.apool, info);
  else populateDomLine(text, Changeset.makeAText(`${text}\n`).attribs, rep.apool, info);
  return info;
}

export function makeEntry(text, aline) {
  const info = renderLineRecord(text, aline);
  return { key: newLineKey(), text, lineNode: null, domInfo: info, lineMarker: info.lineMarker, width: text.length + 1 };
}

// An entry whose line is rendered only when it is shown or its marker is
// asked for.
function pendingEntry(text) {
  const entry = { key: newLineKey(), text, lineNode: null, domInfo: null, width: text.length + 1 };
  Object.defineProperty(entry, 'lineMarker', {
    configurable: true,
    enumerable: true,
    get: () => renderedInfo(entry).lineMarker,
  });
  return entry;
}

function renderedInfo(entry) {
  if (!entry.domInfo) {
    entry.domInfo = renderLineRecord(entry.text, rep.alines[rep.lines.indexOfEntry(entry)]);
    Object.defineProperty(entry, 'lineMarker', { value: entry.domInfo.lineMarker, writable: true, configurable: true, enumerable: true });
  }
  return entry.domInfo;
}

// Inserts the elements of new entries before a node (at the end when
// null), all parsed at once.
export function insertLineNodes(entries, before) {
  if (entries.length === 0) return;
  const d = doc();
  const holder = d.createElement('div');
  const htmls = entries.map((e) => e.domInfo.getHTML('<br>'));
  holder.innerHTML = entries.map((e, i) => `<div id="${e.key}" class="${escapeHTMLAttribute(e.domInfo.getLineClass())}"` +
    ` aria-live="assertive">${htmls[i]}</div>`).join('');
  const nodes = [];
  for (let n = holder.firstElementChild; n; n = n.nextElementSibling) nodes.push(n);
  nodes.forEach((node, i) => {
    const entry = entries[i];
    entry.lineNode = node;
    setAssoc(node, 'dirtiness', { nodeId: entry.key });
    callAll('acePostWriteDomLineHTML', { node });
    callAll('aceDomLinePreInsert2Document', { node });
  });
  const frag = d.createDocumentFragment();
  for (const node of nodes) frag.appendChild(node);
  el.innerPadBody.insertBefore(frag, before);
  nodes.forEach((node, i) => {
    // (only a list line holds an item; a search of every line is costly)
    if (!htmls[i].includes('<li') || !node.querySelector('li')) return;
    wrapListItems(node);
    listItemsToRefine.add(node);
  });
  if (listItemsToRefine.size) scheduleListItems();
  const lastLine = el.innerPadBody.childElementCount - 1;
  for (const node of nodes) callAll('aceDomLinePostInsert2Document', { lineNum: lastLine, node });
  lineNumbers.dirty = true;
  numbersThisFrame();
}

// List items of inserted lines take the size and colour of their text
// before the next paint: all are read, then all written, in one batch
// (style only: nothing moves under the caret).
const listItemsToRefine = new Set();
let listItemsFrame = null;

function refineListItems() {
  listItemsFrame = null;
  const nodes = [...listItemsToRefine].filter((n) => n.parentNode === el.innerPadBody);
  listItemsToRefine.clear();
  if (!nodes.length) return;
  const plans = nodes.flatMap((node) => measureListItems(node));
  writingDom(() => applyListItemStyles(plans));
  // those lines may have taken other heights
  for (const node of nodes) {
    const entry = node.id ? rep.lines.atKey(node.id) : undefined;
    if (entry?.lineNode !== node) continue;
    entry.heightGen = -1;
    const i = rep.lines.indexOfEntry(entry);
    rowsChanged(i, i);
  }
  // the new heights, in this frame
  if (!lineNumbers.afterPaint) updateLineNumbers();
}

function scheduleListItems() {
  if (listItemsFrame !== null) return;
  const raf = globalThis.requestAnimationFrame ?? ((fn) => setTimeout(fn, 0));
  listItemsFrame = raf(refineListItems);
}

// Counts the times line elements were replaced or removed, so that a caller
// can tell whether the browser's selection went with them.
export let elementsReplaced = 0;
export function noteReplacedElements() {
  elementsReplaced += 1;
}

// Replaces the lines [start, start + count) of rep by entries for the new
// texts (their attributions are rep.alines from start on); removes the old
// elements and `extraNodes`.
export function replaceLines(start, count, texts, extraNodes = []) {
  const end = start + count;
  const toEnd = end === lineCount();
  const lo = state.head;
  const hi = renderedEnd();
  // a change wholly among the lines without an element, above or below
  // the others, changes rep alone
  const above = lo > 0 && end <= lo;
  if (!extraNodes.length && (above || (state.unrendered > 0 && start >= hi))) {
    const entries = texts.map((t) => pendingEntry(t));
    rep.lines.splice(start, count, entries);
    if (above) state.head += texts.length - count;
    else state.unrendered += texts.length - count;
    gapLines += 1;
    rowsChanged(start, Infinity);
    gapsChanged();
    return entries;
  }
  // A long run of new lines (a note loaded, a long paste, its undo) shows
  // its first lines now and the others as the view reaches them; the lines
  // after such a run in the middle of the note lose their elements, so
  // those with elements stay one run.
  let shown = texts.length;
  if (texts.length > SHOWN_AT_ONCE) shown = FIRST_SHOWN;
  const cutAfter = shown < texts.length && !toEnd && end < hi ? hi - end : 0;
  const entries = texts.map((t, i) => (i < shown ? makeEntry(t, rep.alines[start + i]) : pendingEntry(t)));
  const kept = count === 1 && entries.length === 1 && shown === 1 ? keepableElement(rep.lines.atIndex(start), entries[0], extraNodes) : null;
  if (kept) {
    // the same element, under the same key
    entries[0].key = kept.id;
    entries[0].lineNode = kept;
  }
  const removed = rep.lines.splice(start, count, entries);
  // the lines replaced that had no element had none to remove
  if (start < lo) state.head = start;
  if (end > hi) state.unrendered = lineCount() - start - texts.length;
  if (cutAfter) {
    hideLines(start + texts.length, start + texts.length + cutAfter);
    state.unrendered += cutAfter;
  }
  state.unrendered += texts.length - shown;
  if (shown < texts.length) lastBusyAt = now();
  rowsChanged(start, count === entries.length ? start + count - 1 : Infinity);
  if (kept) {
    setAssoc(kept, 'dirtiness', { nodeId: kept.id });
    touched.delete(kept);
    if (kept.querySelector('li')) {
      listItemsToRefine.add(kept);
      scheduleListItems();
    }
    lineNumbers.dirty = true;
    numbersThisFrame();
    return entries;
  }
  elementsReplaced += 1;
  writingDom(() => {
    for (const e of removed) {
      if (e.lineNode?.parentNode) e.lineNode.remove();
      touched.delete(e.lineNode);
    }
    for (const n of extraNodes) {
      if (n.parentNode) n.remove();
      touched.delete(n);
    }
    const after = rep.lines.atIndex(start + entries.length);
    insertLineNodes(entries.slice(0, shown), after?.lineNode ?? null);
  });
  gapsChanged();
  return entries;
}

// A line the user typed into whose element already holds just what its
// new rendering would: that element stays, and with it the browser's
// selection, so a key costs the web view no new element and no new
// selection. Not for lines whose markup the plugins' insertion hooks see
// (links, pictures, players, tables); a list item is compared as inserted
// (its content wrapped), without the size and colour it took after, which
// it takes again.
const HOOKED_MARKUP = /<(a|img|video|audio|source|iframe|table)\b/i;

function keepableElement(old, entry, extraNodes) {
  const node = old?.lineNode;
  if (!node || node.parentNode !== el.innerPadBody || !extraNodes.every((n) => n === node)) return null;
  if (node.id !== old.key || node.className !== entry.domInfo.getLineClass()) return null;
  const html = entry.domInfo.getHTML('<br>');
  if (HOOKED_MARKUP.test(html)) return null;
  const fresh = doc().createElement('div');
  fresh.innerHTML = html;
  if (!html.includes('<li')) return fresh.innerHTML === node.innerHTML ? node : null;
  wrapListItems(fresh);
  const live = node.cloneNode(true);
  for (const li of live.querySelectorAll('li')) li.removeAttribute('style');
  return fresh.innerHTML === live.innerHTML ? node : null;
}

// ---------------------------------------------------------------------------
// Lines without an element
//
// The web view's cost of every key, layout and paint grows with the lines
// that have elements in the text area, so a long note gives elements only
// to the lines near the view and the selection: [state.head, renderedEnd()).
// The lines above and below stand as gaps of their heights (as last
// measured, else one line's), so the scroll bar and the line-number column
// stay right; rep holds every line all along. The window grows as the view
// or the selection reaches further, and shrinks back once the user paused,
// after their edits were read back, so no edit waits in an element that
// goes. A note of up to SHOWN_AT_ONCE lines keeps every element.

export const SHOWN_AT_ONCE = 400;
const FIRST_SHOWN = 80;
const QUIET_MS = 1000;
let lastBusyAt = -Infinity;
// lines beyond the view that have elements; more than WINDOW_SLACK beyond
// it lose them again
const SHOWN_PAST_VIEW = 200;
const WINDOW_MARGIN = 100;
const WINDOW_SLACK = 300;
// an end of the selection at most this many lines from the view keeps its
// line's element (and those between)
const SELECTION_KEPT = 1000;
// the text area's own bottom padding (editor.css)
const BOTTOM_PAD = 48;
let pendingSettle = null;

const lineHeightOf = (e, oneLine) => (e.heightGen === lineNumbers.generation ? e.height : oneLine);
const oneLineHeight = () => rootMetrics(el.innerPadBody, lineNumbers.generation).oneLine || 25;

// The heights of the lines [from, to) by their entries.
function heightOfLines(from, to) {
  if (to <= from) return 0;
  const oneLine = oneLineHeight();
  let h = 0;
  let e = rep.lines.atIndex(from);
  for (let i = from; i < to && e; i++, e = rep.lines.next(e)) h += lineHeightOf(e, oneLine);
  return h;
}

// Keeps an element where it is on the screen while fn changes what lies
// above it.
function keepingInView(anchor, fn) {
  const c = el.noteMainBody;
  const before = anchor && c ? anchor.getBoundingClientRect().top : null;
  fn();
  if (before === null || !anchor.isConnected) return;
  const delta = anchor.getBoundingClientRect().top - before;
  if (delta) c.scrollTop += delta;
}

// Gives the lines from `first` to the window their elements (above it) or
// from the window to `last` (below it); Infinity for all.
function showLinesFrom(first) {
  const lo = state.head;
  const from = Math.max(0, first);
  if (from >= lo) return;
  const entries = rep.lines.slice(from, lo);
  for (const e of entries) renderedInfo(e);
  keepingInView(rep.lines.atIndex(lo)?.lineNode, () => {
    writingDom(() => insertLineNodes(entries, el.innerPadBody.firstChild));
    state.head = from;
    gapsChanged();
  });
  rowsChanged(from, lo - 1);
}

function showLinesUpTo(last) {
  if (!state.unrendered) return;
  const from = renderedEnd();
  const to = Math.min(lineCount() - 1, last);
  if (to < from) return;
  const entries = rep.lines.slice(from, to + 1);
  for (const e of entries) renderedInfo(e);
  writingDom(() => insertLineNodes(entries, null));
  state.unrendered -= entries.length;
  rowsChanged(from, to);
  gapsChanged();
}

// Line i and those around it have elements.
function showLinesAround(i) {
  if (i < state.head) showLinesFrom(i - SHOWN_PAST_VIEW);
  else if (i >= renderedEnd()) showLinesUpTo(i + SHOWN_PAST_VIEW);
}

// Every line of the document has its element, and keeps it until the
// user's next key or click (printing, select all).
export function showAllLines() {
  showLinesFrom(0);
  showLinesUpTo(Infinity);
  state.allHeld = true;
}

// Line i gets its element. Near the window, the window grows to it; far
// from it, the window moves there: its lines lose their elements (their
// edits read back first) and only the lines around i get theirs, so a jump
// to the other end of a long note never gives the lines between elements.
export function showLine(i) {
  if (i >= state.head && i < renderedEnd()) return;
  if (i >= state.head - SHOWN_AT_ONCE && i < renderedEnd() + SHOWN_AT_ONCE) showLinesAround(i);
  else moveWindow(i - WINDOW_MARGIN, i + WINDOW_MARGIN);
}

// The window becomes the lines [first, last] (clamped to the document).
function moveWindow(first, last) {
  const move = () => {
    incorporateUserChanges();
    const n = lineCount();
    const from = Math.max(0, Math.min(first, n - 1));
    const to = Math.max(from, Math.min(last, n - 1));
    hideLines(state.head, renderedEnd());
    const entries = rep.lines.slice(from, to + 1);
    for (const e of entries) renderedInfo(e);
    state.head = from;
    state.unrendered = n - to - 1;
    writingDom(() => insertLineNodes(entries, null));
    elementsReplaced += 1;
    rowsChanged(from, Infinity);
    gapsChanged();
    state.allHeld = false;
    // the browser's selection went with the elements that went
    drawSelection(false);
  };
  if (currentCallStack) move();
  else inCallStack('moveWindow', move);
}

// The element of line i, brought into the page first if it had none (null
// past the document).
export function lineElement(i) {
  if (!Number.isInteger(i) || i < 0 || i >= lineCount()) return null;
  showLine(i);
  return rep.lines.atIndex(i).lineNode;
}

// A line element's height as laid out, fractions kept: rounded heights
// summed over many lines move the line numbers off their lines.
export const laidOutHeight = (node) => node.getBoundingClientRect().height;

// The lines [from, to) lose their elements (their heights are kept).
function hideLines(from, to) {
  const entries = rep.lines.slice(from, to);
  const gen = lineNumbers.generation;
  for (const e of entries) {
    const h = e.lineNode ? laidOutHeight(e.lineNode) : 0;
    if (h) {
      e.height = h;
      e.heightGen = gen;
    }
  }
  writingDom(() => {
    for (const e of entries) {
      const node = e.lineNode;
      if (!node) continue;
      node.remove();
      touched.delete(node);
      listItemsToRefine.delete(node);
      e.lineNode = null;
    }
  });
}

// A line whose element plays sound or video keeps it: taking a player out
// of the page while it loads can stall the web view's media.
const holdsPlayer = (i) => !!rep.lines.atIndex(i)?.lineNode?.querySelector?.('video, audio');

// The gaps take the heights of the lines without an element (summed again
// only when those lines or their heights changed, not at every key).
export let gapsShown = { top: -1, bottom: -1, of: '' };
let gapLines = 0;
export function gapsChanged() {
  const root = el.innerPadBody;
  const of = `${state.head} ${state.unrendered} ${lineCount()} ${lineNumbers.generation} ${gapLines}`;
  if (root && of !== gapsShown.of) {
    const top = state.head ? heightOfLines(0, state.head) : 0;
    const bottom = state.unrendered ? heightOfLines(renderedEnd(), lineCount()) : 0;
    gapsShown.of = of;
    if (top !== gapsShown.top || bottom !== gapsShown.bottom) {
      // (the line-number column takes the gap above too)
      if (top !== gapsShown.top) {
        lineNumbers.dirty = true;
        numbersThisFrame();
      }
      gapsShown = { top, bottom, of };
      writingDom(() => {
        if (top) root.style.setProperty('--lines-above', `${Math.round(top)}px`);
        else root.style.removeProperty('--lines-above');
        root.classList.toggle('linesAbove', !!top);
        root.style.paddingBottom = bottom ? `${BOTTOM_PAD + Math.round(bottom)}px` : '';
      });
    }
  }
  if (state.head || state.unrendered || lineCount() > SHOWN_AT_ONCE) scheduleSettle();
  else cancelSettle();
}

// The line at a height y below the top of the first line (clamped to the
// document).
function lineAtY(y) {
  const n = lineCount();
  const oneLine = oneLineHeight();
  const walk = (from, to, dy) => {
    let acc = 0;
    let e = rep.lines.atIndex(from);
    for (let i = from; i < to && e; i++, e = rep.lines.next(e)) {
      acc += lineHeightOf(e, oneLine);
      if (acc > dy) return i;
    }
    return to - 1;
  };
  if (y < gapsShown.top) return Math.max(0, walk(0, state.head, y));
  const rootTop = el.innerPadBody.getBoundingClientRect().top + rootMetrics(el.innerPadBody, lineNumbers.generation).pad;
  const lastNode = rep.lines.atIndex(renderedEnd() - 1)?.lineNode;
  const shownEnd = lastNode ? lastNode.getBoundingClientRect().bottom - rootTop : gapsShown.top;
  if (y >= shownEnd) return Math.max(0, Math.min(n - 1, walk(renderedEnd(), n, y - shownEnd)));
  const lo = state.head;
  const i = rep.lines.search((e) => (e.lineNode ? e.lineNode.getBoundingClientRect().bottom - rootTop > y : rep.lines.indexOfEntry(e) >= lo));
  return Math.max(0, Math.min(n - 1, i));
}

// [first, last] lines of the view.
export function viewLines() {
  const c = el.noteMainBody;
  const root = el.innerPadBody;
  const top = c.getBoundingClientRect().top - root.getBoundingClientRect().top - rootMetrics(root, lineNumbers.generation).pad;
  return [lineAtY(Math.max(0, top)), lineAtY(Math.max(0, top + c.clientHeight))];
}

// Fits the window to the view and the selection: it grows at once; it
// shrinks only when asked (with the edits read back), never past a player,
// and not while every line is held.
export function fitWindow(shrink) {
  if (state.disposed || !el.noteMainBody || !el.innerPadBody) return;
  const n = lineCount();
  if (n <= SHOWN_AT_ONCE) {
    showLinesFrom(0);
    showLinesUpTo(Infinity);
    return;
  }
  const [vf, vl] = viewLines();
  // (an end of the selection far from the view stays in rep alone)
  const near = (line) => line !== undefined && line >= vf - SELECTION_KEPT && line <= vl + SELECTION_KEPT;
  const s0 = near(rep.selStart?.[0]) ? rep.selStart[0] : vf;
  const s1 = near(rep.selEnd?.[0]) ? rep.selEnd[0] : vl;
  const want0 = Math.max(0, Math.min(vf, s0) - WINDOW_MARGIN);
  const want1 = Math.min(n - 1, Math.max(vl, s1) + WINDOW_MARGIN);
  if (state.allHeld) {
    showLinesFrom(want0);
    showLinesUpTo(want1);
    return;
  }
  if (want1 < state.head - SHOWN_AT_ONCE || want0 >= renderedEnd() + SHOWN_AT_ONCE) {
    // the view went far (the scroll bar dragged): the window goes there
    moveWindow(want0, want1);
    return;
  }
  const drawnBefore = drawn;
  showLinesFrom(want0);
  showLinesUpTo(want1);
  if (!shrink || state.inInternationalComposition) {
    if (drawnBefore) drawSelection(false);
    return;
  }
  const lo = state.head;
  if (want0 - lo > WINDOW_SLACK) {
    let to = want0;
    for (let i = lo; i < want0; i++) {
      if (holdsPlayer(i)) {
        to = i;
        break;
      }
    }
    if (to > lo) {
      keepingInView(rep.lines.atIndex(to).lineNode, () => {
        hideLines(lo, to);
        state.head = to;
        gapsChanged();
      });
      rowsChanged(lo, to - 1);
    }
  }
  const hi = renderedEnd();
  if (hi - 1 - want1 > WINDOW_SLACK) {
    let from = want1 + 1;
    for (let i = hi - 1; i > want1; i--) {
      if (holdsPlayer(i)) {
        from = i + 1;
        break;
      }
    }
    if (from < hi) {
      hideLines(from, hi);
      state.unrendered += hi - from;
      rowsChanged(from, Infinity);
      gapsChanged();
    }
  }
  // a selection cut to the window is cut to its new ends
  if (drawnBefore || selectionBeyondElements()) drawSelection(false);
}

// Once neither a load nor a key came for a while, the window fits the view
// again, the edits read back first.
export function scheduleSettle() {
  if (pendingSettle) return;
  const settle = { cancelled: false };
  pendingSettle = settle;
  const raf = globalThis.requestAnimationFrame ?? ((fn) => setTimeout(fn, 0));
  const quiet = Math.max(0, lastBusyAt + QUIET_MS - now());
  setTimeout(() => raf(() => setTimeout(() => {
    if (settle.cancelled) return;
    pendingSettle = null;
    if (now() - lastBusyAt < QUIET_MS) scheduleSettle();
    else if (!state.disposed) settleWindow();
  }, 0)), quiet);
}

export function cancelSettle() {
  if (pendingSettle) pendingSettle.cancelled = true;
  pendingSettle = null;
}

function settleWindow() {
  if (state.inInternationalComposition || currentCallStack) {
    lastBusyAt = now();
    scheduleSettle();
    return;
  }
  try {
    inCallStack('fitWindow', () => {
      incorporateUserChanges();
      fitWindow(true);
    });
  } finally {
    for (const resolve of settleWaiters.splice(0)) resolve();
  }
}

// Resolves once the window was next fitted to the view after a pause.
const settleWaiters = [];
export function afterSettle() {
  return new Promise((resolve) => {
    settleWaiters.push(resolve);
    scheduleSettle();
  });
}

// Scrolled: the lines coming into view get their elements now.
let viewFrame = null;
export function followView() {
  if (viewFrame !== null || (!state.head && !state.unrendered)) return;
  const raf = globalThis.requestAnimationFrame ?? ((fn) => setTimeout(fn, 0));
  viewFrame = raf(() => {
    viewFrame = null;
    fitWindow(false);
    scheduleSettle();
  });
}

// Keys that move the caret or the selection far (to either end, a page, a
// line beyond the window, all) need the lines they reach; a key or a click
// lets go of the lines held.
export function showLinesForKey(evt) {
  lastBusyAt = now();
  if (state.allHeld && (evt.type === 'keydown' || evt.type === 'mousedown')) {
    state.allHeld = false;
    scheduleSettle();
  }
  if ((!state.head && !state.unrendered) || evt.type !== 'keydown') return;
  const key = evt.key;
  const [s0, s1] = [rep.selStart?.[0] ?? 0, rep.selEnd?.[0] ?? 0];
  // (a selection's end beyond the window is moved in rep by wholeNoteKeys)
  if (s0 < state.head || s1 >= renderedEnd()) return;
  if (key === 'PageDown' || key === 'ArrowDown' || key === 'End') showLinesUpTo(s1 + SHOWN_PAST_VIEW);
  else if (key === 'PageUp' || key === 'ArrowUp') showLinesFrom(s0 - SHOWN_PAST_VIEW);
}

// Keys over the whole of a long note work on rep: select all, the ends of
// the note (with Shift, the selection stretched there), and, while the
// selection reaches lines without elements, a character or Delete typed
// over it (Backspace, Enter and Tab work on rep already). The browser's own
// handling would give every line between an element first.
const isCharacterKey = (evt) => !evt.ctrlKey && !evt.metaKey && !evt.altKey && [...(evt.key ?? '')].length === 1;

export function wholeNoteKeys(evt) {
  if (!state.head && !state.unrendered && !selectionBeyondElements()) return;
  if (evt.isComposing || evt.keyCode === 229 || state.inInternationalComposition) return;
  const mod = (evt.ctrlKey || evt.metaKey) && !evt.altKey;
  if (mod && !evt.shiftKey && (evt.key === 'a' || evt.key === 'A')) {
    evt.preventDefault();
    selectAll();
  } else if (mod && (evt.key === 'End' || evt.key === 'Home')) {
    evt.preventDefault();
    jumpToEnd(evt.key === 'End', evt.shiftKey);
  } else if (state.isEditable && selectionBeyondElements() && (isCharacterKey(evt) || evt.key === 'Delete')) {
    evt.preventDefault();
    typeOverSelection(evt.key === 'Delete' ? '' : evt.key);
  }
}

// The whole note selected in rep; the browser shows the part with elements.
export function selectAll() {
  if (!lineCount()) return;
  inCallStack('selectAll', () => {
    incorporateUserChanges();
    const n = lineCount();
    setSelection([0, markerWidth(0)], [n - 1, lineText(n - 1).length], false);
    // (drawn even when rep held it already: the browser's may have moved)
    currentCallStack.selectionAffected = true;
  });
}

// The caret at the start or the end of the note (with `extend`, the
// selection stretched there); the view goes there, and only the lines
// around it get elements.
function jumpToEnd(toEnd, extend) {
  inCallStack('jumpToEnd', () => {
    incorporateUserChanges();
    const n = lineCount();
    const target = toEnd ? [n - 1, lineText(n - 1).length] : [0, markerWidth(0)];
    const anchor = rep.selStart && rep.selEnd ? (rep.selFocusAtStart ? rep.selEnd : rep.selStart) : target;
    if (!extend) setSelection(target, target, false);
    else if (toEnd) setSelection(anchor, target, false);
    else setSelection(target, anchor, true);
    showLine(target[0]);
    const c = el.noteMainBody;
    const node = rep.lines.atIndex(target[0]).lineNode;
    if (c && !toEnd) c.scrollTop = 0;
    else if (c && node) c.scrollTop += node.getBoundingClientRect().bottom - c.getBoundingClientRect().bottom + BOTTOM_PAD;
    drawSelection(false);
  });
}

// A character (or nothing, for Delete) in place of rep's selection; Delete
// at a caret takes the character after it.
export function typeOverSelection(text) {
  inCallStack('typeOverSelection', () => {
    incorporateUserChanges();
    let [s, e] = [rep.selStart, rep.selEnd];
    if (!s || !e) return;
    const from = lineAndColumnToChar(s);
    if (!text && samePosition(s, e)) {
      if (from + 1 >= allText.length) return;
      e = charToLineAndColumn(from + 1);
    }
    performDocumentReplaceRange(s, e, text);
    const at = charToLineAndColumn(from + text.length);
    setSelection(at, at);
  });
}

// The lines the changeset touches, [first, last] of the old document (null
// for an identity), and how the line count changes.
