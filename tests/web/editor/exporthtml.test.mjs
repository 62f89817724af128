import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { AttributePool } from '../../../src-web/static/editor/model/attribpool.js';
import * as Changeset from '../../../src-web/static/editor/model/changeset.js';
import {
  _analyzeLine, _encodeWhitespace, getHTMLFromPad, getPadHTML, getPadPlainText,
} from '../../../src-web/static/editor/surface/exporthtml.js';
import { init_hooks, registry } from '../../../src-web/static/editor/pluginfw/index.js';
import { plugins } from '../../../src-web/static/editor/plugins/index.js';
import { clearCachedFileKey2TrueUrl, setFileKey2TrueUrl } from '../../../src-web/static/editor/plugins/ep_utils/file-urls.js';
import { makeNote } from './note.mjs';

const M = (marker) => ({ marker });
const bold = { bold: 'true' };
const italic = { italic: 'true' };

let dom;
before(() => {
  init_hooks(plugins);
  dom = new JSDOM('<!doctype html><body></body>');
  globalThis.window = dom.window;
});
after(() => {
  delete globalThis.window;
  for (const k of Object.keys(registry.hooks)) delete registry.hooks[k];
});

// The fragment parsed as a viewer would set it.
function parsed(html) {
  const box = dom.window.document.createElement('div');
  box.innerHTML = html;
  return box;
}

