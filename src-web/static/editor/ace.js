// The editing surface: a content-editable element whose line elements
// mirror the document representation `rep`, kept in step both ways.
//
//   user edits   the DOM changes; a MutationObserver notes which line
//                elements were touched; the idle timer (or a key that needs
//                an up-to-date document) incorporates them: the touched
//                lines are read back by the content collector, turned into
//                one changeset and applied to `rep`.
//   other edits  loading, undo, commands, plugins: a changeset applied to
//                `rep` through applyChangeset, the one place where the
//                document changes, which also re-renders the lines it
//                touched.
//
// Either way only the affected lines are collected and rendered again, so
// an edit costs about the same in a short note and in a long one.
//
// Every change runs inside a call stack (inCallStack): an edit event that
// the undo history and the change tracker see when it ends.
import { log } from '../utils/log.js';
import { AttributeManager } from './attributemanager.js';
import { AttributePool } from './attribpool.js';
import { AttributeMap } from './attributemap.js';
import { classNameToAuthor } from './authorclass.js';
import { browser } from './browser.js';
import * as Changeset from './changeset.js';
import { ChangesetUtils } from './changesetutils.js';
import { makeChangesetTracker } from './changesettracker.js';
import { makeEditingCommands } from './commands.js';
import { makeContentCollector, readBackSplice } from './contentcollector.js';
import { applyListItemStyles, createDomLine, measureListItems, wrapListItems } from './domline.js';
import { makeKeyHandler } from './keys.js';
import { populateDomLine } from './linestylefilter.js';
import { getAssoc, isNodeText, padutils, setAssoc } from './padutils.js';
import { callAll, aCallAll } from './pluginfw/hooks.js';
import { makeScroller } from './scroll.js';
import { escapeHTMLAttribute } from './security.js';
import { SkipList } from './skiplist.js';
import { makeTypingStyle } from './typing.js';
import { undoModule } from './undomodule.js';
import { collectTransferred, fitToTable } from './paste.js';

const doc = () => globalThis.document;
const now = () => Date.now();

