// End-to-end test of the note list with a library of 2,000 notes, through
// the real window: the list draws only the items near its visible window,
// and its behaviours hold for items far down it, drawn or not: the active
// item, scrolling to it, batch selection by click, Shift and Ctrl clicks
// and a drag, items refreshed in place, pinned notes first. One table of
// cases over one start of the program; screenshots go to
// $E2E_ARTIFACTS/notelist-*.png. Started by tests/e2e/run.sh.
import { join } from 'node:path';

import { KEYS, check, clickElement, clickHolding, dragOnto, env, equal, findElement, openApp, programPids, screenshot, suite, waitFor } from './lib.mjs';
import { buildLibraryCopy, listOrder, withLibrary } from './library.mjs';

const NOTES = 2000;

// What the list shows: the drawn items, the ones in view with their place
// below the list's top, the selection, the batch cover and the title bar.
const LIST = `
  const body = document.getElementById('notelistBody');
  const top = body.getBoundingClientRect().top;
  const items = [...document.querySelectorAll('#notelist li.item')];
  const info = (li) => ({
    id: li.getAttribute('noteId'),
    seq: Number(li.getAttribute('data-seq')),
    top: Math.round(li.getBoundingClientRect().top - top),
    title: li.querySelector('.itemTitle p').textContent,
    starred: li.classList.contains('itemStarred'),
    pinned: li.classList.contains('itemPinned'),
    active: li.classList.contains('itemActive'),
    mark: li.dataset.mark || '',
  });
  return {
    drawn: items.length,
    scrollHeight: body.scrollHeight,
    viewHeight: body.clientHeight,
    itemHeight: items.length ? items[0].getBoundingClientRect().height : 0,
    inView: items.map(info).filter((x) => x.top + 1 > 0 && x.top < body.clientHeight - 1),
    active: items.filter((li) => li.classList.contains('itemActive')).map((li) => li.getAttribute('noteId')),
    cover: !document.getElementById('batchCover').classList.contains('displayNone'),
    count: (document.querySelector('#batchDesc p span') || {}).textContent,
    title: document.getElementById('noteTitle').textContent,
  };
`;

async function shows(s, what, pred, timeoutMs = 15000) {
  return waitFor(what, async () => {
    const v = await s.exec(LIST);
    return pred(v) ? v : false;
  }, timeoutMs);
}

// Scrolls the list so that item i is the first in view; answers what shows
// once it is drawn.
async function scrollTo(s, i) {
  await s.exec('const b = document.getElementById("notelistBody"); const h = document.querySelector("#notelist li.item").getBoundingClientRect().height; b.scrollTop = arguments[0] * h;', i);
  return shows(s, `item ${i} at the top of the view`, (v) => v.inView[0]?.seq === i);
}

const item = (i) => `#notelist li.item[data-seq="${i}"]`;

const { test, run } = suite({ timeoutMs: 240000 });

