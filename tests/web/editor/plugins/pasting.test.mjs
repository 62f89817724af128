// Pastes, drops and text put in by other features (the editor menu, the
// assistant) in the page markup: table rows stay whole on every path,
// fragments with style elements keep the text around them, and a plain
// text that ends with a line break keeps it.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { load, page, row, select, setUpPage, shown, texts } from './page.mjs';
import { shapeFaults } from './table-shape.mjs';

before(async () => {
  await setUpPage();
});

const rep = () => page.ace.ace_getRep();

// A clipboard's (or a drag's) data of one type.
const transfer = (type, content) => ({ getData: (t) => (t === type ? content : '') });

function dispatch(type, data) {
  const e = new page.window.Event(type, { bubbles: true, cancelable: true });
  Object.defineProperty(e, type === 'paste' ? 'clipboardData' : 'dataTransfer', { value: data });
  page.root.dispatchEvent(e);
}

// Every path that puts text in place of the selection, given the text.
const PATHS = {
  'paste as text / insert time': (text) => page.Editor.performDocumentReplaceBySelection(text, false),
  'the assistant at the caret': (text) => page.Editor.performDocumentReplaceBySelection(text, true),
  'the menu\'s Paste': (text) => page.ace.ace_pasteHtml(`<p>${text.split('\n').join('</p><p>')}</p>`),
  'Ctrl+V of plain text': (text) => dispatch('paste', transfer('text/plain', text)),
  'Ctrl+V of HTML': (text) => dispatch('paste', transfer('text/html', text.split('\n').join('<br>'))),
  'a drop of outside text': (text) => dispatch('drop', transfer('text/plain', text)),
};

test('text pasted, dropped or put in over any selection leaves every row whole, inside a cell as that cell\'s', () => {
  // lines: "para", the row "*ab,cd,", "q"
  const cases = [
    // [name, selection, text, lines after: in place of the selection, and at its end (the assistant)]
    ['a paragraph selected to column 0 of the row', [[0, 0], [1, 0]], 'X',
      { replace: ['X', '*ab,cd,', 'q'], atEnd: ['para', '*Xab,cd,', 'q'] }],
    ['two lines over a paragraph selected to column 0 of the row', [[0, 0], [1, 0]], 'X\nY',
      { replace: ['X', 'Y', '*ab,cd,', 'q'], atEnd: ['para', '*X Yab,cd,', 'q'] }],
    ['a caret inside a cell', [[1, 2], [1, 2]], 'X', { replace: ['para', '*aXb,cd,', 'q'], atEnd: ['para', '*aXb,cd,', 'q'] }],
    ['two lines at a caret inside a cell', [[1, 5], [1, 5]], 'X\nY',
      { replace: ['para', '*ab,cX Yd,', 'q'], atEnd: ['para', '*ab,cX Yd,', 'q'] }],
    ['a cell with its delimiter', [[1, 1], [1, 4]], 'X', { replace: ['para', '*X,cd,', 'q'], atEnd: ['para', '*ab,Xcd,', 'q'] }],
    ['from the row into the next paragraph', [[1, 5], [2, 1]], 'X', { replace: ['para', '*ab,cd,', 'X'], atEnd: ['para', '*ab,cd,', 'qX'] }],
    ['the last paragraph', [[2, 0], [2, 1]], 'X\nY', { replace: ['para', '*ab,cd,', 'X', 'Y'], atEnd: ['para', '*ab,cd,', 'qX', 'Y'] }],
  ];
  for (const [path, put] of Object.entries(PATHS)) {
    for (const [name, [start, end], text, want] of cases) {
      const what = `${path}: ${JSON.stringify(text)} over ${name}`;
      load(['para', row(['ab', 'cd'], { first: true }), 'q']);
      select(start, end);
      put(text);
      const cancelled = path.startsWith('a drop') && start[0] <= 1 && end[0] >= 1;
      if (cancelled) {
        // a drop while the selection is on a row is cancelled
        assert.deepEqual(texts(), ['para', '*ab,cd,', 'q'], what);
      } else {
        assert.deepEqual(texts(), path.includes('assistant') ? want.atEnd : want.replace, what);
      }
      assert.deepEqual(shapeFaults(rep()), [], `${what}: ${shown().join(' | ')}`);
    }
  }
});

test('a copied row pasted elsewhere stays a row of its own; a piece of one pasted into a paragraph is plain text', () => {
  const cases = [
    // [name, HTML, caret, lines after]
    ['a whole row', '<table class="data-table-row:2 data-table-start"><tbody><tr><td class="data-table-col:0">x</td><td class="delim-td:0">,</td><td class="data-table-col:1">y</td><td class="delim-td:1">,</td></tr></tbody></table>',
      [0, 2], ['pa', '*x,y,', 'ra', '*ab,cd,', 'q']],
    ['cells of a row', '<table><tbody><tr><td class="data-table-col:1">y</td><td class="delim-td:1">,</td><td class="data-table-col:2">z</td></tr></tbody></table>',
      [0, 2], ['pay zra', '*ab,cd,', 'q']],
  ];
  for (const [name, html, at, want] of cases) {
    load(['para', row(['ab', 'cd'], { first: true }), 'q']);
    select(at);
    page.ace.ace_pasteHtml(html);
    assert.deepEqual(texts(), want, name);
    assert.deepEqual(shapeFaults(rep()), [], `${name}: ${shown().join(' | ')}`);
  }
});

test('a fragment holding style or script elements pastes the text around them', () => {
  const cases = [
    ['<style>p { color: red }</style>before <b>bold</b> after', 'xbefore bold aftery'],
    ['a<style>b { color: red }</style>b', 'xaby'],
    ['<meta charset="utf-8"><style>.c { x: y }</style><p>one</p><script>alert(1)</script>', 'xoney'],
    ['<html><head><style>p {}</style><title>t</title></head><body><p>in body</p></body></html>', 'xin bodyy'],
    ['<style>p {}</style>', 'xy'],
  ];
  for (const [html, want] of cases) {
    load(['xy']);
    select([0, 1]);
    dispatch('paste', transfer('text/html', html));
    assert.deepEqual(texts(), [want], html);
  }
  // the bold survives the style element before it
  load(['xy']);
  select([0, 1]);
  dispatch('paste', transfer('text/html', '<style>p {}</style>before <b>bold</b>'));
  assert.match(shown()[0], /bold\{[^}]*bold/);
});

test('plain text that ends with a line break keeps it: what follows starts the next line', () => {
  const cases = [
    // [pasted text, lines after, caret after]
    ['one\ntwo\n', ['aone', 'two', 'bc'], [2, 0]],
    ['one\r\n', ['aone', 'bc'], [1, 0]],
    ['\n', ['a', 'bc'], [1, 0]],
    ['one\ntwo', ['aone', 'twobc'], [1, 3]],
  ];
  for (const [text, want, caret] of cases) {
    load(['abc']);
    select([0, 1]);
    dispatch('paste', transfer('text/plain', text));
    assert.deepEqual(texts(), want, JSON.stringify(text));
    assert.deepEqual(rep().selStart, caret, JSON.stringify(text));
  }
});
