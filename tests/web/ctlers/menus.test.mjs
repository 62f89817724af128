import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { AccountDialog, profileChanges } from '../../../src-web/static/ctlers/account-dialog.js';
import { Menu } from '../../../src-web/static/ctlers/menu.js';
import { EditorMenu, charCountMessage, firstHtmlItem } from '../../../src-web/static/ctlers/menu-editor.js';
import { bindUserModel } from '../../../src-web/static/ctlers/user-binding.js';
import { join, listen } from '../../../src-web/static/ctlers/hub.js';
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

describe('editor menu', () => {
  let calls;
  let clip;
  beforeEach(() => {
    installDom();
    bindUserModel(new FakeUserModel({}));
    calls = [];
    clip = { items: [], text: '' };
    Object.defineProperty(globalThis.navigator, 'clipboard', {
      configurable: true,
      value: { read: async () => clip.items, readText: async () => clip.text, writeText: async (t) => calls.push(['clipboard', t]) },
    });
    byId('innerPadBody').innerHTML = '<div class="ace-line"><span>ab c</span></div><div class="ace-line"><span>second</span></div>';
    EditorMenu.inited = false;
    EditorMenu.init();
    Object.assign(EditorMenu.editorHooks, {
      pasteHtml: (html) => calls.push(['html', html]),
      replaceSelection: (text) => calls.push(['text', text]),
      deleteSelection: () => calls.push(['delete']),
    });
  });
  const menu = () => byId('editorCtxMenu');
  const settle = () => new Promise((r) => setTimeout(r, 0));
  const openOnLine = (writable) => {
    byId('noteEditbarWrap').className = writable ? 'readwrite' : 'readonly';
    const ev = new window.MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 300, clientY: 200 });
    byId('innerPadBody').firstElementChild.firstElementChild.dispatchEvent(ev);
    return ev;
  };
  const item = (types, html) => ({ types, getType: async () => ({ text: async () => html }) });
  const faint = () => [...menu().querySelectorAll('li.disabled-btn')].map((li) => li.id);

  test('a read-only note gets the four writing entries faint, and they do nothing; a writable one none', async () => {
    const ev = openOnLine(false);
    assert.ok(ev.defaultPrevented && menu().classList.contains('show'));
    assert.deepEqual(faint(), ['cutEditor', 'pasteEditor', 'pasteEditorTxt', 'insertNowEditor']);
    clip.text = 'typed';
    click(byId('pasteEditorTxt'));
    await settle();
    assert.deepEqual(calls, []);
    openOnLine(true);
    assert.deepEqual(faint(), []);
  });

  test('a right-click outside the lines opens nothing', () => {
    byId('innerPadBody').dispatchEvent(new window.MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
    assert.ok(!menu().classList.contains('show'));
  });

  test('Paste takes the first item offering HTML; plain text alone pastes nothing there, PasteTxt pastes it', async () => {
    const cases = [
      // clipboard items, plain text, entry, calls
      [[item(['text/plain'], ''), item(['text/html'], '<b>one</b>'), item(['text/html'], '<i>two</i>')], '', 'pasteEditor', [['html', '<b>one</b>']]],
      [[item(['text/plain'], '')], 'plain', 'pasteEditor', []],
      [[], 'plain', 'pasteEditorTxt', [['text', 'plain']]],
    ];
    for (const [items, text, entry, want] of cases) {
      calls = [];
      clip.items = items;
      clip.text = text;
      openOnLine(true);
      click(byId(entry));
      await settle();
      await settle();
      assert.deepEqual(calls, want, entry);
      assert.ok(!menu().classList.contains('show'));
    }
  });

  test('an entry acts once per right-click', async () => {
    clip.text = 'x';
    openOnLine(true);
    click(byId('pasteEditorTxt'));
    click(byId('pasteEditorTxt'));
    await settle();
    assert.equal(calls.length, 1);
  });

  test('the character count counts UTF-16 units, blanks and line breaks', () => {
    const cases = [['ab c', 4], ['', 0], ['a\nb', 3], ['😀', 2], [' \t', 2]];
    for (const [text, n] of cases) assert.equal(charCountMessage(text), `选中的文字个数: ${n}`, JSON.stringify(text));
    const sel = document.getSelection();
    const range = document.createRange();
    range.selectNodeContents(byId('innerPadBody').firstElementChild);
    sel.removeAllRanges();
    sel.addRange(range);
    openOnLine(false);
    click(byId('wordCntEditor'));
    return settle().then(() => {
      assert.equal(byId('alertBody').textContent, '选中的文字个数: 4');
      assert.equal(byId('alertTitle').textContent, '提示');
    });
  });

  test('the assistant entry opens the panel beside a right-click on the text, and closes an open one', async () => {
    const seen = [];
    let shown = false;
    const leave = join('aigc', {
      isShown: () => shown,
      showCopilotBody: (x, y) => seen.push(['show', x, y]),
      hideCopilotBody: () => seen.push(['hide']),
    });
    try {
      byId('aiCopilotEditor').classList.remove('disabled-online-btn');
      const line = byId('innerPadBody').firstElementChild;
      line.dispatchEvent(new window.MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 40, clientY: 60 }));
      const at = [EditorMenu.editorCtxMenuEvent.pageX + 10, EditorMenu.editorCtxMenuEvent.pageY];
      click(byId('aiCopilotEditor'));
      await settle();
      shown = true;
      line.dispatchEvent(new window.MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
      click(byId('aiCopilotEditor'));
      await settle();
      assert.deepEqual(seen, [['show', ...at], ['hide']]);
    } finally {
      leave();
    }
  });

  test('the first HTML item: none without one', () => {
    assert.equal(firstHtmlItem([{ types: ['text/plain'] }, { types: ['image/png'] }]), null);
    assert.equal(firstHtmlItem(undefined), null);
  });
});

