import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from '../utils/dom-env.mjs';
import { setLogSink } from '../../../src-web/static/utils/log.js';

let bar;
let ace;
let doc;
let win;

before(async () => {
  const dom = installDom();
  win = dom.window;
  doc = win.document;
  setLogSink(() => {});
  const Editor = await import('../../../src-web/static/editor/index.js');
  ({ ace2info: ace } = await import('../../../src-web/static/editor/surface/ace.js'));
  Editor.init();
  bar = Editor.padeditbar;
});

const size = (el, prop, value) => Object.defineProperty(el, prop, { value, configurable: true });

function key(target, init) {
  const e = new win.KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(e);
  return e;
}

describe('editor tool bar', () => {
  test('the sync sign never says done while the check of pending work has not answered', async () => {
    const shown = () => ['syncing', 'pending', 'done'].filter((k) => !doc.getElementById(`syncstatus${k}`).classList.contains('displayNone')).join();
    let answer;
    bar.setPendingWork(() => new Promise((r) => (answer = r)));
    bar.setSyncStatus('syncing');
    bar.setSyncStatus('done');
    await new Promise((r) => setTimeout(r, 10));
    assert.equal(shown(), 'syncing', 'the sign before the check answers');
    answer(true);
    await new Promise((r) => setTimeout(r, 10));
    assert.equal(shown(), 'pending');
    bar.setPendingWork(() => Promise.reject(new Error('no store')));
    bar.setSyncStatus('done');
    await new Promise((r) => setTimeout(r, 10));
    assert.equal(shown(), 'done', 'a failed check leaves nothing known to wait');
    bar.setPendingWork(null);
  });

  test('the bar is compact when narrow or nearly full, cropped when its icons do not fit', () => {
    const el = doc.getElementById('editbar');
    const list = el.querySelector('.menu_left');
    const cases = [
      // bar width, list width, compact, cropped
      [990, 100, true, false],
      [1200, 1000, true, false],
      [1200, 1300, true, true],
      [1400, 900, false, false],
    ];
    for (const [w, s, compact, cropped] of cases) {
      size(el, 'clientWidth', w);
      size(list, 'scrollWidth', s);
      bar.checkAllIconsAreDisplayedInToolbar();
      assert.equal(doc.body.classList.contains('mobile-layout'), compact, `${w}/${s}`);
      assert.equal(el.classList.contains('cropped'), cropped, `${w}/${s}`);
    }
  });

  test('commands run inside the editor; an unknown one only gives the focus back', () => {
    const calls = [];
    bar.registerCommand('probe', (name, a) => calls.push([name, a === ace]));
    bar.triggerCommand('probe');
    bar.triggerCommand('nothing such');
    assert.deepEqual(calls, [['probe', true]]);
    assert.equal(doc.activeElement, doc.getElementById('innerPadBody'));
    // a click on a bound item runs its command
    doc.querySelector('#editbar [data-key="bold"]').click();
    assert.equal(doc.activeElement, doc.getElementById('innerPadBody'));
  });

  test('a press on any button of the bar leaves the focus in the text area; a field in the bar takes its press', () => {
    const press = (target, button = 0) => {
      const e = new win.MouseEvent('mousedown', { bubbles: true, cancelable: true, button });
      target.dispatchEvent(e);
      return e.defaultPrevented;
    };
    const el = doc.getElementById('editbar');
    const buttons = [...el.querySelectorAll('li > a, .show-more-icon-btn i')];
    assert.ok(buttons.length > 1);
    for (const b of buttons) assert.equal(press(b), true, b.parentNode.outerHTML.slice(0, 80));
    const field = doc.createElement('input');
    el.appendChild(field);
    try {
      assert.equal(press(field), false);
      assert.equal(press(buttons[0], 2), false, 'a right press');
    } finally {
      field.remove();
    }
  });

  test('Escape and Alt+F9 go into the bar only from the editor body', () => {
    // jsdom lays nothing out: every item of the bar counts as shown
    for (const e of doc.querySelectorAll('#editbar button, #editbar select, #editbar a, #editbar [tabindex]')) {
      e.getClientRects = () => [{ width: 1, height: 1 }];
    }
    const editor = doc.getElementById('innerPadBody');
    const first = doc.querySelector('#editbar a');
    const cases = [
      // where the key is pressed, what else holds, whether the bar gets the focus
      ['editor', {}, {}, true],
      ['editor', {}, { altKey: true, keyCode: 120, key: 'F9' }, true],
      ['editor', { composing: true }, {}, false],
      ['editor', { menu: true }, {}, false],
      ['input', {}, {}, false],
      ['dialog', {}, {}, false],
    ];
    for (const [where, extra, init, intoBar] of cases) {
      editor.focus();
      const menu = doc.getElementById('editorCtxMenu');
      menu.classList.toggle('show', !!extra.menu);
      const target = where === 'editor' ? editor.appendChild(doc.createElement('span'))
        : where === 'input' ? doc.getElementById('searchNote') : doc.getElementById('alertConfirm');
      const e = key(target, { key: 'Escape', keyCode: 27, isComposing: !!extra.composing, ...init });
      assert.equal(doc.activeElement === first, intoBar, `${where} ${JSON.stringify(extra)} ${JSON.stringify(init)}`);
      if (!intoBar) assert.equal(e.defaultPrevented && where !== 'editor', false);
      menu.classList.remove('show');
    }
    // from inside the bar Escape lets go of the focus; arrows move along it
    first.focus();
    key(first, { key: 'ArrowRight', keyCode: 39 });
    assert.equal(doc.activeElement, doc.querySelectorAll('#editbar a')[1]);
    key(doc.activeElement, { key: 'ArrowLeft', keyCode: 37 });
    key(doc.activeElement, { key: 'ArrowLeft', keyCode: 37 });
    assert.equal(doc.activeElement, [...doc.querySelectorAll('#editbar a')].at(-1));
    key(doc.activeElement, { key: 'Escape', keyCode: 27 });
    assert.notEqual(doc.activeElement, first);
    assert.ok(!doc.getElementById('editbar').contains(doc.activeElement));
  });
});
