// Links and attachments in the page markup, in table cells and beside
// them: where the inserted text goes, what it carries, how it is drawn,
// and that reading the drawn row back gives the same content.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { load, page, recollect, row, run, select, setUpPage, shown, texts } from './page.mjs';

let hyperlink;
let attachment;

before(async () => {
  await setUpPage();
  hyperlink = await import('../../../../src-web/static/editor/plugins/ep_hyperlink/index.js');
  attachment = await import('../../../../src-web/static/editor/plugins/ep_attachment/index.js');
});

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
    load(['before', row(['ab', 'cd', ''], { first: true }), 'after']);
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
  load([row(['ab', 'cd'], { first: true }), 'tail text']);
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
    ['an empty cell of a row', [row(['x', '', 'z'], { first: true })], [0, 3], 0, 1],
    ['after text in the last cell', [row(['x', '', 'z'], { first: true })], [0, 5], 0, 2],
    ['a selection, collapsed to its end', [row(['xy', ''], { first: true })], [[0, 1], [0, 3]], 0, 0],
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
  load([row(['a', ''], { first: true })]);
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

test('a link address keeps every character through drawing, reading back and opening', async () => {
  const { setShell } = await import('../../../../src-web/static/models/bridge.js');
  const opened = [];
  setShell({ invoke: async () => '{}', core: async (group, cmd, args) => { opened.push([group, cmd, args.path]); return null; } });
  const cases = [
    // [name, stored address, what the handler gets]
    ['a space', 'https://example.org/my file.pdf', 'https://example.org/my%20file.pdf'],
    ['a fragment', 'https://example.org/a#part two', 'https://example.org/a#part%20two'],
    ['a real %-escape', 'https://example.org/a%20b?q=100%25', 'https://example.org/a%20b?q=100%25'],
    ['non-ASCII', 'https://例子.example/路径?q=ü', 'https://xn--fsqu00a.example/%E8%B7%AF%E5%BE%84?q=%C3%BC'],
    ['a quote and a class-like tail', 'https://example.org/"x" url-y', 'https://example.org/%22x%22%20url-y'],
  ];
  // an older value that is the class itself draws its address
  load([[['docs', [['url', 'url-https://old.example/']]]]]);
  assert.equal(page.root.querySelector('a.hyperlink').getAttribute('href'), 'https://old.example/');
  for (const [name, address, handed] of cases) {
    load([[['see ', []], ['docs', [['url', address]]], [' end', []]]]);
    const span = page.root.querySelector('a.hyperlink').closest('span');
    assert.equal(span.className.split(' ').filter((c) => c.startsWith('url-')).length, 1, `${name}: ${span.className}`);
    assert.equal(page.root.querySelector('a.hyperlink').getAttribute('href'), address, name);
    assert.equal(hyperlink.addressOfClass(span.className), address, name);
    recollect();
    assert.ok(attrsOf(0, 'docs').has(`url=${address}`), `${name}: ${shown()[0]}`);
    opened.length = 0;
    page.root.querySelector('a.hyperlink').dispatchEvent(new page.window.MouseEvent('dblclick', { bubbles: true }));
    assert.deepEqual(opened, [['shell', 'open', handed]], name);
  }
  setShell(null);
});

test('an anchor pasted from a web page stays a link when its address may open, else plain text', () => {
  const cases = [
    // [href, stored url or null]
    ['https://example.org/a b', 'https://example.org/a b'],
    ['http://example.org/', 'http://example.org/'],
    ['mailto:someone@example.org', 'mailto:someone@example.org'],
    ['tel:12345', 'tel:12345'],
    ['example.org/page', 'http://example.org/page'],
    ['  HTTPS://Example.org/x  ', 'HTTPS://Example.org/x'],
    ['javascript:alert(1)', null],
    ['data:text/html,<b>x</b>', null],
    ['file:///etc/passwd', null],
    ['ftp://example.org/', null],
    ['#section', null],
    ['/relative/path', null],
    ['', null],
  ];
  for (const [href, want] of cases) {
    load(['before  after']);
    select([0, 7]);
    const html = `<p>see <a href="${href.replace(/"/g, '&quot;')}" onclick="x()" style="color:red">the page</a> now</p>`;
    page.ace.ace_pasteHtml(html);
    assert.deepEqual(texts(), ['before see the page now after'], href);
    const linked = [...shown()[0].matchAll(/([^{}]*)\{([^}]*)\}/g)]
      .filter((m) => m[2].split(',').some((a) => a.startsWith('url=')))
      .map((m) => [m[1], m[2].split(',').find((a) => a.startsWith('url='))]);
    // only the anchor's text carries the address
    assert.deepEqual(linked, want === null ? [] : [['the page', `url=${want}`]], `${href}: ${shown()[0]}`);
    assert.equal(page.root.querySelectorAll('a.hyperlink').length, want === null ? 0 : 1, href);
  }
});

