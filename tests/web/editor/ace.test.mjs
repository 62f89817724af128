import { test, describe, before, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from '../utils/dom-env.mjs';
import { setLogSink } from '../../../src-web/static/utils/log.js';

const FIXTURE = `<html><body><div id="noteMainBody"><div id="editorcontainer"><div id="outerPadBody">
  <div id="sidediv"><div id="sidedivinner"></div></div><div id="innerPadBody"></div></div>
  <div id="linemetricsdiv"></div></div></div></body></html>`;

let ace;
let Changeset;
let AttributePool;
let root;

before(async () => {
  installDom({ html: FIXTURE });
  setLogSink(() => {});
  ({ ace2info: ace } = await import('../../../src-web/static/editor/ace.js'));
  Changeset = await import('../../../src-web/static/editor/changeset.js');
  ({ AttributePool } = await import('../../../src-web/static/editor/attribpool.js'));
  root = document.getElementById('innerPadBody');
  ace.ace_init();
});

// Loads text lines (with optional attributes per line: [[text, pairs], ...]).
function load(lines) {
  ace.ace_restart();
  ace.ace_setProperty('userAuthor', 'me');
  const pool = new AttributePool();
  const b = Changeset.builder(0);
  for (const line of lines) {
    const runs = Array.isArray(line) ? line : [[line, []]];
    for (const [t, attrs] of runs) b.insert(t, attrs, pool);
    b.insert('\n', [], pool);
  }
  const text = Changeset.applyToText(b.toString(), '');
  const attribs = Changeset.unpack(b.toString()).ops;
  ace.ace_setBaseAttributedText({ text, attribs }, pool.toJsonable());
  ace.ace_setEditable(true);
}

const lineEls = () => [...root.children];
const rep = () => ace.ace_getRep();
const textOfLine = (i) => lineEls()[i].textContent.replace(/\u00a0/g, ' ');

// What the user typed, as the browser would leave it in the DOM.
function replaceText(lineIndex, from, to) {
  const walker = document.createTreeWalker(lineEls()[lineIndex], 4);
  for (let t = walker.nextNode(); t; t = walker.nextNode()) {
    if (t.data.includes(from)) {
      t.data = t.data.replace(from, to);
      return t;
    }
  }
  throw new Error(`no text ${from}`);
}

function caretAt(node, offset) {
  const sel = document.getSelection();
  const r = document.createRange();
  r.setStart(node, offset);
  sel.removeAllRanges();
  sel.addRange(r);
}

describe('editing surface', () => {
  beforeEach(() => load(['alpha', 'bravo', 'charlie']));

  test('restart leaves one empty, read-only line and an empty pool; an empty text shows one line', () => {
    ace.ace_restart();
    assert.equal(rep().alltext, '\n');
    assert.equal(lineEls().length, 1);
    assert.ok(root.classList.contains('static'));
    assert.equal(root.getAttribute('contenteditable'), 'false');
    assert.equal(rep().apool.nextNum, 0);
    ace.ace_setBaseAttributedText({ text: '', attribs: '' }, null);
    assert.equal(rep().alltext, '\n');
    assert.equal(lineEls().length, 1);
  });

  test('a loaded note is shown line by line and nothing is pending', () => {
    assert.deepEqual(lineEls().map((l) => l.textContent), ['alpha', 'bravo', 'charlie']);
    assert.equal(rep().alltext, 'alpha\nbravo\ncharlie\n');
    assert.equal(ace.ace_hasUncommittedChanges(), false);
    assert.deepEqual(ace.ace_prepareUserChangeset(), { changeset: null, apool: null });
  });

  test('a typed edit is read back from its line only; the other lines keep their elements', () => {
    const [first, , third] = lineEls();
    const t = replaceText(1, 'bravo', 'bravos');
    caretAt(t, 6);
    ace.ace_fastIncorp();
    assert.equal(rep().alltext, 'alpha\nbravos\ncharlie\n');
    assert.deepEqual(rep().selStart, [1, 6]);
    assert.equal(lineEls()[0], first);
    assert.equal(lineEls()[2], third);
    assert.equal(textOfLine(1), 'bravos');
    const { changeset, apool } = ace.ace_prepareUserChangeset();
    const wire = new AttributePool().fromJsonable(apool);
    const inserted = [...Changeset.deserializeOps(Changeset.unpack(changeset).ops)].filter((op) => op.opcode === '+');
    assert.equal(inserted.length, 1);
    assert.equal(Changeset.opAttributeValue(inserted[0], 'author', wire), 'me');
  });

  test('edits on two lines between two runs become one user changeset', () => {
    replaceText(0, 'alpha', 'ALPHA');
    replaceText(2, 'charlie', 'charles');
    ace.ace_fastIncorp();
    const { changeset } = ace.ace_prepareUserChangeset();
    assert.equal(Changeset.applyToText(changeset, 'alpha\nbravo\ncharlie\n'), 'ALPHA\nbravo\ncharles\n');
  });

  test('line elements the browser adds, removes or fills with markup are read back as text', () => {
    // a split (as Enter in the browser leaves it), with a copied id
    const copy = lineEls()[0].cloneNode(false);
    copy.textContent = 'inserted';
    lineEls()[0].after(copy);
    // a line removed, and markup dropped into another
    lineEls()[2].remove();
    lineEls().at(-1).insertAdjacentHTML('beforeend', '<img src="x" onerror="globalThis.pwned=1"><script>globalThis.pwned=2</script><b>bold</b>');
    ace.ace_fastIncorp();
    assert.equal(rep().alltext, 'alpha\ninserted\ncharliebold\n');
    assert.deepEqual(lineEls().map((l) => l.textContent), ['alpha', 'inserted', 'charliebold']);
    assert.equal(root.querySelectorAll('img, script').length, 0);
    assert.equal(new Set(lineEls().map((l) => l.id)).size, 3);
    const bold = lineEls()[2].querySelector('b');
    assert.equal(bold?.textContent, 'bold');
    // a text area left empty holds one empty line again
    root.replaceChildren();
    ace.ace_fastIncorp();
    assert.equal(rep().alltext, '\n');
    assert.equal(lineEls().length, 1);
  });

  test('an outside changeset of the wrong length fails and changes nothing', () => {
    const before = lineEls();
    assert.throws(
      () => ace.ace_callWithAce((a) => a.ace_performDocumentApplyChangeset('Z:3>1*0+1$x'), 'outside'),
      /doRepApplyChangeset length mismatch: 3\/20/,
    );
    assert.equal(rep().alltext, 'alpha\nbravo\ncharlie\n');
    assert.deepEqual(lineEls(), before);
  });

  test('commands: Enter and Backspace, lists, undo and redo', () => {
    const run = (fn) => ace.ace_callWithAce(fn, 'command', true);
    run((a) => a.ace_performSelectionChange([1, 5], [1, 5]));
    run((a) => a.ace_doReturnKey());
    assert.equal(rep().alltext, 'alpha\nbravo\n\ncharlie\n');
    assert.deepEqual(rep().selStart, [2, 0]);
    run((a) => a.ace_doDeleteKey({}));
    assert.equal(rep().alltext, 'alpha\nbravo\ncharlie\n');
    // a numbered list over two lines: markers with their positions
    run((a) => a.ace_performSelectionChange([0, 0], [1, 2]));
    run((a) => a.ace_doInsertOrderedList());
    assert.equal(rep().alltext, '*alpha\n*bravo\ncharlie\n');
    assert.deepEqual(lineEls().slice(0, 2).map((l) => l.querySelector('ol')?.getAttribute('start')), ['1', '2']);
    assert.equal(lineEls()[0].textContent, 'alpha');
    // Enter on an item continues the list; Enter on the empty item ends it
    run((a) => a.ace_performSelectionChange([1, 6], [1, 6]));
    run((a) => a.ace_doReturnKey());
    assert.equal(rep().alltext, '*alpha\n*bravo\n*\ncharlie\n');
    assert.equal(lineEls()[2].querySelector('ol')?.getAttribute('start'), '3');
    run((a) => a.ace_doReturnKey());
    assert.equal(rep().alltext, '*alpha\n*bravo\n\ncharlie\n');
    run((a) => a.ace_doUndoRedo('undo'));
    assert.equal(rep().alltext, '*alpha\n*bravo\n*\ncharlie\n');
    run((a) => a.ace_doUndoRedo('redo'));
    assert.equal(rep().alltext, '*alpha\n*bravo\n\ncharlie\n');
  });

  test('bold on a selection renders as b and reads back as the same attribute', () => {
    ace.ace_callWithAce((a) => {
      a.ace_performSelectionChange([0, 1], [0, 4]);
      a.ace_toggleAttributeOnSelection('bold');
    }, 'bold', true);
    assert.equal(lineEls()[0].innerHTML.includes('<b>lph</b>'), true);
    // touching the line without changing it changes nothing
    const t = replaceText(0, 'lph', 'lph');
    t.data += '';
    ace.ace_fastIncorp();
    const { changeset } = ace.ace_prepareUserChangeset();
    const applied = Changeset.applyToAText(changeset, Changeset.makeAText('alpha\nbravo\ncharlie\n'), rep().apool);
    assert.equal(applied.text, 'alpha\nbravo\ncharlie\n');
  });
});

describe('changes applied to the document', () => {
  test('random edits keep text, attribution, line elements and the change tracker in step', () => {
    let seed = 7;
    const rnd = () => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed / 2147483648;
    };
    const int = (n) => Math.floor(rnd() * n);
    load(['one', 'two', 'three', 'four', 'five']);
    const pool = rep().apool;
    let model = Changeset.makeAText(rep().alltext, Changeset.joinAttributionLines(rep().alines));
    const base = Changeset.cloneAText(model);
    for (let i = 0; i < 300; i++) {
      const len = model.text.length;
      const start = int(len - 1);
      const del = Math.min(int(4), len - 1 - start);
      const ins = Array.from({ length: int(5) }, () => 'ab\nc'[int(4)]).join('');
      const b = Changeset.builder(len);
      b.keepText(model.text.substring(0, start));
      if (int(4) === 0 && del > 0) b.keepText(model.text.substring(start, start + del), [['bold', int(2) ? 'true' : '']], pool);
      else b.removeText(model.text.substring(start, start + del));
      b.insert(ins, [['author', 'me'], ...(int(2) ? [['italic', 'true']] : [])], pool);
      const cs = b.toString();
      ace.ace_callWithAce((a) => a.ace_performDocumentApplyChangeset(cs), 'random', true);
      model = Changeset.applyToAText(cs, model, pool);
      assert.equal(rep().alltext, model.text, `after edit ${i}`);
      assert.equal(Changeset.joinAttributionLines(rep().alines), model.attribs, `attribution after edit ${i}`);
      const lines = model.text.slice(0, -1).split('\n');
      assert.deepEqual(lineEls().map((l) => l.textContent.replace(/\u00a0/g, ' ')), lines, `lines after edit ${i}`);
      assert.equal(rep().lines.length(), lines.length);
    }
    // everything done counts as the user's: it turns the base into the model
    const { changeset, apool } = ace.ace_prepareUserChangeset();
    const wire = new AttributePool().fromJsonable(apool);
    const moved = Changeset.moveOpsToNewPool(changeset, wire, pool);
    assert.equal(Changeset.applyToText(moved, base.text), model.text);
  });
});