describe('note to HTML', () => {
  test('character formats, escaping and whitespace render as the rules write them', async () => {
    const cases = [
      [[[]], '<br>'],
      [[['a', ['b', bold]]], 'a<strong>b</strong><br>'],
      [[[['a', bold], ['bc', { ...bold, ...italic }]]], '<strong>a<em>bc</em></strong><br>'],
      [[[['a', italic], ['b', { ...bold, ...italic }], ['c', bold]]], '<em>a<strong>b</strong></em><strong>c</strong><br>'],
      [[[['u', { underline: 'true' }], ['s', { strikethrough: 'true' }]]], '<u>u</u><s>s</s><br>'],
      [[[['2', { sub: 'true' }], ['n', { sup: 'true' }]]], '<sub>2</sub><sup>n</sup><br>'],
      [[['a  b'], [' a'], ['a  ']], 'a&nbsp; b<br>&nbsp;a<br>a&nbsp;&nbsp;<br>'],
      [[['é<'], ['&\'"/']], '&#233;&lt;<br>&amp;&#x27;&quot;&#x2F;<br>'],
      [[['😀\u00a0\u3000x\u200by']], '&#128512;\u00a0\u3000x&#8203;y<br>'],
      [[['a\fb']], 'ab<br>'],
      [[['one'], ['two']], 'one<br>two<br>'],
    ];
    for (const [lines, html] of cases) assert.equal(await getPadHTML(makeNote(...lines)), html, JSON.stringify(lines));
  });

  test('list lines open and close nested lists', async () => {
    const cases = [
      [[[M({ list: 'bullet1' }), 'a'], [M({ list: 'bullet1' }), 'b']], '<ul class="bullet"><li>a</li><li>b</ul>'],
      [[[M({ list: 'number1', start: '3' }), 'x']], '<ol start="3" class="number"><li>x</ol>'],
      [[[M({ list: 'number1' }), 'a'], [M({ list: 'number1' })], [M({ list: 'number1' }), 'b']], '<ol class="number"><li>a<li>b</ol>'],
      [[[M({ list: 'bullet1' }), 'a'], [M({ list: 'bullet2' }), 'b'], [M({ list: 'bullet1' }), 'c']],
        '<ul class="bullet"><li>a<ul class="bullet"><li>b</ul><li>c</ul>'],
      [[['before'], [M({ list: 'indent1' }), 'i'], ['after']], 'before<br><ul class="indent"><li>i</ul>after<br>'],
      [[[M({ list: 'bullet1' }), 'a'], [M({ list: 'number1', start: '1' }), 'n']], '<ul class="bullet"><li>a</ul><ol start="1" class="number"><li>n</ol>'],
    ];
    for (const [lines, html] of cases) assert.equal(await getPadHTML(makeNote(...lines)), html, JSON.stringify(lines));
  });

  test('the export hooks render headings, alignment, fonts and links with the editor\'s classes', async () => {
    const cases = [
      [[[M({ heading: 'h2', align: 'center' }), 'a*b']], "<h2 style='text-align:center;width: 100%;'>a*b</h2><br>"],
      [[[M({ heading: 'h1' }), 'Title']], '<h1>Title</h1><br>'],
      [[[M({ heading: 'code' }), 'x = 1']], '<code>x = 1</code><br>'],
      [[[M({ align: 'right' }), 'r']], "<p style='text-align:right;width: 100%;'>r</p><br>"],
      [[[M({ heading: 'code', align: 'justify' }), 'c']], "<p style='text-align:justify;width: 100%;'><code>c</code></p><br>"],
      [[[['red', { 'font-color:ff0000': 'true' }]]], '<span class="font-color:ff0000">red</span><br>'],
      [[[['big', { 'font-size': '24' }], ['small', { 'font-size:12': 'true' }]]], '<span class="font-size:24">big</span><span class="font-size:12">small</span><br>'],
      [[[['f', { 'font-family': 'times-new-roman' }], ['g', { 'font-bg-color': 'ffeb3b' }]]],
        '<span class="font-family:times-new-roman">f</span><span class="font-bg-color:ffeb3b">g</span><br>'],
      [[[['site', { url: 'https://example.com/a?b=1' }]]], '<a href="https:&#x2F;&#x2F;example.com&#x2F;a?b=1">site</a><br>'],
      [[[['bare', { url: 'example.com' }], ['mail', { url: 'mailto:a@b.c' }]]],
        '<a href="http:&#x2F;&#x2F;example.com">bare</a><a href="mailto:a@b.c">mail</a><br>'],
      [[[['q', { url: 'http://x/"y' }]]], '<a href="http:&#x2F;&#x2F;x&#x2F;&quot;y">q</a><br>'],
      [[[['file.pdf', { attachUrl: '123_file.pdf' }]]], '<a href="#">file.pdf</a><br>'],
      [[[M({ list: 'bullet1', heading: 'h3' }), 'item']], '<ul class="bullet"><li><h3>item</h3></ul>'],
    ];
    for (const [lines, html] of cases) assert.equal(await getPadHTML(makeNote(...lines)), html, JSON.stringify(lines));
    const link = parsed(await getPadHTML(makeNote([['q', { url: 'http://x/"y' }]]))).querySelector('a');
    assert.equal(link.getAttribute('href'), 'http://x/"y', 'the quote stays inside the address');
  });

  test('cleaning keeps every valid format as it was rendered', async () => {
    const pad = makeNote(
      [M({ heading: 'h1', align: 'center' }), 'Title'],
      [['b', bold], ['i', italic], ['2', { sub: 'true' }], ['big', { 'font-size': '24' }], ['c', { 'font-color:ff0000': 'true' }]],
      [M({ list: 'number1', start: '2' }), 'n'],
      [M({ list: 'bullet1' }), ['link', { url: 'https://example.com' }]],
      ['a  b é'],
    );
    const raw = parsed(await getPadHTML(pad)).innerHTML;
    assert.equal(parsed(await getHTMLFromPad(pad, '')).innerHTML, raw);
  });

  test('hostile content renders inert', async () => {
    const evilText = '<img src=x onerror=alert(1)><script>alert(2)</script>';
    const cases = [
      ['heading with markup', [M({ heading: 'h1><script>alert(1)</script>' }), 'h']],
      ['heading as another element', [M({ heading: 'img src=x onerror=alert(1)' }), 'h']],
      ['alignment with markup', [M({ align: "left' onmouseover='alert(1)" }), 'a']],
      ['alignment with style', [M({ align: 'center;background:url(javascript:alert(1))' }), 'a']],
      ['collected key with an attribute', [['s', { 'font-size:x onmouseover=alert(1)': 'true' }]]],
      ['font value with a quote', [['s', { 'font-size': '12" onmouseover="alert(1)' }]]],
      ['family value with markup', [['s', { 'font-family': '"><img src=x onerror=alert(1)>' }]]],
      ['javascript: link', [['j', { url: 'javascript:alert(1)' }]]],
      ['javascript:// link', [['j', { url: 'javascript://%0aalert(1)' }]]],
      ['link with a tab in the scheme', [['j', { url: 'java\tscript:alert(1)' }]]],
      ['attachment with a script address', [['j', { attachUrl: 'javascript:alert(1)' }]]],
      ['list type with markup', [M({ list: 'bullet1" onclick="alert(1)' }), 'l']],
      ['list start with markup', [M({ list: 'number1', start: '1" onclick="alert(1)' }), 'l']],
      ['markup in text', [evilText]],
    ];
    const allowedTags = new Set(['H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'CODE', 'P', 'BR', 'STRONG', 'EM', 'U', 'S', 'SUB', 'SUP', 'SPAN', 'A', 'UL', 'OL', 'LI']);
    const inertIssues = (box) => {
      const issues = [];
      for (const el of box.querySelectorAll('*')) {
        if (!allowedTags.has(el.tagName)) issues.push(`element ${el.tagName}`);
        for (const { name, value } of el.attributes) {
          if (name === 'href' && !/^(?:https?:|mailto:|tel:|geo:|about:|#)/i.test(value)) issues.push(`href ${value}`);
          else if (name === 'style' && !/^text-align:(left|center|justify|right);width: 100%;$/.test(value)) issues.push(`style ${value}`);
          else if (name === 'start' && !/^\d+$/.test(value)) issues.push(`start ${value}`);
          else if (!['href', 'style', 'start', 'class'].includes(name)) issues.push(`attribute ${name}`);
        }
      }
      return issues;
    };
    for (const [what, line] of cases) {
      const pad = makeNote(line, [evilText]);
      const raw = parsed(await getPadHTML(pad));
      assert.deepEqual(inertIssues(raw), [], `${what}: rendered`);
      const clean = parsed(await getHTMLFromPad(pad, ''));
      assert.deepEqual(inertIssues(clean), [], `${what}: cleaned`);
      assert.equal(clean.innerHTML, raw.innerHTML, `${what}: nothing left for the cleaner to remove`);
      assert.ok(clean.textContent.includes(evilText), `${what}: the text is shown as text`);
    }
  });

  test('a pool without its number map renders plain; an attribution that does not fit fails', async () => {
    assert.equal(await getPadHTML({ atext: { text: 'ab\n', attribs: '*0|1+3' }, pool: { nextNum: 1 } }), 'ab<br>');
    assert.equal(await getPadHTML({ atext: { text: 'ab\n', attribs: '|1+3' }, pool: '' }), 'ab<br>');
    assert.equal(await getPadHTML({ atext: { text: '', attribs: '' }, pool: {} }), '', 'a note stored without content');
    const bad = [
      { text: 'ab\n', attribs: '|1+2' },
      { text: 'ab\ncd\n', attribs: '|1+6' },
      { text: 'ab', attribs: '+2' },
      { text: 'ab\n' },
      { text: '', attribs: '|1+1' },
    ];
    for (const atext of bad) await assert.rejects(getPadHTML({ atext, pool: {} }), undefined, JSON.stringify(atext));
  });
});

describe('lines the plugins draw', () => {
  const STORED = 'bv-asset://localhost/%2Fdata%2F7_cat.png';
  const cell = (text, j, extra = {}) => [text, { [`data-table-col:${j}`]: 'true', ...extra }];
  const delim = (j) => [',', { 'delim-td': String(j) }];
  const row = (marker, ...cells) => [M(marker), ...cells.flatMap((c, j) => [c, delim(j)])];
  const name64 = (name) => Buffer.from(name).toString('base64');

  before(() => setFileKey2TrueUrl('7_cat.png', STORED));
  after(() => clearCachedFileKey2TrueUrl());

  test('pictures, tables, formulas, media and attachments render as the editor shows them, without markers', async () => {
    const cases = [
      ['a stored picture at its drawn width, from the address the editor uses',
        [[M({ img: '7_cat.png', imgWidth: '320', imgName: name64('cat.png') })]],
        `<img class="export-img" src="${STORED}" alt="cat.png" style="width:320px;max-width:100%">`],
      ['a picture whose file is gone shows the placeholder',
        [[M({ img: '7_gone.png', imgWidth: '61.8%' })]],
        '<img class="export-img image-missing" src="/img/image-1-line.png" alt="" style="width:61.8%;max-width:100%">'],
      ['a 3 x 3 table is one table, bold kept in its cell',
        [
          row({ 'data-table-row': '3', 'data-table-start': 'true' }, cell('Name', 0), cell('Role', 1, bold), cell('Due', 2)),
          row({ 'data-table-row': '3' }, cell('Ann', 0), cell('Lead', 1), cell('', 2)),
          row({ 'data-table-row:3': 'true' }, cell('Bo', 0), cell('a,b', 1), cell('Fri', 2)),
          ['after'],
        ],
        '<table class="export-table"><tbody><tr><td>Name</td><td><strong>Role</strong></td><td>Due</td></tr>'
          + '<tr><td>Ann</td><td>Lead</td><td></td></tr><tr><td>Bo</td><td>a,b</td><td>Fri</td></tr></tbody></table>after<br>'],
      ['two tables one after the other stay two',
        [row({ 'data-table-row': '1', 'data-table-start': 'true' }, cell('x', 0)), row({ 'data-table-row': '1', 'data-table-start': 'true' }, cell('y', 0))],
        '<table class="export-table"><tbody><tr><td>x</td></tr></tbody></table><table class="export-table"><tbody><tr><td>y</td></tr></tbody></table>'],
      ['a formula shows its source in a code style',
        [[M({ mathjax: 'x^2 < y' })]],
        '<code class="mathjax-code">x^2 &lt; y</code><br>'],
      ['a row without a marker keeps its first character',
        [[cell('x', 0, { 'data-table-row:1': 'true' }), delim(0)]],
        '<table class="export-table"><tbody><tr><td>x</td></tr></tbody></table>'],
      ['audio and video lines show their file name with an icon',
        [[M({ audio: '7_song%20one.mp3' })], [M({ video: '7_clip.mp4' })]],
        '<span class="media-file audio-file"><i class="ri-music-2-line"></i> song one.mp3</span><br>'
          + '<span class="media-file video-file"><i class="ri-film-line"></i> clip.mp4</span><br>'],
      ['an attachment shows its name',
        [['see ', ['report.pdf', { attachUrl: '7_report.pdf' }]]],
        'see <a href="#">report.pdf</a><br>'],
      ['a line whose marker nobody draws loses it; a typed star stays',
        [[M({ start: '2' }), '*typed'], [M({ heading: 'h9' }), 'x']],
        '*typed<br>x<br>'],
    ];
    for (const [what, lines, html] of cases) {
      const pad = makeNote(...lines);
      assert.equal(await getPadHTML(pad), html, what);
      assert.equal(parsed(await getHTMLFromPad(pad, '')).innerHTML, parsed(html).innerHTML, `${what}: cleaned`);
    }
  });

  test('with the formula picture service set, a formula shows as its picture', async () => {
    globalThis.__BRISVANE_SETTINGS__ = { formulaImageBase: 'https://formula.example/render' };
    try {
      const box = parsed(await getHTMLFromPad(makeNote([M({ mathjax: 'a+b' })]), ''));
      const img = box.querySelector('img.mathjax-img');
      assert.deepEqual([img?.getAttribute('src'), img?.getAttribute('alt'), box.textContent], ['https://formula.example/render/gif.latex?a%2Bb', 'a+b', '']);
    } finally {
      delete globalThis.__BRISVANE_SETTINGS__;
    }
  });

  test('a note of every kind of line shows no marker, and only stored addresses', async () => {
    const pad = makeNote(
      [M({ heading: 'h1' }), 'Overview'],
      [M({ img: '7_cat.png', imgWidth: '200' })],
      row({ 'data-table-row': '2', 'data-table-start': 'true' }, cell('a', 0), cell('b', 1)),
      [M({ mathjax: '\\frac{1}{2}' })],
      [M({ audio: '7_a.mp3' })],
      [M({ list: 'number1' }), 'one'],
      [M({ list: 'bullet1' }), 'two'],
      [M({ align: 'center' }), 'mid'],
    );
    const box = parsed(await getHTMLFromPad(pad, ''));
    assert.ok(!box.textContent.includes('*'), box.innerHTML);
    assert.deepEqual([...box.querySelectorAll('img')].map((i) => i.getAttribute('src')), [STORED]);
    assert.deepEqual([...box.querySelectorAll('td')].map((td) => td.textContent), ['a', 'b']);
  });

  test('hostile values in plugin lines stay inert', async () => {
    const cases = [
      ['picture key with markup', [M({ img: '"><script>alert(1)</script>', imgName: name64('"><b>x') })]],
      ['picture key as a script address', [M({ img: 'javascript:alert(1)' })]],
      ['picture as an svg data address', [M({ img: 'data:image/svg+xml,<svg onload=alert(1)>' })]],
      ['picture width with an attribute', [M({ img: '7_cat.png', imgWidth: '1" onerror="alert(1)' })]],
      ['formula with markup', [M({ mathjax: '</code><img src=x onerror=alert(1)>' })]],
      ['audio name with markup', [M({ audio: encodeURIComponent('7_<img src=x onerror=alert(1)>.mp3') })]],
      ['table cell with markup', row({ 'data-table-row': '1" onclick="x', 'data-table-start': 'true' }, cell('<script>alert(1)</script>', 0))],
    ];
    for (const [what, line] of cases) {
      const box = parsed(await getHTMLFromPad(makeNote(line), ''));
      for (const el of box.querySelectorAll('*')) {
        assert.ok(!['SCRIPT', 'B'].includes(el.tagName), `${what}: ${box.innerHTML}`);
        for (const { name, value } of el.attributes) {
          assert.ok(!/^on/i.test(name), `${what}: ${name}`);
          if (name === 'src') assert.match(value, /^(?:bv-asset:\/\/|\/img\/)/, what);
          if (name === 'style') assert.match(value, /^(?:width:[0-9.]+(?:px|%);)?max-width:100%$/, what);
        }
      }
      assert.ok(!box.textContent.startsWith('*'), what);
    }
  });
});

describe('line analysis and plain text', () => {
  test('a list line loses its marker; other lines stay as they are', () => {
    const pad = makeNote([M({ list: 'number2', start: '4' }), 'x'], [M({ heading: 'h1' }), 'h'], ['plain']);
    const pool = new AttributePool().fromJsonable(pad.pool);
    const lines = pad.atext.text.slice(0, -1).split('\n');
    const alines = Changeset.splitAttributionLines(pad.atext.attribs, pad.atext.text);
    const got = lines.map((t, i) => _analyzeLine(t, alines[i], pool)).map(({ listLevel, listTypeName, start, text }) => ({ listLevel, listTypeName, start, text }));
    assert.deepEqual(got, [
      { listLevel: 2, listTypeName: 'number', start: '4', text: 'x' },
      { listLevel: 0, listTypeName: '', start: undefined, text: '*h' },
      { listLevel: 0, listTypeName: '', start: undefined, text: 'plain' },
    ]);
    assert.equal(_analyzeLine('*x', Changeset.subattribution(alines[0], 0), pool).aline, Changeset.subattribution(alines[0], 1));
  });

  test('whitespace is kept and other characters beyond printable ASCII are referenced', () => {
    assert.equal(_encodeWhitespace('a\t\n\v\r \u00a0\u1680\u2005\u2028\u2029\u202f\u205f\u3000\ufeff~'), 'a\t\n\v\r \u00a0\u1680\u2005\u2028\u2029\u202f\u205f\u3000\ufeff~');
    assert.equal(_encodeWhitespace('\u0001é中𝄞\u007f'), '&#1;&#233;&#20013;&#119070;&#127;');
  });

  test('plain text indents list lines by level', () => {
    const pad = makeNote(['t'], [M({ list: 'bullet1' }), 'a'], [M({ list: 'bullet3' }), 'c']);
    assert.equal(getPadPlainText({ atext: pad.atext, pool: new AttributePool().fromJsonable(pad.pool) }), 't\n * a\n     * c\n');
  });
});
