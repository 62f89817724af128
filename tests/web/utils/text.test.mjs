import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  escapeHtml,
  format,
  genDesc,
  millisecondsToLocalTime,
  timestamp2pureDate,
  unescapeTitle,
} from '../../../src-web/static/utils/text.js';

describe('format', () => {
  test('fills the question marks left to right without rescanning', () => {
    const cases = [
      ['a?b?', ['?', 1], 'a?b1'],
      ['<li id="?" class="?">', ['n1', 'on'], '<li id="n1" class="on">'],
      ['??', ['??', '!'], '??!'],
      ['x', [], 'x'],
      ['no slots', ['unused'], 'no slots'],
      ['#? .title', [123456789012345678901234567890n], '#123456789012345678901234567890 .title'],
      // a slot without a value stays as written
      ['?-?', ['a'], 'a-?'],
      ['$&?$1', ['$&'], '$&$&$1'],
    ];
    for (const [template, values, expected] of cases) {
      assert.equal(format(template, ...values), expected, template);
      assert.equal(format(template, values), expected, `${template} (values as one array)`);
    }
  });
});

describe('genDesc', () => {
  const hundred = 'x'.repeat(100);
  test('summaries', () => {
    const cases = [
      ['<p>a</p><p>b</p>', undefined, 'a b'],
      [hundred, undefined, 'x'.repeat(66)],
      [hundred, 0, 'x'.repeat(66)],
      [hundred, 10, 'x'.repeat(10)],
      ['x'.repeat(65), undefined, 'x'.repeat(65)],
      ['x'.repeat(66), undefined, 'x'.repeat(66)],
      ['line<br />next</div>end', undefined, 'line next end'],
      ['  <b>bold</b>  ', undefined, 'bold'],
      ['a > b', undefined, 'a &gt; b'],
      // an unclosed tag runs to the end of the text
      ['keep <img src="x"', undefined, 'keep'],
      ['', undefined, ''],
      [undefined, undefined, ''],
      [42, undefined, ''],
    ];
    for (const [content, length, expected] of cases) assert.equal(genDesc(content, length), expected, String(content).slice(0, 30));
  });

  test('an escape counts as its characters but is never cut in half', () => {
    // "a &gt; b": the escape spans units 2-5.
    assert.equal(genDesc('a > b', 6), 'a &gt;');
    assert.equal(genDesc('a > b', 5), 'a ');
    assert.equal(genDesc('a > b', 3), 'a ');
    assert.equal(genDesc('a&nbsp;b', 4), 'a');
    assert.equal(genDesc('a&nbsp;b', 7), 'a&nbsp;');
    assert.equal(genDesc('&#128512;x', 5), '');
    // a lone ampersand is no escape: cut where the length says
    assert.equal(genDesc('R&D department', 3), 'R&D');
    assert.equal(genDesc('R&D department', 2), 'R&');
  });

  test('never splits a surrogate pair', () => {
    const text = 'ab😀cd';
    assert.equal(genDesc(text, 3), 'ab');
    assert.equal(genDesc(text, 4), 'ab😀');
    for (let n = 1; n <= text.length; n++) {
      const out = genDesc(text, n);
      assert.doesNotMatch(out, /[\ud800-\udbff]$/, `length ${n}`);
      assert.ok(out.length <= n);
    }
  });
});

describe('dates', () => {
  const savedTz = process.env.TZ;
  after(() => {
    if (savedTz === undefined) delete process.env.TZ;
    else process.env.TZ = savedTz;
  });

  test('timestamp2pureDate in fixed time zones', () => {
    const cases = [
      ['UTC', 0, '1970-01-01'],
      ['Asia/Shanghai', 0, '1970-01-01'],
      ['America/New_York', 0, '1969-12-31'],
      ['UTC', Date.UTC(2024, 1, 29, 23, 59), '2024-02-29'],
      ['Asia/Shanghai', Date.UTC(2024, 1, 29, 16, 0), '2024-03-01'],
      ['UTC', Date.UTC(2023, 8, 5), '2023-09-05'],
      ['UTC', 1700000000000n, '2023-11-14'],
      ['UTC', '1700000000000', '2023-11-14'],
      ['UTC', 'not a time', ''],
      ['UTC', null, ''],
      ['UTC', undefined, ''],
    ];
    for (const [tz, ms, expected] of cases) {
      process.env.TZ = tz;
      assert.equal(timestamp2pureDate(ms), expected, `${tz} ${String(ms)}`);
    }
  });

  test('millisecondsToLocalTime writes no slashes', () => {
    process.env.TZ = 'UTC';
    const text = millisecondsToLocalTime(Date.UTC(2024, 0, 2, 3, 4, 5));
    assert.doesNotMatch(text, /\//);
    assert.match(text, /2024/);
    assert.equal(millisecondsToLocalTime('nope'), '');
  });

  test('millisecondsToLocalTime writes what toLocaleString writes, for every kind of time', () => {
    const times = [0, Date.UTC(2024, 0, 2, 3, 4, 5), Date.UTC(1999, 11, 31, 23, 59, 59, 999), Date.UTC(2024, 6, 1, 12, 0, 0), 1700000000123n, '1700000000123'];
    for (const t of times) {
      assert.equal(millisecondsToLocalTime(t), new Date(Number(t)).toLocaleString().replace(/\//g, '-'), String(t));
    }
  });
});

describe('stored titles on display', () => {
  test('as text, the stored escapes turn back; as markup, only the four characters are escaped', () => {
    const cases = [
      // stored (escaped) title, text to show, markup to insert
      ['a&lt;b', 'a<b', 'a&lt;b'],
      ['&lt;script&gt;x&lt;/script&gt;', '<script>x</script>', '&lt;script&gt;x&lt;/script&gt;'],
      ['say "hi" & \'bye\'', 'say "hi" & \'bye\'', 'say &quot;hi&quot; & &#39;bye&#39;'],
    ];
    for (const [stored, shown, markup] of cases) {
      assert.equal(unescapeTitle(stored), shown);
      assert.equal(escapeHtml(stored), markup);
    }
    assert.equal(escapeHtml('<img src=x onerror="a()">'), '&lt;img src=x onerror=&quot;a()&quot;&gt;');
    assert.equal(unescapeTitle(5), '');
    assert.equal(escapeHtml(null), '');
  });
});
