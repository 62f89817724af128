import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { Measure, Resize } from '../../../src-web/static/ctlers/resize.js';
import { bindUserModel } from '../../../src-web/static/ctlers/user-binding.js';
import { byId, click, installDom, mouse } from '../utils/dom-env.mjs';
import { FakeUserModel } from './fake-user.mjs';

// Nothing is laid out in jsdom: the page's sizes come from the inline
// styles the layout wrote, else from the style sheet's starting geometry;
// a hidden column measures 0, as in the web view.
const DEFAULTS = { notebookContent: 159, notelistContent: 199, chatContent: 450, chatListWrap: 113 };
const BORDER = { notebookContent: 1, notelistContent: 1, chatContent: 0, chatListWrap: 1 };
const win = { width: 1260, height: 715 };
Measure.bodyWidth = () => win.width;
Measure.bodyHeight = () => win.height;
Measure.width = (id) => {
  if (byId(id).style.display === 'none') return 0;
  const min = byId(id).style.minWidth;
  return min ? parseFloat(min) - BORDER[id] : DEFAULTS[id];
};
Measure.height = (id) => {
  const min = byId(id).style.minHeight;
  return min ? parseFloat(min) : 152;
};
Measure.outerHeight = () => 31;

const num = (v) => Math.round(parseFloat(v) * 1000) / 1000;
function box(id) {
  const s = byId(id).style;
  return { left: num(s.left), right: s.right === 'auto' ? 'auto' : num(s.right), shown: s.display !== 'none', width: s.minWidth ? num(s.minWidth) : undefined };
}

let user;
function start(state = {}, size = { width: 1260, height: 715 }) {
  installDom();
  Object.assign(win, size);
  user = new FakeUserModel({ divide_mode: true, chat_show_mode: false, ...state });
  bindUserModel(user);
  Resize.initDone = null;
  Resize.dragging = false;
  Resize.lastBarHeight = null;
  Resize.init();
}

function drag(id, x, y = 300) {
  mouse(byId(id), 'mousedown');
  mouse(document.body, 'mousemove', { clientX: x, clientY: y });
  mouse(document.body, 'mouseup');
}

describe('set3ColumnWidth', () => {
  beforeEach(() => start());

  test('a first layout in a 1260-wide window stores the measured widths and lays the columns out', () => {
    assert.equal(Resize.set3ColumnWidth(159, 199, 450), true);
    assert.deepEqual(user.savedKeys(), { width: 1260, height: 715, notebook_width: 159, notelist_width: 199, chat_width: 450 });
    assert.equal(user.saved.length, 1, 'one write-back for the whole layout');
    assert.deepEqual(box('notebookContent'), { left: 0, right: 1101, shown: true, width: 159 });
    assert.deepEqual(box('leftSplitter'), { left: 157.333, right: 'auto', shown: true, width: undefined });
    assert.deepEqual(box('notelistContent'), { left: 159, right: 902, shown: true, width: 199 });
    assert.deepEqual(box('middleSplitter'), { left: 356.333, right: 'auto', shown: true, width: undefined });
    assert.deepEqual(box('noteContent'), { left: 358, right: 0, shown: true, width: undefined });
    assert.equal(box('rightSplitter').shown, false);
    assert.equal(box('chatContent').shown, false);
  });

  test('a width under its minimum stores the minimum and lays nothing out', () => {
    Resize.set3ColumnWidth(220, 199, 450);
    user.saved = [];
    const cases = [
      [[120, 199, 450], { notebook_width: 150 }],
      [[220, 100, 450], { notelist_width: 178 }],
      [[220, 199, 377], { chat_width: 378 }],
      [[Number.NaN, 199, 450], { notebook_width: 150 }],
      [[undefined, 199, 450], { notebook_width: 150 }],
      // the first failing check ends the call
      [[10, 10, 10], { notebook_width: 150 }],
    ];
    for (const [args, stored] of cases) {
      user.state.notebook_width = 220;
      user.state.notelist_width = 199;
      user.state.chat_width = 450;
      user.saved = [];
      assert.equal(Resize.set3ColumnWidth(...args), false);
      assert.deepEqual(user.savedKeys(), stored, String(args));
      assert.equal(box('notebookContent').width, 220, 'the layout stays');
    }
  });

  test('the shown columns fit the window: the chat column, the note list, the left pane, then the note give way; stored widths stay', () => {
    const cases = [
      // [mode, window width, stored widths, laid-out [left, width] of the left pane, note list, note, chat]
      ['one column with chat', 1260, [220, 250, 450], [null, null, [0, 810], [810, 450]]],
      ['divide with chat', 1260, [300, 250, 450], [[0, 300], [300, 182], [482, 400], [882, 378]]],
      ['divide with chat, small window', 900, [200, 200, 400], [[0, 150], [150, 178], [328, 194], [522, 378]]],
      ['divide without chat, small window', 700, [200, 250, 450], [[0, 150], [150, 178], [328, 372], null]],
    ];
    for (const [mode, width, widths, want] of cases) {
      start({ divide_mode: mode.startsWith('divide'), chat_show_mode: mode.includes('with chat') }, { width, height: 600 });
      assert.equal(Resize.set3ColumnWidth(...widths), true, mode);
      const laid = ['notebookContent', 'notelistContent', 'noteContent', 'chatContent'].map((id) => {
        const b = box(id);
        if (!b.shown) return null;
        return [b.left, id === 'noteContent' ? width - b.left - b.right : b.width];
      });
      assert.deepEqual(laid, want, mode);
      if (want[3]) assert.equal(want[3][0] + want[3][1], width, `${mode}: the chat column ends at the window's edge`);
      assert.deepEqual([user.state.notebook_width, user.state.notelist_width, user.state.chat_width], widths, `${mode}: stored`);
      assert.equal(user.state.width, width, 'the stored size is the real body size');
    }
  });

  test('single-column mode hides both left columns and their splitters; back again restores them', () => {
    Resize.set3ColumnWidth(220, 200, 400);
    click(byId('divideOneBtn'));
    assert.equal(user.state.divide_mode, false);
    assert.equal(box('noteContent').left, 0);
    for (const id of ['notebookContent', 'notelistContent', 'leftSplitter', 'middleSplitter']) assert.equal(box(id).shown, false, id);
    assert.ok(byId('divideOneBtn').classList.contains('disabled-btn'));
    assert.ok(!byId('divideTwoBtn').classList.contains('disabled-btn'));
    click(byId('divideTwoBtn'));
    assert.equal(user.state.divide_mode, true);
    assert.deepEqual(box('notebookContent'), { left: 0, right: 1040, shown: true, width: 220 });
    assert.equal(box('noteContent').left, 420);
    assert.ok(byId('divideTwoBtn').classList.contains('disabled-btn'));
  });

  test('the button of the mode in force does nothing', () => {
    Resize.set3ColumnWidth(220, 250, 450);
    user.saved = [];
    Resize.toggleDivide(true);
    assert.deepEqual(user.saved, []);
  });

  test('the chat column takes its width from the note and gives it back; its stored width stays', () => {
    Resize.set3ColumnWidth(220, 200, 400);
    assert.ok(byId('showChatsBtn').classList.contains('ri-chat-4-line'));
    click(byId('showChatsBtn'));
    assert.equal(user.state.chat_show_mode, true);
    assert.ok(byId('showChatsBtn').classList.contains('ri-chat-off-line'));
    assert.ok(!byId('showChatsBtn').classList.contains('ri-chat-4-line'));
    assert.deepEqual(box('chatContent'), { left: 860, right: 0, shown: true, width: 400 });
    assert.equal(box('noteContent').right, 400);
    assert.equal(box('rightSplitter').left, 858.333);
    click(byId('showChatsBtn'));
    assert.equal(box('noteContent').right, 0);
    assert.equal(box('rightSplitter').shown, false);
    assert.equal(box('chatContent').shown, false);
    assert.equal(user.state.chat_width, 400);
  });
});