// Page elements, looked up when the module is loaded (again at init when
// the page was not there yet).
const el = {};
function findElements() {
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
const allText = { value: '', stale: false, length: 0 };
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

const state = {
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
  nonScrollableEvents: new Set(['applyChangesToBase']),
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

let currentCallStack = null;

const changesetTracker = makeChangesetTracker(globalThis, rep.apool, {
  withCallbacks(name, fn) {
    return inCallStackIfNecessary(name, () => {
      fastIncorp();
      return fn({
        setDocumentAttributedText: (atext) => setDocAText(atext),
        applyChangesetToDocument(changeset, preferInsertionAfterCaret) {
          const old = currentCallStack.editEvent.eventType;
          currentCallStack.startNewEvent('nonundoable');
          performDocumentApplyChangeset(changeset, preferInsertionAfterCaret);
          currentCallStack.startNewEvent(old);
        },
      });
    });
  },
});

export const documentAttributeManager = new AttributeManager(rep, (cs) => performDocumentApplyChangeset(cs));

const scroller = makeScroller(() => el.noteMainBody, () => el.editorcontainer, () => state.head);

// ---------------------------------------------------------------------------
// Positions

const lineCount = () => rep.lines.length();
// Lines [0, state.head) and [renderedEnd(), lineCount()) have no element
// (see "Lines without an element" below).
const renderedEnd = () => rep.lines.length() - state.unrendered;
const lineText = (i) => rep.lines.atIndex(i).text;
const markerWidth = (i) => rep.lines.atIndex(i)?.lineMarker ?? 0;

export const lineAndColumnToChar = ([line, col]) => rep.lines.offsetOfIndex(line) + col;

export function charToLineAndColumn(ch) {
  const n = lineCount();
  let line = rep.lines.indexOfOffset(Math.max(0, ch));
  if (line >= n) line = n - 1;
  const col = Math.min(ch - rep.lines.offsetOfIndex(line), lineText(line).length);
  return [line, Math.max(0, col)];
}

// A position inside the document: on an existing line, within its text.
function clampPosition([line, col]) {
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

const typing = makeTypingStyle({ pool: () => rep.apool, attribsAt: attribsAtChar, position: (ch) => charToLineAndColumn(ch) });

const samePosition = (a, b) => (a === b) || (!!a && !!b && a[0] === b[0] && a[1] === b[1]);

// Text lines with their newlines, as the changeset library reads them
// (mostly one after another: the next entry is a step, not a search).
const lastRead = { i: -1, entry: null };
const textLinesView = {
  get(i) {
    const entry = (i === lastRead.i + 1 && lastRead.entry ? rep.lines.next(lastRead.entry) : null) ?? rep.lines.atIndex(i);
    lastRead.i = i;
    lastRead.entry = entry ?? null;
    return entry ? `${entry.text}\n` : undefined;
  },
};
Object.defineProperty(textLinesView, 'length', { get: () => lineCount() });

// ---------------------------------------------------------------------------
// Call stacks

function makeCallStack(type) {
  const cs = {
    type,
    docTextChanged: false,
    selectionAffected: false,
    userChangedSelection: false,
    domClean: false,
    repChanged: false,
    editEvent: { eventType: type, backset: null },
    // Ends the edit event (reporting it unless told not to) and starts
    // another; returns the one that ended.
    startNewEvent(newType, dontSubmitOld) {
      const old = cs.editEvent;
      if (!dontSubmitOld) submitOldEvent(old);
      cs.editEvent = { eventType: newType, backset: null };
      return old;
    },
  };
  return cs;
}

const CLEARING_EVENTS = new Set(['setup', 'setBaseText', 'importText']);

function submitOldEvent(evt) {
  if (rep.selStart && rep.selEnd) {
    evt.selStart = lineAndColumnToChar(rep.selStart);
    evt.selEnd = lineAndColumnToChar(rep.selEnd);
    evt.selFocusAtStart = rep.selFocusAtStart;
  }
  if (!undoModule.enabled) return;
  try {
    if (CLEARING_EVENTS.has(evt.eventType)) undoModule.clearHistory();
    else if (evt.eventType === 'nonundoable') {
      if (evt.changeset) undoModule.reportExternalChange(evt.changeset);
    } else {
      undoModule.reportEvent(evt);
    }
  } catch (e) {
    undoModule.enabled = false;
    log.error('undo is switched off:', e);
  }
}

function finishCallStack(cs) {
  submitOldEvent(cs.editEvent);
  if (!cs.domClean || cs.type === 'setup') return;
  const follows = (cs.docTextChanged || cs.userChangedSelection) && !state.nonScrollableEvents.has(cs.type);
  if (cs.selectionAffected) drawSelection(follows);
  if (follows) scroller.scrollSelectionIntoView();
  if (cs.docTextChanged && !cs.type.includes('importText') && state.dirtyNotify) state.dirtyNotify();
}

// Runs action inside a new call stack named type, or inside the current
// one (call stacks do not nest). Nothing runs after dispose.
export function inCallStack(type, action) {
  if (state.disposed) return undefined;
  if (currentCallStack) return action();
  const cs = makeCallStack(type);
  currentCallStack = cs;
  let completed = false;
  let result;
  try {
    result = action();
    completed = true;
  } finally {
    try {
      callAll('aceEditEvent', { callstack: cs, ace2info, rep, documentAttributeManager });
      if (completed) finishCallStack(cs);
    } finally {
      currentCallStack = null;
    }
  }
  return result;
}

export function inCallStackIfNecessary(type, action) {
  return currentCallStack ? action() : inCallStack(type, action);
}

// ---------------------------------------------------------------------------
// The idle timer

function makeTimer(fn) {
  let timer = null;
  let when = 0;
  const set = (t) => {
    if (timer !== null) clearTimeout(timer);
    when = t;
    timer = setTimeout(() => {
      timer = null;
      fn();
    }, Math.max(0, t - now()));
  };
  return {
    atMost(ms) {
      const t = now() + ms;
      if (timer === null || when > t) set(t);
    },
    atLeast(ms) {
      const t = now() + ms;
      if (timer === null || when < t) set(t);
    },
    never() {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
  };
}

const IDLE_BUDGET_MS = 250;

const idleWorkTimer = makeTimer(() => {
  if (state.disposed) return;
  if (state.inInternationalComposition) {
    idleWorkTimer.atLeast(500);
    return;
  }
  const started = now();
  let finished = false;
  try {
    inCallStack('idleWorkTimer', () => {
      incorporateUserChanges();
      if (now() - started < IDLE_BUDGET_MS) {
        // a document just set is painted before its numbers are measured
        if (!lineNumbers.afterPaint) updateLineNumbers();
        if (!state.viewFixed) fixView();
        finished = true;
      }
    });
  } catch (e) {
    log.error('incorporating the edits failed; retrying:', e);
    idleWorkTimer.atLeast(1000);
    return;
  }
  // The observers arm the timer for every later edit, key, click and
  // resize, so a run with nothing left to do does not re-arm it.
  if (!finished) idleWorkTimer.atMost(Math.max(100, Math.round((now() - started) / 2)));
  else if (touched.size > 0 || lineNumbers.dirty) idleWorkTimer.atMost(100);
});

// ---------------------------------------------------------------------------
// Observing the DOM

// Line elements touched since they were rendered, and whether the text
// area's own child list changed.
const touched = new Set();
let rootChanged = false;

const observer = typeof globalThis.MutationObserver === 'function'
  ? new globalThis.MutationObserver((records) => {
    noteRecords(records);
    if (!state.disposed && state.initialized) idleWorkTimer.atMost(200);
  })
  : null;

function lineNodeOf(node) {
  let n = node;
  while (n && n.parentNode !== el.innerPadBody) n = n.parentNode;
  return n ?? null;
}

// Inside a media island of a line (class "media-island": a picture, a
// player, not editable) only the page's own scripts change anything: never
// an edit of the user's.
function insideIsland(node) {
  const e = node?.nodeType === 1 ? node : node?.parentNode;
  const island = e?.closest?.('.media-island');
  return !!island && el.innerPadBody.contains(island);
}

function noteRecords(records) {
  for (const r of records) {
    if (insideIsland(r.target)) continue;
    if (r.target === el.innerPadBody) {
      if (r.type !== 'childList') continue;
      rootChanged = true;
      for (const n of r.addedNodes) touched.add(n);
      for (const n of r.removedNodes) touched.add(n);
      continue;
    }
    const line = lineNodeOf(r.target);
    if (line) touched.add(line);
    else rootChanged = true;
  }
}

// Takes what the observer has queued: the user's edits so far.
function harvestMutations() {
  if (observer) noteRecords(observer.takeRecords());
}

// Runs a DOM write of our own: what was queued before is the user's, what
// it queues is dropped.
function writingDom(fn) {
  harvestMutations();
  try {
    return fn();
  } finally {
    observer?.takeRecords();
  }
}

// Whether line i's element is as it was rendered and sits between its
// neighbours' elements.
function isStableAt(i) {
  // (a line without an element cannot have been edited)
  if (i < state.head || i >= renderedEnd()) return true;
  const entry = rep.lines.atIndex(i);
  const node = entry?.lineNode;
  if (!node || node.parentNode !== el.innerPadBody || touched.has(node)) return false;
  if (node.id !== entry.key || getAssoc(node, 'dirtiness')?.nodeId !== entry.key) return false;
  const prev = i > 0 ? rep.lines.atIndex(i - 1).lineNode : null;
  const next = i + 1 < lineCount() ? rep.lines.atIndex(i + 1).lineNode : null;
  return node.previousSibling === prev && node.nextSibling === next;
}

// Lines whose elements may have changed.
function dirtySeeds() {
  const seeds = new Set();
  for (const node of touched) {
    const key = node.id;
    const entry = key ? rep.lines.atKey(key) : undefined;
    if (entry && entry.lineNode === node) {
      seeds.add(rep.lines.indexOfEntry(entry));
      continue;
    }
    if (node.parentNode !== el.innerPadBody) continue;
    // a new node: the nearest known line before it
    let p = node.previousSibling;
    while (p && !(p.id && rep.lines.atKey(p.id)?.lineNode === p)) p = p.previousSibling;
    seeds.add(p ? rep.lines.indexOfKey(p.id) : state.head);
  }
  // the neighbourhood of the selection
  for (const pos of [rep.selStart, rep.selEnd]) {
    if (!pos) continue;
    for (const i of [pos[0] - 1, pos[0], pos[0] + 1]) {
      if (i >= 0 && i < lineCount() && !isStableAt(i)) seeds.add(i);
    }
  }
  if (rootChanged) {
    // a line element taken out of the text area
    const first = el.innerPadBody.firstChild;
    if (first && !(first.id && rep.lines.atKey(first.id)?.lineNode === first)) seeds.add(state.head);
    const last = el.innerPadBody.lastChild;
    if (last && !(last.id && rep.lines.atKey(last.id)?.lineNode === last)) seeds.add(renderedEnd() - 1);
  }
  return [...seeds].filter((i) => i >= 0).sort((a, b) => a - b);
}

// Ranges [a, b] of stable boundary lines (a may be -1, b the line count)
// around the dirty lines; the lines strictly between them are re-read.
function dirtyRanges() {
  const n = lineCount();
  const ranges = [];
  for (const seed of dirtySeeds()) {
    const s = Math.min(seed, n - 1);
    if (ranges.length && s < ranges[ranges.length - 1][1]) continue;
    if (isStableAt(s)) continue;
    let a = s;
    while (a >= 0 && !isStableAt(a)) a--;
    let b = s;
    while (b < n && !isStableAt(b)) b++;
    ranges.push([a, b]);
  }
  return ranges;
}

// ---------------------------------------------------------------------------
// Rendering

const newLineKey = () => `magicdomid${state.nextLineId++}`;

function renderLineRecord(text, aline) {
  const info = createDomLine(text.length > 0, state.doesWrap, browser, null);
  if (state.isStyled) populateDomLine(text, aline, rep.apool, info);
  else populateDomLine(text, Changeset.makeAText(`${text}\n`).attribs, rep.apool, info);
  return info;
}

function makeEntry(text, aline) {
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
function insertLineNodes(entries, before) {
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
let elementsReplaced = 0;

// Replaces the lines [start, start + count) of rep by entries for the new
// texts (their attributions are rep.alines from start on); removes the old
// elements and `extraNodes`.
function replaceLines(start, count, texts, extraNodes = []) {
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

const SHOWN_AT_ONCE = 400;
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
function showLine(i) {
  if (i >= state.head && i < renderedEnd()) return;
  if (i >= state.head - SHOWN_AT_ONCE && i < renderedEnd() + SHOWN_AT_ONCE) showLinesAround(i);
  else moveWindow(i - SHOWN_PAST_VIEW, i + SHOWN_PAST_VIEW);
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
const laidOutHeight = (node) => node.getBoundingClientRect().height;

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
let gapsShown = { top: -1, bottom: -1, of: '' };
let gapLines = 0;
function gapsChanged() {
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
function viewLines() {
  const c = el.noteMainBody;
  const root = el.innerPadBody;
  const top = c.getBoundingClientRect().top - root.getBoundingClientRect().top - rootMetrics(root, lineNumbers.generation).pad;
  return [lineAtY(Math.max(0, top)), lineAtY(Math.max(0, top + c.clientHeight))];
}

// Fits the window to the view and the selection: it grows at once; it
// shrinks only when asked (with the edits read back), never past a player,
// and not while every line is held.
function fitWindow(shrink) {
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
function scheduleSettle() {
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

function cancelSettle() {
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
function followView() {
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
function showLinesForKey(evt) {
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

function wholeNoteKeys(evt) {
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
function typeOverSelection(text) {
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
function changedLines(cs) {
  const u = Changeset.unpack(cs);
  let line = 0;
  let pos = 0;
  let first = null;
  let last = null;
  let delta = 0;
  const lineStarts = (l) => rep.lines.offsetOfIndex(l);
  for (const op of Changeset.deserializeOps(u.ops)) {
    if (op.opcode === '=' && !op.attribs) {
      pos += op.chars;
      line += op.lines;
      continue;
    }
    if (first === null) first = line;
    if (op.opcode === '+') {
      delta += op.lines;
      last = Math.max(last ?? line, line);
      continue;
    }
    const endLine = line + op.lines;
    // a removed newline joins the next line to this one
    const reach = op.opcode === '-' && op.lines > 0 ? endLine : (op.lines > 0 && lineStarts(endLine) === pos + op.chars ? endLine - 1 : endLine);
    last = Math.max(last ?? line, reach);
    if (op.opcode === '-') delta -= op.lines;
    pos += op.chars;
    line = endLine;
  }
  if (first === null) return null;
  return { first, last: Math.min(last, lineCount() - 1), delta };
}

// The new texts of the lines [first, last] after cs, which changes nothing
// outside them: the changeset is cut down to those lines and applied to
// their text alone.
function linesAfter(cs, first, last) {
  const u = Changeset.unpack(cs);
  const start = rep.lines.offsetOfIndex(first);
  const entries = rep.lines.slice(first, last + 1);
  const oldText = entries.map((e) => `${e.text}\n`).join('');
  // the leading keep of whole lines, down to the first of them
  let ops = u.ops;
  const lead = /^\|([0-9a-z]+)=([0-9a-z]+)/.exec(ops);
  if (lead) {
    const keptLines = Changeset.parseNum(lead[1]);
    const kept = Changeset.parseNum(lead[2]);
    ops = ops.substring(lead[0].length);
    if (keptLines > first) {
      ops = `|${Changeset.numToString(keptLines - first)}=${Changeset.numToString(kept - start)}${ops}`;
    }
  }
  const delta = u.newLen - u.oldLen;
  const local = Changeset.pack(oldText.length, oldText.length + delta, ops, u.charBank);
  const newText = Changeset.applyToText(local, oldText);
  return newText.substring(0, newText.length - 1).split('\n');
}

// The one place where the document changes: applies a checked changeset to
// rep and re-renders the lines it touched (plus `forced`, a range of old
// lines to render again whatever the changeset does, with DOM nodes to
// drop). Records the undo inverse (or, in a non-undoable event, the change
// itself), moves the selection and tells the change tracker.
function applyChangeset(cs, { insertsAfterSelection = false, forced = null, extraNodes = [] } = {}) {
  const u = Changeset.unpack(cs);
  if (u.oldLen !== allText.length) {
    throw new Error(`doRepApplyChangeset length mismatch: ${u.oldLen}/${allText.length}`);
  }
  const identity = Changeset.isIdentity(cs);
  const range = identity ? null : changedLines(cs);
  let first = range?.first ?? null;
  let last = range?.last ?? null;
  if (forced) {
    first = first === null ? forced[0] : Math.min(first, forced[0]);
    last = last === null ? forced[1] : Math.max(last, forced[1]);
  }
  const cstack = currentCallStack;
  const selChars = rep.selStart && rep.selEnd ? [lineAndColumnToChar(rep.selStart), lineAndColumnToChar(rep.selEnd)] : null;
  if (!identity) {
    const evt = cstack.editEvent;
    if (evt.eventType === 'nonundoable') {
      evt.changeset = evt.changeset ? Changeset.compose(evt.changeset, cs, rep.apool) : cs;
    } else {
      lastRead.i = -1;
      const inverse = Changeset.inverse(cs, textLinesView, rep.alines, rep.apool);
      evt.backset = evt.backset ? Changeset.compose(inverse, evt.backset, rep.apool) : inverse;
    }
  }
  if (first !== null) {
    const texts = identity ? rep.lines.slice(first, last + 1).map((e) => e.text) : linesAfter(cs, first, last);
    if (!identity) {
      Changeset.mutateAttributionLines(cs, rep.alines, rep.apool);
      allText.length = u.newLen;
      allText.stale = true;
    }
    const replacedBefore = elementsReplaced;
    replaceLines(first, last - first + 1, texts, extraNodes);
    // the browser's selection went with the elements it was in
    if (cstack && elementsReplaced !== replacedBefore) cstack.selectionAffected = true;
  }
  if (!identity) {
    cstack.docTextChanged = true;
    cstack.repChanged = true;
    if (selChars) {
      const [s, e] = Changeset.characterRangeFollow(cs, selChars[0], selChars[1], insertsAfterSelection);
      setSelection(charToLineAndColumn(s), charToLineAndColumn(e), rep.selFocusAtStart);
    }
    changesetTracker.composeUserChangeset(cs);
  }
}

// Applies an outside changeset (checked) to the document.
export function performDocumentApplyChangeset(changeset, insertsAfterSelection) {
  Changeset.checkRep(changeset);
  applyChangeset(changeset, { insertsAfterSelection });
}

// ---------------------------------------------------------------------------
// Selection

// Sets rep's selection; tells the hooks when it changed.
function setSelection(start, end, focusAtStart = false) {
  const s = start ? clampPosition(start) : null;
  const e = end ? clampPosition(end) : null;
  const changed = !samePosition(s, rep.selStart) || !samePosition(e, rep.selEnd) || rep.selFocusAtStart !== !!focusAtStart;
  rep.selStart = s;
  rep.selEnd = e;
  rep.selFocusAtStart = !!focusAtStart;
  if (!changed) return false;
  // (while edits are read back, the caret is judged once they are in)
  if (!state.incorporating) typing.caretNow(s, e);
  if (currentCallStack) currentCallStack.selectionAffected = true;
  // (the window follows the selection once the user paused)
  if (lineCount() > SHOWN_AT_ONCE) scheduleSettle();
  callAll('aceSelectionChanged', { rep, callstack: currentCallStack, documentAttributeManager, ace2info });
  commands.updateButtonStates();
  return true;
}

// [line, column] of a DOM point inside a clean text area, or null.
function domPointToPosition(node, offset) {
  const root = el.innerPadBody;
  if (!root || !node || !root.contains(node)) return null;
  if (node === root) {
    const n = renderedEnd();
    if (offset >= root.childNodes.length) return [n - 1, lineText(n - 1).length];
    const child = root.childNodes[offset];
    const entry = child?.id ? rep.lines.atKey(child.id) : undefined;
    if (!entry) return null;
    const line = rep.lines.indexOfEntry(entry);
    return [line, entry.lineMarker];
  }
  const lineNode = lineNodeOf(node);
  const entry = lineNode?.id ? rep.lines.atKey(lineNode.id) : undefined;
  if (!entry || entry.lineNode !== lineNode) return null;
  const r = doc().createRange();
  r.setStart(lineNode, 0);
  r.setEnd(node, offset);
  const col = Math.min(entry.lineMarker + r.toString().length, entry.text.length);
  return [rep.lines.indexOfEntry(entry), col];
}

// The DOM point of a [line, column] position.
function positionToDomPoint([line, col]) {
  const entry = rep.lines.atIndex(line);
  const node = entry.lineNode;
  const target = Math.max(0, col - entry.lineMarker);
  const walker = doc().createTreeWalker(node, 4 /* text */);
  let acc = 0;
  let lastText = null;
  for (let t = walker.nextNode(); t; t = walker.nextNode()) {
    if (acc + t.data.length >= target) return [t, target - acc];
    acc += t.data.length;
    lastText = t;
  }
  if (lastText) return [lastText, lastText.data.length];
  const br = node.querySelector('br');
  if (br) return [br.parentNode, Array.prototype.indexOf.call(br.parentNode.childNodes, br)];
  return [node, 0];
}

// The browser's selection as collector points, or null outside the text
// area.
function browserSelectionPoints() {
  const sel = doc().getSelection?.();
  if (!sel || sel.rangeCount === 0) return null;
  const range = sel.getRangeAt(0);
  const root = el.innerPadBody;
  if (!root.contains(range.startContainer) || !root.contains(range.endContainer)) return null;
  const point = (node, index) => ({ node, index, maxIndex: isNodeText(node) ? node.data.length : node.childNodes.length });
  const focusAtStart = !range.collapsed && sel.focusNode === range.startContainer && sel.focusOffset === range.startOffset;
  return {
    startPoint: point(range.startContainer, range.startOffset),
    endPoint: point(range.endContainer, range.endOffset),
    focusAtStart,
  };
}

// The selection read from the browser (the DOM must be clean), with the
// hooks' say on its ends.
function selectionFromBrowser() {
  const sel = browserSelectionPoints();
  if (!sel) return null;
  let start = domPointToPosition(sel.startPoint.node, sel.startPoint.index);
  let end = domPointToPosition(sel.endPoint.node, sel.endPoint.index);
  if (!start || !end) return null;
  const ctx = (point) => ({ callstack: currentCallStack, ace2info, rep, root: el.innerPadBody, point, documentAttributeManager });
  const s = callAll('aceStartLineAndCharForPoint', ctx(sel.startPoint));
  if (s.length > 0 && s[0]) start = s[0];
  const e = callAll('aceEndLineAndCharForPoint', ctx(sel.endPoint));
  if (e.length > 0 && e[0]) end = e[0];
  return { start, end, focusAtStart: sel.focusAtStart };
}

const surfaceHasFocus = () => {
  const d = doc();
  const root = el.innerPadBody;
  if (!root) return false;
  if (d.activeElement === root || root.contains(d.activeElement)) return true;
  const sel = d.getSelection?.();
  return !!sel && sel.rangeCount > 0 && root.contains(sel.anchorNode);
};

// The selection is held in rep: the browser's shows only the part of it on
// lines with elements. `drawn` remembers where an end was cut to the window
// ([line, column] in rep), so that reading the browser's selection back
// gives rep's end again (see readBackSelection).
let drawn = null;

// Whether the browser's selection shows only part of rep's: an end of it
// lies on a line without an element, or it was drawn cut to the view.
export function selectionBeyondElements() {
  if (!rep.selStart || !rep.selEnd) return false;
  const lo = state.head;
  const hi = renderedEnd();
  if (rep.selStart[0] < lo || rep.selStart[0] >= hi || rep.selEnd[0] < lo || rep.selEnd[0] >= hi) return true;
  return !!drawn && samePosition(drawn.start, rep.selStart) && samePosition(drawn.end, rep.selEnd);
}

// A long selection drawn without following its focus shows the lines in
// view and this many around them: the web view's cost of a selection grows
// with the lines it covers. Scrolling draws it again for the new view.
const DRAWN_AROUND_VIEW = 60;

// Copies rep's selection to the browser (only while the text area has the
// focus or the selection, so nothing else loses it). With `follow`, the
// line of the selection's focus gets its element first; otherwise the
// browser's selection is cut to the lines that have elements (none when
// the whole selection lies beyond them).
function drawSelection(follow) {
  if (!rep.selStart || !rep.selEnd || !surfaceHasFocus()) return;
  if (follow) showLine((rep.selFocusAtStart ? rep.selStart : rep.selEnd)[0]);
  const sel = doc().getSelection();
  let lo = state.head;
  let hi = renderedEnd();
  const [s, e] = [rep.selStart, rep.selEnd];
  if (!follow && lineCount() > SHOWN_AT_ONCE && e[0] - s[0] > 2 * DRAWN_AROUND_VIEW) {
    const [vf, vl] = viewLines();
    lo = Math.max(lo, Math.min(vf - DRAWN_AROUND_VIEW, hi - 1));
    hi = Math.min(hi, Math.max(vl + 1 + DRAWN_AROUND_VIEW, lo + 1));
  }
  if (e[0] < lo || s[0] >= hi) {
    drawn = { start: s, end: e, at: null };
    sel.removeAllRanges();
    return;
  }
  const cs = s[0] < lo ? [lo, markerWidth(lo)] : s;
  const ce = e[0] >= hi ? [hi - 1, lineText(hi - 1).length] : e;
  const same = drawn?.at && samePosition(drawn.start, s) && samePosition(drawn.end, e) &&
    samePosition(drawn.at[0], cs) && samePosition(drawn.at[1], ce) && sel.rangeCount > 0 && el.innerPadBody.contains(sel.anchorNode);
  drawn = cs === s && ce === e ? null : { start: s, end: e, at: [cs, ce] };
  // (drawn where it already is: the web view keeps it)
  if (same) return;
  const [sn, so] = positionToDomPoint(cs);
  const [en, eo] = positionToDomPoint(ce);
  if (rep.selFocusAtStart) sel.setBaseAndExtent(en, eo, sn, so);
  else sel.setBaseAndExtent(sn, so, en, eo);
}

export function updateBrowserSelectionFromRep() {
  drawSelection(true);
}

// The selection read back from the browser: an end still where it was cut
// to the window stands for rep's end beyond it.
function readBackSelection(start, end) {
  if (!drawn?.at || !samePosition(drawn.start, rep.selStart) || !samePosition(drawn.end, rep.selEnd)) return [start, end];
  return [samePosition(start, drawn.at[0]) ? drawn.start : start, samePosition(end, drawn.at[1]) ? drawn.end : end];
}

// ---------------------------------------------------------------------------
// Incorporating the user's edits

const CLEARED_ON_RESTYLE = ['bold', 'italic', 'underline', 'strikethrough', 'list'];

// The runs [start, end, attribs] of collected lines, each line ending with
// a newline that carries no attributes of its own.
function collectedRuns(lines, lineAttribs) {
  const runs = [];
  let pos = 0;
  lines.forEach((line, i) => {
    for (const op of Changeset.deserializeOps(lineAttribs[i])) {
      runs.push([pos, pos + op.chars, op.attribs]);
      pos += op.chars;
    }
    runs.push([pos, pos + 1, '']);
    pos += 1;
  });
  return runs;
}

// Inserts get the user as author, unless the text names several authors:
// then runs with an author keep theirs.
function authorizer(runs) {
  const authors = new Set();
  for (const [, , a] of runs) {
    const author = Changeset.attribsAttributeValue(a, 'author', rep.apool);
    if (author) authors.add(author);
  }
  const keepTheirs = authors.size > 1;
  const cache = new Map();
  return (attribs) => {
    if (cache.has(attribs)) return cache.get(attribs);
    const map = AttributeMap.fromString(attribs, rep.apool);
    if (!(keepTheirs && map.get('author'))) {
      if (state.thisAuthor) map.set('author', state.thisAuthor);
      else map.delete('author');
    }
    const out = map.toString();
    cache.set(attribs, out);
    return out;
  };
}

// The changeset that turns lines [start, start + oldCount) into the
// collected ones, or null when nothing changed. hint: the caret's offset in
// the new text, which decides where an ambiguous change lies.
function spliceForCollected(start, oldCount, lines, lineAttribs, hint) {
  const entries = rep.lines.slice(start, start + oldCount);
  const oldText = entries.map((e) => `${e.text}\n`).join('');
  const newText = lines.map((l) => `${l}\n`).join('');
  const runs = collectedRuns(lines, lineAttribs);
  const offset = rep.lines.offsetOfIndex(start);
  const b = Changeset.builder(allText.length);
  if (offset > 0) b.keep(offset, start);
  if (oldText === newText) {
    // only attributes changed: clear the styles the collector reads, then
    // set what it found
    const clear = CLEARED_ON_RESTYLE.map((k) => [k, '']);
    const region = Changeset.builder(oldText.length);
    for (const [s, e, attribs] of runs) {
      const pairs = [...clear, ...AttributeMap.fromString(attribs, rep.apool)];
      const merged = new Map(pairs);
      region.keepText(newText.substring(s, e), [...merged], rep.apool);
    }
    const regionCs = region.toString();
    const oldAttribs = Changeset.joinAttributionLines(rep.alines.slice(start, start + oldCount));
    if (Changeset.applyToAttribution(regionCs, oldAttribs, rep.apool) === oldAttribs) return null;
    for (const op of Changeset.deserializeOps(Changeset.unpack(regionCs).ops)) b.keep(op.chars, op.lines, op.attribs);
    return b.toString();
  }
  // (stored characters the drawing cannot give back are kept untouched)
  const { keep: p, drop: s, from: np, to: insEnd } = readBackSplice(oldText, newText, hint);
  b.keepText(oldText.substring(0, p));
  b.removeText(oldText.substring(p, oldText.length - s));
  const authorize = authorizer(runs);
  const removed = oldText.length - s - p;
  for (const [rs, re, attribs] of runs) {
    const from = Math.max(rs, np);
    const to = Math.min(re, insEnd);
    if (to > from) b.insert(newText.substring(from, to), typing.typed(authorize(attribs), offset + p, removed));
  }
  typing.typedUpTo(offset + p + insEnd - np);
  return b.toString();
}

// Collects the DOM nodes between two stable lines (a may be -1, b the line
// count) and turns the lines between them into the collected ones. Answers
// the collected selection points in document lines, or null when the
// boundary was not where rep says (the caller then reads everything).
function incorporateRange(a, b, sel) {
  const root = el.innerPadBody;
  const first = a >= state.head ? rep.lines.atIndex(a).lineNode.nextSibling : root.firstChild;
  let end = b < renderedEnd() ? rep.lines.atIndex(b).lineNode : null;
  const nodes = [];
  let n = first;
  for (; n && n !== end; n = n.nextSibling) nodes.push(n);
  if (n !== end) return null;
  const cc = makeContentCollector(true, browser, rep.apool, classNameToAuthor);
  if (sel) cc.notifySelection(sel);
  const cstate = cc.collectContent(doc().createTextNode(''));
  for (const node of nodes) cc.collectContent(node, cstate);
  // text that runs on into the next line takes that line in too
  let last = b;
  while (end && cc.getLines().at(-1) !== '') {
    nodes.push(end);
    cc.collectContent(end, cstate);
    last += 1;
    end = last < renderedEnd() ? rep.lines.atIndex(last).lineNode : null;
  }
  if (end) cc.notifyNextNode(end);
  else if (cc.getLines().at(-1) !== '') cc.startNewLine(cstate);
  const result = cc.finish(cstate, { wrapLongLines: false });
  const lines = result.lines.length ? result.lines : [''];
  const lineAttribs = result.lines.length ? result.lineAttribs : [''];
  return { start: a + 1, oldCount: last - a - 1, nodes, lines, lineAttribs, selStart: result.selStart, selEnd: result.selEnd };
}

// Applies what incorporateRange collected; answers whether the text changed.
function applyCollected({ start, oldCount, nodes, lines, lineAttribs, selEnd }) {
  const inside = (p) => p[0] >= 0 && p[0] < lines.length;
  const hint = inside(selEnd) ? lines.slice(0, selEnd[0]).reduce((n, l) => n + l.length + 1, 0) + selEnd[1] : null;
  const cs = spliceForCollected(start, oldCount, lines, lineAttribs, hint);
  const forced = oldCount > 0 ? [start, start + oldCount - 1] : null;
  if (cs) applyChangeset(cs, { forced, extraNodes: nodes });
  else if (forced) replaceLines(start, oldCount, lines.slice(), nodes);
  else {
    elementsReplaced += 1;
    writingDom(() => nodes.forEach((node) => node.remove()));
  }
  return !!cs;
}

// Incorporates the pending DOM edits into rep (at most once per call
// stack): the dirty ranges from the top down, each read and applied in
// turn, then the selection.
export function incorporateUserChanges() {
  const cstack = currentCallStack;
  if (!cstack || cstack.domClean) return false;
  const root = el.innerPadBody;
  if (!root) return false;
  harvestMutations();
  if (!root.firstChild) {
    root.appendChild(doc().createElement('div'));
    harvestMutations();
  }
  const sel = browserSelectionPoints();
  const replacedBefore = elementsReplaced;
  let changed = false;
  let any = false;
  const mapped = {};
  state.incorporating = true;
  try {
    for (let round = 0; ; round++) {
      const ranges = dirtyRanges();
      if (!ranges.length) break;
      any = true;
      // after many rounds, read the whole text area once and stop
      const whole = [state.head - 1, renderedEnd()];
      const [a, b] = round < 100 ? ranges[0] : whole;
      const got = incorporateRange(a, b, sel) ?? incorporateRange(...whole, sel);
      const lines = got.lines.length;
      if (applyCollected(got)) changed = true;
      // points in ranges above stay; those below move with the line count
      for (const [which, p] of [['start', got.selStart], ['end', got.selEnd]]) {
        if (p[0] >= 0 && p[0] < lines) mapped[which] = [got.start + p[0], p[1]];
      }
      if (round >= 100) break;
    }
    touched.clear();
    rootChanged = false;
    cstack.domClean = true;
    // the selection: what the collector mapped, else what the browser says
    const fromBrowser = mapped.start && mapped.end ? null : selectionFromBrowser();
    let start = mapped.start ?? fromBrowser?.start ?? rep.selStart;
    let end = mapped.end ?? fromBrowser?.end ?? rep.selEnd;
    if (start && end) [start, end] = readBackSelection(start, end);
    if (start && end) {
      const focusAtStart = sel?.focusAtStart ?? fromBrowser?.focusAtStart ?? false;
      const moved = setSelection(start, end, focusAtStart);
      if (moved && !changed) cstack.userChangedSelection = true;
    }
  } finally {
    state.incorporating = false;
  }
  if (typing.hasPending()) {
    typing.caretNow(rep.selStart, rep.selEnd);
    commands.updateButtonStates();
  }
  // (a selection in elements that all stayed is the browser's own already)
  if (any && elementsReplaced !== replacedBefore) cstack.selectionAffected = true;
  return changed;
}

// Incorporates pending edits now (inside the current call stack).
export function fastIncorp() {
  if (currentCallStack) incorporateUserChanges();
  else inCallStack('fastIncorp', () => incorporateUserChanges());
}

// ---------------------------------------------------------------------------
// Whole documents

// The document becomes atext (an empty text is one empty line).
function setDocAText(atext) {
  const given = atext.text === '' ? Changeset.makeAText('\n') : atext;
  const b = Changeset.builder(allText.length);
  if (rep.alltext.length) b.removeText(rep.alltext);
  let pos = 0;
  for (const op of Changeset.deserializeOps(given.attribs)) {
    b.insert(given.text.substr(pos, op.chars), op.attribs);
    pos += op.chars;
  }
  const cs = b.toString();
  Changeset.checkRep(cs);
  applyChangeset(cs, { forced: [0, lineCount() - 1] });
  setSelection([0, markerWidth(0)], [0, markerWidth(0)]);
  numbersAfterPaint();
  idleWorkTimer.atMost(100);
  if (rep.alltext !== given.text) throw new Error('mismatch error setting raw text in setDocAText');
}

function importText(text, undoable, dontProcess) {
  let t = text;
  if (dontProcess) {
    if (!t.endsWith('\n')) throw new Error('new raw text must end with newline');
    if (/[\r\t\u00a0]/.test(t)) throw new Error('new raw text must not contain CR, tab, or nbsp');
  } else {
    t = `${t.split('\n').map((l) => l.replace(/[\r\u00a0]/g, ' ').replace(/\t/g, '        ')).join('\n')}\n`;
  }
  inCallStack(`importText${undoable ? 'Undoable' : ''}`, () => setDocAText(Changeset.makeAText(t)));
  if (rep.alltext !== t) throw new Error('mismatch error setting raw text in importText');
}

function importAText(atext, apoolJson, undoable) {
  let a = atext;
  if (apoolJson) {
    const from = new rep.apool.constructor().fromJsonable(apoolJson);
    a = { text: atext.text, attribs: Changeset.moveOpsToNewPool(atext.attribs, from, rep.apool) };
  }
  inCallStack(`importText${undoable ? 'Undoable' : ''}`, () => setDocAText(a));
}

// ---------------------------------------------------------------------------
// Line numbers

// rowsFrom..rowsTo: the rows whose lines changed since the last update (to
// the end when the lines after them moved); measuredUpTo: the lines before
// it were measured in this generation (or changed since: the update
// measures those).
const lineNumbers = { dirty: true, generation: 0, afterPaint: false, rowsFrom: 0, rowsTo: Infinity, measuredUpTo: 0, firstRow: 0 };

// The rows of lines from..to (to may be Infinity) take their lines' heights
// again at the next update.
function rowsChanged(from, to) {
  lineNumbers.rowsFrom = Math.min(lineNumbers.rowsFrom, from);
  lineNumbers.rowsTo = Math.max(lineNumbers.rowsTo, to);
  lineNumbers.dirty = true;
}

// Holds the numbers back until the next frame was painted.
function numbersAfterPaint() {
  if (lineNumbers.afterPaint) return;
  lineNumbers.afterPaint = true;
  const raf = globalThis.requestAnimationFrame ?? ((fn) => setTimeout(fn, 0));
  raf(() => setTimeout(() => {
    lineNumbers.afterPaint = false;
  }, 0));
}

// One row per line in the line-number column, each as high as its line.
// Heights are read in one pass and the rows written in a second; lines
// near the view first, the others within a time budget per run (the next
// runs go on), so a long note's numbers never hold up typing or its first
// paint. A line not measured yet has one line's height meanwhile. Rows are
// added in one parse.
const MEASURED_MARGIN = 100;
const ROWS_AT_MOST = 2000;
const ROWS_MARGIN = 300;
const ROWS_STEP = 200;
const MEASURE_BUDGET_MS = 30;
const CHANGED_MEASURED = 500;

// The body's line height and top padding change only with what changes
// every line's height, so they are read once per generation of heights
// (a computed style is costly with the formatting rules in the page).
let rootStyle = { gen: -1, oneLine: 0, pad: 0 };

function rootMetrics(root, gen) {
  if (rootStyle.gen !== gen) {
    const cs = globalThis.getComputedStyle?.(root);
    rootStyle = { gen, oneLine: parseFloat(cs?.lineHeight) || 0, pad: parseFloat(cs?.paddingTop ?? '0') || 0 };
  }
  return rootStyle;
}

// Only rows whose lines changed, rows near the view and rows of lines
// measured in this run are written, so a key typed in a long note costs
// what the view shows (a new line moves the rows after it, though).
function updateLineNumbers() {
  const inner = el.sidedivinner;
  const root = el.innerPadBody;
  if (!inner || !root || !lineNumbers.dirty) return;
  // Rows stand for the lines with elements, [lo, count): a column of every
  // row costs each key a layout in proportion to the note. A spacer above
  // and one below stand for the other lines (see "Lines without an element").
  let lo = state.head;
  let end = renderedEnd();
  let spacer = lo ? gapsShown.top : 0;
  // A window of very many lines (every line held, for printing) has rows
  // near the view alone; the spacer above reaches down to the first.
  if (end - lo > ROWS_AT_MOST) {
    const [first, last] = scroller.getVisibleLineRange(rep);
    const a = Math.max(lo, Math.floor((first - ROWS_MARGIN) / ROWS_STEP) * ROWS_STEP);
    const b = Math.min(end, Math.ceil((last + ROWS_MARGIN) / ROWS_STEP) * ROWS_STEP);
    const node = rep.lines.atIndex(a).lineNode;
    if (a > lo && node) {
      spacer = node.getBoundingClientRect().top - root.getBoundingClientRect().top - rootMetrics(root, lineNumbers.generation).pad;
    }
    lo = a;
    end = Math.max(a + 1, b);
  }
  if (lineNumbers.firstRow !== lo) {
    inner.replaceChildren();
    lineNumbers.firstRow = lo;
    rowsChanged(lo, Infinity);
  }
  const gapAbove = spacer ? `${Math.round(spacer)}px` : '';
  if (inner.style.paddingTop !== gapAbove) inner.style.paddingTop = gapAbove;
  // (and one spacer for the lines below)
  const gapBelow = state.unrendered ? `${Math.round(gapsShown.bottom)}px` : '';
  if (inner.style.paddingBottom !== gapBelow) inner.style.paddingBottom = gapBelow;
  const n = Math.max(1, end - lo);
  const have = inner.childElementCount;
  if (have < n) {
    const rows = [];
    for (let i = have; i < n; i++) rows.push(`<div><span class="line-number">${lo + i + 1}</span></div>`);
    inner.insertAdjacentHTML('beforeend', rows.join(''));
    rowsChanged(lo + have, lo + n - 1);
  }
  for (let k = have - n; k > 0; k--) inner.lastElementChild.remove();
  lineNumbers.dirty = false;
  const count = end;
  if (count <= lo) return;
  // read
  const gen = lineNumbers.generation;
  const { oneLine, pad } = rootMetrics(root, gen);
  const [first, last] = scroller.getVisibleLineRange(rep);
  const from = Math.max(lo, first - MEASURED_MARGIN);
  const to = Math.min(count - 1, last + MEASURED_MARGIN);
  const measure = (e) => {
    if (e.heightGen === gen || !e.lineNode) return;
    e.height = laidOutHeight(e.lineNode);
    e.heightGen = gen;
  };
  rep.lines.slice(from, to + 1).forEach(measure);
  // changed lines out of view: a few now, many by the measuring below
  const changedFrom = Math.max(lo, lineNumbers.rowsFrom);
  const changedTo = Math.min(lineNumbers.rowsTo, count - 1);
  if (changedFrom <= changedTo) {
    if (changedTo - changedFrom < CHANGED_MEASURED) rep.lines.slice(changedFrom, changedTo + 1).forEach(measure);
    else lineNumbers.measuredUpTo = Math.min(lineNumbers.measuredUpTo, changedFrom);
  }
  const bgFrom = Math.max(lo, Math.min(lineNumbers.measuredUpTo, count));
  let bgTo = bgFrom;
  const deadline = now() + MEASURE_BUDGET_MS;
  while (bgTo < count && now() <= deadline) {
    const chunk = rep.lines.slice(bgTo, Math.min(count, bgTo + 200));
    chunk.forEach(measure);
    bgTo += chunk.length;
  }
  lineNumbers.measuredUpTo = bgTo;
  if (bgTo < count) lineNumbers.dirty = true;
  const firstHeight = count > 1 && state.head === 0 && rep.lines.atIndex(1).lineNode
    ? rep.lines.atIndex(1).lineNode.getBoundingClientRect().top - root.getBoundingClientRect().top - pad : null;
  const lastNode = rep.lines.atIndex(count - 1).lineNode;
  const lastHeight = lastNode ? laidOutHeight(lastNode) : null;
  // write
  const ranges = [[changedFrom, changedTo], [from, to], [bgFrom, bgTo - 1], [lo, lo], [count - 1, count - 1]]
    .filter(([a, b]) => a <= b).sort((x, y) => x[0] - y[0]);
  lineNumbers.rowsFrom = Infinity;
  lineNumbers.rowsTo = -1;
  let done = lo - 1;
  for (const [a0, b] of ranges) {
    const a = Math.max(a0, done + 1);
    if (a > b) continue;
    const entries = rep.lines.slice(a, b + 1);
    let row = inner.children[a - lo];
    for (let i = a; i <= b && row; i++, row = row.nextElementSibling) {
      const e = entries[i - a];
      let h = e.heightGen === gen ? e.height : oneLine;
      if (i === 0 && firstHeight !== null) h = firstHeight;
      if (i === count - 1 && lastHeight !== null) h = lastHeight;
      if (row._bvHeight !== h) {
        row._bvHeight = h;
        row.style.height = `${h}px`;
        row.style.lineHeight = `${h}px`;
      }
    }
    done = Math.max(done, b);
  }
}

function invalidateLineHeights() {
  lineNumbers.generation += 1;
  lineNumbers.measuredUpTo = 0;
  rowsChanged(0, Infinity);
  if (state.head || state.unrendered) gapsChanged();
  numbersThisFrame();
}

// Lines changed or took new heights: the rows follow before the next
// paint (a long note's far rows go on in the idle runs).
let numbersFrame = null;
function numbersThisFrame() {
  if (numbersFrame !== null) return;
  const raf = globalThis.requestAnimationFrame ?? ((fn) => setTimeout(fn, 0));
  numbersFrame = raf(() => {
    numbersFrame = null;
    if (state.disposed || lineNumbers.afterPaint) return;
    updateLineNumbers();
    if (lineNumbers.dirty) idleWorkTimer.atMost(100);
  });
}

// ---------------------------------------------------------------------------
// Editability and properties

function setEditable(on) {
  state.isEditable = !!on;
  const root = el.innerPadBody;
  if (!root) return;
  root.setAttribute('contenteditable', state.isEditable ? 'true' : 'false');
  root.classList.toggle('static', !state.isEditable);
}

function fixView() {
  const root = el.innerPadBody;
  if (!root || root.clientWidth === 0) return;
  setEditable(state.isEditable);
  el.sidediv?.classList.add('sidedivdelayed');
  state.viewFixed = true;
}

function rerenderAll() {
  if (!lineCount()) return;
  inCallStackIfNecessary('rerender', () => {
    fastIncorp();
    const texts = rep.lines.slice(0, lineCount()).map((e) => e.text);
    replaceLines(0, texts.length, texts);
    currentCallStack.selectionAffected = true;
  });
}

function setProperty(key, value) {
  const k = String(key).toLowerCase();
  const root = el.innerPadBody;
  switch (k) {
    case 'wraps':
      state.doesWrap = !!value;
      root?.classList.toggle('doesWrap', state.doesWrap);
      rerenderAll();
      break;
    case 'showsauthorcolors':
      root?.classList.toggle('authorColors', !!value);
      break;
    case 'showsuserselections':
      root?.classList.toggle('userSelections', !!value);
      break;
    case 'showslinenumbers':
      state.hasLineNumbers = !!value;
      el.sidediv?.parentElement?.classList.toggle('line-numbers-hidden', !value);
      break;
    case 'userauthor':
      state.thisAuthor = String(value ?? '');
      documentAttributeManager.author = state.thisAuthor;
      break;
    case 'styled':
      if (state.isStyled && !value) clearAllStyles();
      state.isStyled = !!value;
      break;
    case 'textface':
      if (root) root.style.fontFamily = String(value ?? '');
      if (el.linemetricsdiv) el.linemetricsdiv.style.fontFamily = String(value ?? '');
      break;
    case 'rtlistrue':
      root?.classList.toggle('rtl', !!value);
      root?.classList.toggle('ltr', !value);
      root?.setAttribute('dir', value ? 'rtl' : 'ltr');
      break;
    default:
  }
}

function clearAllStyles() {
  inCallStackIfNecessary('clearStyles', () => {
    fastIncorp();
    const n = lineCount();
    const end = [n - 1, lineText(n - 1).length];
    documentAttributeManager.setAttributesOnRange([0, 0], end,
      ['bold', 'italic', 'underline', 'strikethrough'].map((k) => [k, '']));
  });
}

// ---------------------------------------------------------------------------
// Replacing ranges

function performDocumentReplaceRange(start, end, text, extraAttribs = []) {
  const s = start ?? rep.selStart;
  const e = end ?? rep.selEnd;
  if (!s || !e) return;
  const b = Changeset.builder(allText.length);
  ChangesetUtils.buildKeepToStartOfRange(rep, b, s);
  ChangesetUtils.buildRemoveRange(rep, b, s, e);
  const attribs = state.thisAuthor ? [['author', state.thisAuthor], ...extraAttribs] : [...extraAttribs];
  b.insert(text, attribs, rep.apool);
  performDocumentApplyChangeset(b.toString());
}

function performDocumentReplaceCharRange(startChar, endChar, text) {
  performDocumentReplaceRange(charToLineAndColumn(startChar), charToLineAndColumn(endChar), text);
}

// Replaces start..end by collected lines (each [text, attribution]); the
// lines are joined by newlines, so the last one runs on into the rest of
// the line. A first line that starts with a marker begins a line of its
// own.
function replaceRangeWithCollected(start, end, lines, lineAttribs) {
  if (!lines.length) return;
  const b = Changeset.builder(allText.length);
  ChangesetUtils.buildKeepToStartOfRange(rep, b, start);
  ChangesetUtils.buildRemoveRange(rep, b, start, end);
  const runs = collectedRuns(lines, lineAttribs);
  const text = lines.map((l) => `${l}\n`).join('');
  const authorize = authorizer(runs);
  const firstHasMarker = documentAttributeManagerLineMarker(lineAttribs[0]);
  if (firstHasMarker && (start[1] > 0 || markerWidth(start[0]) > 0)) {
    b.insert('\n', state.thisAuthor ? [['author', state.thisAuthor]] : [], rep.apool);
  }
  const insEnd = text.length - 1; // the last line's newline is not inserted
  // (runs of the same attributes, newlines included, go in as one insert:
  // a long plain paste is a few inserts, not two per line)
  let from = 0;
  let pending = null;
  for (const [rs, re, attribs] of runs) {
    const to = Math.min(re, insEnd);
    if (to <= rs) continue;
    const a = authorize(attribs);
    if (pending !== null && a !== pending) {
      b.insert(text.substring(from, rs), pending);
      from = rs;
    }
    if (pending === null) from = rs;
    pending = a;
  }
  if (pending !== null) b.insert(text.substring(from, insEnd), pending);
  performDocumentApplyChangeset(b.toString());
}

const documentAttributeManagerLineMarker = (aline) => {
  for (const op of Changeset.deserializeOps(aline ?? '')) {
    return ['lmkr', 'list'].some((k) => Changeset.attribsAttributeValue(op.attribs, k, rep.apool) !== '');
  }
  return false;
};

// Pasted or dropped content, collected from an inert copy of it, in place
// of the selection as fitted to the table rows there.
function insertTransferred(data) {
  const collected = collectTransferred(data, { pool: rep.apool, browser, classNameToAuthor, doc: doc() });
  if (!rep.selStart || !rep.selEnd) return;
  const { lines, lineAttribs } = fitToTable(rep, collected);
  replaceRangeWithCollected(rep.selStart, rep.selEnd, lines, lineAttribs);
  currentCallStack.selectionAffected = true;
  // the caret after what was inserted
  setSelection(rep.selEnd, rep.selEnd);
}

// rep's selection as text and as line elements' markup, read from the
// document (lines without elements too); null without a selection.
export function selectedContent() {
  if (!rep.selStart || !rep.selEnd) return null;
  const [s, e] = [rep.selStart, rep.selEnd];
  const texts = [];
  const html = [];
  const entries = rep.lines.slice(s[0], e[0] + 1);
  entries.forEach((entry, k) => {
    const i = s[0] + k;
    const full = entry.text;
    const c1 = i === e[0] ? Math.min(e[1], full.length) : full.length;
    let c0 = i === s[0] ? s[1] : 0;
    const marker = c0 <= entry.lineMarker ? entry.lineMarker : 0;
    if (marker) c0 = 0;
    texts.push(full.slice(Math.max(c0, marker), c1));
    const aline = rep.alines[i] ?? '';
    const info = c0 === 0 && c1 === full.length
      ? renderLineRecord(full, aline)
      : renderLineRecord(full.slice(c0, c1), Changeset.subattribution(aline, c0, c1));
    html.push(`<div class="${escapeHTMLAttribute(info.getLineClass())}">${info.getHTML('<br>')}</div>`);
  });
  return { text: texts.join('\n'), html: html.join('') };
}

// A copy or a cut of a selection reaching lines without elements takes the
// content from the document (the browser would copy the lines shown only).
function copyFromDocument(e, cut) {
  if (!surfaceHasFocus() || !selectionBeyondElements() || !e.clipboardData) return;
  if (samePosition(rep.selStart, rep.selEnd)) return;
  const got = selectedContent();
  if (!got) return;
  e.preventDefault();
  e.clipboardData.setData('text/plain', got.text);
  e.clipboardData.setData('text/html', got.html);
  if (cut && state.isEditable) typeOverSelection('');
}

// ---------------------------------------------------------------------------
// Events

let pasteOnLinkCancelled = false;
let internalDrag = false;

const inLink = (node) => {
  for (let n = node; n && n !== el.innerPadBody; n = n.parentNode) {
    if (n.nodeType === 1 && n.localName === 'a' && n.getAttribute('href')) return true;
  }
  return false;
};

function bindEvents() {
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
// Lifecycle

function emptyTextArea() {
  writingDom(() => {
    el.innerPadBody.replaceChildren();
    if (el.sidedivinner) el.sidedivinner.replaceChildren();
  });
  touched.clear();
  rootChanged = false;
}

// One empty line, in rep and in the text area.
function createOneEmptyLine() {
  rep.alltext = '\n';
  rep.alines = [Changeset.makeAText('\n').attribs];
  const entry = makeEntry('', rep.alines[0]);
  rep.lines.splice(0, rep.lines.length(), [entry]);
  writingDom(() => insertLineNodes([entry], null));
  setSelection([0, 0], [0, 0]);
}

function resetRep() {
  state.head = 0;
  state.unrendered = 0;
  state.allHeld = false;
  gapsChanged();
  rep.lines.clear();
  rep.selStart = null;
  rep.selEnd = null;
  rep.selFocusAtStart = false;
  rep.alltext = '';
  rep.alines = [];
  rep.apool.clear();
}

function init() {
  if (state.initialized) return;
  if (!el.innerPadBody) findElements();
  for (const name of callAll('aceRegisterBlockElements')) {
    if (typeof name === 'string') state.blockElements.add(name.toLowerCase());
  }
  for (const name of callAll('aceRegisterNonScrollableEditEvents')) {
    if (typeof name === 'string') state.nonScrollableEvents.add(name);
  }
  undoModule.apool = rep.apool;
  resetRep();
  inCallStack('setup', () => {
    const root = el.innerPadBody;
    if (browser.firefox) root.classList.add('mozilla');
    if (browser.safari) root.classList.add('safari');
    root.classList.toggle('doesWrap', state.doesWrap);
    setEditable(false);
    emptyTextArea();
    createOneEmptyLine();
  });
  observer?.observe(el.innerPadBody, { childList: true, subtree: true, characterData: true, attributes: true });
  bindEvents();
  state.initialized = true;
  idleWorkTimer.atMost(0);
  aCallAll('aceInitialized', { ace2info, rep, documentAttributeManager });
  aCallAll('postAceInit', { rep, ace2info });
}

function restart(editable = false) {
  state.disposed = false;
  state.doesWrap = true;
  state.hasLineNumbers = true;
  state.isStyled = true;
  state.nextLineId = 1;
  touched.clear();
  rootChanged = false;
  typing.forget();
  resetRep();
  undoModule.enabled = true;
  undoModule.apool = rep.apool;
  inCallStack('setup', () => {
    el.innerPadBody.classList.toggle('doesWrap', state.doesWrap);
    setEditable(editable);
    emptyTextArea();
    createOneEmptyLine();
  });
  // the change tracker starts over from the empty line: nothing of the
  // note shown before is pending any more
  changesetTracker.setBaseText('\n');
  lineNumbers.dirty = true;
  idleWorkTimer.atMost(0);
}

function dispose() {
  state.disposed = true;
  idleWorkTimer.never();
  cancelSettle();
  for (const fn of state.tearDown.splice(0)) {
    try {
      fn();
    } catch (e) {
      log.error('editor tear-down failed:', e);
    }
  }
}

// ---------------------------------------------------------------------------
// What the editing commands and the key handler use

export const surface = {
  rep,
  el,
  state,
  get callStack() {
    return currentCallStack;
  },
  documentAttributeManager,
  undoModule,
  idleWorkTimer,
  scroller,
  inCallStack,
  inCallStackIfNecessary,
  incorporateUserChanges,
  fastIncorp,
  performDocumentApplyChangeset,
  performDocumentReplaceRange,
  setSelection,
  updateBrowserSelectionFromRep,
  lineAndColumnToChar,
  charToLineAndColumn,
  markerWidth,
  lineText,
  lineCount,
  observeAroundSelection: () => harvestMutations(),
  fitWindow,
  typing,
  get ace2info() {
    return ace2info;
  },
};

const commands = makeEditingCommands(surface);

// ---------------------------------------------------------------------------
// ace2info: the object the rest of the editor calls

export const ace2info = {
  ace_init: init,
  ace_restart: restart,
  ace_dispose: dispose,
  ace_setEditable: setEditable,
  ace_isEditable: () => state.isEditable,
  ace_focus(notScrollTop) {
    const root = el.innerPadBody;
    if (!root) return;
    root.focus({ preventScroll: true });
    if (!rep.selStart) setSelection([0, markerWidth(0)], [0, markerWidth(0)]);
    updateBrowserSelectionFromRep();
    if (!notScrollTop && el.noteMainBody) {
      el.noteMainBody.scrollTop = 0;
      el.noteMainBody.scrollLeft = 0;
    }
  },
  ace_getRep: () => rep,
  ace_getAuthor: () => state.thisAuthor,
  ace_setProperty: setProperty,
  ace_importText: importText,
  ace_importAText: importAText,
  ace_exportText: () => rep.alltext.substring(0, rep.alltext.length - 1),
  ace_setBaseAttributedText: (atext, apoolJson) => changesetTracker.setBaseAttributedText(atext, apoolJson),
  ace_setBaseText: (text) => changesetTracker.setBaseText(text),
  ace_applyChangesToBase: (c, author, apoolJson) => changesetTracker.applyChangesToBase(c, author, apoolJson),
  ace_rebaseOntoStored: (atext, apoolJson) => changesetTracker.rebaseOnto(atext, apoolJson),
  ace_prepareUserChangeset: () => changesetTracker.prepareUserChangeset(),
  ace_applyPreparedChangesetToBase: () => changesetTracker.applyPreparedChangesetToBase(),
  ace_setUserChangeNotificationCallback: (f) => changesetTracker.setUserChangeNotificationCallback(f),
  ace_hasUncommittedChanges: () => changesetTracker.hasUncommittedChanges(),
  ace_callWithAce(fn, callStackName, normalize) {
    const run = () => {
      if (normalize) incorporateUserChanges();
      return fn(ace2info);
    };
    if (callStackName) return inCallStack(callStackName, run);
    if (normalize) return inCallStackIfNecessary('callWithAce', run);
    return fn(ace2info);
  },
  // HTML handed over outside a paste event (the editor menu reads the
  // clipboard itself): cleaned and collected exactly as a paste.
  ace_pasteHtml(html) {
    if (!state.isEditable || typeof html !== 'string' || html === '') return;
    inCallStack('paste', () => {
      incorporateUserChanges();
      insertTransferred({ getData: (type) => (type === 'text/html' ? html : '') });
    });
  },
  ace_inCallStack: inCallStack,
  ace_inCallStackIfNecessary: inCallStackIfNecessary,
  ace_fastIncorp: fastIncorp,
  ace_performDocumentReplaceRange: performDocumentReplaceRange,
  ace_performDocumentReplaceCharRange: performDocumentReplaceCharRange,
  ace_replaceRange: (start, end, text) => inCallStackIfNecessary('replaceRange', () => {
    fastIncorp();
    performDocumentReplaceRange(start, end, text);
  }),
  ace_performDocumentApplyAttributesToCharRange(start, end, attribs) {
    documentAttributeManager.setAttributesOnRange(charToLineAndColumn(start), charToLineAndColumn(end), attribs);
  },
  ace_performDocumentApplyAttributesToRange(start, end, attribs) {
    documentAttributeManager.setAttributesOnRange(start, end, attribs);
  },
  ace_setAttributeOnSelection(key, value) {
    if (!rep.selStart || !rep.selEnd) return;
    documentAttributeManager.setAttributesOnRange(rep.selStart, rep.selEnd, [[key, value]]);
  },
  ace_performDocumentApplyChangeset: performDocumentApplyChangeset,
  ace_performSelectionChange(start, end, focusAtStart) {
    if (setSelection(start, end, focusAtStart) && currentCallStack) currentCallStack.selectionAffected = true;
  },
  ace_setSelection(selection) {
    const s = selection ?? {};
    setSelection(s.selStart ?? s.start, s.selEnd ?? s.end, s.selFocusAtStart);
    updateBrowserSelectionFromRep();
  },
  ace_updateBrowserSelectionFromRep: updateBrowserSelectionFromRep,
  ace_getLineAndCharForPoint: (point) => domPointToPosition(point?.node, point?.index),
  ace_caretLine: () => rep.selStart?.[0],
  ace_caretColumn: () => rep.selStart?.[1],
  ace_caretDocChar: () => (rep.selStart ? lineAndColumnToChar(rep.selStart) : undefined),
  ace_isCaret: () => !!rep.selStart && samePosition(rep.selStart, rep.selEnd),
  ace_setOnKeyPress: (handler) => state.outsideKeyPress.push(handler),
  ace_setOnKeyDown: (handler) => state.outsideKeyDown.push(handler),
  ace_setNotifyDirty: (handler) => {
    state.dirtyNotify = typeof handler === 'function' ? handler : null;
  },
  ace_getInInternationalComposition: () => state.inInternationalComposition,
  ace_setAuthorInfo(author, info) {
    if (typeof author !== 'string') throw new Error(`setAuthorInfo: author (${author}) is not a string`);
    if (!info || (typeof info === 'object' && Object.keys(info).length === 0)) delete state.authorInfos[author];
    else state.authorInfos[author] = info;
  },
  ace_getAuthorInfos: () => state.authorInfos,
  ace_editorChangedSize() {
    invalidateLineHeights();
    fixView();
    idleWorkTimer.atMost(0);
  },
  ace_isBlockElement: (node) => node?.nodeType === 1 && state.blockElements.has(node.localName.toLowerCase()),
  ace_isWordChar: (c) => padutils.wordCharRegex.test(c),
  // for the facade: runs fn when the surface is torn down
  ace_onDispose: (fn) => state.tearDown.push(fn),
  ...commands.aceOperations,
};

export { fixView };
