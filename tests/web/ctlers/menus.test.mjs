import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { Menu } from '../../../src-web/static/ctlers/menu.js';
import { bindUserModel } from '../../../src-web/static/ctlers/user-binding.js';
import { cutField, pasteField } from '../../../src-web/static/utils/field-edit.js';
import { byId, click, installDom, mouse } from '../utils/dom-env.mjs';
import { FakeUserModel } from './fake-user.mjs';

describe('search field cut and paste', () => {
  test('cut takes the selection, else the character before the caret, else nothing', () => {
    const cases = [
      // value, start, end, expected {value, caret, taken} or null
      ['hello', 1, 4, { value: 'ho', caret: 1, taken: 'ell' }],
      ['hello', 3, 3, { value: 'helo', caret: 2, taken: 'l' }],
      ['hello', 5, 5, { value: 'hell', caret: 4, taken: 'o' }],
      ['hello', 0, 0, null],
      ['', 0, 0, null],
      ['a😀b', 3, 3, { value: 'ab', caret: 1, taken: '😀' }],
    ];
    for (const [value, start, end, want] of cases) assert.deepEqual(cutField(value, start, end), want, `${value} ${start}-${end}`);
  });

  test('paste goes in before the selection, which stays, and the caret follows it', () => {
    assert.deepEqual(pasteField('abcd', 1, 'XY'), { value: 'aXYbcd', caret: 3 });
    assert.deepEqual(pasteField('', 0, 'z'), { value: 'z', caret: 1 });
  });
});

describe('view-and-sort menu', () => {
  let user;
  beforeEach(() => {
    installDom();
    user = new FakeUserModel({ notebook_width: 210, nav_view_mode: 'abstr', nav_sort_by: 'updated_at', nav_sort_order: '$desc' });
    bindUserModel(user);
    Menu.inited = false;
    Menu.init();
  });
  const menu = () => byId('viewModeCtxMenu');
  const open = () => menu().classList.contains('show');
  const checked = () => [...menu().querySelectorAll('.check-icon.riCheckLine')].map((i) => i.closest('li').id);

  test('entries in order, dividers between the view entries and each sort pair', () => {
    const items = [...menu().querySelectorAll('li')].map((li) => (li.classList.contains('divider') ? '-' : li.id));
    assert.deepEqual(items, ['snippetView', 'listView', '-', 'createdAtAsc', 'createdAtDesc', '-', 'updatedAtAsc', 'updatedAtDesc', '-', 'titleAsc', 'titleDesc']);
  });

  test('a click and a right-click on the button toggle it, at the notebook column edge', () => {
    click(byId('viewMode'));
    assert.ok(open());
    assert.equal(menu().style.left, '210px');
    mouse(byId('viewMode'), 'contextmenu');
    assert.ok(!open());
  });

  test('an entry stores only the keys it changes, with the note list to re-read', () => {
    click(byId('viewMode'));
    click(byId('titleDesc'));
    assert.deepEqual(user.saved, [{ changed: { nav_sort_by: 'title', last_is_nav: true }, needUpdateDatas: ['notes'] }]);
    assert.ok(open(), 'the re-read list closes it');
    Menu.checkStatusAndRender();
    assert.deepEqual(checked(), ['snippetView', 'titleDesc']);
    assert.ok(!open());
  });

  test('the order already in force sends nothing and leaves the menu open', () => {
    click(byId('viewMode'));
    click(byId('updatedAtDesc'));
    click(byId('snippetView'));
    assert.deepEqual(user.saved, []);
    assert.ok(open());
  });

  test('marks: "list" marks the list view, any other order the DESC entry, an unknown key no sort entry', () => {
    const cases = [
      [{ nav_view_mode: 'list', nav_sort_by: 'created_at', nav_sort_order: '$asc' }, ['listView', 'createdAtAsc']],
      [{ nav_view_mode: 'other', nav_sort_by: 'title', nav_sort_order: 'weird' }, ['snippetView', 'titleDesc']],
      [{ nav_view_mode: 'abstr', nav_sort_by: 'size', nav_sort_order: '$asc' }, ['snippetView']],
    ];
    for (const [state, want] of cases) {
      Object.assign(user.state, state);
      Menu.checkStatusAndRender();
      assert.deepEqual(checked(), want, JSON.stringify(state));
    }
  });
});

describe('search field menu', () => {
  let clip;
  beforeEach(() => {
    installDom();
    bindUserModel(new FakeUserModel({}));
    clip = { text: '', refuse: false };
    Object.defineProperty(globalThis.navigator, 'clipboard', {
      configurable: true,
      value: {
        writeText: async (t) => {
          if (clip.refuse) throw new Error('denied');
          clip.text = t;
        },
        readText: async () => {
          if (clip.refuse) throw new Error('denied');
          return clip.text;
        },
      },
    });
    Menu.inited = false;
    Menu.init();
  });
  const field = () => byId('searchNote');
  const rightClick = (el) => el.dispatchEvent(new window.MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 700, clientY: 500 }));
  const settle = () => new Promise((r) => setTimeout(r, 0));

  test('opens at the pointer on each search field, never the web view menu', () => {
    for (const id of ['searchNotebook', 'searchTag', 'searchNote', 'searchChat']) {
      const ev = new window.MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 700, clientY: 500 });
      byId(id).dispatchEvent(ev);
      assert.ok(ev.defaultPrevented, id);
      assert.equal(Menu.curInputDom, byId(id));
    }
    const m = byId('inputCtxMenu');
    assert.deepEqual([m.classList.contains('show'), m.style.left, m.style.top], [true, '700px', '500px']);
  });

  test('cut, copy and paste through the clipboard; the field reports the change as input', async () => {
    let inputs = 0;
    field().addEventListener('input', () => inputs++);
    field().value = 'notes';
    field().setSelectionRange(1, 3);
    rightClick(field());
    click(byId('cutInput'));
    await settle();
    assert.deepEqual([field().value, clip.text, field().selectionStart, inputs], ['nes', 'ot', 1, 1]);
    assert.ok(!byId('inputCtxMenu').classList.contains('show'));
    field().setSelectionRange(0, 2);
    rightClick(field());
    click(byId('copyInput'));
    await settle();
    assert.equal(clip.text, 'ne');
    field().setSelectionRange(3, 3);
    rightClick(field());
    click(byId('pasteInput'));
    await settle();
    assert.deepEqual([field().value, field().selectionStart], ['nesne', 5]);
  });

  test('a cut the clipboard refuses keeps the text; a cut at the start does nothing', async () => {
    field().value = 'abc';
    field().setSelectionRange(0, 3);
    clip.refuse = true;
    rightClick(field());
    click(byId('cutInput'));
    await settle();
    assert.equal(field().value, 'abc');
    clip.refuse = false;
    clip.text = 'keep';
    field().setSelectionRange(0, 0);
    click(byId('cutInput'));
    await settle();
    assert.deepEqual([field().value, clip.text], ['abc', 'keep']);
  });
});
