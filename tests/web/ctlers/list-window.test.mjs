// The list drawn near its visible window: which rows are drawn, that the
// list keeps the whole list's height, that scrolling keeps the rows that
// stay, and a list measured while hidden.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { installDom } from '../utils/dom-env.mjs';
import { ListWindow, rowRange } from '../../../src-web/static/ctlers/list-window.js';

describe('rowRange', () => {
  test('the rows in view and the overscan on each side, within the list', () => {
    const base = { rowHeight: 50, count: 1000, viewHeight: 300, overscan: 8, fallbackRows: 60 };
    const cases = [
      ['top', { scrollTop: 0 }, { start: 0, end: 15 }],
      ['a row and a half down', { scrollTop: 75 }, { start: 0, end: 16 }],
      ['middle', { scrollTop: 25000 }, { start: 492, end: 515 }],
      ['last rows', { scrollTop: 49700 }, { start: 986, end: 1000 }],
      ['scrolled past the end', { scrollTop: 90000 }, { start: 991, end: 1000 }],
      ['list below a header', { scrollTop: 100, offset: 100 }, { start: 0, end: 15 }],
      ['view of unknown height', { scrollTop: 5000, viewHeight: 0 }, { start: 92, end: 168 }],
      ['short list', { scrollTop: 0, count: 3 }, { start: 0, end: 3 }],
      ['empty list', { scrollTop: 0, count: 0 }, { start: 0, end: 0 }],
      ['no row height yet', { scrollTop: 400, rowHeight: 0 }, { start: 0, end: 60 }],
    ];
    for (const [name, over, want] of cases) assert.deepEqual(rowRange({ ...base, ...over }), want, name);
  });
});

// A scroller 300 px high over a list whose rows measure 49.2 px (50 once
// rounded up); `hidden` makes everything measure 0 as in a hidden pane.
function fixture({ count = 1000, hidden = false } = {}) {
  installDom({ html: '<!doctype html><div id="s"><ul id="l"></ul></div>' });
  const d = globalThis.document;
  const scroller = d.getElementById('s');
  const list = d.getElementById('l');
  const layout = { hidden, top: 0 };
  Object.defineProperty(scroller, 'clientHeight', { get: () => (layout.hidden ? 0 : 300) });
  Object.defineProperty(scroller, 'scrollTop', {
    get: () => layout.top,
    set: (v) => {
      layout.top = v;
    },
  });
  scroller.getBoundingClientRect = () => ({ top: 0, height: layout.hidden ? 0 : 300 });
  list.getBoundingClientRect = () => ({ top: -layout.top, height: 0 });
  let drawnCount = 0;
  const w = new ListWindow({
    scroller,
    list,
    draw: (i) => {
      drawnCount++;
      const li = d.createElement('li');
      li.textContent = `row ${i}`;
      return li;
    },
    sample: () => {
      const li = d.createElement('li');
      li.getBoundingClientRect = () => ({ top: 0, height: layout.hidden ? 0 : 49.2 });
      return li;
    },
  });
  w.reset(count);
  const scrollTo = (top) => {
    layout.top = top;
    scroller.dispatchEvent(new globalThis.window.Event('scroll'));
  };
  const texts = () => [...list.children].map((li) => li.textContent);
  const px = (v) => Number(v.replace('px', ''));
  const height = () => px(list.style.paddingTop) + list.children.length * w.rowHeight + px(list.style.paddingBottom);
  return { w, list, layout, scrollTo, texts, height, drawn: () => drawnCount };
}

