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
//
// This file joins the parts and holds the call stacks, the idle timer,
// the one place where the document changes, whole documents, properties,
// range replacement and the life cycle:
//   surfacestate.js  the page elements, rep, the flags, positions
//   domreader.js     the reader of the user's DOM edits
//   linewindow.js    the line elements and the window of lines that have them
//   domselection.js  the browser's selection and rep's
//   gutter.js        the line-number column
//   events.js        the event listeners of the text area
import { log } from '../../utils/log.js';
import { AttributeManager } from '../model/attributemanager.js';
import { classNameToAuthor } from '../model/authorclass.js';
import { browser } from './browser.js';
import * as Changeset from '../model/changeset.js';
import { makeChangesetTracker } from '../commit/changesettracker.js';
import { ChangesetUtils } from '../model/changesetutils.js';
import { makeEditingCommands } from './commands.js';
import { authorizer, collectedRuns, fastIncorp, harvestMutations, forgetTouched, incorporateUserChanges, observer, touched, writingDom } from './domreader.js';
import { domPointToPosition, drawSelection, selectionBeyondElements, setSelection, surfaceHasFocus, updateBrowserSelectionFromRep } from './domselection.js';
import { bindEvents } from './events.js';
import { invalidateLineHeights, lineNumbers, numbersAfterPaint, updateLineNumbers } from './gutter.js';
import { cancelSettle, elementsReplaced, fitWindow, gapsChanged, insertLineNodes, makeEntry, renderLineRecord, replaceLines, SHOWN_AT_ONCE, typeOverSelection } from './linewindow.js';
import { padutils } from './padutils.js';
import { collectTransferred, fitToTable } from './paste.js';
import { aCallAll, callAll } from '../pluginfw/hooks.js';
import { makeScroller } from './scroll.js';
import { escapeHTMLAttribute } from '../model/security.js';
import { allText, charToLineAndColumn, doc, el, findElements, lastRead, lineAndColumnToChar, lineCount, lineText, markerWidth, now, rep, samePosition, state, textLinesView, typing } from './surfacestate.js';
import { undoModule } from './undomodule.js';
export let currentCallStack = null;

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

export const scroller = makeScroller(() => el.noteMainBody, () => el.editorcontainer, () => state.head);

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

export const idleWorkTimer = makeTimer(() => {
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
export function applyChangeset(cs, { insertsAfterSelection = false, forced = null, extraNodes = [] } = {}) {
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

export function performDocumentReplaceRange(start, end, text, extraAttribs = []) {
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
export function insertTransferred(data) {
  const collected = collectTransferred(data, { pool: rep.apool, browser, classNameToAuthor, doc: doc() });
  if (!rep.selStart || !rep.selEnd) return;
  const { lines, lineAttribs } = fitToTable(rep, collected);
  replaceRangeWithCollected(rep.selStart, rep.selEnd, lines, lineAttribs);
  // (a long paste is painted before its line numbers, as a loaded note is)
  if (lines.length > SHOWN_AT_ONCE) numbersAfterPaint();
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
export function copyFromDocument(e, cut) {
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
// Lifecycle

function emptyTextArea() {
  writingDom(() => {
    el.innerPadBody.replaceChildren();
    if (el.sidedivinner) el.sidedivinner.replaceChildren();
  });
  forgetTouched();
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
  forgetTouched();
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

export const commands = makeEditingCommands(surface);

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
export { charToLineAndColumn, lineAndColumnToChar, rep } from './surfacestate.js';
export { fastIncorp, incorporateUserChanges } from './domreader.js';
export { afterSettle, lineElement, selectAll, showAllLines } from './linewindow.js';
export { selectionBeyondElements, updateBrowserSelectionFromRep } from './domselection.js';
