// The cleaning of the assistant's answers: hostile answers as a table, each
// with what must not survive it, and what a plain answer keeps (links,
// pictures from the storage hosts, highlighted code).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { installDom } from './dom-env.mjs';

installDom();
globalThis.__BRISVANE_SETTINGS__ = { storageHosts: ['bucket.cos.example.com', '127.0.0.1:9000'] };
const { pictureAllowed, renderMarkdown } = await import('../../../src-web/static/utils/markdown.js');

function drawn(markdown) {
  const box = document.createElement('div');
  box.innerHTML = renderMarkdown(markdown);
  return box;
}

// Every address-bearing attribute left in the drawing, as "tag attr=value".
function addresses(box) {
  const out = [];
  for (const el of box.querySelectorAll('*')) {
    for (const { name, value } of el.attributes) {
      if (/href|src|action|poster|background|ping/i.test(name)) out.push(`${el.localName} ${name}=${value}`);
    }
  }
  return out;
}

describe('hostile answers', () => {
  const cases = [
    { name: 'a cover with the page loading cover id', md: '<div id="cover">x</div>', none: '[id]' },
    { name: 'a pop-up by the page classes', md: '<div class="modal show">x</div>', none: '[class]' },
    { name: 'a class hidden among highlighting ones', md: '<span class="hljs-keyword modal show">x</span>', none: '.modal, .show' },
    { name: 'a fixed box by style', md: '<p style="position:fixed;inset:0;z-index:99999">x</p>', none: '[style]' },
    { name: 'a style sheet', md: '<style>#app{display:none}</style>x', none: 'style' },
    { name: 'an SVG link to an app file', md: '<svg><a xlink:href="/__bv/settings.js"><text>x</text></a></svg>', none: 'svg, a, text' },
    { name: 'an SVG link by href', md: '<svg><a href="/__bv/settings.js"><rect/></a></svg>', none: 'svg, a' },
    { name: 'MathML with a link', md: '<math><mtext><a href="about:blank">x</a></mtext></math>', none: 'math, mtext, a[href]' },
    { name: 'a form posting the page', md: '<form action="/__bv/settings.js"><button formaction="about:blank">x</button></form>', none: 'form, button' },
    { name: 'a frame', md: '<iframe src="about:blank"></iframe><iframe srcdoc="<b>x</b>"></iframe>', none: 'iframe' },
    { name: 'a link to the app', md: '[x](/__bv/settings.js) <a href="brisvane://app/index.html">y</a>', none: 'a[href]' },
    { name: 'links to blank, data and files', md: '[a](about:blank) [b](data:text/html,x) [c](file:///etc/passwd) [d](javascript:alert(1))', none: 'a[href]' },
    { name: 'a named element clobbering the page', md: '<img name="getElementById"><a name="cookie">x</a>', none: '[name]' },
    { name: 'data and aria attributes', md: '<p data-role="x" aria-hidden="true">x</p>', none: '[data-role], [aria-hidden]' },
    { name: 'pictures from other hosts', md: '![x](https://tracker.example.net/p.gif) <img src="/__bv/settings.js"> <img srcset="https://x.example/a.png 1x">', none: 'img[src], img[srcset]' },
    { name: 'media elements', md: '<video src="https://x.example/a.mp4" poster="https://x.example/p.png"></video><audio src="a.mp3"></audio>', none: 'video, audio' },
    { name: 'a script and handlers', md: '<script>alert(1)</script><img src=x onerror="alert(2)"><p onclick="alert(3)">x</p>', none: 'script, [onerror], [onclick]' },
    { name: 'a base address and a meta refresh', md: '<base href="about:blank"><meta http-equiv="refresh" content="0;url=about:blank">x', none: 'base, meta' },
    { name: 'an object and an embed', md: '<object data="/__bv/settings.js"></object><embed src="/__bv/settings.js">', none: 'object, embed' },
  ];
  for (const c of cases) {
    test(c.name, () => {
      const box = drawn(c.md);
      assert.equal(box.querySelector(c.none), null, box.innerHTML);
      for (const a of addresses(box)) assert.match(a, /^a href=(https?:|mailto:|tel:)/, box.innerHTML);
    });
  }
});

describe('what a plain answer keeps', () => {
  test('links of the allowed kinds open outside; others lose their address', () => {
    const box = drawn('[w](https://example.org/a) [h](http://example.org) [m](mailto:x@example.org?subject=hi) [t](tel:+8613800000000) [f](ftp://example.org)');
    const links = [...box.querySelectorAll('a')];
    assert.deepEqual(
      links.map((a) => a.getAttribute('href')),
      ['https://example.org/a', 'http://example.org', 'mailto:x@example.org?subject=hi', 'tel:+8613800000000', null],
    );
    assert.ok(links.slice(0, 4).every((a) => a.target === '_blank' && a.rel === 'noopener noreferrer'));
    assert.equal(links[4].hasAttribute('target'), false);
  });

  test('code keeps exactly the highlighting classes', () => {
    const box = drawn('```js\nclass A { f() { return 1; } }\n```\n\n```nosuch\n<b>x</b>\n```\n');
    const classes = new Set([...box.querySelectorAll('[class]')].flatMap((e) => [...e.classList]));
    assert.ok(classes.has('hljs') && classes.has('hljs-keyword'), [...classes].join(' '));
    assert.ok([...classes].every((c) => /^hljs(-|$)/.test(c) || /^[a-z]+_$/.test(c)), [...classes].join(' '));
    assert.ok(box.querySelector('.hljs-title.class_'), box.innerHTML);
    assert.equal(box.querySelectorAll('pre code')[1].textContent, '<b>x</b>\n');
  });

  test('tables, lists and emphasis stay', () => {
    const box = drawn('| a | b |\n|:--|--:|\n| 1 | 2 |\n\n1. one\n2. **two**\n\n> ~~q~~');
    assert.equal(box.querySelectorAll('table td').length, 2);
    assert.equal(box.querySelector('td').getAttribute('align'), 'left');
    assert.ok(box.querySelector('ol li strong') && box.querySelector('blockquote del'));
  });

  test('pictures load only from the storage hosts or inline', () => {
    const cases = [
      ['https://bucket.cos.example.com/u/a.png', true],
      ['HTTPS://BUCKET.cos.example.com/u/a.png', true],
      ['http://bucket.cos.example.com/u/a.png', false],
      ['http://127.0.0.1:9000/u/a.png', true],
      ['https://user@bucket.cos.example.com/a.png', false],
      ['https://bucket.cos.example.com.evil.example/a.png', false],
      ['https://evil.example/?h=bucket.cos.example.com', false],
      ['data:image/png;base64,iVBORw0KGgo=', true],
      ['data:image/svg+xml;base64,PHN2Zz4=', false],
      ['/__bv/settings.js', false],
      ['', false],
    ];
    for (const [src, ok] of cases) assert.equal(pictureAllowed(src), ok, src);
    const box = drawn('![a](https://bucket.cos.example.com/u/a.png)');
    assert.equal(box.querySelector('img').getAttribute('src'), 'https://bucket.cos.example.com/u/a.png');
  });
});
