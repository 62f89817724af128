import { test, describe, before, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { makeContentCollector } from '../../../src-web/static/editor/surface/contentcollector.js';
import { AttributePool } from '../../../src-web/static/editor/model/attribpool.js';
import * as Changeset from '../../../src-web/static/editor/model/changeset.js';
import * as attributes from '../../../src-web/static/editor/model/attributes.js';
import { classNameToAuthor, authorToClassName } from '../../../src-web/static/editor/model/authorclass.js';
import { registry } from '../../../src-web/static/editor/pluginfw/index.js';
import { setLogSink } from '../../../src-web/static/utils/log.js';

let doc;
before(() => {
  doc = new JSDOM('<!doctype html><body></body>').window.document;
});

let warnings;
let restoreLog;
beforeEach(() => {
  for (const k of Object.keys(registry.hooks)) delete registry.hooks[k];
  warnings = [];
  restoreLog = setLogSink((level, args) => warnings.push(`${level}:${args.join(' ')}`));
});
afterEach(() => setLogSink(restoreLog));

const hook = (name, fn) => {
  registry.hooks[name] = [{ hook_name: name, hook_fn: fn, hook_fn_name: `t.${name}`, part: { plugin: 't' } }];
};

// The runs of one line: [text, {attributes}], attributes read through the pool.
function runs(text, aline, pool) {
  const out = [];
  let pos = 0;
  for (const op of Changeset.deserializeOps(aline)) {
    const attrs = Object.fromEntries(attributes.attribsFromString(op.attribs, pool));
    out.push([text.substr(pos, op.chars), attrs]);
    pos += op.chars;
  }
  return out;
}

// Collects the children of a container holding the HTML, as the surface
// does for its lines: every node in turn, then the end of the last line.
function collect(html, { pool = new AttributePool(), browser = { chrome: false }, selection } = {}) {
  const root = doc.createElement('div');
  root.innerHTML = html;
  const cc = makeContentCollector(true, browser, pool, classNameToAuthor);
  if (selection) cc.notifySelection(selection(root));
  const state = cc.collectContent(root);
  const result = cc.finish(state);
  return { ...result, pool, runs: result.lines.map((l, i) => runs(l, result.lineAttribs[i], pool)), root };
}

const marker = (list, extra = {}) => ['*', { insertorder: 'first', list, lmkr: '1', ...extra }];

describe('content collection: lines and blocks', () => {
  test('block elements, line breaks and text become lines', () => {
    const cases = [
      ['<div>a</div><div>b</div>', ['a', 'b']],
      ['<p>x</p><p></p><p>y</p>', ['x', '', 'y']],
      ['<div>a<br>b</div>', ['a', 'b']],
      ['<div>a<br></div><div>b</div>', ['a', 'b']],
      ['<div><br></div>', ['']],
      ['<div><p>in</p></div>', ['in']],
      ['<pre>a\nb\n\nc</pre>', ['a', 'b', '', 'c']],
      // line breaks that start a line are dropped, later ones are spaces
      ['<div>a\n\n</div><div>\n\nb</div>', ['a  ', 'b']],
      ['<div>x<script>evil()</script><style>p{}</style>y</div>', ['xy']],
      ['<div><span class="Bullet_20_Symbols">•</span>item</div>', ['item']],
      ['<div>a\tb</div>', ['a        b']],
      ['<div>one\n two \nthree\u00a0four\rfive</div>', ['one two three four five']],
      ['<div>e\u0301</div>', ['\u00e9']],
    ];
    for (const [html, lines] of cases) assert.deepEqual(collect(html).lines, lines, html);
  });

  test('lists carry their type, level and position on a marker', () => {
    const a = collect('<ol><li>a</li><li>b</li></ol>');
    assert.deepEqual(a.runs, [[marker('number1', { start: '1' }), ['a', {}]], [marker('number1', { start: '2' }), ['b', {}]]]);
    const nested = collect('<ul><li>a<ul><li>b</li></ul></li><li>c</li></ul>');
    assert.deepEqual(nested.runs.map((r) => r[0][1].list), ['bullet1', 'bullet2', 'bullet1']);
    assert.deepEqual(nested.lines, ['*a', '*b', '*c']);
    const started = collect('<ol start="4"><li>d</li></ol><div>after</div>');
    assert.deepEqual(started.runs, [[marker('number1', { start: '4' }), ['d', {}]], [['after', {}]]]);
    const classed = collect('<ul class="list-indent3"><li>i</li></ul><ul class="indent"><li>j</li></ul>');
    assert.deepEqual(classed.runs.map((r) => r[0][1].list), ['indent3', 'indent1']);
    // an empty item stays a list item: the marker alone
    const empty = collect('<div class="ace-line"><ul class="list-bullet1"><li><left><br></left></li></ul></div>');
    assert.deepEqual(empty.runs, [[marker('bullet1')]]);
    assert.deepEqual(warnings, []);
  });

  test('list levels stop at 16', () => {
    const depth = 18;
    const html = '<ul><li>x'.repeat(depth) + '</li></ul>'.repeat(depth);
    const levels = collect(html).runs.map((r) => r[0][1].list);
    assert.equal(levels.length, depth);
    assert.deepEqual(levels.slice(14), ['bullet15', 'bullet16', 'bullet16', 'bullet16']);
    assert.equal(collect('<ul class="list-bullet40"><li>x</li></ul>').runs[0][0][1].list, 'bullet16');
  });

  test('a line div resets the list outside Chromium engines', () => {
    const html = '<ul><li><div class="ace-line">in</div></li></ul>';
    assert.deepEqual(collect(html, { browser: { chrome: false } }).lines, ['in']);
    assert.deepEqual(collect(html, { browser: { chrome: true } }).lines, ['*in']);
  });
});

describe('content collection: attributes', () => {
  test('elements and inline styles set the four formatting attributes', () => {
    const cases = [
      ['<b>x</b>', { bold: 'true' }],
      ['<strong>x</strong>', { bold: 'true' }],
      ['<span style="font-weight: BOLD">x</span>', { bold: 'true' }],
      ['<span style="color:red;font-weight:bold">x</span>', { bold: 'true' }],
      ['<span style="font-weight: 400">x</span>', {}],
      ['<i>x</i>', { italic: 'true' }],
      ['<em>x</em>', { italic: 'true' }],
      ['<span style="FONT-STYLE:italic">x</span>', { italic: 'true' }],
      ['<u>x</u>', { underline: 'true' }],
      ['<ins>x</ins>', { underline: 'true' }],
      ['<span style="text-decoration: underline">x</span>', { underline: 'true' }],
      ['<s>x</s>', { strikethrough: 'true' }],
      ['<del>x</del>', { strikethrough: 'true' }],
      ['<span style="text-decoration:line-through">x</span>', { strikethrough: 'true' }],
      ['<b><i>x</i></b>', { bold: 'true', italic: 'true' }],
    ];
    for (const [html, want] of cases) assert.deepEqual(collect(`<div>${html}</div>`).runs, [[['x', want]]], html);
    // formatting ends with its element
    assert.deepEqual(collect('<div><b>a</b>b</div>').runs, [[['a', { bold: 'true' }], ['b', {}]]]);
  });

  test('an author class sets the author only when the pool knows the pair', () => {
    const pool = new AttributePool();
    pool.putAttrib(['author', 'u.1']);
    const html = `<div><span class="${authorToClassName('u.1')}">known</span><span class="${authorToClassName('u.2')}">new</span></div>`;
    const got = collect(html, { pool });
    assert.deepEqual(got.runs, [[['known', { author: 'u.1' }], ['new', {}]]]);
    assert.equal(pool.putAttrib(['author', 'u.2'], true), -1);
  });

  test('attribute names "key::value" from plugins become [key, value]', () => {
    hook('collectContentPre', (_n, { cc, state, cls }) => {
      if (cls === 'sized') cc.doAttrib(state, 'font-size::12');
      if (cls === 'flag') cc.doAttrib(state, 'flagged');
    });
    const got = collect('<div><span class="sized">a</span><span class="flag">b</span>c</div>');
    assert.deepEqual(got.runs, [[['a', { 'font-size': '12' }], ['b', { flagged: 'true' }], ['c', {}]]]);
  });
});

describe('content collection: hooks, long lines and warnings', () => {
  test('line text, line break and block element hooks', () => {
    hook('collectContentLineText', (_n, ctx) => {
      if (ctx.text === 'change-in-context') ctx.text = 'context';
      return ctx.text === 'returned' ? 'by value' : undefined;
    });
    assert.deepEqual(collect('<div>change-in-context</div><div>returned</div><div>kept</div>').lines,
      ['context', 'by value', 'kept']);
    hook('collectContentLineBreak', (_n, { tvalue }) => tvalue !== 'tblBreak');
    assert.deepEqual(collect('<div>a<br value="tblBreak">b<br>c</div>').lines, ['ab', 'c']);
    hook('ccRegisterBlockElements', () => ['figure']);
    assert.deepEqual(collect('<div>a<figure>v</figure>b</div>').lines, ['a', 'v', 'b']);
  });

  test('media: players and islands hold no text; the line attributes a media element gives stay on its line', () => {
    hook('ccRegisterBlockElements', () => ['img', 'audio', 'video']);
    hook('collectContentImage', (_n, { state, node }) => {
      state.lineAttributes.img = node.getAttribute('urlKey');
    });
    hook('collectContentPre', (_n, { state, cls }) => {
      const m = /(?:^| )audio:(\S+)/.exec(cls);
      if (m) state.lineAttributes.audio = m[1];
    });
    const got = collect('<div><img urlKey="5_a.png">after</div><div>plain</div>'
      + '<div><audio class="audio:5_b.mp3"><source src="x">fallback</audio>tail</div>'
      + '<div><span class="media-island">0:00 Play</span>kept</div><div><video>v</video></div>');
    assert.deepEqual(got.lines, ['*', 'after', 'plain', '*', 'tail', 'kept', '']);
    assert.deepEqual(got.runs[0], [['*', { img: '5_a.png', insertorder: 'first', lmkr: '1' }]]);
    assert.deepEqual(got.runs[3], [['*', { audio: '5_b.mp3', insertorder: 'first', lmkr: '1' }]]);
    assert.deepEqual([got.runs[1], got.runs[2], got.runs[4]], [[['after', {}]], [['plain', {}]], [['tail', {}]]]);
    // a picture with no stored file (a formula's, a pasted one) breaks no line
    assert.deepEqual(collect('<div>ab<img src="x">cd</div><div><span class="f"><img src="f.gif"></span> = d</div>').lines,
      ['abcd', ' = d']);
  });

  test('unsupported elements are reported once per collection', () => {
    const got = collect('<div><h1>t</h1><table><tbody><tr><td>x</td></tr></tbody></table><h1>u</h1></div>');
    assert.deepEqual(got.lines, ['txu']);
    assert.deepEqual(warnings, ['warn:Ignoring unsupported elements (you might want to install a plugin): h1, table, tbody, tr, td']);
  });

  test('lines longer than 2,010 characters are cut into pieces of 2,000; the selection moves along', () => {
    const long = 'x'.repeat(4500);
    const got = collect(`<div>${long}</div><div>tail</div>`, {
      selection: (root) => {
        const t = root.firstChild.firstChild;
        return { startPoint: { node: t, index: 2500, maxIndex: 4500 }, endPoint: { node: root.lastChild.firstChild, index: 2, maxIndex: 4 } };
      },
    });
    assert.deepEqual(got.lines.map((l) => l.length), [2000, 2000, 500, 4]);
    assert.equal(got.linesWrapped, 1);
    assert.equal(got.numLinesAfter, 2);
    assert.deepEqual(got.selStart, [1, 500]);
    assert.deepEqual(got.selEnd, [3, 2]);
    // 2,000 and 500 in base 36
    assert.deepEqual(got.lineAttribs.slice(0, 3), ['+1jk', '+1jk', '+dw']);
    assert.deepEqual(collect(`<div>${'y'.repeat(2010)}</div>`).lines.map((l) => l.length), [2010]);
  });

  test('selection points on text and between elements', () => {
    const got = collect('<div>ab<b>cd</b></div><div><br></div>', {
      selection: (root) => ({
        startPoint: { node: root.firstChild.lastChild.firstChild, index: 1, maxIndex: 2 },
        endPoint: { node: root.lastChild, index: 0, maxIndex: 1 },
      }),
    });
    assert.deepEqual([got.selStart, got.selEnd], [[0, 3], [1, 0]]);
    const none = collect('<div>ab</div>');
    assert.deepEqual([none.selStart, none.selEnd], [[-1, -1], [-1, -1]]);
  });
});
