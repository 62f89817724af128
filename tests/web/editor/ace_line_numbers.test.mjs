// The line-number column of a long note whose lines are a fraction of a
// pixel high (as a font's line height often makes them): each row stays
// beside its line however far down the window of lines with elements
// starts. (a file of its own: one surface and layout)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installLayout, mountSurface } from './surface.mjs';

const { ace, root, load, lineEls, rep } = await mountSurface();
const LINE = 24.75;
const view = installLayout({ line: LINE, height: 500 });

const N = 1000;
const frame = () => new Promise((resolve) => setTimeout(resolve, 30));
// (the window shrinks once nothing was typed or loaded for a second)
const { afterSettle } = await import('../../../src-web/static/editor/surface/ace.js');
const settled = () => afterSettle();

test('every row of the line-number column is beside its line and names it, at the top and far down', async () => {
  view.top = 0;
  load(Array.from({ length: N }, (_, i) => `line ${i}`));
  root.focus();
  const column = document.getElementById('sidedivinner');
  const check = async (where) => {
    await settled();
    await frame();
    // (the column follows the window within a frame or an idle run)
    for (let i = 0; i < 300 && column.childElementCount !== lineEls().length; i++) await frame();
    const els = lineEls();
    const first = rep().lines.indexOfKey(els[0].id);
    assert.equal(column.childElementCount, els.length, where);
    const gap = parseFloat(root.style.getPropertyValue('--lines-above')) || 0;
    let rowTop = parseFloat(column.style.paddingTop) || 0;
    assert.ok(Math.abs(rowTop - gap) < 1, `${where}: the column's gap ${rowTop} beside the text's ${gap}`);
    const off = [];
    [...column.children].forEach((row, k) => {
      const lineTop = gap + k * LINE;
      if (row.textContent !== String(first + k + 1) || Math.abs(rowTop - lineTop) >= LINE / 2) off.push([first + k, row.textContent, rowTop, lineTop]);
      rowTop += parseFloat(row.style.height) || LINE;
    });
    assert.deepEqual(off.slice(0, 3), [], `${where}: rows off their lines (line, label, row top, line top)`);
    return first;
  };
  await check('at the top');
  view.scrollTo(800 * LINE);
  await frame();
  ace.ace_callWithAce((a) => {
    a.ace_performSelectionChange([820, 0], [820, 0]);
    a.ace_updateBrowserSelectionFromRep();
  }, 'select', true);
  assert.ok((await check('far down')) > 300, 'the window starts far below the top');
  // a jump back to the top and on to the end moves the window: the column
  // follows it, with rows for the lines shown alone
  for (const [key, keyCode] of [['Home', 36], ['End', 35]]) {
    root.parentNode.dispatchEvent(new globalThis.window.KeyboardEvent('keydown', { key, keyCode, ctrlKey: true, bubbles: true, cancelable: true }));
    const first = await check(`after Ctrl+${key}`);
    assert.ok(key === 'Home' ? first === 0 : first > N / 2, `Ctrl+${key}: the window starts at ${first}`);
  }
});