describe('dragging', () => {
  beforeEach(() => {
    start({ chat_show_mode: true });
    Resize.set3ColumnWidth(159, 199, 450);
    user.saved = [];
  });

  test('the left splitter: under the minimum stores 150 and keeps the columns, then 220 lays out', () => {
    drag('leftSplitter', 120);
    assert.deepEqual(user.savedKeys(), { notebook_width: 150 });
    assert.equal(box('notebookContent').width, 159);
    drag('leftSplitter', 220);
    assert.equal(box('notebookContent').width, 220);
    assert.equal(box('notelistContent').left, 220);
    assert.equal(user.state.notebook_width, 220);
    assert.equal(user.state.notelist_width, 199);
  });

  test('a move at an odd x does nothing; without a press nothing moves', () => {
    drag('leftSplitter', 221);
    assert.deepEqual(user.saved, []);
    mouse(document.body, 'mousemove', { clientX: 300, clientY: 10 });
    assert.deepEqual(user.saved, []);
    assert.equal(box('notebookContent').width, 159);
  });

  test('the middle and right splitters', () => {
    drag('middleSplitter', 400);
    assert.equal(user.state.notelist_width, 400 - 159);
    assert.equal(box('noteContent').left, 400);
    drag('rightSplitter', 850);
    assert.equal(user.state.chat_width, 1260 - 850);
    assert.equal(box('chatContent').left, 850);
    // Further right than the note's minimum allows: the layout runs past the edge.
    drag('rightSplitter', 700);
    assert.equal(user.state.chat_width, 560);
    assert.equal(box('noteContent').left, 400);
    assert.equal(box('chatContent').left, 800);
  });

  test('a press cancels the default action and release ends the drag', () => {
    const down = new window.MouseEvent('mousedown', { bubbles: true, cancelable: true });
    byId('middleSplitter').dispatchEvent(down);
    assert.ok(down.defaultPrevented);
    byId('middleSplitter').style.background = 'red';
    mouse(document.body, 'mouseup');
    assert.equal(Resize.dragging, false);
    assert.equal(byId('middleSplitter').style.background, '');
  });

  test('the chat sub-splitters stop at their bounds', () => {
    // chat list width = x - (body - chat width) = x - 810
    drag('subWidthSplitter', 810 + 150);
    assert.equal(user.state.chat_list_width, 150);
    drag('subWidthSplitter', 810 + 200);
    assert.equal(user.state.chat_list_width, 150, 'beyond 190: the last accepted width');
    assert.equal(byId('chatListWrap').style.minWidth, '150px');
    drag('subWidthSplitter', 810 + 60);
    assert.equal(user.state.chat_list_width, 150);
    drag('subHeightSplitter', 0, 715 - 300);
    assert.equal(user.state.chat_input_height, 300);
    assert.equal(byId('chatHistory').style.bottom, '300px');
    drag('subHeightSplitter', 0, 715 - 400);
    assert.equal(user.state.chat_input_height, 300);
  });

  test('a hidden column counts with its stored width, not as zero', () => {
    Resize.set3ColumnWidth(220, 250, 450);
    Resize.toggleDivide(false);
    user.saved = [];
    drag('rightSplitter', 800);
    assert.equal(user.state.notebook_width, 220);
    assert.equal(user.state.notelist_width, 250);
    assert.equal(user.state.chat_width, 1260 - 800);
  });
});

