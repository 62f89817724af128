// Text cut short by its place (a label ending in an ellipsis in a narrowed
// pane, a long notebook name) shows whole in a tooltip while the pointer
// is on it. The tooltip follows the text at each pointer entry: set while
// the text is cut, taken away once it fits again; a title the page gave an
// element itself is never touched. The text goes into an attribute, never
// into markup.
const MARK = 'data-cut-title';

// Whether the element clips its own content sideways.
export function isCut(el) {
  if (!el || el.nodeType !== 1) return false;
  const view = el.ownerDocument?.defaultView;
  const overflow = view ? view.getComputedStyle(el).overflowX : 'visible';
  return overflow !== 'visible' && el.scrollWidth > el.clientWidth;
}

// The target and the ancestors that may hold its text (a name inside its link).
function chain(target) {
  const out = [];
  for (let el = target; el && el.nodeType === 1 && out.length < 3; el = el.parentElement) out.push(el);
  return out;
}

// The nearest of els, all holding the same text up to it, that cuts it.
function cutHolder(els, text) {
  if (text === '') return null;
  for (const el of els) {
    if (el.textContent.trim() !== text) return null;
    if (isCut(el)) return el;
  }
  return null;
}

// Keeps tooltips on cut text under root.
export function showCutTextTitles(root) {
  root?.addEventListener('mouseover', (e) => {
    const target = e.target;
    if (!target || target.nodeType !== 1) return;
    const text = target.textContent.trim();
    const els = chain(target);
    const holder = cutHolder(els, text);
    for (const el of els) {
      if (el.hasAttribute('title') && !el.hasAttribute(MARK)) continue;
      if (el === holder) {
        el.setAttribute('title', text);
        el.setAttribute(MARK, '');
      } else if (el.hasAttribute(MARK)) {
        el.removeAttribute('title');
        el.removeAttribute(MARK);
      }
    }
  });
}
