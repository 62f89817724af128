// The rules under the formatting keys and plugins: which shortcuts a key
// runs, list levels and numbering, each plugin's attribute shown as markup
// and collected back from it, and what clear format and the painter keep.
import assert from 'node:assert/strict';
import test from 'node:test';

import { shortcutsFor } from '../../../../src-web/static/editor/surface/keys.js';
import { clearFormatHandle, isKeptAttribute } from '../../../../src-web/static/editor/plugins/ep_clear_format/index.js';
import { formatToCopy } from '../../../../src-web/static/editor/plugins/ep_format_painter/index.js';
import { formulaImageBase, formulaTags } from '../../../../src-web/static/editor/plugins/ep_mathjax/index.js';
import { lineEls, load, page, run, select, setUpPage, shown } from './page.mjs';

// ---- the shortcut table ---------------------------------------------------

const key = (keyCode, mods = '') => ({
  keyCode,
  ctrlKey: mods.includes('c'),
  shiftKey: mods.includes('s'),
  altKey: mods.includes('a'),
  metaKey: mods.includes('m'),
});
const code = (ch) => ch.toUpperCase().charCodeAt(0);

test('a keydown runs the matching shortcuts up to the first that handles it', () => {
  const cases = [
    [key(code('b'), 'c'), ['cmdB'], 'Ctrl+B'],
    [key(code('b'), 'm'), ['cmdB'], 'Cmd+B'],
    [key(code('i'), 'c'), ['cmdI'], 'Ctrl+I'],
    [key(code('u'), 'c'), ['cmdU'], 'Ctrl+U'],
    [key(code('5'), 'c'), ['cmd5'], 'Ctrl+5'],
    [key(code('5'), 'ca'), [], 'Ctrl+Alt+5 is not strikethrough'],
    [key(code('z'), 'c'), ['cmdZ'], 'Ctrl+Z'],
    [key(code('z'), 'cs'), ['cmdZ'], 'Ctrl+Shift+Z is the same handler (it redoes)'],
    [key(code('y'), 'c'), ['cmdY'], 'Ctrl+Y'],
    [key(code('s'), 'c'), ['cmdS'], 'Ctrl+S'],
    [key(code('s'), 'ca'), [], 'Ctrl+Alt+S'],
    [key(code('h'), 'c'), ['cmdH'], 'Ctrl+H'],
    [key(code('h'), 'm'), [], 'Cmd+H is not Ctrl+H'],
    [key(code('l'), 'cs'), ['cmdShiftL'], 'Ctrl+Shift+L'],
    [key(code('l'), 'c'), [], 'Ctrl+L'],
    [key(code('n'), 'cs'), ['cmdShiftN'], 'Ctrl+Shift+N'],
    [key(code('1'), 'cs'), ['cmdShift1'], 'Ctrl+Shift+1'],
    [key(50, 'cs'), ['cmdShift2'], 'Ctrl+Shift+2 falls through: it handles nothing'],
    [key(code('c'), 'cs'), ['cmdShiftC'], 'Ctrl+Shift+C'],
    [key(code('c'), 'a'), ['altC'], 'Alt+C'],
    [key(120, 'a'), ['altF9'], 'Alt+F9'],
    [key(120), [], 'F9'],
    [key(8), ['delete'], 'Backspace'],
    [key(8, 'c'), ['delete'], 'Ctrl+Backspace'],
    [key(13, 's'), ['return'], 'Shift+Enter'],
    [key(27), ['esc'], 'Escape'],
    [key(9), ['tab'], 'Tab'],
    [key(9, 's'), ['tab'], 'Shift+Tab'],
    [key(9, 'c'), [], 'Ctrl+Tab is left to the page'],
    [key(36, 'c'), ['ctrlHome'], 'Ctrl+Home'],
    [key(33), ['pageUp'], 'Page Up'],
    [key(34, 'c'), [], 'Ctrl+Page Down'],
    [key(34), ['pageDown'], 'Page Down'],
    [key(code('a')), [], 'a plain letter'],
  ];
  for (const [evt, want, name] of cases) assert.deepEqual(shortcutsFor(evt), want, name);
});

// ---- the page with every plugin ---------------------------------------------

const MARKER = [['lmkr', '1'], ['insertorder', 'first']];
const item = (list, text, more = []) => [['*', [...MARKER, ['list', list], ...more]], [text, []]];
const shownText = (lines) => lines.map((l) => l.replace(/\{[^}]*\}/g, (m) => (m === '{}' ? '' : m)));
// The list and number of each line as "list/start", "-" without a list
// (an indentation has no number).
const listsOf = () => shown().map((l) => {
  const list = /list=([a-z]+\d+)/.exec(l)?.[1];
  const start = /start=(\d+)/.exec(l)?.[1];
  if (!list) return '-';
  return list.startsWith('indent') ? `${list}/` : `${list}/${start ?? ''}`;
});

test.before(() => setUpPage());

