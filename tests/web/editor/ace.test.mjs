import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { isDeepStrictEqual } from 'node:util';
import { mountSurface } from './surface.mjs';

// (the page and the surface are set up once for the file)
const { ace, Changeset, AttributePool, root, load, lineEls, rep, textOfLine, replaceText, caretAt } = await mountSurface();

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

  test('an edit keeps as stored the characters the user did not touch, whatever their drawing gives back', () => {
    const cases = [
      // [name, stored line, the line's text as edited in the page ("|" the caret), stored after, the bank of the change]
      ['a NUL, typing at the end', 'a\u0000b end', 'ab ends|', 'a\u0000b ends', 's'],
      ['a NUL, typing just after it', 'a\u0000b', 'ax|b', 'a\u0000xb', 'x'],
      ['a NUL, its neighbour deleted', 'a\u0000bc', 'a|c', 'a\u0000c', ''],
      ['a NUL at the end of the line', 'ab\u0000', 'x|ab', 'xab\u0000', 'x'],
      ['a line separator read back as itself', 'a\u2028b end', 'a\u2028b ends|', 'a\u2028b ends', 's'],
      ['a line separator read back as a space', 'a\u2028b end', 'a b ends|', 'a\u2028b ends', 's'],
      ['both, the text between them retyped', 'x\u0000mid\u2028y', 'xMID| y', 'x\u0000MID\u2028y', 'MID'],
    ];
    for (const [name, stored, edited, after, bank] of cases) {
      load([[[stored, [['author', 'other']]]], 'next']);
      const node = lineEls()[0].querySelector('span').firstChild;
      node.data = edited.replace('|', '');
      caretAt(node, edited.indexOf('|'));
      ace.ace_fastIncorp();
      assert.equal(rep().alltext, `${after}\nnext\n`, name);
      const { changeset, apool } = ace.ace_prepareUserChangeset();
      assert.equal(Changeset.unpack(changeset).charBank, bank, name);
      // what was not typed keeps its author
      const wire = new AttributePool().fromJsonable(apool);
      for (const op of Changeset.deserializeOps(Changeset.unpack(changeset).ops)) {
        if (op.opcode === '+') assert.equal(Changeset.opAttributeValue(op, 'author', wire), 'me', name);
      }
    }
  });

  test('a key typed into one\'s own plain text keeps the line\'s element and the browser\'s caret; other typing gets a fresh one', () => {
    const me = (t, more = []) => [t, [['author', 'me'], ...more]];
    const cases = [
      // [name, line, typed into (text, its new text), whether the element stays]
      ['own text', [me('alpha beta')], ['beta', 'betax'], true],
      ['own bold text', [me('bold', [['bold', 'true']]), me(' tail')], ['bold', 'boldx'], true],
      ['another author\'s text (the key gets a run of its own)', [['alpha beta', [['author', 'other']]]], ['beta', 'betax'], false],
      ['own text in a list item', [me('*', [['insertorder', 'first'], ['lmkr', '1'], ['list', 'bullet1']]), me('item')], ['item', 'itemx'], true],
      ['another author\'s list item', [me('*', [['insertorder', 'first'], ['lmkr', '1'], ['list', 'bullet1']]), ['item', [['author', 'other']]]], ['item', 'itemx'], false],
    ];
    for (const [name, runs, [from, to], stays] of cases) {
      load([runs, 'after']);
      const before = lineEls()[0];
      const t = replaceText(0, from, to);
      caretAt(t, t.data.indexOf(to) + to.length);
      const caret = [document.getSelection().anchorNode, document.getSelection().anchorOffset];
      ace.ace_fastIncorp();
      const text = runs.map(([r]) => r).join('').replace(from, to);
      assert.equal(rep().alltext, `${text}\nafter\n`, name);
      assert.equal(textOfLine(0), text.replace(/^\*/, ''), name);
      assert.deepEqual(rep().selStart, [0, text.indexOf(to) + to.length], name);
      assert.equal(lineEls()[0] === before, stays, name);
      if (stays) assert.deepEqual([document.getSelection().anchorNode, document.getSelection().anchorOffset], caret, name);
      // and the next key, at the line's end, is read back as well, from whichever element
      const walker = document.createTreeWalker(lineEls()[0], 4);
      let last = null;
      for (let n = walker.nextNode(); n; n = walker.nextNode()) last = n;
      last.data += 'y';
      caretAt(last, last.data.length);
      ace.ace_fastIncorp();
      assert.equal(rep().alltext, `${text}y\nafter\n`, name);
      assert.equal(lineEls()[0].id, rep().lines.atIndex(0).key, name);
    }
  });

  test('a line typed past 2,010 characters stays one line; pasted text is still cut', () => {
    // (the paste's cut is the collector's; typing never breaks a line)
    const long = 'w'.repeat(2005);
    load([long, 'next']);
    const t = replaceText(0, long, `${long}typed more`);
    caretAt(t, t.data.length);
    ace.ace_fastIncorp();
    assert.deepEqual(rep().lines.slice(0, rep().lines.length()).map((e) => e.text.length), [2015, 4]);
    assert.deepEqual(rep().selStart, [0, 2015]);
    assert.equal(lineEls().length, 2);
    ace.ace_callWithAce(() => ace.ace_pasteHtml(`<p>${'p'.repeat(4500)}</p>`), 'paste', true);
    assert.deepEqual(rep().lines.slice(0, rep().lines.length()).map((e) => e.text.length), [2015 + 2000, 2000, 500, 4]);
    load(['alpha', 'bravo', 'charlie']);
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

  test('what the page changes inside a media island is no edit; the island\'s line removed by the user is', async () => {
    const { registry } = await import('../../../src-web/static/editor/pluginfw/registry.js');
    const entry = (name, fn) => [{ hook_name: name, hook_fn: fn, hook_fn_name: `t.${name}`, part: { plugin: 't' } }];
    registry.hooks.aceAttribsToClasses = entry('aceAttribsToClasses', (_n, { key }) => (key === 'island' ? ['island'] : []));
    registry.hooks.aceDomLineProcessLineAttributes = entry('aceDomLineProcessLineAttributes', (_n, { cls }) =>
      (cls.split(' ').includes('island') ? [{ html: '<span class="media-island" contenteditable="false"></span>', processedMarker: true }] : []));
    try {
      load(['alpha', [['*', [['lmkr', '1'], ['island', 'x']]]], 'charlie']);
      const line = lineEls()[1];
      const island = line.querySelector('.media-island');
      assert.ok(island);
      const before = rep().alltext;
      // a player filling itself in, an address arriving later
      island.innerHTML = '<div><span>0:00</span><button>Play</button></div>';
      island.setAttribute('data-src', 'bv-asset://localhost/x');
      ace.ace_fastIncorp();
      assert.equal(rep().alltext, before);
      assert.equal(lineEls()[1], line, 'the line keeps its element');
      assert.equal(island.querySelector('button')?.textContent, 'Play');
      line.remove();
      ace.ace_fastIncorp();
      assert.equal(rep().alltext, 'alpha\ncharlie\n');
    } finally {
      delete registry.hooks.aceAttribsToClasses;
      delete registry.hooks.aceDomLineProcessLineAttributes;
    }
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

  test('numbering counts the consecutive lines of one type at a level', () => {
    const M = (list, start) => ['*', [['author', 'me'], ['insertorder', 'first'], ['lmkr', '1'], ['list', list], ...(start ? [['start', start]] : [])]];
    const starts = () => lineEls().map((l) => l.querySelector('ol')?.getAttribute('start') ?? null);
    const cases = [
      // [lines, line to renumber from, numbers shown]
      ['numbers right after bullets', [[M('bullet1'), ['a', []]], [M('bullet1'), ['b', []]], [M('number1'), ['one', []]], [M('number1'), ['two', []]]], 3, [null, null, '1', '2']],
      ['numbers after bullets, with their own start', [[M('bullet1'), ['a', []]], [M('number1', '5'), ['five', []]], [M('number1'), ['six', []]]], 2, [null, '5', '6']],
      ['a nested bullet keeps the count of its parent level', [[M('number1'), ['one', []]], [M('bullet2'), ['x', []]], [M('number1'), ['two', []]]], 0, ['1', null, '2']],
      ['numbers again after a bullet between them', [[M('number1'), ['one', []]], [M('bullet1'), ['x', []]], [M('number1', '2'), ['two', []]], [M('number1'), ['three', []]]], 3, ['1', null, '2', '3']],
    ];
    for (const [name, lines, from, want] of cases) {
      load(lines);
      ace.ace_callWithAce((a) => a.ace_renumberList(from), 'renumber', true);
      assert.deepEqual(starts(), want, name);
    }
  });

  test('the line-number rows take their lines\' heights, also after lines come and go above them', async () => {
    // (jsdom lays nothing out: a line is as high as its text says)
    const proto = globalThis.window.HTMLElement.prototype;
    const had = proto.getBoundingClientRect;
    proto.getBoundingClientRect = function laidOut() {
      const r = had.call(this);
      if (this.parentNode !== root) return r;
      const height = this.textContent.includes('tall') ? 50 : 20;
      return { top: r.top, bottom: r.top + height, left: r.left, right: r.right, width: r.width, height, x: r.x, y: r.y };
    };
    const rows = () => [...document.getElementById('sidedivinner').children];
    // the first and last rows are measured from the lines' positions
    const middle = () => rows().slice(1, 6).map((r) => r.style.height);
    // The rows follow after the next frames; a loaded machine may take a
    // while to give them.
    const rowsBecome = async (read, want, what) => {
      for (const end = Date.now() + 5000; !isDeepStrictEqual(read(), want) && Date.now() < end;) await new Promise((r) => setTimeout(r, 20));
      assert.deepEqual(read(), want, what);
    };
    const run = (fn) => ace.ace_callWithAce(fn, 'command', true);
    try {
      // (far above the view, which jsdom puts at the last line)
      load(['a', 'tall b', 'c', 'tall d', 'e', 'f', ...Array(300).fill('x')]);
      await rowsBecome(() => rows().slice(0, 6).map((r) => r.textContent), ['1', '2', '3', '4', '5', '6'], 'numbered');
      await rowsBecome(middle, ['50px', '20px', '50px', '20px', '20px'], 'loaded');
      // a new line above moves every row after it
      run((a) => a.ace_performSelectionChange([0, 1], [0, 1]));
      run((a) => a.ace_doReturnKey());
      await rowsBecome(middle, ['20px', '50px', '20px', '50px', '20px'], 'a line added above');
      // typed into: that row alone changes
      const t = replaceText(3, 'c', 'tall c');
      caretAt(t, 6);
      ace.ace_fastIncorp();
      await rowsBecome(middle, ['20px', '50px', '50px', '50px', '20px'], 'typed into');
      // the new line taken away again
      run((a) => a.ace_performDocumentReplaceRange([0, 1], [1, 0], ''));
      await rowsBecome(() => rows().length, 306, 'the line taken away');
      await rowsBecome(middle, ['50px', '50px', '50px', '20px', '20px'], 'after it');
    } finally {
      proto.getBoundingClientRect = had;
    }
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

describe('what typing at a caret takes', () => {
  // The runs of a line as [text, attributes other than the author].
  const runsOf = (line) => {
    const text = rep().lines.atIndex(line).text;
    let pos = 0;
    return [...Changeset.deserializeOps(rep().alines[line])].map((op) => {
      const piece = `${text}\n`.substr(pos, op.chars);
      pos += op.chars;
      const attrs = Object.fromEntries([...new Map(Changeset.deserializeOps(op.toString()).next().value.attribs
        .split('*').filter(Boolean).map((n) => rep().apool.getAttrib(parseInt(n, 36))))].filter(([k]) => k !== 'author'));
      return [piece.replace(/\n$/, ''), attrs];
    }).filter(([piece]) => piece !== '').reduce((out, r) => {
      const last = out.at(-1);
      if (last && JSON.stringify(last[1]) === JSON.stringify(r[1])) last[0] += r[0];
      else out.push(r);
      return out;
    }, []);
  };
  const run = (fn) => ace.ace_callWithAce(fn, 'command', true);
  const caret = (line, col) => run((a) => a.ace_performSelectionChange([line, col], [line, col]));
  const type = (line, from, to, at) => {
    caretAt(replaceText(line, from, to), at);
    ace.ace_fastIncorp();
  };

  test('a style toggled at a caret applies to what is typed there next, while typing goes on there', () => {
    load(['ab']);
    caret(0, 2);
    run((a) => a.ace_toggleAttributeOnSelection('bold'));
    type(0, 'ab', 'abc', 3);
    type(0, 'c', 'cd', 2);
    assert.deepEqual(runsOf(0), [['ab', {}], ['cd', { bold: 'true' }]]);
    // toggled off at the end of the bold text: typed on plain
    run((a) => a.ace_toggleAttributeOnSelection('bold'));
    type(0, 'cd', 'cde', 3);
    assert.deepEqual(runsOf(0), [['ab', {}], ['cd', { bold: 'true' }], ['e', {}]]);
  });

  test('a style toggled at a caret is forgotten once the caret moves', () => {
    load(['ab']);
    caret(0, 2);
    run((a) => a.ace_toggleAttributeOnSelection('italic'));
    caret(0, 1);
    caret(0, 2);
    type(0, 'ab', 'abc', 3);
    assert.deepEqual(runsOf(0), [['abc', {}]]);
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
