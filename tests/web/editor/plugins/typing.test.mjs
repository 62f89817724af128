// What text typed at a caret takes, in the page markup with every plugin:
// a link goes on only between its own characters; a style toggled at a
// caret (the tool bar's buttons) applies to what is typed there next.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { load, page, run, select, setUpPage, shown } from './page.mjs';

before(async () => {
  await setUpPage();
});

// Types as the web view does: the text node holding `from` becomes `to`,
// the caret at `at` in it; then the edit is read back.
function type(from, to, at) {
  const walker = page.document.createTreeWalker(page.root, 4);
  for (let t = walker.nextNode(); t; t = walker.nextNode()) {
    if (!t.data.includes(from)) continue;
    t.data = t.data.replace(from, to);
    const sel = page.document.getSelection();
    const r = page.document.createRange();
    r.setStart(t, at);
    sel.removeAllRanges();
    sel.addRange(r);
    page.ace.ace_fastIncorp();
    return;
  }
  throw new Error(`no text ${from}`);
}

const URL = 'url=https://example.org/';

test('a link goes on only between its own characters', () => {
  const cases = [
    // [what, typed from, to, caret, line shown]
    ['after its end', 'go', 'gox', 3, `go{author=me,${URL}}x on{author=me}`],
    ['after its end, at the end of the line', 'go', 'gox', 3, `go{author=me,${URL}}x{author=me}`, true],
    ['before its start', 'go', 'xgo', 1, `x{author=me}go{author=me,${URL}} on{author=me}`],
    ['inside it', 'go', 'gxo', 2, `gxo{author=me,${URL}} on{author=me}`],
  ];
  for (const [what, from, to, at, want, alone] of cases) {
    load([[['go', [['author', 'me'], ['url', 'https://example.org/']]], [alone ? '' : ' on', [['author', 'me']]]]]);
    type(from, to, at);
    assert.equal(shown()[0], want, what);
    assert.equal(page.root.querySelectorAll('a').length, 1, `${what}: one link drawn`);
    assert.equal(page.root.querySelector('a').textContent, want.split('{')[0].startsWith('x') ? 'go' : want.split('{')[0], `${what}: the link's text`);
  }
});

test('bold toggled at a caret from the tool bar: the button shows it, what is typed next is bold', () => {
  load([[['ab', [['author', 'me']]]]]);
  select([0, 2]);
  const button = () => page.document.querySelector('#editbar [data-key="bold"] a');
  run((a) => a.ace_toggleAttributeOnSelection('bold'));
  assert.equal(button().classList.contains('selected'), true);
  assert.equal(shown()[0], 'ab{author=me}', 'nothing changes before typing');
  type('ab', 'abc', 3);
  assert.equal(shown()[0], 'ab{author=me}c{author=me,bold}{author=me}');
  assert.equal(button().classList.contains('selected'), true);
  // the caret elsewhere: the button follows the text there
  select([0, 1]);
  assert.equal(button().classList.contains('selected'), false);
});
