import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { Lang, TABLES, getLangTxt, tableCodeFor } from '../../../src-web/static/langs/index.js';
import { byId, installDom } from '../utils/dom-env.mjs';

const english = TABLES['en-us'];
afterEach(() => {
  Lang.langData = english;
});

describe('language choice', () => {
  test('only an exact lower-case match picks a table, anything else is English', () => {
    const cases = [
      ['zh-CN', 'zh-cn'],
      ['zh-cn', 'zh-cn'],
      ['ZH-HK', 'zh-hk'],
      ['de-DE', 'de-de'],
      ['ja-JP', 'ja-jp'],
      ['en-US', 'en-us'],
      ['de-AT', 'en-us'],
      ['de', 'en-us'],
      ['fr-FR', 'en-us'],
      ['en-GB', 'en-us'],
      ['zh-TW', 'en-us'],
      [' zh-cn', 'en-us'],
      ['', 'en-us'],
      [undefined, 'en-us'],
      [null, 'en-us'],
      ['__proto__', 'en-us'],
      ['constructor', 'en-us'],
    ];
    for (const [reported, code] of cases) assert.equal(tableCodeFor(reported), code, `reported ${reported}`);
  });

  test('init keeps the reported code for the body class and translates the page', () => {
    installDom({ language: 'zh-CN' });
    let called = 0;
    Lang.init(() => called++);
    assert.equal(called, 1);
    assert.equal(Lang.curLang, 'zh-CN');
    assert.equal(Lang.langData, TABLES['zh-cn']);
    assert.equal(window.curLang, 'zh-CN');
    assert.ok(document.body.classList.contains('lang-zh-CN'));
    assert.equal(document.querySelector('#starArea .lang').textContent, '收藏夹');
    assert.equal(byId('searchNote').getAttribute('placeholder'), '搜索笔记');
    assert.equal(byId('newNote').getAttribute('title'), '新建笔记');
    // Theme names have no entry: Chinese in every language.
    assert.equal(document.querySelector('#themeDark .lang').textContent, '黑色');
  });

  test('an unknown language falls back to English but keeps its own body class', () => {
    installDom({ language: 'fr-FR' });
    Lang.init();
    assert.equal(Lang.langData, english);
    assert.ok(document.body.classList.contains('lang-fr-FR'));
    assert.equal(document.querySelector('#starArea .lang').textContent, 'Favorites');
    // An English phrase key without an entry shows as written.
    assert.equal(byId('searchNotebook').getAttribute('placeholder'), 'Search notebook');
  });

  test('an empty reported language counts as en-us', () => {
    installDom({ language: '' });
    Lang.init();
    assert.equal(Lang.curLang, 'en-us');
    assert.ok(document.body.classList.contains('lang-en-us'));
  });
});

describe('renderHtml', () => {
  test('translates each element once, also when called again after new markup', () => {
    installDom({ html: '<body><p id="a" class="lang"> one </p><input id="i" class="lang-placeholder" placeholder="one"></body>' });
    Lang.langData = { one: 'two', two: 'three', tip: '<b>tip</b>' };
    Lang.renderHtml();
    assert.equal(byId('a').textContent, 'two');
    assert.equal(byId('i').getAttribute('placeholder'), 'two');
    document.body.insertAdjacentHTML('beforeend', '<span id="b" class="lang">two</span><i id="t" class="lang-title" title=" tip "></i>');
    Lang.renderHtml();
    assert.equal(byId('a').textContent, 'two', 'a translated text that is also a key is not translated again');
    assert.equal(byId('i').getAttribute('placeholder'), 'two');
    assert.equal(byId('b').textContent, 'three');
    assert.equal(byId('t').getAttribute('title'), '<b>tip</b>', 'attributes take the text as it is');
  });

  test('table texts go in as markup; a key without an entry keeps its source', () => {
    installDom({ html: '<body><p id="a" class="lang">xNotesSelected</p><p id="b" class="lang">no such key</p></body>' });
    Lang.langData = english;
    Lang.renderHtml();
    assert.equal(byId('a').querySelectorAll('span').length, 1);
    assert.equal(byId('a').textContent, ' notes selected');
    assert.equal(byId('b').textContent, 'no such key');
  });

  test('an empty entry counts as an entry', () => {
    installDom({ html: '<body><p id="a" class="lang">gone</p></body>' });
    Lang.langData = { gone: '' };
    Lang.renderHtml();
    assert.equal(byId('a').textContent, '');
  });
});

describe('getLangTxt', () => {
  const table = {
    'ep_upload.error.fileSize': english['ep_upload.error.fileSize'],
    feedbackCtxReplyMeta: english.feedbackCtxReplyMeta,
    spaced: 'a {{ first }} b {{second}} c',
    dotted: '{{a.b_c}}!',
    inherited: 'x {{constructor}} y',
    empty: '',
    Star: 'Favorites',
  };

  test('substitution rules', () => {
    Lang.langData = table;
    const cases = [
      ['ep_upload.error.fileSize', { maxallowed: 20 }, 'File is too large! Maximum allowed size is 20 MB.'],
      ['feedbackCtxReplyMeta', { reply_at: '2024-1-2 10:00:00', reply_by: 'Ann' }, 'Service Reply - 2024-1-2 10:00:00 Ann'],
      // inserted values are not scanned again
      ['ep_upload.error.fileSize', { maxallowed: '{{maxallowed}}' }, 'File is too large! Maximum allowed size is {{maxallowed}} MB.'],
      ['feedbackCtxReplyMeta', { reply_at: '{{reply_by}}', reply_by: 'B' }, 'Service Reply - {{reply_by}} B'],
      // the first unknown name stops substitution, later names included
      ['feedbackCtxReplyMeta', { reply_by: 'Ann' }, 'Service Reply - {{reply_at}} {{reply_by}}'],
      ['feedbackCtxReplyMeta', { reply_at: 'now' }, 'Service Reply - now {{reply_by}}'],
      ['spaced', { first: 1, second: 2n }, 'a 1 b 2 c'],
      ['dotted', { 'a.b_c': 0 }, '0!'],
      // names are own members only
      ['inherited', {}, 'x {{constructor}} y'],
      // no argument object: the text as it stands
      ['feedbackCtxReplyMeta', undefined, 'Service Reply - {{reply_at}} {{reply_by}}'],
      // surrounding blanks of the key are ignored
      ['  Star\t', undefined, 'Favorites'],
      // no entry, or an empty one: the trimmed key, never substituted
      ['  unknown {{x}} ', { x: 1 }, 'unknown {{x}}'],
      ['empty', { x: 1 }, 'empty'],
      [undefined, undefined, ''],
      [42, undefined, '42'],
    ];
    for (const [key, args, expected] of cases) assert.equal(getLangTxt(key, args), expected, `key ${String(key)}`);
  });

  test('English: both view entries of the view menu are translated', () => {
    Lang.langData = english;
    assert.equal(getLangTxt('snippetView'), 'Snippet view');
    assert.equal(getLangTxt('listView'), 'List view');
  });
});
