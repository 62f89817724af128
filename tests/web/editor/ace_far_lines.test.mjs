// A long note gives elements only to the lines near the view and the
// selection; rep holds every line, gaps stand for the others, and whatever
// reaches a line without an element (an edit, the selection, a key that
// goes far, select all, scrolling) shows it first.
// (a file of its own: one surface, loaded again for each case)
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { installLayout, mountSurface } from './surface.mjs';

const { ace, root, load, lineEls, rep, caretAt } = await mountSurface();
const { showAllLines } = await import('../../../src-web/static/editor/surface/ace.js');
const view = installLayout({ line: 25, height: 500 });

const N = 1000;
const LINE = 25;
const textAt = (i) => `far ${i} of the note`;
const lines = () => Array.from({ length: N }, (_, i) => textAt(i));
const frame = () => new Promise((resolve) => setTimeout(resolve, 30));
// (the window shrinks once nothing was typed or loaded for a second)
const { afterSettle } = await import('../../../src-web/static/editor/surface/ace.js');
const { viewLines } = await import('../../../src-web/static/editor/surface/linewindow.js');
const settled = () => afterSettle();
const entry = (i) => rep().lines.atIndex(i);
const shownRange = () => {
  const els = lineEls();
  return [rep().lines.indexOfKey(els[0].id), rep().lines.indexOfKey(els.at(-1).id)];
};
// The elements are those of a run of rep's lines, in order, with their
// texts, and the gap above stands for the lines before it.
const agree = () => {
  const els = lineEls();
  const [first] = shownRange();
  assert.deepEqual(els.map((l) => l.id), rep().lines.slice(first, first + els.length).map((e) => e.key));
  assert.deepEqual(els.map((l) => l.textContent.replace(/\u00a0/g, ' ')), rep().lines.slice(first, first + els.length).map((e) => e.text));
  assert.equal(parseFloat(root.style.getPropertyValue('--lines-above') || '0'), first * LINE);
  return first;
};
const typeInto = (line, from, to) => {
  const walker = document.createTreeWalker(entry(line).lineNode, 4);
  for (let t = walker.nextNode(); t; t = walker.nextNode()) {
    if (t.data.includes(from)) {
      t.data = t.data.replace(from, to);
      return t;
    }
  }
  throw new Error(`no text ${from}`);
};
const caretOn = (line, col) => ace.ace_callWithAce((a) => {
  a.ace_performSelectionChange([line, col], [line, col]);
  a.ace_updateBrowserSelectionFromRep();
}, 'select', true);

// The note loaded again and viewed from the top; with a line, scrolled
// there with the caret at `caret` ([line, column]), once the window settled.
const openAt = async (line = 0, caret = [line, 0]) => {
  view.top = 0;
  load(lines());
  root.focus();
  if (!line) return;
  view.scrollTo(line * LINE);
  await frame();
  caretOn(...caret);
  await settled();
};

