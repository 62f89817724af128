// The print copy of a long note: every line rendered from the document as
// the text area renders its own, while the text area keeps only the line
// elements it had; the text area's style rules repeated for the copy, for
// print alone.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { mountSurface } from './surface.mjs';

const { root, load, lineEls, rep } = await mountSurface();
const { renderPrintCopy, dropPrintCopy, PRINT_COPY_ID } = await import('../../../src-web/static/editor/surface/printcopy.js');

describe('the print copy', () => {
  const N = 600;
  const textAt = (i) => `line ${i} <b>&amp;`;

  before(() => {
    document.getSelection().removeAllRanges();
    load(Array.from({ length: N }, (_, i) => (i % 100 === 7 ? [[textAt(i), [['bold', 'true']]]] : textAt(i))));
    const style = document.createElement('style');
    style.textContent = '#innerPadBody .ace-line { color: red; } #innerPadBody b, #other b { font-weight: 700; } .unrelated { color: blue; }'
      + ' @media print { #innerPadBody table { width: 98%; } }';
    document.head.appendChild(style);
  });

  test('holds every line of the document; the text area keeps the elements it had', () => {
    const shown = lineEls().length;
    assert.ok(shown < N, `${shown} line elements of ${N}`);
    const copy = renderPrintCopy();
    assert.equal(copy.id, PRINT_COPY_ID);
    assert.equal(copy.previousElementSibling, root);
    assert.equal(lineEls().length, shown);
    assert.equal(copy.children.length, rep().lines.length());
    const texts = [...copy.children].map((l) => l.textContent.replace(/\u00a0/g, ' '));
    assert.deepEqual(texts, Array.from({ length: N }, (_, i) => textAt(i)));
    // line for line the text area's markup, for the lines that have elements
    for (let i = 0; i < shown; i++) {
      const mine = root.children[i];
      assert.equal(copy.children[i].className, mine.className);
      assert.equal(copy.children[i].innerHTML, mine.innerHTML);
    }
    assert.equal(copy.children[N - 93].querySelector('b')?.textContent, textAt(N - 93));
    assert.equal(copy.querySelectorAll('script, b > b').length, 0);
    assert.equal(copy.getAttribute('contenteditable'), null);
    assert.ok(root.parentNode.classList.contains('printCopied'));
  });

  test('the text area\'s rules are repeated for the copy in a sheet for print, others not', () => {
    renderPrintCopy();
    const sheet = document.getElementById('printPadRules');
    assert.equal(sheet.media, 'print');
    const text = sheet.textContent;
    assert.match(text, /#printPadBody \.ace-line\s*\{\s*color: red;?\s*\}/);
    assert.match(text, /#printPadBody b, #other b/);
    assert.match(text, /@media print \{\s*#printPadBody table/);
    assert.doesNotMatch(text, /unrelated|#innerPadBody/);
    // made again, not added to, at the next print
    renderPrintCopy();
    assert.equal(document.getElementById('printPadRules').textContent, text);
    assert.equal(document.querySelectorAll(`#${PRINT_COPY_ID}`).length, 1);
  });

  test('an edit shows in the next copy; dropped, the copy is gone', () => {
    load(['first', 'second']);
    assert.deepEqual([...renderPrintCopy().children].map((l) => l.textContent), ['first', 'second']);
    dropPrintCopy();
    assert.equal(document.getElementById(PRINT_COPY_ID), null);
    assert.ok(!root.parentNode.classList.contains('printCopied'));
  });
});
