import { test, describe, before, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { createDomLine, processSpaces, safeHref } from '../../../src-web/static/editor/surface/domline.js';
import { populateDomLine } from '../../../src-web/static/editor/surface/linestylefilter.js';
import { AttributePool } from '../../../src-web/static/editor/model/attribpool.js';
import * as Changeset from '../../../src-web/static/editor/model/changeset.js';
import { authorToClassName } from '../../../src-web/static/editor/model/authorclass.js';
import { registry } from '../../../src-web/static/editor/pluginfw/index.js';

let window;
let doc;
before(() => {
  window = new JSDOM('<!doctype html><head><style>.big { font-size: 20px; color: rgb(255, 0, 0); }</style></head><body><div id="pad"></div></body>').window;
  doc = window.document;
});
beforeEach(() => {
  for (const k of Object.keys(registry.hooks)) delete registry.hooks[k];
});

const hook = (name, fn) => {
  registry.hooks[name] = [{ hook_name: name, hook_fn: fn, hook_fn_name: `t.${name}`, part: { plugin: 't' } }];
};

// Renders one line given as runs [text, [[key, value], ...]].
function render(runs, { doesWrap = true } = {}) {
  const pool = new AttributePool();
  const b = Changeset.builder(0);
  let text = '';
  for (const [t, attrs] of runs) {
    b.insert(t, attrs, pool);
    text += t;
  }
  const cs = b.toString();
  const aline = Changeset.unpack(cs).ops;
  const line = createDomLine(text.length > 0, doesWrap, {}, doc);
  populateDomLine(text, aline, pool, line);
  line.prepareForAdd();
  return line;
}

const A = ['author', 'u.1'];
const AC = authorToClassName('u.1');

describe('line rendering', () => {
  test('runs become spans with their classes and formatting elements', () => {
    const cases = [
      [[['plain', [A]]], `<span class="${AC}">plain</span>`],
      [[['b', [A, ['bold', 'true']]]], `<span class="${AC} tag:b"><b>b</b></span>`],
      [[['bi', [['italic', 'true'], ['bold', 'true']]]], '<span class="tag:b tag:i"><b><i>bi</i></b></span>'],
      [[['a', []], ['b', [['underline', 'true']]], ['c', [['strikethrough', 'true']]]],
        '<span class="">a</span><span class="tag:u"><u>b</u></span><span class="tag:s"><s>c</s></span>'],
      [[['', []]], '<br>'],
    ];
    for (const [runs, html] of cases) {
      const line = render(runs);
      assert.equal(line.node.innerHTML, html);
      assert.equal(line.node.className, 'ace-line');
      assert.equal(line.lineMarker, 0);
    }
  });

  test('a marker with a list wraps the line and is not shown', () => {
    const mk = (list, extra = []) => ['*', [A, ['insertorder', 'first'], ['lmkr', '1'], ['list', list], ...extra]];
    const cases = [
      [[mk('bullet2'), ['item', [A]]], `<ul class="list-bullet2"><li><span class="${AC}">item</span></li></ul>`, 'ace-line'],
      [[mk('number1', [['start', '1']]), ['one', [A]]], `<ol start="1" class="list-number1"><li><span class="${AC}">one</span></li></ol>`, 'ace-line list-start-number1'],
      [[mk('number1', [['start', '3']]), ['three', [A]]], `<ol start="3" class="list-number1"><li><span class="${AC}">three</span></li></ol>`, 'ace-line'],
      [[mk('indent1')], '<ul class="list-indent1"><li><br></li></ul>', 'ace-line'],
    ];
    for (const [runs, html, cls] of cases) {
      const line = render(runs);
      assert.equal(line.node.innerHTML, html);
      assert.equal(line.node.className, cls);
      assert.equal(line.lineMarker, 1);
    }
    // a marker nothing processes stays visible text
    const bare = render([['*', [['lmkr', '1'], ['heading', 'h1']]], ['t', []]]);
    assert.equal(bare.lineMarker, 0);
    assert.equal(bare.node.textContent, '*t');
  });

  test('spaces are kept as the browser would show them', () => {
    const cases = [
      ['a b', true, 'a b'],
      ['a  b', true, 'a&nbsp; b'],
      [' a ', true, '&nbsp;a&nbsp;'],
      ['a   b', false, 'a&nbsp;&nbsp;&nbsp;b'],
      ['<span class="x y">a </span><span class="z"> b</span>', true, '<span class="x y">a&nbsp;</span><span class="z"> b</span>'],
    ];
    for (const [html, wrap, want] of cases) assert.equal(processSpaces(html, wrap), want, html);
  });

  test('text that looks like an address is marked', () => {
    const line = render([['see www.example.org, then', []]]);
    assert.equal(line.node.innerHTML,
      '<span class="">see </span><span class="may-url:www.example.org">www.example.org</span><span class="">, then</span>');
  });

  test('hostile values stay text and attribute values', () => {
    hook('aceAttribsToClasses', (_n, { key, value }) => (key === 'plugin' ? `p:${value}` : undefined));
    const evil = '"><img src=x onerror=alert(1)>';
    const line = render([
      ['*', [['lmkr', '1'], ['list', `bullet1${evil}`]]],
      [`<script>alert(1)</script>${evil}`, [['author', evil], ['plugin', `x" onmouseover="y`], ['start', evil]]],
    ]);
    const node = line.node;
    assert.equal(node.querySelectorAll('script, img, [onerror], [onmouseover]').length, 0);
    // classes end at spaces; what is left stays an attribute value
    assert.equal(node.querySelector('ul').getAttribute('class'), 'list-bullet1"><img');
    assert.equal(node.textContent, `<script>alert(1)</script>${evil}`);
    const span = node.querySelector('span');
    assert.ok(span.classList.contains('p:x"'), span.className);
    assert.ok(span.classList.contains(authorToClassName(evil)));
    // a start that is not a number gives no start attribute
    const ol = render([['*', [['lmkr', '1'], ['list', 'number1'], ['start', '2" onclick="x']]], ['n', []]]);
    assert.equal(ol.node.querySelector('ol').getAttribute('start'), null);
    // only known formatting tags become elements
    hook('aceAttribsToClasses', (_n, { value }) => value);
    const tags = render([['t', [['k', 'tag:script tag:iframe tag:sup']]]]);
    assert.equal(tags.node.querySelector('span').innerHTML, '<sup>t</sup>');
  });

  test('links: only safe targets get an href', () => {
    const cases = [
      ['example.com/a', 'http://example.com/a'],
      ['https://example.com', 'https://example.com'],
      ['HTTP://example.com', 'HTTP://example.com'],
      ['mailto:a@b.c', 'mailto:a@b.c'],
      ['tel:123', 'tel:123'],
      ['geo:1,2', 'geo:1,2'],
      ['about:blank', 'about:blank'],
      ['javascript:alert(1)', 'http://javascript:alert(1)'],
      ['javascript://%0aalert(1)', null],
      ['  file:///etc/passwd', null],
      ['data:text/html,x', 'http://data:text/html,x'],
      ['java\tscript:alert(1)', null],
    ];
    for (const [target, href] of cases) assert.equal(safeHref(target), href, target);
    hook('aceAttribsToClasses', (_n, { key, value }) => (key === 'url' ? `url:${value}` : undefined));
    const link = render([['site', [['url', 'example.com']]], ['bad', [['url', 'javascript://x']]]]);
    const a = link.node.querySelectorAll('a');
    assert.equal(a.length, 1);
    assert.equal(a[0].getAttribute('href'), 'http://example.com');
    assert.equal(a[0].getAttribute('rel'), 'noreferrer noopener');
    assert.equal(link.node.textContent, 'sitebad');
  });

  test('line attribute hooks wrap the line and plugin modifiers wrap spans', () => {
    hook('aceDomLineProcessLineAttributes', (_n, { cls }) => (cls.includes('align:center')
      ? [{ preHtml: '<center>', postHtml: '</center>', processedMarker: true }] : []));
    hook('aceAttribsToClasses', (_n, { key, value }) => `${key}:${value}`);
    const line = render([['*', [['lmkr', '1'], ['align', 'center']]], ['x', []]]);
    assert.equal(line.node.innerHTML, '<center><span class="">x</span></center>');
    assert.equal(line.lineMarker, 1);
    registry.hooks.aceDomLineProcessLineAttributes = [];
    hook('aceCreateDomLine', (_n, { cls }) => ({ cls: `${cls} extra`, extraOpenTags: '<em>', extraCloseTags: '</em>' }));
    assert.equal(render([['y', []]]).node.innerHTML, '<span class=" extra"><em>y</em></span>');
  });

  test('list items take the one font size and colour of their text, inside a wrapper', () => {
    hook('aceAttribsToClasses', (_n, { key }) => (key === 'big' ? 'big' : undefined));
    const pad = doc.getElementById('pad');
    const mk = ['*', [['lmkr', '1'], ['list', 'bullet1']]];
    const same = render([mk, ['a', [['big', 'true']]], ['b', [['big', 'true']]]]);
    const mixed = render([mk, ['a', [['big', 'true']]], ['b', []]]);
    pad.append(same.node, mixed.node);
    same.notifyAdded(0, same.node);
    mixed.notifyAdded(1, mixed.node);
    const li = same.node.querySelector('li');
    assert.equal(li.style.fontSize, '20px');
    assert.equal(li.style.color, 'rgb(255, 0, 0)');
    assert.equal(li.firstElementChild.localName, 'left');
    assert.equal(li.firstElementChild.getAttribute('style'),
      'width:100%;margin:0 auto;list-style-position:inside;display:block;text-align:left');
    assert.equal(mixed.node.querySelector('li').style.fontSize, 'inherit');
  });
});