test('indenting and outdenting keep the list type and stay within levels 0 to 16', () => {
  const cases = [
    [[['plain', []]], false, ['indent1/']],
    [item('bullet3', 'b'), false, ['bullet4/1']],
    [item('number16', 'n'), false, ['number16/']],
    [item('indent1', 'i'), true, ['-']],
    [item('number1', 'n', [['start', '1']]), true, ['-']],
    [[['plain', []]], true, ['-']],
  ];
  for (const [runs, out, want] of cases) {
    load([runs]);
    select([0, 1]);
    run((a) => a.ace_doIndentOutdent(out));
    assert.deepEqual(listsOf(), want, JSON.stringify([runs, out]));
  }
});

test('a numbered list counts each level apart and is renumbered after a change', () => {
  const n = (list, text, start) => item(list, text, [['start', start]]);
  load([n('number1', 'a', '1'), n('number2', 'a.1', '1'), n('number2', 'a.2', '2'), n('number1', 'b', '2'), 'plain', n('number1', 'c', '1')]);
  select([3, 1]);
  run((a) => a.ace_doIndentOutdent(false));
  // b went under a; the list after the plain line counts on its own
  assert.deepEqual(listsOf(), ['number1/1', 'number2/1', 'number2/2', 'number2/3', '-', 'number1/1']);
  select([1, 1], [2, 2]);
  run((a) => a.ace_doIndentOutdent(true));
  assert.deepEqual(listsOf(), ['number1/1', 'number1/2', 'number1/3', 'number2/1', '-', 'number1/1']);
});

test('Enter in a list item continues the list; in an empty item it leaves a level, then the list', () => {
  load([item('number2', 'one', [['start', '1']])]);
  select([0, 4]);
  run((a) => a.ace_doReturnKey());
  assert.deepEqual(listsOf(), ['number2/1', 'number2/2']);
  run((a) => a.ace_doReturnKey());
  assert.deepEqual(listsOf(), ['number2/1', 'number1/1']);
  run((a) => a.ace_doReturnKey());
  assert.deepEqual(listsOf(), ['number2/1', '-']);
});

test('the list buttons make a list of the selected lines, and end it when all are in it', () => {
  load(['one', item('bullet2', 'two')]);
  select([0, 0], [1, 2]);
  run((a) => a.ace_doInsertUnorderedList());
  assert.deepEqual(listsOf(), ['bullet1/1', 'bullet2/1']);
  run((a) => a.ace_doInsertUnorderedList());
  // a deeper line keeps its indentation
  assert.deepEqual(listsOf(), ['-', 'indent2/']);
  run((a) => a.ace_doInsertOrderedList());
  assert.deepEqual(listsOf(), ['number1/1', 'number2/1']);
});

// Each plugin's attribute shown and collected back: the line is drawn, its
// markup copied into a second line, and the copy collected as the editor
// collects what the user changed. `markup` is found in the drawn line.
const MAPPINGS = [
  { name: 'alignment', runs: [['*', [...MARKER, ['align', 'center']]], ['mid', []]], markup: 'center', back: '*{align=center,insertorder=first,lmkr=1}mid' },
  { name: 'heading', runs: [['*', [...MARKER, ['heading', 'h3']]], ['Title', []]], markup: 'h3', back: '*{heading=h3,insertorder=first,lmkr=1}Title' },
  { name: 'code line', runs: [['*', [...MARKER, ['heading', 'code']]], ['x = 1', []]], markup: 'code', back: '*{heading=code,insertorder=first,lmkr=1}x = 1' },
  { name: 'colour, set form', runs: [['red', [['font-color', 'ff0000']]]], markup: 'span[class~="font-color:ff0000"]', back: 'red{font-color:ff0000}' },
  { name: 'colour, collected form', runs: [['red', [['font-color:ff0000', 'true']]]], markup: 'span[class~="font-color:ff0000"]', back: 'red{font-color:ff0000}' },
  { name: 'background', runs: [['hi', [['font-bg-color', 'ffff00']]]], markup: 'span[class~="font-bg-color:ffff00"]', back: 'hi{font-bg-color:ffff00}' },
  { name: 'size', runs: [['big', [['font-size', '24']]]], markup: 'span[class~="font-size:24"]', back: 'big{font-size:24}' },
  { name: 'family', runs: [['mono', [['font-family', 'courier-new']]]], markup: 'span[class~="font-family:courier-new"]', back: 'mono{font-family:courier-new}' },
  { name: 'subscript', runs: [['2', [['sub', 'true']]]], markup: 'sub', back: '2{sub}' },
  { name: 'superscript', runs: [['2', [['sup', 'true']]]], markup: 'sup', back: '2{sup}' },
  { name: 'formula', runs: [['*', [...MARKER, ['mathjax', 'a^2+\\frac{1}{b}']]]], markup: '.mathjaxcontainer .mathjax-source[data-latex^="a^2+"]', back: '*{insertorder=first,lmkr=1,mathjax=a^2+\\frac{1}{b}}' },
];

