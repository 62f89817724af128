// The editing surface in jsdom: the page elements it looks up, and helpers
// that load a note and change its lines as the browser would.
import { installDom } from '../utils/dom-env.mjs';
import { setLogSink } from '../../../src-web/static/utils/log.js';

const FIXTURE = `<html><body><div id="noteMainBody"><div id="editorcontainer"><div id="outerPadBody">
  <div id="sidediv"><div id="sidedivinner"></div></div><div id="innerPadBody"></div></div>
  <div id="linemetricsdiv"></div></div></div></body></html>`;

// Installs the page, starts the surface and answers it with the helpers.
export async function mountSurface() {
  installDom({ html: FIXTURE });
  setLogSink(() => {});
  const { ace2info: ace } = await import('../../../src-web/static/editor/surface/ace.js');
  const Changeset = await import('../../../src-web/static/editor/model/changeset.js');
  const { AttributePool } = await import('../../../src-web/static/editor/model/attribpool.js');
  const root = document.getElementById('innerPadBody');
  ace.ace_init();

  // Loads text lines (with optional attributes per line: [[text, pairs], ...]).
  const load = (lines) => {
    ace.ace_restart();
    ace.ace_setProperty('userAuthor', 'me');
    const pool = new AttributePool();
    const b = Changeset.builder(0);
    for (const line of lines) {
      const runs = Array.isArray(line) ? line : [[line, []]];
      for (const [t, attrs] of runs) b.insert(t, attrs, pool);
      b.insert('\n', [], pool);
    }
    const text = Changeset.applyToText(b.toString(), '');
    const attribs = Changeset.unpack(b.toString()).ops;
    ace.ace_setBaseAttributedText({ text, attribs }, pool.toJsonable());
    ace.ace_setEditable(true);
  };

  const lineEls = () => [...root.children];
  const rep = () => ace.ace_getRep();
  const textOfLine = (i) => lineEls()[i].textContent.replace(/\u00a0/g, ' ');

  // What the user typed, as the browser would leave it in the DOM.
  const replaceText = (lineIndex, from, to) => {
    const walker = document.createTreeWalker(lineEls()[lineIndex], 4);
    for (let t = walker.nextNode(); t; t = walker.nextNode()) {
      if (t.data.includes(from)) {
        t.data = t.data.replace(from, to);
        return t;
      }
    }
    throw new Error(`no text ${from}`);
  };

  const caretAt = (node, offset) => {
    const sel = document.getSelection();
    const r = document.createRange();
    r.setStart(node, offset);
    sel.removeAllRanges();
    sel.addRange(r);
  };

  return { ace, Changeset, AttributePool, root, load, lineEls, rep, textOfLine, replaceText, caretAt };
}

// A layout for the text area, which jsdom does not lay out: line elements
// of `line` px stacked under the gap that stands for the lines above them,
// in a view of `height` px scrolled to view.top (the pane's scrollTop).
// As in a browser, a line's offsetHeight is its height rounded.
export function installLayout({ line = 25, height = 500 } = {}) {
  const body = document.getElementById('noteMainBody');
  const root = document.getElementById('innerPadBody');
  const view = { top: 0 };
  const rect = (top, h) => ({ top, bottom: top + h, left: 0, right: 800, width: 800, height: h, x: 0, y: top });
  const gap = () => parseFloat(root.style.getPropertyValue('--lines-above')) || 0;
  const proto = globalThis.window.HTMLElement.prototype;
  const own = proto.getBoundingClientRect;
  proto.getBoundingClientRect = function layout() {
    if (this === body) return rect(0, height);
    if (this === root) return rect(-view.top, gap() + root.children.length * line);
    if (this.parentNode === root) return rect(-view.top + gap() + Array.prototype.indexOf.call(root.children, this) * line, line);
    return own.call(this);
  };
  const ownHeight = Object.getOwnPropertyDescriptor(proto, 'offsetHeight');
  Object.defineProperty(proto, 'offsetHeight', {
    configurable: true,
    get() {
      return this.parentNode === root ? Math.round(line) : ownHeight.get.call(this);
    },
  });
  Object.defineProperty(body, 'clientHeight', { configurable: true, get: () => height });
  Object.defineProperty(body, 'scrollTop', { configurable: true, get: () => view.top, set: (v) => { view.top = Math.max(0, v); } });
  // Scrolls the pane to y and tells the surface.
  view.scrollTo = (y) => {
    view.top = y;
    body.dispatchEvent(new globalThis.window.Event('scroll'));
  };
  return view;
}