describe('ListWindow', () => {
  test('draws the rows near the view, keeps the whole height, and keeps rows that stay in view', () => {
    const f = fixture();
    assert.equal(f.w.rowHeight, 50);
    assert.deepEqual([f.texts()[0], f.texts().at(-1), f.texts().length], ['row 0', 'row 14', 15]);
    assert.equal(f.height(), 1000 * 50);
    assert.equal(f.list.children[3].style.height, '50px');

    const row10 = f.w.row(10);
    const before = f.drawn();
    f.scrollTo(500); // rows 10..15 in view
    assert.deepEqual([f.texts()[0], f.texts().at(-1)], ['row 2', 'row 24']);
    assert.equal(f.w.row(10), row10, 'a row still in view is the same element');
    assert.equal(f.drawn() - before, 10, 'only the rows coming into view are drawn');
    assert.equal(f.height(), 1000 * 50);

    f.scrollTo(30000);
    assert.deepEqual([f.texts()[0], f.texts().at(-1)], ['row 592', 'row 614']);
    assert.equal(f.w.row(10), null);
    assert.equal(f.height(), 1000 * 50);

    f.scrollTo(50000);
    assert.equal(f.texts().at(-1), 'row 999');
    assert.equal(f.list.style.paddingBottom, '0px');
  });

  test('scrollToRow puts the row the gap below the top of the view and draws around it', () => {
    const f = fixture();
    f.w.scrollToRow(700, 6);
    assert.equal(f.layout.top, 700 * 50 - 6);
    assert.ok(f.texts().includes('row 700') && f.texts().includes('row 705'));
    f.w.scrollToRow(0, 6);
    assert.equal(f.layout.top, 0);
    f.w.scrollToRow(1000, 6);
    assert.equal(f.layout.top, 0, 'a row beyond the list moves nothing');
  });

  test('a new list of another length is drawn afresh from the present position', () => {
    const f = fixture();
    f.scrollTo(1000);
    const old = f.w.row(20);
    f.w.reset(30);
    assert.notEqual(f.w.row(20), old);
    assert.equal(f.height(), 30 * 50);
    assert.equal(f.texts().at(-1), 'row 29');
    f.w.reset(0);
    assert.deepEqual(f.texts(), []);
    assert.equal(f.height(), 0);
  });

  test('a list grown or cut behind its drawn rows keeps them, draws what comes into view, and takes its new height', () => {
    const f = fixture({ count: 8 });
    const row2 = f.w.row(2);
    const before = f.drawn();
    f.w.resize(1000);
    assert.equal(f.w.row(2), row2, 'a drawn row stays');
    assert.equal(f.drawn() - before, 7, 'only the rows new in view are drawn');
    assert.deepEqual([f.texts()[0], f.texts().at(-1)], ['row 0', 'row 14']);
    assert.equal(f.height(), 1000 * 50);
    f.scrollTo(49700);
    f.w.resize(990);
    assert.equal(f.texts().at(-1), 'row 989');
    assert.equal(f.w.row(995), null);
    assert.equal(f.height(), 990 * 50);
    f.w.resize(3);
    assert.deepEqual(f.texts(), ['row 0', 'row 1', 'row 2']);
  });

  test('rows drawn again in place: only drawn ones, each in its place, the focus kept', () => {
    const f = fixture();
    const row3 = f.w.row(3);
    row3.setAttribute('tabindex', '0');
    row3.focus();
    const before = f.drawn();
    f.w.redrawRows([3, 5, 500]);
    assert.equal(f.drawn() - before, 2, 'a row not drawn stays undrawn');
    assert.notEqual(f.w.row(3), row3);
    assert.equal(f.list.children[3], f.w.row(3));
    assert.equal(f.w.row(3).getAttribute('tabindex'), '0');
    assert.equal(globalThis.document.activeElement, f.w.row(3));
    assert.deepEqual(f.texts().slice(0, 6), ['row 0', 'row 1', 'row 2', 'row 3', 'row 4', 'row 5']);
    assert.equal(f.height(), 1000 * 50);
  });

  test('a list measured while hidden shows the first rows unsized, then takes its height once shown', () => {
    const f = fixture({ hidden: true });
    assert.equal(f.texts().length, 60 + 8);
    assert.equal(f.list.children[0].style.height, '');
    f.layout.hidden = false;
    f.w.remeasure();
    assert.equal(f.w.rowHeight, 50);
    assert.deepEqual([f.texts()[0], f.texts().length], ['row 0', 15]);
    assert.equal(f.list.children[0].style.height, '50px');
    assert.equal(f.height(), 1000 * 50);
  });
});
