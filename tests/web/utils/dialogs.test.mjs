import { test, describe, beforeEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { Lang } from '../../../src-web/static/langs/index.js';
import { alertSelf, confirmSelf, initSharedDialogs } from '../../../src-web/static/utils/dialogs.js';
import {
  findAncestorWithClass,
  getUniqueFileKeyWithinDom,
  isValidFileSize,
  showDomAndResizeLeftTop,
} from '../../../src-web/static/utils/dom.js';
import { hideDownloadProgress, hideUploadProgress, showDownloadProgress, showUploadProgress } from '../../../src-web/static/utils/progress.js';
import { CountDown } from '../../../src-web/static/utils/countdown.js';
import { byId, click, installDom } from './dom-env.mjs';

function page(language = 'en-US') {
  installDom({ language });
  Lang.init();
  initSharedDialogs();
}

const shown = (id) => byId(id).classList.contains('show');

describe('alert', () => {
  beforeEach(() => page());

  test('shows the translated message and title as text, and its button resets them', () => {
    alertSelf('<b>a<b</b>', 'ep_upload.error.title');
    assert.ok(shown('alertModal'));
    assert.equal(byId('alertBody').textContent, '<b>a<b</b>');
    assert.equal(byId('alertBody').querySelector('b'), null, 'never inserted as markup');
    assert.equal(byId('alertTitle').textContent, 'Error');
    click(byId('alertConfirm'));
    assert.ok(!shown('alertModal'));
    assert.equal(byId('alertTitle').textContent, 'Confirm');
    assert.equal(byId('alertBody').textContent, 'Please confirm');
  });

  test('a message that is no key shows as written; no arguments keep the current texts', () => {
    alertSelf('获取用户状态失败，请检查', '提示');
    assert.equal(byId('alertBody').textContent, '获取用户状态失败，请检查');
    assert.equal(byId('alertTitle').textContent, '提示');
    alertSelf();
    assert.equal(byId('alertBody').textContent, '获取用户状态失败，请检查');
    assert.ok(shown('alertModal'));
  });

  test('Enter answers an alert, but not one raised behind the user while the focus stays in the text', () => {
    const text = globalThis.document.createElement('div');
    text.tabIndex = 0;
    globalThis.document.body.append(text);
    const enter = (target) => {
      const e = new globalThis.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
      target.dispatchEvent(e);
      return e.defaultPrevented;
    };
    const rows = [
      // how it was raised, where Enter is typed, Enter taken, the alert left shown
      [{}, text, true, false],
      [{ keepFocus: true }, text, false, true],
      [{ keepFocus: true }, 'alertConfirm', true, false],
    ];
    for (const [opts, where, taken, stays] of rows) {
      alertSelf('storageFull', 'storageTitle', opts);
      const target = typeof where === 'string' ? byId(where) : where;
      assert.equal(enter(target), taken, `Enter taken, ${JSON.stringify(opts)} at ${target.id || 'the text'}`);
      assert.equal(shown('alertModal'), stays, `shown after Enter, ${JSON.stringify(opts)}`);
      click(byId('alertConfirm'));
    }
    // a later plain alert is answered by Enter again
    alertSelf('x');
    assert.equal(enter(text), true);
    assert.ok(!shown('alertModal'));
  });

  test('in Chinese the reset texts are Chinese', () => {
    page('zh-CN');
    alertSelf('x');
    click(byId('alertConfirm'));
    assert.equal(byId('alertTitle').textContent, '确认');
    assert.equal(byId('alertBody').textContent, '请确认');
  });
});

describe('confirm', () => {
  beforeEach(() => page());

  test('cancelling one and confirming a second runs only the second action, once', () => {
    const runs = [];
    confirmSelf(() => runs.push('first'), 'Delete?');
    assert.ok(shown('confirmModal'));
    assert.equal(byId('confirmBody').textContent, 'Delete?');
    click(byId('confirmModalCancel'));
    assert.ok(!shown('confirmModal'));
    assert.equal(byId('confirmBody').textContent, 'Please confirm');
    confirmSelf(() => runs.push('second'), 'Really?', 'alertTitleSpec');
    click(byId('confirmModalConfirm'));
    click(byId('confirmModalConfirm'));
    assert.deepEqual(runs, ['second']);
    assert.ok(!shown('confirmModal'));
  });

  test('a second confirm replaces the armed action', () => {
    const runs = [];
    confirmSelf(() => runs.push('a'));
    confirmSelf(() => runs.push('b'));
    click(byId('confirmModalConfirm'));
    assert.deepEqual(runs, ['b']);
  });

  test('wiring twice does not run an action twice', () => {
    initSharedDialogs();
    let n = 0;
    confirmSelf(() => n++);
    click(byId('confirmModalConfirm'));
    assert.equal(n, 1);
  });
});

describe('isValidFileSize', () => {
  beforeEach(() => page());

  test('the limit passes, one byte more is refused with the size in MB', () => {
    assert.equal(isValidFileSize({ size: 20000000 }, 20000000), true);
    assert.ok(!shown('alertModal'));
    assert.equal(isValidFileSize({ size: 20000001 }, 20000000), false);
    assert.ok(shown('alertModal'));
    assert.equal(byId('alertBody').textContent, 'File is too large! Maximum allowed size is 20 MB.');
    assert.equal(byId('alertTitle').textContent, 'Error');
  });

  test('no file, or a file without a size, is refused', () => {
    assert.equal(isValidFileSize(null, 10), false);
    assert.equal(isValidFileSize(undefined, 10), false);
    assert.equal(isValidFileSize({}, 10), false);
  });
});

describe('getUniqueFileKeyWithinDom', () => {
  beforeEach(() => installDom());
  const holder = (html) => {
    const div = document.createElement('div');
    div.innerHTML = html;
    return div;
  };

  test('the plain key when it is free', () => {
    assert.equal(getUniqueFileKeyWithinDom(5, 'x.png', holder('<img src="6_x.png">')), '5_x.png');
    assert.equal(getUniqueFileKeyWithinDom(5, 'x.png', null), '5_x.png');
  });

  test('a taken key gets a number from 1 to 1000', () => {
    for (let i = 0; i < 50; i++) {
      const key = getUniqueFileKeyWithinDom(5, 'x.png', holder('<img src="5_x.png">'));
      const m = /^5\+(\d+)_x\.png$/.exec(key);
      assert.ok(m, key);
      assert.ok(Number(m[1]) >= 1 && Number(m[1]) <= 1000, key);
    }
  });

  test('each further collision draws from the next thousand', () => {
    const draws = [0, 0.999, 0.5];
    const random = mock.method(Math, 'random', () => draws.shift());
    try {
      // 5_x.png and 5+1_x.png and 5+2000_x.png are taken: 1, then 2000, then 2501.
      const key = getUniqueFileKeyWithinDom(5, 'x.png', holder('5_x.png 5+1_x.png 5+2000_x.png'));
      assert.equal(key, '5+2501_x.png');
    } finally {
      random.mock.restore();
    }
  });

  test('a key present URI-encoded or with an escaped ampersand counts as taken', () => {
    const a = getUniqueFileKeyWithinDom(7, 'my file.png', holder('<a href="7_my%20file.png">f</a>'));
    assert.notEqual(a, '7_my file.png');
    const b = getUniqueFileKeyWithinDom(7, 'a&b.png', holder('<span>7_a&amp;b.png</span>'));
    assert.notEqual(b, '7_a&b.png');
  });
});

describe('findAncestorWithClass', () => {
  test('self, nearest ancestor, the document, or nothing', () => {
    installDom({ html: '<body><div id="o" class="hit"><p id="m" class="hit"><span id="i">t</span></p></div></body>' });
    const inner = byId('i');
    assert.equal(findAncestorWithClass(inner, 'hit'), byId('m'));
    assert.equal(findAncestorWithClass(byId('o'), 'hit'), byId('o'));
    assert.equal(findAncestorWithClass(inner.firstChild, 'hit'), byId('m'), 'a text node starts at its parent');
    assert.equal(findAncestorWithClass(inner, 'none'), document);
    assert.equal(findAncestorWithClass(document.createElement('b'), 'none'), null);
    assert.equal(findAncestorWithClass(null, 'hit'), null);
  });
});

describe('showDomAndResizeLeftTop', () => {
  test('flips up and left at the body edges', () => {
    installDom();
    const body = document.body;
    Object.defineProperty(body, 'clientWidth', { value: 1000, configurable: true });
    Object.defineProperty(body, 'clientHeight', { value: 700, configurable: true });
    const menu = byId('themeCtxMenu');
    Object.defineProperty(menu, 'offsetWidth', { value: 200, configurable: true });
    Object.defineProperty(menu, 'offsetHeight', { value: 300, configurable: true });
    const cases = [
      [100, 100, '100px', '100px'],
      [900, 100, '700px', '100px'],
      [100, 500, '100px', '200px'],
      [800, 400, '800px', '400px'],
      [801, 401, '601px', '101px'],
    ];
    for (const [x, y, left, top] of cases) {
      showDomAndResizeLeftTop(x, y, menu);
      assert.ok(menu.classList.contains('show'));
      assert.deepEqual([menu.style.left, menu.style.top], [left, top], `${x},${y}`);
    }
  });
});

describe('progress boxes', () => {
  beforeEach(() => page());

  test('hiding runs the percentage up to 100% and then closes; only that box turns red', (t) => {
    t.mock.timers.enable({ apis: ['setInterval'] });
    showUploadProgress();
    showDownloadProgress();
    assert.equal(byId('downloadProgress').textContent, '0%');
    hideDownloadProgress(true);
    const spinner = (id) => byId(id).querySelector('.progress-spinner').classList;
    assert.ok(spinner('downloadProgressModal').contains('loading-fail'));
    assert.ok(!spinner('downloadProgressModal').contains('loading-blue'));
    assert.ok(spinner('uploadProgressModal').contains('loading-blue'));
    assert.ok(!spinner('uploadProgressModal').contains('loading-fail'));
    t.mock.timers.tick(500);
    assert.equal(byId('downloadProgress').textContent, '50%');
    assert.ok(shown('downloadProgressModal'));
    t.mock.timers.tick(500);
    assert.equal(byId('downloadProgress').textContent, '100%');
    assert.ok(!shown('downloadProgressModal'));
    assert.ok(shown('uploadProgressModal'), 'the other box is untouched');
    hideUploadProgress(false);
    t.mock.timers.tick(1000);
    assert.ok(!shown('uploadProgressModal'));
    // Shown again, it starts from zero and is blue again after a success.
    showDownloadProgress();
    assert.equal(byId('downloadProgress').textContent, '0%');
    hideDownloadProgress(false);
    assert.ok(spinner('downloadProgressModal').contains('loading-blue'));
  });

  // The run-up after a finished transfer is only shown: the page under the
  // box takes presses again at once (a file just inserted can be opened).
  test('a finished box lets presses through while it runs up; shown again it holds them', (t) => {
    t.mock.timers.enable({ apis: ['setInterval'] });
    const blocks = (id) => byId(id).style.pointerEvents !== 'none';
    showUploadProgress();
    assert.ok(blocks('uploadProgressModal'), 'a transfer under way holds the page');
    hideUploadProgress(false);
    assert.ok(shown('uploadProgressModal') && !blocks('uploadProgressModal'), 'running up, it lets presses through');
    t.mock.timers.tick(1000);
    showUploadProgress();
    assert.ok(blocks('uploadProgressModal'), 'the next transfer holds the page again');
  });

  test('hiding twice runs two climbs that both end closed', (t) => {
    t.mock.timers.enable({ apis: ['setInterval'] });
    showUploadProgress();
    hideUploadProgress();
    hideUploadProgress();
    t.mock.timers.tick(600);
    assert.ok(!shown('uploadProgressModal'));
    assert.equal(byId('uploadProgress').textContent, '100%');
  });
});

describe('CountDown', () => {
  test('runs its action at zero and on every later tick; a new set replaces it', () => {
    const runs = [];
    CountDown.set(2, () => runs.push('a'));
    CountDown.doTick();
    assert.deepEqual(runs, []);
    CountDown.doTick();
    CountDown.doTick();
    assert.deepEqual(runs, ['a', 'a']);
    CountDown.set(1, () => runs.push('b'));
    CountDown.doTick();
    assert.deepEqual(runs, ['a', 'a', 'b']);
    CountDown.set(0, null);
    CountDown.doTick();
    assert.deepEqual(runs, ['a', 'a', 'b']);
  });
});