test('a double-clicked attachment opens its written-out file after the question, and a failure is shown', async () => {
  const { setShell } = await import('../../../../src-web/static/models/bridge.js');
  (await import('../../../../src-web/static/utils/dialogs.js')).initSharedDialogs();
  const path = '/data/velmora-app/assets/0123456789abcdef0123456789abcdef/1_q1 report.txt';
  const calls = [];
  let answer = async () => null;
  setShell({
    invoke: async (cmd) => JSON.stringify(cmd === 'find_afile' ? { code: 0, msg: '', data: [path] } : { code: 0, msg: '', data: [] }),
    convertFileSrc: (p) => `bv-asset://localhost/${encodeURIComponent(p)}`,
    core: async (group, cmd, args) => {
      calls.push([group, cmd, args.path]);
      return answer();
    },
  });
  const KEY = encodeURIComponent('1_q1 report.txt');
  const el = (id) => page.document.getElementById(id);
  const settle = () => new Promise((r) => setTimeout(r, 20));
  for (const [name, outcome, alerted] of [['opened', async () => null, null],
    ['refused by the handler', async () => { throw 'shell openFile failed: no program opens files of this type'; }, 'no program opens files of this type']]) {
    answer = outcome;
    calls.length = 0;
    load([[['see ', []], ['q1 report.txt', [['attachUrl', KEY]]]]]);
    const a = page.root.querySelector('a.attachment');
    for (const [type, detail] of [['mousedown', 1], ['mouseup', 1], ['click', 1], ['mousedown', 2], ['mouseup', 2], ['click', 2], ['dblclick', 2]]) {
      a.dispatchEvent(new page.window.MouseEvent(type, { bubbles: true, cancelable: true, button: 0, detail }));
    }
    assert.ok(el('confirmModal').classList.contains('show'), name);
    assert.deepEqual(calls, [], `${name}: nothing opened before the answer`);
    el('confirmModalConfirm').click();
    for (let i = 0; i < 10 && calls.length === 0; i++) await settle();
    await settle();
    assert.deepEqual(calls, [['shell', 'openFile', path]], `${name}: ${el('alertModal').textContent}`);
    const shownAlert = el('alertModal').classList.contains('show');
    assert.equal(shownAlert, alerted !== null, name);
    if (alerted) {
      assert.match(el('alertModal').textContent, new RegExp(alerted), name);
      el('alertModal').classList.remove('show');
    }
  }
  setShell(null);
});

// The presses a browser sends for a double click on an attachment whose
// line the first click drew anew: the second press starts on the new
// anchor and, the line drawn again meanwhile, ends elsewhere, so neither a
// click nor a dblclick follows it.
test('a double click opens the question though its line is drawn anew between the presses; a single click does not', async () => {
  (await import('../../../../src-web/static/utils/dialogs.js')).initSharedDialogs();
  const modal = page.document.getElementById('confirmModal');
  const KEY = encodeURIComponent('1_q1 report.txt');
  const press = (el, type, detail) => el.dispatchEvent(new page.window.MouseEvent(type, { bubbles: true, cancelable: true, button: 0, detail }));
  load([[['see ', []], ['q1 report.txt', [['attachUrl', KEY]]]]]);
  modal.classList.remove('show');
  const first = page.root.querySelector('a.attachment');
  for (const type of ['mousedown', 'mouseup', 'click']) press(first, type, 1);
  assert.equal(modal.classList.contains('show'), false, 'one click shows the bar, not the question');
  load([[['see ', []], ['q1 report.txt', [['attachUrl', KEY]]]]]);
  const second = page.root.querySelector('a.attachment');
  assert.notEqual(second, first, 'the line was drawn anew');
  press(second, 'mousedown', 2);
  press(page.root.querySelector('.ace-line') ?? page.root, 'mouseup', 2);
  assert.equal(modal.classList.contains('show'), true, 'the second press asks');
  page.document.getElementById('confirmModalCancel').click();
  assert.equal(modal.classList.contains('show'), false);
});
