// The selection: rep's and the browser's, kept in step both ways.
import { ace2info, commands, currentCallStack, documentAttributeManager } from './ace.js';
import { lineNodeOf } from './domreader.js';
import { scheduleSettle, showLine, SHOWN_AT_ONCE, viewLines } from './linewindow.js';
import { isNodeText } from './padutils.js';
import { callAll } from '../pluginfw/hooks.js';
import { clampPosition, doc, el, lineCount, lineText, markerWidth, renderedEnd, rep, samePosition, state, typing } from './surfacestate.js';

// Selection

// Sets rep's selection; tells the hooks when it changed.
export function setSelection(start, end, focusAtStart = false) {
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
export function domPointToPosition(node, offset) {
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
export function browserSelectionPoints() {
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
export function selectionFromBrowser() {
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

export const surfaceHasFocus = () => {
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
export let drawn = null;

// Whether the browser's selection shows only part of rep's: an end of it
// lies on a line without an element, or it was drawn cut to the view.
export function selectionBeyondElements() {
  if (!rep.selStart || !rep.selEnd) return false;
  const lo = state.head;
  const hi = renderedEnd();
  if (rep.selStart[0] < lo || rep.selStart[0] >= hi || rep.selEnd[0] < lo || rep.selEnd[0] >= hi) return true;
  return !!drawn && samePosition(drawn.start, rep.selStart) && samePosition(drawn.end, rep.selEnd);
}

// A long selection is drawn over the lines in view and this many around
// them: setting the web view's selection costs about a millisecond per line
// it covers (it copies the selection out at once). Scrolling draws it again
// once the view leaves the part drawn.
const DRAWN_AROUND_VIEW = 10;
// (following its focus, the part drawn is the focus's line and the lines a
// view holds on either side of it: the view is scrolled to it next)
const LINES_IN_VIEW = 60;

// The browser's selection is still the one drawn last (nothing else moved
// it and its nodes are in the text area).
let drawnPoints = null;
const stillDrawn = (sel) => !!drawnPoints && sel.rangeCount > 0 && sel.anchorNode === drawnPoints[0] && sel.anchorOffset === drawnPoints[1] &&
  sel.focusNode === drawnPoints[2] && sel.focusOffset === drawnPoints[3] && el.innerPadBody.contains(sel.anchorNode) && el.innerPadBody.contains(sel.focusNode);

// Copies rep's selection to the browser (only while the text area has the
// focus or the selection, so nothing else loses it). With `follow`, the
// line of the selection's focus gets its element first; otherwise the
// browser's selection is cut to the lines that have elements (none when
// the whole selection lies beyond them).
export function drawSelection(follow) {
  if (!rep.selStart || !rep.selEnd || !surfaceHasFocus()) return;
  const focusLine = (rep.selFocusAtStart ? rep.selStart : rep.selEnd)[0];
  if (follow) showLine(focusLine);
  const sel = doc().getSelection();
  let lo = state.head;
  let hi = renderedEnd();
  const [s, e] = [rep.selStart, rep.selEnd];
  if (lineCount() > SHOWN_AT_ONCE && e[0] - s[0] > 2 * DRAWN_AROUND_VIEW) {
    const [vf, vl] = follow ? [focusLine - LINES_IN_VIEW, focusLine + LINES_IN_VIEW] : viewLines();
    // (still drawn over the whole view: left as it is)
    const at = drawn?.at;
    if (!follow && at && samePosition(drawn.start, s) && samePosition(drawn.end, e) && stillDrawn(sel) &&
        (at[0][0] <= vf || at[0][0] === s[0]) && (at[1][0] >= vl || at[1][0] === e[0])) return;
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
    samePosition(drawn.at[0], cs) && samePosition(drawn.at[1], ce) && stillDrawn(sel);
  drawn = cs === s && ce === e ? null : { start: s, end: e, at: [cs, ce] };
  // (drawn where it already is: the web view keeps it)
  if (same) return;
  const [sn, so] = positionToDomPoint(cs);
  const [en, eo] = positionToDomPoint(ce);
  if (rep.selFocusAtStart) sel.setBaseAndExtent(en, eo, sn, so);
  else sel.setBaseAndExtent(sn, so, en, eo);
  drawnPoints = [sel.anchorNode, sel.anchorOffset, sel.focusNode, sel.focusOffset];
}

export function updateBrowserSelectionFromRep() {
  drawSelection(true);
}

// The selection read back from the browser: an end still where it was cut
// to the window stands for rep's end beyond it.
export function readBackSelection(start, end) {
  if (!drawn?.at || !samePosition(drawn.start, rep.selStart) || !samePosition(drawn.end, rep.selEnd)) return [start, end];
  return [samePosition(start, drawn.at[0]) ? drawn.start : start, samePosition(end, drawn.at[1]) ? drawn.end : end];
}

// ---------------------------------------------------------------------------
