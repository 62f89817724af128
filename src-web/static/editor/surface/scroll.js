// Keeps the caret visible inside the note pane ("noteMainBody"), and tells
// which lines are in view.
export function makeScroller(getContainer, getEditorContainer, shownFrom = () => 0) {
  const caretRect = () => {
    const sel = globalThis.document?.getSelection?.();
    if (!sel || sel.rangeCount === 0) return null;
    const range = sel.getRangeAt(0);
    const rects = typeof range.getClientRects === 'function' ? range.getClientRects() : [];
    if (rects.length) return rects[rects.length - 1];
    const r = typeof range.getBoundingClientRect === 'function' ? range.getBoundingClientRect() : null;
    if (r && (r.width || r.height || r.top)) return r;
    const node = range.startContainer.nodeType === 1 ? range.startContainer : range.startContainer.parentElement;
    return node?.getBoundingClientRect() ?? null;
  };

  // The pane's visible stretch in its own scroll coordinates, the part
  // above the editor's box left out.
  const view = () => {
    const c = getContainer();
    const ec = getEditorContainer();
    const cs = ec && globalThis.getComputedStyle ? globalThis.getComputedStyle(ec) : null;
    const padTop = cs ? parseFloat(cs.paddingTop) || 0 : 0;
    const top = c.scrollTop;
    return { top, bottom: top + c.clientHeight - ((ec?.offsetTop ?? 0) + padTop) };
  };

  return {
    // Scrolls the pane so that the caret's line is visible: up at once
    // when it lies above, down by what is missing when it lies below.
    scrollNodeVerticallyIntoView() {
      const c = getContainer();
      const rect = caretRect();
      if (!c || !rect) return;
      const box = c.getBoundingClientRect();
      if (rect.top < box.top) c.scrollTop -= box.top - rect.top;
      else if (rect.bottom > box.bottom) c.scrollTop += rect.bottom - box.bottom + 4;
    },
    scrollSelectionIntoView() {
      this.scrollNodeVerticallyIntoView();
    },
    // [first line whose bottom is below the view's top, last line whose top
    // is above the view's bottom].
    getVisibleLineRange(rep) {
      const c = getContainer();
      const n = rep.lines.length();
      if (!c || n === 0) return [0, 0];
      const v = view();
      const base = c.getBoundingClientRect().top - c.scrollTop;
      const top = (e) => e.lineNode.getBoundingClientRect().top - base;
      const bottom = (e) => e.lineNode.getBoundingClientRect().bottom - base;
      // (a line without an element lies above the view before the first
      // line shown, below it after)
      const lo = shownFrom();
      const below = (e) => !lo || rep.lines.indexOfEntry(e) >= lo;
      const first = Math.min(n - 1, rep.lines.search((e) => (e.lineNode ? bottom(e) > v.top : below(e))));
      const afterLast = rep.lines.search((e) => (e.lineNode ? top(e) >= v.bottom : below(e)));
      return [first, Math.max(first, afterLast - 1)];
    },
    setScrollY(y) {
      const c = getContainer();
      if (c) c.scrollTop = y;
    },
    getScrollY() {
      return getContainer()?.scrollTop ?? 0;
    },
  };
}
