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
  const { ace2info: ace } = await import('../../../src-web/static/editor/ace.js');
  const Changeset = await import('../../../src-web/static/editor/changeset.js');
  const { AttributePool } = await import('../../../src-web/static/editor/attribpool.js');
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