describe('user menu', () => {
  test('settings opens the account dialog filled from the profile; feedback asks the feedback view', () => {
    installDom();
    const user = new FakeUserModel({});
    user.authMeta = { fullname: 'Ren' };
    bindUserModel(user);
    AccountDialog.inited = false;
    Menu.inited = false;
    Menu.init();
    const asked = [];
    const stop = listen('openFeedback', () => asked.push('feedback'));
    try {
      click(byId('userOpsBtn'));
      click(byId('userSettingBtn'));
      assert.deepEqual([byId('userInfoModal').classList.contains('show'), byId('userNickname').value], [true, 'Ren']);
      assert.ok(!byId('userOpsCtxMenu').classList.contains('show'));
      click(byId('feedbackBtn'));
      assert.deepEqual(asked, ['feedback']);
    } finally {
      stop();
    }
  });
});

describe('account dialog', () => {
  let user;
  beforeEach(() => {
    installDom();
    user = new FakeUserModel({});
    bindUserModel(user);
    AccountDialog.inited = false;
    AccountDialog.init();
  });
  const AVATAR = 'data:image/png;base64,iVBORw0KGgo=';
  const settle = () => new Promise((r) => setTimeout(r, 0));

  test('Save sends only what changed, and nothing when nothing did', () => {
    const cases = [
      // profile, action before Save, what is sent
      [{}, () => {}, []],
      [{ avatar: AVATAR, fullname: 'Ren' }, () => {}, []],
      [{ avatar: '', fullname: 'Ren' }, () => {}, []],
      [{ avatar: AVATAR, fullname: 'Ren' }, () => click(byId('useDefaultAvatar')), [{ avatar: '' }]],
      [{ fullname: 'Ren' }, () => (byId('userNickname').value = '  Ren Again '), [{ fullname: 'Ren Again' }]],
      [{ fullname: 'Ren' }, () => (byId('userNickname').value = '   '), []],
      [{ fullname: 'Ren' }, () => AccountDialog.showAvatar(AVATAR), [{ avatar: AVATAR }]],
      // a profile avatar the page cannot show is not cleared by a nickname change
      [{ avatar: 'https://elsewhere/a.png', fullname: 'Ren' }, () => (byId('userNickname').value = 'Ran'), [{ fullname: 'Ran' }]],
    ];
    for (const [meta, act, want] of cases) {
      user.authMeta = { ...meta };
      user.savedMeta = [];
      AccountDialog.open();
      act();
      click(byId('baseInfoSettingConfirm'));
      assert.deepEqual(user.savedMeta, want, JSON.stringify(meta));
      assert.ok(!byId('userInfoModal').classList.contains('show'));
    }
  });

  test('opening shows the profile; a name with markup stays text; Cancel saves nothing', () => {
    user.authMeta = { avatar: AVATAR, fullname: '<img src=x onerror="window.__pwned=1">' };
    AccountDialog.open();
    assert.equal(byId('userAvatar').getAttribute('src'), AVATAR);
    assert.equal(byId('userNickname').value, user.authMeta.fullname);
    assert.equal(byId('userInfoModal').querySelectorAll('img').length, 3, 'only the dialog\'s own pictures');
    byId('userNickname').value = 'changed';
    click(byId('baseInfoSettingCancel'));
    assert.deepEqual(user.savedMeta, []);
    user.authMeta = { avatar: 'not-an-image' };
    AccountDialog.open();
    assert.equal(byId('userAvatar').getAttribute('src'), '/img/user-3-line.svg');
  });

  test('tabs select their pane', () => {
    click(byId('invideCodeSettingTab'));
    assert.deepEqual(
      [byId('baseUserInfoPane').classList.contains('displayNone'), byId('invideCodeSettingPane').classList.contains('displayNone'), byId('userInfoContent').dataset.tab],
      [true, false, 'invideCodeSetting'],
    );
    click(byId('baseUserInfoTab'));
    assert.ok(!byId('baseUserInfoPane').classList.contains('displayNone'));
  });

  test('an avatar file of 2,000,000 bytes goes to the crop box, one byte more is refused with the size alert', async () => {
    const started = [];
    AccountDialog.startCropper = (url) => started.push(url.slice(0, 22));
    try {
      const cases = [
        [2000000, ['data:image/png;base64,'], false],
        [2000001, [], true],
      ];
      for (const [size, wantStarted, alerted] of cases) {
        started.length = 0;
        byId('alertModal').classList.remove('show');
        await AccountDialog.chooseFile(new window.File([new Uint8Array(size)], 'a.png', { type: 'image/png' }));
        await settle();
        assert.deepEqual(started, wantStarted, String(size));
        assert.equal(byId('alertModal').classList.contains('show'), alerted, String(size));
        if (alerted) assert.equal(byId('alertBody').textContent, 'File is too large! Maximum allowed size is 2 MB.');
      }
      await AccountDialog.chooseFile(undefined);
      assert.deepEqual(started, []);
    } finally {
      delete AccountDialog.startCropper;
    }
  });

  test('the profile change rule', () => {
    assert.deepEqual(profileChanges({ fullname: 'a' }, '', 'a'), {});
    assert.deepEqual(profileChanges(undefined, AVATAR, 'n'), { avatar: AVATAR, fullname: 'n' });
  });
});