describe('a long note with elements for the lines near the view', () => {
  test('opens with its first lines; the rest stay in rep behind a gap until the view reaches them', async () => {
    await openAt();
    const shown = lineEls().length;
    assert.ok(shown > 40 && shown < N, `${shown} lines shown at once`);
    assert.equal(rep().lines.length(), N);
    assert.equal(rep().alltext, lines().map((l) => `${l}\n`).join(''));
    assert.ok(parseFloat(root.style.paddingBottom) >= (N - shown) * LINE, root.style.paddingBottom);
    await settled();
    assert.ok(lineEls().length < N, 'a pause does not give every line an element');
    agree();
    // scrolled to the middle: the lines there get elements; once the caret
    // is there too, those far above lose theirs, and the view shows the
    // same lines before and after
    view.scrollTo(500 * LINE);
    await frame();
    assert.ok(entry(500).lineNode && entry(530).lineNode, 'the lines in view have elements');
    await settled();
    assert.ok(entry(0).lineNode, 'the caret keeps its line');
    caretOn(510, 0);
    await settled();
    const first = agree();
    assert.ok(first > 100 && first <= 500, `the window starts at ${first}`);
    assert.equal(entry(0).lineNode, null);
    assert.equal(entry(500).lineNode.getBoundingClientRect().top, 0);
    assert.ok(lineEls().length < 700, `${lineEls().length} elements`);
    // the line-number column has rows for the lines with elements alone,
    // numbered by their place, under a gap as high as the text area's
    await frame();
    const column = document.getElementById('sidedivinner');
    assert.equal(column.childElementCount, lineEls().length);
    assert.equal(column.children[500 - first].textContent, '501');
    assert.equal(column.style.paddingTop, `${first * LINE}px`);
  });

  test('edits in a window that starts below the top land on their lines', async () => {
    await openAt(600, [610, 3]);
    const first = agree();
    assert.ok(first > 0);
    const t = typeInto(610, 'far 610 ', 'far 610 typed ');
    caretAt(t, 9);
    ace.ace_fastIncorp();
    assert.equal(entry(610).text, 'far 610 typed of the note');
    assert.deepEqual(rep().selStart, [610, 9]);
    // a line the browser adds in the window (Enter), and one it joins
    const added = document.createElement('div');
    added.textContent = 'added';
    entry(620).lineNode.after(added);
    entry(630).lineNode.remove();
    ace.ace_fastIncorp();
    assert.equal(rep().lines.length(), N);
    assert.deepEqual([entry(620).text, entry(621).text, entry(630).text, entry(631).text],
      [textAt(620), 'added', textAt(629), textAt(631)]);
    assert.equal(entry(0).text, textAt(0));
    agree();
    const expected = lines();
    expected[610] = 'far 610 typed of the note';
    expected.splice(630, 1);
    expected.splice(621, 0, 'added');
    assert.equal(rep().alltext, expected.map((l) => `${l}\n`).join(''));
  });

  test('changes from elsewhere above, below and across the window keep rep and the elements in step', async () => {
    const cases = [
      ['above it', [10, 0], [10, 3], 'FAR\nnew', (first) => assert.ok(entry(11).lineNode === null && first > 11)],
      ['below it', [950, 0], [952, 3], 'FAR', () => assert.equal(entry(950).lineNode, null)],
      ['across its start', 'start', null, 'X\nY', () => {}],
    ];
    for (const [name, from, to, text, check] of cases) {
      await openAt(500, [505, 0]);
      const [lo] = shownRange();
      const start = from === 'start' ? [lo - 2, 1] : from;
      const end = to ?? [lo + 2, 1];
      ace.ace_callWithAce((a) => a.ace_performDocumentReplaceRange(start, end, text), 'far', true);
      const expected = rep().alltext;
      check(agree());
      assert.ok(entry(505).lineNode, `${name}: the caret's line keeps its element`);
      showAllLines();
      assert.equal(lineEls().map((l) => `${l.textContent.replace(/\u00a0/g, ' ')}\n`).join(''), expected, name);
    }
  });

  test('whatever reaches a line without an element shows it first', async () => {
    const cases = [
      ['a selection put there', () => {
        caretOn(900, 2);
        return [900];
      }],
      ['an outside change there and then the caret', () => {
        ace.ace_callWithAce((a) => a.ace_performDocumentReplaceRange([800, 0], [800, 3], 'FAR'), 'far', true);
        assert.equal(entry(800).text, 'FAR 800 of the note');
        caretOn(800, 1);
        return [800];
      }],
      ['Ctrl+End', () => {
        root.parentNode.dispatchEvent(new globalThis.window.KeyboardEvent('keydown', { key: 'End', keyCode: 35, ctrlKey: true, bubbles: true }));
        return [N - 1];
      }],
      ['Ctrl+Home from the middle', () => {
        root.parentNode.dispatchEvent(new globalThis.window.KeyboardEvent('keydown', { key: 'Home', keyCode: 36, ctrlKey: true, bubbles: true }));
        return [0];
      }, 500],
      // (printing and the menu's select all ask for every line first)
      ['every line asked for', () => {
        showAllLines();
        return [0, N - 1];
      }, 500],
    ];
    for (const [name, reach, at = 0] of cases) {
      await openAt(at);
      if (at) {
        assert.equal(entry(0).lineNode, null, `${name}: line 0 without an element first`);
      }
      for (const line of reach()) assert.ok(entry(line).lineNode?.parentNode === root, `${name}: line ${line} shown`);
      agree();
    }
  });

  test('lines held for printing keep their elements until the next key; the selection keeps its lines', async () => {
    await openAt();
    showAllLines();
    await settled();
    assert.equal(lineEls().length, N, 'held');
    root.parentNode.dispatchEvent(new globalThis.window.KeyboardEvent('keydown', { key: 'x', bubbles: true }));
    await settled();
    assert.ok(lineEls().length < N, 'let go after a key');
    // a selection from the top to line 900 keeps every line between
    ace.ace_callWithAce((a) => {
      a.ace_performSelectionChange([2, 0], [900, 3]);
      a.ace_updateBrowserSelectionFromRep();
    }, 'select', true);
    view.scrollTo(880 * LINE);
    await settled();
    const [lo, hi] = shownRange();
    assert.ok(lo <= 2 && hi >= 900, `${lo}..${hi}`);
    agree();
  });
});

