// Tooltips on cut text: the whole text while it is cut, none once it fits,
// and never over a title of the page's own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { showCutTextTitles } from '../../../src-web/static/utils/cut-text.js';
import { installDom, mouse } from '../utils/dom-env.mjs';

installDom({ html: '<div id="root"><div class="title"><span id="label" style="overflow: hidden">Schlagwörter</span></div><a id="link" style="overflow: hidden"><span id="name">a &lt;b&gt; name</span></a><span id="own" title="Add a tag" style="overflow: hidden">+</span></div>' });
const $ = (id) => globalThis.document.getElementById(id);
// jsdom lays nothing out: the widths a narrow pane would give.
function width(el, scroll, client) {
  Object.defineProperty(el, 'scrollWidth', { value: scroll, configurable: true });
  Object.defineProperty(el, 'clientWidth', { value: client, configurable: true });
}
showCutTextTitles($('root'));

test('a cut label shows its whole text as a tooltip, and none once it fits again', () => {
  width($('label'), 82, 74);
  mouse($('label'), 'mouseover');
  assert.equal($('label').getAttribute('title'), 'Schlagwörter');
  width($('label'), 82, 90);
  mouse($('label'), 'mouseover');
  assert.equal($('label').getAttribute('title'), null);
});

test('a name cut by its link: the link carries the tooltip, as text', () => {
  width($('name'), 0, 0);
  width($('link'), 300, 120);
  mouse($('name'), 'mouseover');
  assert.equal($('link').getAttribute('title'), 'a <b> name');
  assert.equal($('name').getAttribute('title'), null);
  assert.equal($('link').children.length, 1, 'no markup made');
  width($('link'), 100, 120);
  mouse($('name'), 'mouseover');
  assert.equal($('link').getAttribute('title'), null);
});

test('a title of the page\'s own stays', () => {
  width($('own'), 40, 10);
  mouse($('own'), 'mouseover');
  assert.equal($('own').getAttribute('title'), 'Add a tag');
});
