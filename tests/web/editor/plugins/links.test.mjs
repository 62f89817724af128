// Links and attachments in the page markup, in table cells and beside
// them: where the inserted text goes, what it carries, how it is drawn,
// and that reading the drawn row back gives the same content.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { load, page, recollect, run, select, setUpPage, shown } from './page.mjs';

let hyperlink;
let attachment;

before(async () => {
  await setUpPage();
  hyperlink = await import('../../../../src-web/static/editor/ep_hyperlink/index.js');
  attachment = await import('../../../../src-web/static/editor/ep_attachment/index.js');
});

const MARK = [['author', 'me'], ['insertorder', 'first'], ['lmkr', '1']];

// A row in the operations' key form, its cells given as texts.
function row(texts, { first = true } = {}) {
  const runs = [['*', [...MARK, ['data-table-row', String(texts.length)], ...(first ? [['data-table-start', 'true']] : [])]]];
  texts.forEach((t, j) => {
    if (t) runs.push([t, [['author', 'me'], [`data-table-col:${j}`, 'true']]]);
    runs.push([',', [['author', 'me'], ['delim-td', String(j)]]]);
  });
  runs.push(['', [['author', 'me']]]);
  return runs;
}

const texts = () => {
  const rep = page.ace.ace_getRep();
  return rep.lines.slice(0, rep.lines.length()).map((e) => e.text);
};

// The attributes of the characters of `text` on a shown line, as a set.
function attrsOf(line, text) {
  const m = shown()[line].match(new RegExp(`${text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\\{([^}]*)\\}`));
  assert.ok(m, `${text} on line ${line}: ${shown()[line]}`);
  return new Set(m[1].split(','));
}

// The drawn cell of a row: its anchors with class, href, key and text.
function cellAnchors(line, col) {
  const td = page.root.children[line].querySelector(`td[class="data-table-col:${col}"]`);
  assert.ok(td, `cell ${col} drawn on line ${line}`);
  return [...td.querySelectorAll('a')].map((a) => ({ cls: a.className, href: a.getAttribute('href'), key: a.getAttribute('urlKey'), text: a.textContent }));
}

// The shown lines with both forms of the row keys (written and collected)
// taken as one.
const normalised = () => shown().map((line) => line.replace(/\{([^}]*)\}/g, (m, attrs) => `{${[...new Set(attrs.split(',')
  .map((a) => a.replace(/^(data-table-row|delim-td):(\d+)$/, '$1=$2')))].sort().join(',')}}`));

const link = (text, address) => run((a) => hyperlink.insertLink(a, text, address), 'insertLink');
const attach = (name, key, replace = false) => run((a) => attachment.insertAttachment(a, name, key, replace), 'attachmentAdd');

test('a link inserted in a cell stays in it, is drawn inside it and reads back the same', () => {
  const cases = [
    // [name, caret, cell, row text after]
    ['end of a cell with text', [1, 3], 0, '*abdocs,cd,,'],
    ['start of the next cell', [1, 4], 1, '*ab,docscd,,'],
    ['an empty cell', [1, 7], 2, '*ab,cd,docs,'],
    ['the caret before the marker', [1, 0], 0, '*docsab,cd,,'],
  ];
  for (const [name, at, cell, after] of cases) {
    load(['before', row(['ab', 'cd', '']), 'after']);
    select(at);
    link('docs', 'https://example.org/a"b');
    assert.deepEqual(texts(), ['before', after, 'after'], name);
    const attrs = attrsOf(1, 'docs');
    assert.ok(attrs.has(`data-table-col:${cell}`), `${name}: ${[...attrs]}`);
    assert.ok(attrs.has('url=https://example.org/a"b'), `${name}: ${[...attrs]}`);
    assert.equal(page.root.children[1].querySelectorAll('table').length, 1, name);
    const [a, ...more] = cellAnchors(1, cell);
    assert.deepEqual(more, [], name);
    assert.equal(a.cls, 'hyperlink', name);
    assert.equal(a.text, 'docs', name);
    // the quote stays inside the one address
    assert.equal(a.href, 'https://example.org/a"b', name);
    const before = normalised();
    recollect();
    assert.deepEqual(normalised(), before, `${name}: read back`);
  }
});