const { makeContentCollector } = await import('../../../src-web/static/editor/surface/contentcollector.js');
const Changeset = await import('../../../src-web/static/editor/model/changeset.js');

describe('whole-note work on a selection that reaches lines without elements', () => {
  const outer = root.parentNode;
  const key = (k, opts = {}) => outer.dispatchEvent(new globalThis.window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...opts }));
  // A copy or cut event as the web view sends it, answered with what was put
  // on the clipboard (null when the page left it to the browser).
  const clipboardEvent = (type) => {
    const data = {};
    const evt = new globalThis.window.Event(type, { bubbles: true, cancelable: true });
    Object.defineProperty(evt, 'clipboardData', { value: { setData: (t, v) => { data[t] = v; }, getData: (t) => data[t] ?? '' } });
    root.dispatchEvent(evt);
    return evt.defaultPrevented ? data : null;
  };
  // The lines and their bold runs that the copied markup reads back as.
  const readBack = (html) => {
    const copy = document.createElement('div');
    copy.innerHTML = html;
    const cc = makeContentCollector(true, null, rep().apool);
    const cstate = cc.collectContent(document.createTextNode(''));
    for (const node of [...copy.childNodes]) cc.collectContent(node, cstate);
    const { lines: got, lineAttribs } = cc.finish(cstate);
    const bold = got.flatMap((_, i) => ([...Changeset.deserializeOps(lineAttribs[i])]
      .some((op) => op.attribs.split('*').filter(Boolean).some((n) => rep().apool.getAttrib(parseInt(n, 36))?.[0] === 'bold')) ? [i] : []));
    return { lines: got.filter((l, i) => l !== '' || i < got.length - 1), bold };
  };
  // line 900 bold, far below the lines first shown
  const styled = () => lines().map((t, i) => (i === 900 ? [[t, [['bold', 'true']]]] : t));
  const all = () => lines().map((l) => `${l}\n`).join('');
  const openStyled = () => {
    view.top = 0;
    load(styled());
    root.focus();
  };
  const fewElements = (what) => assert.ok(lineEls().length < N / 2, `${what}: ${lineEls().length} elements`);

  test('select all is held in rep; it is copied, replaced by a key, undone and deleted without every line getting an element', async () => {
    openStyled();
    key('a', { ctrlKey: true, keyCode: 65 });
    assert.deepEqual([rep().selStart, rep().selEnd], [[0, 0], [N - 1, textAt(N - 1).length]]);
    fewElements('select all');
    assert.ok(document.getSelection().toString().startsWith(textAt(0)), 'the lines shown are drawn selected');
    const copied = clipboardEvent('copy');
    assert.equal(copied['text/plain'], lines().join('\n'));
    const back = readBack(copied['text/html']);
    assert.deepEqual(back.lines, lines());
    assert.deepEqual(back.bold, [900], 'attributes come from the document');
    // (an incorporation in between reads the drawn selection back as rep's)
    ace.ace_fastIncorp();
    assert.deepEqual(rep().selEnd, [N - 1, textAt(N - 1).length]);
    key('Q', { keyCode: 81 });
    assert.equal(rep().alltext, 'Q\n');
    ace.ace_callWithAce((a) => a.ace_doUndoRedo('undo'), 'undo', true);
    assert.equal(rep().alltext, all());
    fewElements('undo');
    agree();
    key('a', { ctrlKey: true, keyCode: 65 });
    key('Delete', { keyCode: 46 });
    assert.equal(rep().alltext, '\n');
  });

  test('select all after a caret move not yet read back leaves the view and its lines where they were', () => {
    openStyled();
    // (the browser moved the caret, as an arrow key does; rep learns it on the key)
    const text = document.createTreeWalker(entry(1).lineNode, 4).nextNode();
    document.getSelection().collapse(text, 3);
    key('a', { ctrlKey: true, keyCode: 65 });
    assert.deepEqual([rep().selStart, rep().selEnd], [[0, 0], [N - 1, textAt(N - 1).length]]);
    assert.equal(view.top, 0, 'not scrolled to the end');
    assert.equal(shownRange()[0], 0, 'the lines in view keep their elements');
    const drawnText = document.getSelection().toString();
    assert.ok(drawnText.startsWith(textAt(0)) && !drawnText.includes(textAt(N - 1)), 'drawn over the lines in view');
    assert.equal(clipboardEvent('copy')['text/plain'], lines().join('\n'));
    // the caret moved again while the whole note stays selected in rep:
    // select all draws its selection again, and a key replaces everything
    document.getSelection().collapse(text, 2);
    key('a', { ctrlKey: true, keyCode: 65 });
    assert.ok(document.getSelection().toString().startsWith(textAt(0)), 'drawn selected again');
    key('Q', { keyCode: 81 });
    assert.equal(rep().alltext, 'Q\n');
  });

  test('Ctrl+Shift+End from the third line: the view goes to the end alone; copied, cut and replaced exactly', async () => {
    for (const how of ['cut', 'key']) {
      openStyled();
      caretOn(2, 4);
      key('End', { ctrlKey: true, shiftKey: true, keyCode: 35 });
      assert.deepEqual([rep().selStart, rep().selEnd], [[2, 4], [N - 1, textAt(N - 1).length]]);
      assert.equal(entry(2).lineNode, null, `${how}: the lines between got no elements`);
      assert.ok(entry(N - 1).lineNode, `${how}: the end is shown`);
      fewElements(how);
      agree();
      const expected = [textAt(2).slice(4), ...lines().slice(3)];
      if (how === 'cut') {
        const cut = clipboardEvent('cut');
        assert.equal(cut['text/plain'], expected.join('\n'));
        assert.deepEqual(readBack(cut['text/html']).lines, expected);
        assert.equal(rep().alltext, `${textAt(0)}\n${textAt(1)}\n${textAt(2).slice(0, 4)}\n`);
      } else {
        key('Z', { keyCode: 90 });
        assert.equal(rep().alltext, `${textAt(0)}\n${textAt(1)}\n${textAt(2).slice(0, 4)}Z\n`);
        assert.deepEqual(rep().selStart, [2, 5]);
      }
      agree();
    }
  });

  test('a jump to a far line (the outline, a search hit) gives elements around it alone', async () => {
    const { revealLine } = await import('../../../src-web/static/editor/index.js');
    openStyled();
    caretOn(1, 0);
    const node = revealLine(900);
    assert.equal(node, entry(900).lineNode);
    assert.equal(node.parentNode, root);
    assert.equal(entry(500).lineNode, null, 'the lines between got no elements');
    fewElements('jump');
    agree();
    assert.deepEqual(rep().selStart, [1, 0], 'the caret stays where it was, in rep');
  });

  test('a long selection among lines with elements is drawn around the view alone; copied and replaced whole', () => {
    openStyled();
    showAllLines();
    // (a selection set in rep, not following its focus)
    ace.ace_callWithAce((a) => a.ace_performSelectionChange([1, 0], [300, 3]), 'select', true);
    const drawnText = document.getSelection().toString();
    const [, lastInView] = viewLines();
    assert.ok(drawnText.startsWith(textAt(1)) && drawnText.includes(textAt(lastInView)), 'the lines in view are drawn selected');
    assert.ok(!drawnText.includes(textAt(200)), 'lines far from the view are not');
    const expected = [...lines().slice(1, 300), textAt(300).slice(0, 3)];
    assert.equal(clipboardEvent('copy')['text/plain'], expected.join('\n'));
    ace.ace_fastIncorp();
    assert.deepEqual([rep().selStart, rep().selEnd], [[1, 0], [300, 3]], 'read back as rep\'s selection');
    key('Z', { keyCode: 90 });
    assert.equal(rep().alltext, [textAt(0), `Z${textAt(300).slice(3)}`, ...lines().slice(301)].map((l) => `${l}\n`).join(''));
  });

  test('a selection within the lines shown is left to the browser', () => {
    openStyled();
    ace.ace_callWithAce((a) => {
      a.ace_performSelectionChange([1, 0], [3, 2]);
      a.ace_updateBrowserSelectionFromRep();
    }, 'select', true);
    assert.equal(clipboardEvent('copy'), null);
  });

  test('a paste of many lines into the middle is one change; only the lines near the caret get elements', async () => {
    openStyled();
    caretOn(10, 0);
    const pasted = Array.from({ length: 1500 }, (_, i) => `pasted ${i}`);
    const evt = new globalThis.window.Event('paste', { bubbles: true, cancelable: true });
    Object.defineProperty(evt, 'clipboardData', { value: { getData: (t) => (t === 'text/plain' ? pasted.join('\n') : '') } });
    root.dispatchEvent(evt);
    const expected = [...lines().slice(0, 10), ...pasted.slice(0, -1), `${pasted.at(-1)}${textAt(10)}`, ...lines().slice(11)];
    assert.equal(rep().alltext, expected.map((l) => `${l}\n`).join(''));
    assert.deepEqual(rep().selStart, [1509, pasted.at(-1).length]);
    assert.ok(entry(1509).lineNode, 'the caret has its line');
    fewElements('paste');
    agree();
    ace.ace_callWithAce((a) => a.ace_doUndoRedo('undo'), 'undo', true);
    assert.equal(rep().alltext, all(), 'one undo takes the whole paste back');
  });
});
