// The line-number column beside the text area.
import { idleWorkTimer, scroller } from './ace.js';
import { gapsChanged, gapsShown, laidOutHeight } from './linewindow.js';
import { el, now, renderedEnd, rep, state } from './surfacestate.js';

// Line numbers

// rowsFrom..rowsTo: the rows whose lines changed since the last update (to
// the end when the lines after them moved); measuredUpTo: the lines before
// it were measured in this generation (or changed since: the update
// measures those).
export const lineNumbers = { dirty: true, generation: 0, afterPaint: false, rowsFrom: 0, rowsTo: Infinity, measuredUpTo: 0, firstRow: 0 };

// The rows of lines from..to (to may be Infinity) take their lines' heights
// again at the next update.
export function rowsChanged(from, to) {
  lineNumbers.rowsFrom = Math.min(lineNumbers.rowsFrom, from);
  lineNumbers.rowsTo = Math.max(lineNumbers.rowsTo, to);
  lineNumbers.dirty = true;
}

// Holds the numbers back until the next frame was painted.
export function numbersAfterPaint() {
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

export function rootMetrics(root, gen) {
  if (rootStyle.gen !== gen) {
    const cs = globalThis.getComputedStyle?.(root);
    rootStyle = { gen, oneLine: parseFloat(cs?.lineHeight) || 0, pad: parseFloat(cs?.paddingTop ?? '0') || 0 };
  }
  return rootStyle;
}

// Only rows whose lines changed, rows near the view and rows of lines
// measured in this run are written, so a key typed in a long note costs
// what the view shows (a new line moves the rows after it, though).
export function updateLineNumbers() {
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

export function invalidateLineHeights() {
  lineNumbers.generation += 1;
  lineNumbers.measuredUpTo = 0;
  rowsChanged(0, Infinity);
  if (state.head || state.unrendered) gapsChanged();
  numbersThisFrame();
}

// Lines changed or took new heights: the rows follow before the next
// paint (a long note's far rows go on in the idle runs).
let numbersFrame = null;
export function numbersThisFrame() {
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