test('the note list of 2,000 notes: drawing, active item, scrolling to it, selection, refresh in place, pinned first', async () => {
  const dir = join(env.scratch, 'library-notelist');
  const lib = await buildLibraryCopy(dir, { notes: NOTES, notebooks: 10, tags: 20, chars: 300 });
  const order = listOrder(lib.notes);
  const id = (i) => String(order[i].nid);
  const shown = order.length;

  const cases = [
    {
      name: 'the whole list follows the first page; only the items near the window are drawn; the scroll height is the whole list',
      run: async (s) => {
        const whole = (x) => x.drawn > 0 && Math.abs(x.scrollHeight - shown * x.itemHeight) <= x.itemHeight;
        const v = await shows(s, 'the whole list', whole, 60000);
        check(v.drawn < 60, `${v.drawn} items drawn of ${shown}`);
        check(Math.abs(v.scrollHeight - shown * v.itemHeight) <= v.itemHeight, `scroll height ${v.scrollHeight} for ${shown} items of ${v.itemHeight} px`);
        equal(v.inView.map((x) => x.id).slice(0, 3), [id(0), id(1), id(2)], 'the list in order, pinned first');
        equal(v.active, [id(0)], 'the first note is the current one');
        await screenshot(s, 'notelist-01-start');
      },
    },
    {
      name: 'a note opened far down is the one active item, also once drawn again',
      run: async (s) => {
        await scrollTo(s, 1500);
        await clickElement(s, item(1502));
        let v = await shows(s, 'item 1502 open', (x) => x.title === order[1502].title && x.active.length === 1);
        equal(v.active, [id(1502)], 'active item');
        await scrollTo(s, 0);
        v = await s.exec(LIST);
        equal(v.active, [], 'none of the top items is active');
        v = await scrollTo(s, 1500);
        equal(v.inView.filter((x) => x.active).map((x) => x.seq), [1502], 'drawn again, still active');
      },
    },
    {
      name: 'the focus button scrolls to the active item, 6 pixels below the top, in its notebook and then in place',
      run: async (s) => {
        await scrollTo(s, 0);
        const nb = String(order[1502].bid);
        await clickElement(s, '#focusBtn');
        let v = await shows(s, "the note's notebook, scrolled to it", (x) => x.inView.some((y) => y.id === id(1502) && y.active));
        check(v.inView.every((y) => order.find((n) => String(n.nid) === y.id)?.bid === order[1502].bid), 'the notebook of the note is shown');
        check(Math.abs(v.inView.find((y) => y.id === id(1502)).top - 6) <= 1, `active item ${v.inView.find((y) => y.id === id(1502)).top} px below the top`);
        check(await s.exec(`return document.querySelector('#notebookList [id="${nb}_a"]').classList.contains('curSelectedNode');`), 'its notebook selected');
        await s.exec('document.getElementById("notelistBody").scrollTop = 0;');
        await shows(s, 'the top of the notebook', (x) => x.inView[0]?.seq === 0);
        await clickElement(s, '#focusBtn');
        v = await shows(s, 'scrolled back to it', (x) => x.inView.some((y) => y.id === id(1502)));
        check(Math.abs(v.inView.find((y) => y.id === id(1502)).top - 6) <= 1, 'again 6 px below the top');
        await clickElement(s, '#latestNotes');
        await shows(s, 'the whole list again', (x) => Math.abs(x.scrollHeight - shown * x.itemHeight) <= x.itemHeight);
      },
    },
    {
      name: 'Shift-click selects a range across items never drawn; the cover counts them and they show selected',
      run: async (s) => {
        await scrollTo(s, 0);
        await clickElement(s, item(5));
        await shows(s, 'item 5 open', (x) => x.title === order[5].title);
        await scrollTo(s, 1200);
        await clickHolding(s, item(1204), KEYS.shift);
        let v = await shows(s, 'the batch cover', (x) => x.cover && x.count === '1200');
        check(v.inView.every((x) => x.active === x.seq <= 1204), 'the range up to the clicked item selected');
        v = await scrollTo(s, 600);
        check(v.inView.length > 3 && v.inView.every((x) => x.active), 'items drawn later show selected');
        await screenshot(s, 'notelist-02-range');
      },
    },
    {
      name: 'the batch star refreshes every selected item in place, drawn or not',
      run: async (s) => {
        await s.exec("for (const li of document.querySelectorAll('#notelist li.item')) li.dataset.mark = 'kept';");
        await clickElement(s, '#starBatchBtn');
        let v = await shows(s, 'the items in view starred', (x) => x.inView.every((y) => y.starred));
        check(v.inView.every((y) => y.mark === 'kept'), 'refreshed in place, not drawn again');
        v = await scrollTo(s, 1100);
        check(v.inView.every((y) => y.starred && y.active), 'items drawn later starred and selected');
        v = await scrollTo(s, 1300);
        check(v.inView.some((y) => !y.starred), 'items outside the selection as they were');
      },
    },
    {
      name: 'Ctrl-click takes one item out of the selection; a plain click ends it and opens the note',
      run: async (s) => {
        await scrollTo(s, 1200);
        await clickHolding(s, item(1203), KEYS.ctrl);
        let v = await shows(s, '1199 selected', (x) => x.count === '1199');
        equal(v.inView.filter((x) => !x.active && x.seq <= 1204).map((x) => x.seq), [1203], 'the Ctrl-clicked item alone deselected');
        await clickElement(s, item(1201));
        v = await shows(s, 'one note open', (x) => !x.cover && x.title === order[1201].title);
        equal(v.active, [id(1201)], 'the clicked note alone active');
      },
    },
    {
      name: 'a drag over the list selects the items it passes, far down the list',
      run: async (s) => {
        await dragOnto(s, item(1201), item(1205));
        const v = await shows(s, 'five selected', (x) => x.cover && x.count === '5');
        equal(v.inView.filter((x) => x.active).map((x) => x.seq), [1201, 1202, 1203, 1204, 1205], 'the dragged range');
        await clickElement(s, item(1203));
        await shows(s, 'one note open', (x) => !x.cover && x.title === order[1203].title);
      },
    },
    {
      name: 'a new title shows in the item at once and when it is drawn again',
      run: async (s) => {
        const title = `renamed ${Date.now().toString(36)}`;
        await clickElement(s, '#editBtn');
        await s.exec('document.getElementById("noteTitle").textContent = "";');
        const el = await findElement(s, '#noteTitle');
        await s.cmd('POST', `/element/${el}/value`, { text: `${title}\uE007` });
        await shows(s, 'the title in its item', (x) => x.inView.some((y) => y.seq === 1203 && y.title === title));
        await clickElement(s, '#editBtn');
        await scrollTo(s, 0);
        const v = await scrollTo(s, 1198);
        equal(v.inView.find((y) => y.seq === 1203)?.title, title, 'drawn again with the new title');
      },
    },
    {
      name: 'a note pinned far down moves to the top of the list and stays the active one',
      run: async (s) => {
        await scrollTo(s, 1200);
        await clickElement(s, item(1206));
        await shows(s, 'item 1206 open', (x) => x.title === order[1206].title);
        await clickElement(s, '#pinBtn');
        await waitFor('the list drawn again', () => s.exec('return document.querySelector("#notelist li.item")?.getAttribute("noteId") === arguments[0] || document.querySelector(arguments[1])?.getAttribute("noteId") !== arguments[0];', id(1206), item(1206)));
        const v = await scrollTo(s, 0);
        equal([v.inView[0].id, v.inView[0].pinned, v.inView[0].active], [id(1206), true, true], 'first, pinned and active');
        check(v.inView.slice(1, 5).every((y) => y.pinned), 'the other pinned notes follow');
        await screenshot(s, 'notelist-03-pinned');
      },
    },
  ];

  await withLibrary(dir, async () => {
    const s = await openApp({ settled: (x) => x.exec('return document.body.dataset.state === "shown" && !!document.querySelector("#notelist li.item");'), timeoutMs: 60000 });
    try {
      for (const c of cases) {
        try {
          await c.run(s);
        } catch (e) {
          await screenshot(s, 'notelist-failure').catch(() => {});
          e.message = `${c.name}: ${e.message}`;
          throw e;
        }
      }
    } finally {
      await s.end();
      await waitFor('the program to end', () => programPids().length === 0, 20000);
    }
  });
});

run();
