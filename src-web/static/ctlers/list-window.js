// A long list drawn only near its visible window.
//
// The list element holds the drawn rows; padding above and below them
// stands for the rows not drawn, so the scroll height and the scroll bar are
// those of the whole list and a row's place is its index times the row
// height. Every row has one height, measured from a sample row of the
// tallest kind; a list measured while hidden (or without layout) uses a
// stand-in height until it can be measured. Scrolling adds the rows coming
// into view and drops those leaving it; rows that stay are kept as they are.

// The rows [start, end) to draw: those in view and `overscan` more on each
// side. A view of unknown height (hidden, or no layout) counts as
// `fallbackRows` rows high.
export function rowRange({ scrollTop, viewHeight, rowHeight, count, offset = 0, overscan = 8, fallbackRows = 60 }) {
  if (count <= 0 || !(rowHeight > 0)) return { start: 0, end: Math.max(0, Math.min(count, fallbackRows)) };
  const first = Math.min(count - 1, Math.max(0, Math.floor((scrollTop - offset) / rowHeight)));
  const inView = viewHeight > 0 ? Math.ceil(viewHeight / rowHeight) + 1 : fallbackRows;
  return { start: Math.max(0, first - overscan), end: Math.min(count, first + inView + overscan) };
}

export class ListWindow {
  // scroller: the scrolling container; list: the element that holds the
  // rows; draw(i): a new element for row i; sample(): an element of the
  // tallest kind of row, to measure.
  constructor({ scroller, list, draw, sample, overscan = 8, fallbackRows = 60, fallbackHeight = 80 }) {
    this.scroller = scroller;
    this.list = list;
    this.draw = draw;
    this.sample = sample;
    this.overscan = overscan;
    this.fallbackRows = fallbackRows;
    this.rowHeight = fallbackHeight;
    this.measured = false;
    this.count = 0;
    this.start = 0;
    this.end = 0;
    this.rows = new Map();
    scroller?.addEventListener('scroll', () => this.refresh(), { passive: true });
    const RO = globalThis.ResizeObserver;
    if (RO && scroller) {
      let lastHeight = -1;
      new RO(() => {
        const h = scroller.clientHeight;
        if (h === lastHeight && this.measured) return;
        lastHeight = h;
        if (!this.measured) this.remeasure();
        else this.refresh();
      }).observe(scroller);
    }
    // A font arriving late may change the rows' height.
    globalThis.document?.fonts?.addEventListener?.('loadingdone', () => this.remeasure());
  }

  // The list is now `count` rows long, all to be drawn afresh.
  reset(count) {
    this.count = Math.max(0, count | 0);
    this.rows.clear();
    this.start = 0;
    this.end = 0;
    this.list.replaceChildren();
    this.measure();
    this.refresh(true);
  }

  // The list is now `count` rows long, its first rows as they were: those
  // drawn stay.
  resize(count) {
    this.count = Math.max(0, count | 0);
    for (const [i, row] of this.rows) {
      if (i < this.count) continue;
      row.remove();
      this.rows.delete(i);
    }
    this.start = Math.min(this.start, this.count);
    this.end = Math.min(this.end, this.count);
    this.refresh(true);
  }

  // Measures the row height again; when it changed, every row is drawn
  // afresh.
  remeasure() {
    const before = this.rowHeight;
    const wasMeasured = this.measured;
    this.measure();
    if (this.measured && (!wasMeasured || before !== this.rowHeight)) this.redrawAll();
  }

  measure() {
    if (!this.sample) return;
    const probe = this.sample();
    probe.style.visibility = 'hidden';
    this.list.appendChild(probe);
    const h = Math.ceil(probe.getBoundingClientRect().height);
    probe.remove();
    if (h > 0) {
      this.rowHeight = h;
      this.measured = true;
    }
  }

  redrawAll() {
    this.rows.clear();
    this.start = 0;
    this.end = 0;
    this.list.replaceChildren();
    this.refresh(true);
  }

  // The range for the present scroll position.
  range() {
    const s = this.scroller;
    let offset = 0;
    if (s && this.list.getBoundingClientRect) {
      offset = this.list.getBoundingClientRect().top - s.getBoundingClientRect().top + s.scrollTop;
    }
    return rowRange({
      scrollTop: s?.scrollTop ?? 0,
      viewHeight: s?.clientHeight ?? 0,
      rowHeight: this.rowHeight,
      count: this.count,
      offset,
      overscan: this.overscan,
      fallbackRows: this.fallbackRows,
    });
  }

  row(i) {
    return this.rows.get(i) ?? null;
  }

  // The drawn rows, in list order.
  drawn() {
    const out = [];
    for (let i = this.start; i < this.end; i++) out.push(this.rows.get(i));
    return out;
  }

  make(i) {
    const el = this.draw(i);
    if (this.measured) el.style.height = `${this.rowHeight}px`;
    this.rows.set(i, el);
    return el;
  }

  // Draws the rows the view needs now, keeping those already drawn
  // (`force`: after the rows were dropped).
  refresh(force = false) {
    const { start, end } = this.range();
    if (!force && start === this.start && end === this.end) return;
    const list = this.list;
    if (end <= this.start || start >= this.end || this.rows.size === 0) {
      this.rows.clear();
      const fresh = [];
      for (let i = start; i < end; i++) fresh.push(this.make(i));
      list.replaceChildren(...fresh);
    } else {
      for (let i = this.start; i < start; i++) {
        this.rows.get(i)?.remove();
        this.rows.delete(i);
      }
      for (let i = end; i < this.end; i++) {
        this.rows.get(i)?.remove();
        this.rows.delete(i);
      }
      const before = [];
      for (let i = start; i < Math.max(start, this.start); i++) before.push(this.make(i));
      if (before.length) list.prepend(...before);
      const after = [];
      for (let i = Math.min(end, this.end); i < end; i++) if (!this.rows.has(i)) after.push(this.make(i));
      if (after.length) list.append(...after);
    }
    this.start = start;
    this.end = end;
    const h = this.rowHeight;
    list.style.paddingTop = `${start * h}px`;
    list.style.paddingBottom = `${(this.count - end) * h}px`;
  }

  // Draws the drawn rows among `seqs` afresh, in place; a row that has
  // the focus hands it to its new self.
  redrawRows(seqs) {
    for (const i of seqs) {
      const old = this.rows.get(i);
      if (!old) continue;
      const focused = old.contains(globalThis.document?.activeElement ?? null);
      const tab = old.getAttribute('tabindex');
      const el = this.make(i);
      if (tab !== null) el.setAttribute('tabindex', tab);
      old.replaceWith(el);
      if (focused) el.focus({ preventScroll: true });
    }
  }

  // Scrolls so that row i's top is `gap` pixels below the view's top.
  scrollToRow(i, gap = 0) {
    if (!this.scroller || i < 0 || i >= this.count) return;
    const s = this.scroller;
    const offset = this.list.getBoundingClientRect().top - s.getBoundingClientRect().top + s.scrollTop;
    s.scrollTop = Math.max(0, offset + i * this.rowHeight - gap);
    this.refresh();
  }
}
