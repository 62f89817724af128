import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { binarySearch, checkValidRev, randomString, urlRegex, wordCharRegex } from '../../../src-web/static/editor/surface/padutils.js';
import { escapeHTML } from '../../../src-web/static/editor/model/security.js';

describe('editor utilities', () => {
  test('randomString draws from the 62 letters and digits', () => {
    assert.equal(randomString().length, 20);
    assert.equal(randomString(16).length, 16);
    const many = Array.from({ length: 200 }, () => randomString()).join('');
    assert.match(many, /^[0-9A-Za-z]+$/);
    assert.equal(new Set(many).size, 62);
  });

  test('checkValidRev', () => {
    for (const [rev, want] of [['3', 3], [0, 0], [12, 12], ['7x', 7]]) assert.equal(checkValidRev(rev), want);
    const cases = [['x', 'rev is not a number'], [Number.NaN, 'rev is not a number'], [-1, 'rev is not a negative number'],
      ['-2', 'rev is not a negative number'], [1.5, 'rev is a float value']];
    for (const [rev, message] of cases) {
      assert.throws(() => checkValidRev(rev), (e) => e.name === 'apierror' && e.message === message, String(rev));
    }
  });

  test('addresses in text', () => {
    const cases = [
      ['see http://a.b/c. then', ['http://a.b/c']],
      ['(www.x.org)', ['www.x.org']],
      ['mailto:me@x.y; tel:+12 and geo:1,2!', ['mailto:me@x.y', 'tel:+12', 'geo:1,2']],
      ['x-man://page and smb://h/s', ['x-man://page', 'smb://h/s']],
      ['ftp://h/(a)', ['ftp://h/(a']],
      ['no address, javascript:alert(1) www.', []],
      ['https://例え.jp/パス', ['https://例え.jp/パス']],
    ];
    for (const [text, want] of cases) assert.deepEqual([...text.matchAll(urlRegex)].map((m) => m[0]), want, text);
  });

  test('word characters, search and escaping', () => {
    assert.deepEqual([...'a_Z9 é-中'].map((c) => wordCharRegex.test(c)), [true, false, true, true, false, true, false, true]);
    assert.equal(binarySearch(10, (i) => i >= 7), 7);
    assert.equal(binarySearch(10, () => false), 10);
    assert.equal(binarySearch(0, () => true), 0);
    assert.equal(escapeHTML(`<a href="x" onclick='y'>&amp;</a>`), '&lt;a href=&quot;x&quot; onclick=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;');
  });
});
