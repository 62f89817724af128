// The reader of the user's edits: a MutationObserver notes the line
// elements touched, and the touched lines are read back by the content
// collector into one changeset applied to `rep`.
import { applyChangeset, commands, currentCallStack, idleWorkTimer, inCallStack } from './ace.js';
import { AttributeMap } from '../model/attributemap.js';
import { classNameToAuthor } from '../model/authorclass.js';
import { browser } from './browser.js';
import * as Changeset from '../model/changeset.js';
import { makeContentCollector, readBackSplice } from './contentcollector.js';
import { browserSelectionPoints, readBackSelection, selectionFromBrowser, setSelection } from './domselection.js';
import { elementsReplaced, noteReplacedElements, replaceLines } from './linewindow.js';
import { getAssoc } from './padutils.js';
import { allText, doc, el, lineCount, renderedEnd, rep, state, typing } from './surfacestate.js';

// ---------------------------------------------------------------------------
// Observing the DOM

// Line elements touched since they were rendered, and whether the text
// area's own child list changed.
export const touched = new Set();
let rootChanged = false;

// The DOM as rendered again: nothing touched.
export function forgetTouched() {
  touched.clear();
  rootChanged = false;
}

export const observer = typeof globalThis.MutationObserver === 'function'
  ? new globalThis.MutationObserver((records) => {
    noteRecords(records);
    if (!state.disposed && state.initialized) idleWorkTimer.atMost(200);
  })
  : null;

export function lineNodeOf(node) {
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
export function harvestMutations() {
  if (observer) noteRecords(observer.takeRecords());
}

// Runs a DOM write of our own: what was queued before is the user's, what
// it queues is dropped.
export function writingDom(fn) {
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
// Incorporating the user's edits

const CLEARED_ON_RESTYLE = ['bold', 'italic', 'underline', 'strikethrough', 'list'];

// The runs [start, end, attribs] of collected lines, each line ending with
// a newline that carries no attributes of its own.
export function collectedRuns(lines, lineAttribs) {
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
export function authorizer(runs) {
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
    noteReplacedElements();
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
    forgetTouched();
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