describe('set2ChatSplitters', () => {
  beforeEach(() => start({ chat_show_mode: true }));

  test('bounds: 76 to 190 wide, 114 to 380 high; outside them nothing changes', () => {
    const cases = [
      [76, 114, true],
      [190, 380, true],
      [75, 200, false],
      [191, 200, false],
      [100, 113, false],
      [100, 381, false],
      [Number.NaN, 200, false],
    ];
    for (const [w, h, ok] of cases) {
      user.saved = [];
      assert.equal(Resize.set2ChatSplitters(w, h), ok, `${w}x${h}`);
      if (ok) assert.deepEqual(user.savedKeys(), { chat_list_width: w, chat_input_height: h });
      else assert.deepEqual(user.saved, []);
    }
  });

  test('lays the chat list and input out', () => {
    Resize.set2ChatSplitters(113, 152);
    assert.equal(byId('chatListWrap').style.maxWidth, '113px');
    assert.equal(num(byId('subWidthSplitter').style.left), 111.333);
    assert.equal(byId('chatInputWrap').style.left, '113px');
    assert.equal(byId('chatInput').style.maxHeight, '152px');
    assert.equal(num(byId('subHeightSplitter').style.bottom), 148.667);
    assert.equal(byId('chatHistory').style.bottom, '152px');
  });
});

describe('window resize and start-up', () => {
  test('a resize lays out again only when the width or the height is even', () => {
    start({ notebook_width: 200, notelist_width: 200, chat_width: 400 });
    const cases = [
      [{ width: 1001, height: 601 }, false],
      [{ width: 1000, height: 601 }, true],
      [{ width: 1001.6, height: 600 }, true],
    ];
    for (const [size, relaid] of cases) {
      Object.assign(win, size);
      user.saved = [];
      window.dispatchEvent(new window.Event('resize'));
      assert.equal(user.saved.length > 0, relaid, JSON.stringify(size));
    }
  });

  test('the left header strip is hidden on Linux and Windows, kept on macOS', async () => {
    const cases = [
      ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', true],
      ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', true],
      ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', false],
    ];
    for (const [ua, fullscreen] of cases) {
      installDom({ userAgent: ua });
      bindUserModel(new FakeUserModel({ divide_mode: true }));
      Resize.initDone = null;
      await Resize.init();
      assert.equal(document.body.classList.contains('fullscreen'), fullscreen, ua);
    }
  });

  test('the operating system the shell reports wins over the user agent', async () => {
    installDom({ userAgent: 'Mozilla/5.0 (Macintosh)' });
    window.__BRISVANE__ = { core: async (group, name) => (group === 'os' && name === 'type' ? 'Linux' : null) };
    bindUserModel(new FakeUserModel({ divide_mode: true }));
    Resize.initDone = null;
    await Resize.init();
    assert.ok(document.body.classList.contains('fullscreen'));
  });

  test('the editor goes under the bar in use when its step runs, also when reading turned to writing meanwhile', async () => {
    start();
    const given = [];
    let ran = null;
    // resolves when the editor's step has run
    const step = () => new Promise((resolve) => { ran = resolve; });
    Resize.setEditorHooks({ reposEditorTopByEditbar: (bar) => { given.push(bar ? bar.id : 'editbar'); ran?.(); } });
    const wrap = byId('noteEditbarWrap');
    // a layout while reading, then the note opened for writing before the
    // step runs
    let done = step();
    Resize.reposEditorTopByEditbar();
    wrap.classList.replace('readonly', 'readwrite');
    await done;
    assert.deepEqual(given, ['editbar'], 'under the tool bar, not the hidden info bar');
    // and back to reading
    Resize.lastBarHeight = null;
    done = step();
    Resize.reposEditorTopByEditbar();
    wrap.classList.replace('readwrite', 'readonly');
    await done;
    assert.deepEqual(given, ['editbar', 'infobar']);
  });
});