test('a link over a row and the paragraph after it replaces only the paragraph part', () => {
  load([row(['ab', 'cd']), 'tail text']);
  select([0, 2], [1, 4]);
  link('L', 'example.org');
  assert.deepEqual(texts(), ['*ab,cd,', 'L text']);
  const attrs = attrsOf(1, 'L');
  assert.ok(attrs.has('url=example.org'));
  assert.ok(![...attrs].some((a) => a.startsWith('data-table')), [...attrs].join());
  // the stored address has no scheme; the drawn one gets "http://"
  assert.equal(page.root.children[1].querySelector('a.hyperlink').getAttribute('href'), 'http://example.org');
});

test('an attachment in a cell keeps its cell, is drawn inside it and reads back the same; outside a table it carries no cell', () => {
  const KEY = encodeURIComponent('123_q1 report.txt');
  const cases = [
    // [name, lines, caret, line, cell]
    ['an empty cell of a row', [row(['x', '', 'z'])], [0, 3], 0, 1],
    ['after text in the last cell', [row(['x', '', 'z'])], [0, 5], 0, 2],
    ['a selection, collapsed to its end', [row(['xy', ''])], [[0, 1], [0, 3]], 0, 0],
    ['a plain line', ['plain'], [0, 5], 0, null],
  ];
  for (const [name, lines, at, line, cell] of cases) {
    load(lines);
    if (Array.isArray(at[0])) select(at[0], at[1]);
    else select(at);
    attach('q1 report.txt', KEY);
    const attrs = attrsOf(line, 'q1 report.txt');
    assert.ok(attrs.has(`attachUrl=${KEY}`), `${name}: ${[...attrs]}`);
    if (cell === null) {
      assert.ok(![...attrs].some((a) => a.startsWith('data-table')), name);
      continue;
    }
    assert.ok(attrs.has(`data-table-col:${cell}`), `${name}: ${[...attrs]}`);
    assert.deepEqual(cellAnchors(line, cell).map(({ cls, key, text }) => ({ cls, key, text })),
      [{ cls: 'attachment', key: KEY, text: 'q1 report.txt' }], name);
    const before = normalised();
    recollect();
    assert.deepEqual(normalised(), before, `${name}: read back`);
  }
});

test('replacing an attachment in a cell leaves one link, to the new file, in its place', () => {
  const OLD = encodeURIComponent('123_old.txt');
  const NEW = encodeURIComponent('123+7_new.txt');
  load([row(['a', ''])]);
  select([0, 3]);
  attach('old.txt', OLD);
  assert.deepEqual(texts(), ['*a,old.txt,']);
  // the click on the attachment selects its text
  select([0, 3], [0, 10]);
  attach('new.txt', NEW, true);
  assert.deepEqual(texts(), ['*a,new.txt,']);
  const attrs = attrsOf(0, 'new.txt');
  assert.ok(attrs.has(`attachUrl=${NEW}`) && attrs.has('data-table-col:1'), [...attrs].join());
  assert.deepEqual(cellAnchors(0, 1).map((a) => a.key), [NEW]);
  assert.ok(!shown()[0].includes(OLD), shown()[0]);
});

test('the bar changes the link it was opened on, wherever the caret went since', () => {
  page.document.getElementById('noteEditbarWrap').classList.add('readwrite');
  const bar = (id) => page.document.getElementById(id);
  const openBar = () => {
    const anchor = page.root.querySelector('a.hyperlink');
    hyperlink.hooks.aceClickUrlEvent('aceClickUrlEvent', { evt: { target: anchor, preventDefault() {} } });
    assert.ok(bar('hyperlinkEditBar').classList.contains('show'));
    // the browser puts the caret where the click was, after the bar took
    // the link text
    select([0, 0]);
  };
  load([[['see ', []], ['docs', [['url', 'https://a.example/']]], [' end', []]]]);
  openBar();
  bar('editHyperLink').click();
  bar('hyperlinkDisplayEdit').value = 'https://b.example/';
  bar('hyperlinkDisplayEdit').dispatchEvent(new page.window.KeyboardEvent('keydown', { key: 'Enter' }));
  assert.ok(attrsOf(0, 'docs').has('url=https://b.example/'), shown()[0]);
  assert.equal(page.root.querySelector('a.hyperlink').getAttribute('href'), 'https://b.example/');
  openBar();
  bar('deleteHyperLink').click();
  assert.equal(page.root.querySelector('a.hyperlink'), null, shown()[0]);
  assert.deepEqual(texts(), ['see docs end']);
});
