// A long note shows its first lines at once and its far lines a little
// later: until then rep holds every line, and whatever reaches a far line
// (an edit, the selection, a key that goes far, select all) shows it first.
// (a file of its own: one surface, loaded again for each case)
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { mountSurface } from './surface.mjs';

const { ace, root, load, lineEls, rep, replaceText, caretAt } = await mountSurface();
const { showAllLines } = await import('../../../src-web/static/editor/ace.js');

const N = 1000;
const textAt = (i) => `far ${i} of the note`;
const lines = () => Array.from({ length: N }, (_, i) => textAt(i));
const afterIdle = () => new Promise((resolve) => setTimeout(resolve, 50));
const allShown = async () => {
  for (let i = 0; i < 400 && lineEls().length < rep().lines.length(); i++) await afterIdle();
};
// The text area and rep agree: one element per line, in order, with its text.
const agree = () => {
  const els = lineEls();
  assert.equal(els.length, rep().lines.length());
  assert.deepEqual(els.map((l) => l.id), rep().lines.slice(0, rep().lines.length()).map((e) => e.key));
  assert.equal(els.map((l) => `${l.textContent.replace(/\u00a0/g, ' ')}\n`).join(''), rep().alltext);
};

describe('a long note whose far lines are shown later', () => {
  test('opens with its first lines only, rep whole; the rest follow, and the padding that stood for them goes', async () => {
    load(lines());
    const shown = lineEls().length;
    assert.ok(shown > 40 && shown < N, `${shown} lines shown at once`);
    assert.equal(rep().lines.length(), N);
    assert.equal(rep().alltext, lines().map((l) => `${l}\n`).join(''));
    assert.ok(parseFloat(root.style.paddingBottom) > 1000, root.style.paddingBottom);
    await allShown();
    agree();
    assert.equal(root.style.paddingBottom, '');
  });

  test('an edit before the far lines are shown keeps them, and lands on its line', async () => {
    load(lines());
    const t = replaceText(3, 'far 3 ', 'far 3 typed ');
    caretAt(t, 9);
    ace.ace_fastIncorp();
    assert.equal(rep().lines.length(), N);
    assert.equal(rep().lines.atIndex(3).text, 'far 3 typed of the note');
    assert.equal(rep().lines.atIndex(N - 1).text, textAt(N - 1));
    assert.deepEqual(rep().selStart, [3, 9]);
    // a line the browser adds after the last one shown goes before the far ones
    const last = lineEls().at(-1);
    const at = lineEls().length;
    const added = document.createElement('div');
    added.textContent = 'added';
    last.after(added);
    ace.ace_fastIncorp();
    assert.equal(rep().lines.length(), N + 1);
    assert.deepEqual([rep().lines.atIndex(at - 1).text, rep().lines.atIndex(at).text, rep().lines.atIndex(at + 1).text],
      [textAt(at - 1), 'added', textAt(at)]);
    await allShown();
    agree();
  });

  test('whatever reaches a far line shows it first', () => {
    const cases = [
      ['a selection put there', () => {
        ace.ace_callWithAce((a) => {
          a.ace_performSelectionChange([900, 2], [900, 2]);
          a.ace_updateBrowserSelectionFromRep();
        }, 'select', true);
        return 900;
      }],
      ['an outside change there', () => {
        ace.ace_callWithAce((a) => a.ace_performDocumentReplaceRange([800, 0], [800, 3], 'FAR'), 'far', true);
        assert.equal(rep().lines.atIndex(800).text, 'FAR 800 of the note');
        return 800;
      }],
      ['Ctrl+End', () => {
        root.parentNode.dispatchEvent(new globalThis.window.KeyboardEvent('keydown', { key: 'End', keyCode: 35, ctrlKey: true, bubbles: true }));
        return N - 1;
      }],
      // (printing and the menu's select all ask for every line first)
      ['every line asked for', () => {
        showAllLines();
        return N - 1;
      }],
    ];
    for (const [name, reach] of cases) {
      load(lines());
      // (the text area has the focus, as when the user works in it)
      root.focus();
      const line = reach();
      assert.ok(lineEls().length > line, `${name}: line ${line} shown (${lineEls().length} shown)`);
      const els = lineEls();
      assert.deepEqual(els.map((l) => l.id), rep().lines.slice(0, els.length).map((e) => e.key), name);
    }
  });
});
