import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { TABLES } from '../../../src-web/static/langs/index.js';
import { PAGE_HTML } from '../utils/dom-env.mjs';
import { JSDOM } from 'jsdom';
import { VOCABULARY } from './vocabulary.mjs';

const KEYS = new Set(Object.values(VOCABULARY).flat());

const THEME_NAMES = ['浅色', '熊猫', '黑色', '新桥青', '墨绿', '沉香', '黄丹', '堇色', '瑞雪红', '紫幽兰'];

const sorted = (it) => [...it].sort();
const placeholders = (text) => sorted((text.match(/\{\{\s*[A-Za-z._]+\s*\}\}/g) ?? []).map((p) => p.replace(/[{}\s]/g, '')));

describe('language tables', () => {
  test('exactly five tables', () => {
    assert.deepEqual(sorted(Object.keys(TABLES)), ['de-de', 'en-us', 'ja-jp', 'zh-cn', 'zh-hk']);
  });

  for (const [code, table] of Object.entries(TABLES)) {
    test(`${code}: holds every vocabulary key and nothing else`, () => {
      const lacking = [...KEYS].filter((k) => !Object.prototype.hasOwnProperty.call(table, k));
      assert.deepEqual(sorted(lacking), []);
      const extra = Object.keys(table).filter((k) => !KEYS.has(k));
      assert.deepEqual(extra, [], 'keys outside the vocabulary (theme names and console messages get none)');
      for (const [k, v] of Object.entries(table)) {
        assert.equal(typeof v, 'string', `${code} ${k}`);
        assert.notEqual(v.trim(), '', `${code} ${k} is empty`);
      }
    });

    test(`${code}: placeholders and markup survive translation`, () => {
      const en = TABLES['en-us'];
      const filled = ['ep_upload.error.fileSize', 'feedbackCtxReplyMeta', 'closeUnsavedNote', 'dbMainIsFolder', 'dbMainIsSpecial',
        'settingsIgnoredIntro', 'settingsNotJson', 'settingsUnknownKey', 'settingsBadValue'];
      for (const key of filled) {
        assert.deepEqual(placeholders(table[key]), placeholders(en[key]), `${code} ${key}`);
      }
      assert.equal((table.xNotesSelected.match(/<span><\/span>/g) ?? []).length, 1, `${code} xNotesSelected`);
      for (const [k, v] of Object.entries(table)) {
        if (!filled.includes(k)) assert.doesNotMatch(v, /\{\{/, `${code} ${k}`);
      }
    });
  }

  test('the entries the page is known by', () => {
    const telling = [
      ['trashNote', 'Trash', '回收站'],
      ['deleteNote', 'Delete', '彻底删除'],
      ['Star', 'Favorites', '收藏夹'],
      ['Notebook', 'Notebook', '全部笔记'],
      ['alertTitleSpec', 'Confirm', '确认'],
      ['alertBodySpec', 'Please confirm', '请确认'],
      ['xNotesSelected', '<span></span> notes selected', '已选中 <span></span> 篇笔记'],
      ['ep_upload.error.title', 'Error', '错误'],
      ['untitle', 'Untitle', '无标题'],
    ];
    for (const [key, en, zh] of telling) {
      assert.equal(TABLES['en-us'][key], en, `en-us ${key}`);
      assert.equal(TABLES['zh-cn'][key], zh, `zh-cn ${key}`);
    }
    assert.equal(TABLES['en-us']['ep_upload.error.fileSize'], 'File is too large! Maximum allowed size is {{maxallowed}} MB.');
    assert.equal(TABLES['en-us'].feedbackCtxReplyMeta, 'Service Reply - {{reply_at}} {{reply_by}}');
  });

  test('every key of the static page is in the vocabulary or is a theme name', () => {
    const doc = new JSDOM(PAGE_HTML).window.document;
    const used = [
      ...[...doc.querySelectorAll('.lang')].map((el) => el.textContent.trim()),
      ...[...doc.querySelectorAll('.lang-placeholder')].map((el) => el.getAttribute('placeholder').trim()),
      ...[...doc.querySelectorAll('.lang-title')].map((el) => el.getAttribute('title').trim()),
    ];
    const unknown = used.filter((k) => !KEYS.has(k) && !THEME_NAMES.includes(k));
    assert.deepEqual(unknown, []);
    assert.deepEqual(sorted(used.filter((k) => THEME_NAMES.includes(k))), sorted(THEME_NAMES));
  });
});