// Values outside the tables: kept in the content as stored, never markup.
const UNLISTED = [
  { name: 'alignment', runs: [['*', [...MARKER, ['align', 'middle']]], ['x', []]], none: 'middle, [class*="align"]' },
  { name: 'heading', runs: [['*', [...MARKER, ['heading', 'h9']]], ['x', []]], none: 'h9, [class*="heading"]' },
  { name: 'heading naming an element', runs: [['*', [...MARKER, ['heading', 'script']]], ['x', []]], none: 'script, [class*="heading"]' },
  { name: 'size', runs: [['x', [['font-size:21', 'true']]]], none: '[class*="font-size"]' },
  { name: 'colour', runs: [['x', [['font-color', 'red;x:y']]]], none: '[class*="font-color"]' },
  { name: 'family', runs: [['x', [['font-family', 'comic"sans']]]], none: '[class*="font-family"]' },
];

// Replaces the second line's markup with the first's and collects it.
function collectCopy() {
  const [from, to] = lineEls();
  to.innerHTML = from.innerHTML;
  page.ace.ace_fastIncorp();
}

test("each plugin's attribute is shown as its markup and collected back from it", () => {
  for (const c of MAPPINGS) {
    load([c.runs, 'copy']);
    assert.ok(lineEls()[0].querySelector(c.markup), `${c.name}: no ${c.markup} in ${lineEls()[0].innerHTML}`);
    collectCopy();
    const got = shownText(shown())[1].replace(/,?author=me|\{author=me\}/g, '').replace(/\{,/g, '{');
    assert.equal(got, c.back, c.name);
  }
});

test('values outside the tables make no markup and stay in the content', () => {
  for (const c of UNLISTED) {
    load([c.runs, 'after']);
    const before = shown()[0];
    assert.equal(lineEls()[0].querySelector(c.none), null, `${c.name}: ${lineEls()[0].innerHTML}`);
    // typing elsewhere keeps them
    select([1, 5]);
    run((a) => a.ace_performDocumentReplaceRange([1, 5], [1, 5], '!'));
    assert.equal(shown()[0], before, c.name);
  }
});

// ---- clear format and the painter -------------------------------------------

test('clear format keeps authorship, links, attachments and table cells; the painter copies the rest', () => {
  const kept = ['author', 'url', 'url:https://a.example/', 'attachUrl', 'data-table-col-1', 'delim-td'];
  const cleared = ['bold', 'italic', 'font-color', 'font-color:ff0000', 'font-size:24', 'sub', 'sup', 'authorx', 'urls'];
  for (const k of kept) assert.equal(isKeptAttribute(k), true, k);
  for (const k of cleared) assert.equal(isKeptAttribute(k), false, k);

  assert.deepEqual(formatToCopy({ bold: 'true', author: 'me', 'font-color:ff0000': 'true', url: 'https://a.example/' }),
    { bold: 'true', 'font-color:ff0000': 'true' });
  assert.equal(formatToCopy({ author: 'me' }), null, 'nothing but kept attributes: nothing to copy');
  assert.equal(formatToCopy(null), null);
});

test('clear format on a selection takes character formats off and leaves its line alone', () => {
  load([[['*', [...MARKER, ['heading', 'h2']]], ['ab', [['bold', 'true'], ['font-size:24', 'true'], ['url', 'https://a.example/']]], ['cd', [['italic', 'true']]]]]);
  select([0, 1], [0, 3]);
  run((a) => clearFormatHandle(a));
  assert.deepEqual(shownText(shown()), ['*{heading=h2,insertorder=first,lmkr=1}ab{url=https://a.example/}cd{italic}']);
});

// ---- formulas ---------------------------------------------------------------

test('the formula picture service is used only when set, and only over https or to this machine', () => {
  const cases = [
    [undefined, ''],
    ['', ''],
    ['https://pics.example/latex/', 'https://pics.example/latex'],
    ['http://127.0.0.1:8123/latex', 'http://127.0.0.1:8123/latex'],
    ['http://pics.example/latex', ''],
    ['javascript:alert(1)', ''],
    ['https://user:pw@pics.example/', ''],
    ['https://pics.example/latex?x=1', ''],
    ['not a url', ''],
  ];
  for (const [setting, want] of cases) assert.equal(formulaImageBase({ formulaImageBase: setting }), want, String(setting));

  // without a service the source is shown as text and goes nowhere
  const bare = formulaTags('a<b', '');
  assert.doesNotMatch(bare.open, /<img|src=/);
  assert.match(bare.open, /data-latex="a&lt;b"/);
  const shown = formulaTags('x" onerror="y', 'https://pics.example');
  assert.match(shown.open, /src="https:\/\/pics\.example\/gif\.latex\?x%22%20onerror%3D%22y"/);
  assert.doesNotMatch(shown.open, /" onerror=/);
});
