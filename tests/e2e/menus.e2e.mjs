// End-to-end test of the button and search-field menus through the real
// window: the view-and-sort menu changes the stored order and marks it, the
// order in force sends nothing, and a search field opens the page's own
// clipboard menu at the pointer. Screenshots go to $E2E_ARTIFACTS/menus-*.png.
import { rmSync } from 'node:fs';

import { ELEMENT, appDataDir, check, clickElement, equal, findElement, openSignedIn, screenshot, suite, waitFor } from './lib.mjs';

const { test, run } = suite({ timeoutMs: 120000, needs: ['WEBDRIVER_URL', 'BRISVANE_BIN', 'E2E_SCRATCH'], setup: () => rmSync(appDataDir(), { recursive: true, force: true }) });

const shownMenu = (s, id) => s.exec(`return document.getElementById(${JSON.stringify(id)}).classList.contains('show')`);
const marks = (s) => s.exec('return [...document.querySelectorAll("#viewModeCtxMenu .check-icon.riCheckLine")].map((i) => i.closest("li").id)');

async function rightClick(s, css) {
  const id = await waitFor(`${css} to be there`, () => findElement(s, css));
  const actions = [
    { type: 'pointerMove', origin: { [ELEMENT]: id }, x: 0, y: 0 },
    { type: 'pointerDown', button: 2 },
    { type: 'pointerUp', button: 2 },
  ];
  await s.cmd('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
  await s.cmd('DELETE', '/actions');
}

test('view-and-sort and search-field menus', async () => {
  const s = await openSignedIn({ timeoutMs: 60000 });
  try {
    await clickElement(s, '#viewMode');
    await waitFor('the view menu to open', () => shownMenu(s, 'viewModeCtxMenu'));
    await screenshot(s, 'menus-viewmode');
    equal(await marks(s), ['snippetView', 'updatedAtDesc'], 'the new account\'s order');
    const cases = [
      // entry, marks once the list is re-read
      ['titleAsc', ['snippetView', 'titleAsc']],
      ['listView', ['listView', 'titleAsc']],
      ['createdAtDesc', ['listView', 'createdAtDesc']],
    ];
    for (const [entry, want] of cases) {
      if (!(await shownMenu(s, 'viewModeCtxMenu'))) await clickElement(s, '#viewMode');
      await clickElement(s, `#${entry}`);
      await waitFor(`${entry} to be marked and the menu closed`, async () => canon(await marks(s)) === canon(want) && !(await shownMenu(s, 'viewModeCtxMenu')));
    }
    // The order in force: nothing sent, the menu stays open.
    await clickElement(s, '#viewMode');
    await clickElement(s, '#createdAtDesc');
    check(await shownMenu(s, 'viewModeCtxMenu'), 'the menu stays open');
    await s.exec('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }))');
    check(!(await shownMenu(s, 'viewModeCtxMenu')), 'Escape closes it');

    await s.exec('const f = document.getElementById("searchNote"); f.value = "abc"; f.setSelectionRange(0, 0);');
    await rightClick(s, '#searchNote');
    await waitFor('the clipboard menu to open', () => shownMenu(s, 'inputCtxMenu'));
    await screenshot(s, 'menus-input');
    // the right-click itself places the caret: put it at the start now
    await s.exec('document.getElementById("searchNote").setSelectionRange(0, 0);');
    await clickElement(s, '#cutInput');
    await waitFor('the menu to close', async () => !(await shownMenu(s, 'inputCtxMenu')));
    equal(await s.exec('return document.getElementById("searchNote").value'), 'abc', 'a cut at the start takes nothing');
  } finally {
    await s.end();
  }
});

const canon = (v) => JSON.stringify(v);

run();
