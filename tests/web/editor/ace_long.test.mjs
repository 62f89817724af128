// The editing surface over a long note (a file of its own: jsdom's time
// grows with the square of the number of line elements, so 2,000 lines
// take half a minute here; the editor benchmark types into 20,000 in the
// window).
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mountSurface } from './surface.mjs';

// (the page and the surface are set up once for the file)
const { ace, Changeset, root, load, lineEls, rep, textOfLine, replaceText, caretAt } = await mountSurface();

describe('a long note', () => {
  // A line far from the view is an element with its text like any other:
  // read back, selected, copied, listed in the outline and numbered. One
  // load serves the cases, in order; the last one cuts the note short.
  const N = 2000;
  const textAt = (i) => `line ${i} of the long note`;
  const heading = (i) => [['*', [['author', 'me'], ['insertorder', 'first'], ['lmkr', '1'], ['heading', 'h2']]], [textAt(i), [['bold', 'true']]]];
  const afterIdle = () => new Promise((resolve) => setTimeout(resolve, 150));
  let registry;

  before(async () => {
    ({ registry } = await import('../../../src-web/static/editor/pluginfw/registry.js'));
    const { hooks } = await import('../../../src-web/static/editor/plugins/ep_headings2/index.js');
    const entry = (name) => [{ hook_name: name, hook_fn: hooks[name], hook_fn_name: `h.${name}`, part: { plugin: 'h' } }];
    for (const name of ['aceAttribsToClasses', 'aceDomLineProcessLineAttributes', 'collectContentPre']) registry.hooks[name] = entry(name);
    // (a selection in the text area makes every insertion cost jsdom a walk
    // of the lines)
    document.getSelection().removeAllRanges();
    load(Array.from({ length: N }, (_, i) => (i === N - 2 ? heading(i) : textAt(i))));
  });

  after(() => {
    for (const name of ['aceAttribsToClasses', 'aceDomLineProcessLineAttributes', 'collectContentPre']) delete registry.hooks[name];
  });

  test('every line is an element with its text; the column numbers every one', async () => {
    // (as printing or select all ask: a long note gives elements to the
    // lines near the view alone)
    assert.ok(lineEls().length < N);
    const { showAllLines } = await import('../../../src-web/static/editor/surface/ace.js');
    showAllLines();
    assert.equal(lineEls().length, N);
    assert.equal(textOfLine(N - 1), textAt(N - 1));
    assert.equal(lineEls()[N - 2].querySelector('h2 b')?.textContent, textAt(N - 2));
    const rows = document.getElementById('sidedivinner');
    for (let i = 0; i < 100 && rows.childElementCount < N; i++) await afterIdle();
    assert.equal(rows.childElementCount, N);
    assert.equal(rows.lastElementChild.textContent, String(N));
  });

  test('the outline lists a heading at the far end', async () => {
    const { NoteNav } = await import('../../../src-web/static/ctlers/notenav.js');
    const Editor = await import('../../../src-web/static/editor/index.js');
    const saved = { ...NoteNav.editorHooks };
    Object.assign(NoteNav.editorHooks, { headings: () => Editor.headings(), revealLine: (line) => Editor.revealLine(line) });
    const holder = document.createElement('div');
    holder.id = 'noteNavContent';
    document.body.appendChild(holder);
    try {
      NoteNav.genNav();
      assert.deepEqual([...holder.querySelectorAll('li')].map((li) => li.textContent), [textAt(N - 2)]);
    } finally {
      Object.assign(NoteNav.editorHooks, saved);
      holder.remove();
    }
  });

  test('a copy of every line reads back as the same lines and attributes', async () => {
    const { makeContentCollector } = await import('../../../src-web/static/editor/surface/contentcollector.js');
    const range = document.createRange();
    range.selectNodeContents(root);
    const copy = document.createElement('div');
    copy.appendChild(range.cloneContents());
    const cc = makeContentCollector(true, null, rep().apool);
    const cstate = cc.collectContent(document.createTextNode(''));
    for (const node of [...copy.childNodes]) cc.collectContent(node, cstate);
    cc.startNewLine(cstate);
    const { lines, lineAttribs } = cc.finish(cstate);
    // (content that ends with a block ends with an empty line, which a paste leaves out)
    if (lines.at(-1) === '') lines.pop();
    assert.equal(`${lines.join('\n')}\n`, rep().alltext);
    const styles = (aline) => [...Changeset.deserializeOps(aline)].map((op) => op.attribs.split('*').filter(Boolean)
      .map((n) => rep().apool.getAttrib(parseInt(n, 36))).filter(([k]) => k === 'heading' || k === 'bold'))
      .filter((pairs) => pairs.length > 0);
    assert.deepEqual(styles(lineAttribs[N - 2]), styles(rep().alines[N - 2]));
    assert.deepEqual(styles(lineAttribs[N - 2]).flat(), [['heading', 'h2'], ['bold', 'true']]);
  });

  test('an edit of a far line is read back from that line alone; a line added there adds its row', async () => {
    const before = lineEls();
    const t = replaceText(N - 10, `line ${N - 10} `, `line ${N - 10} edited `);
    caretAt(t, 4);
    ace.ace_fastIncorp();
    assert.equal(rep().lines.atIndex(N - 10).text, `line ${N - 10} edited of the long note`);
    const after = lineEls();
    assert.deepEqual(after.flatMap((l, i) => (l !== before[i] ? [i] : [])), [N - 10]);
    const { changeset } = ace.ace_prepareUserChangeset();
    assert.equal(Changeset.applyToText(changeset, rep().alltext.replace(' edited', '')), rep().alltext);
    ace.ace_callWithAce((a) => a.ace_performDocumentReplaceRange([N - 1, 0], [N - 1, 0], 'new\n'), 'far', true);
    const rows = document.getElementById('sidedivinner');
    for (let i = 0; i < 100 && rows.childElementCount < N + 1; i++) await afterIdle();
    assert.equal(rows.lastElementChild.textContent, String(N + 1));
    assert.deepEqual([textOfLine(N - 1), textOfLine(N)], ['new', textAt(N - 1)]);
  });

  test('select-all and a selection to the far end reach the last line; deleting it keeps the rest', () => {
    const n = lineEls().length;
    const lastText = textAt(N - 1);
    const sel = document.getSelection();
    const all = document.createRange();
    all.selectNodeContents(root);
    sel.removeAllRanges();
    sel.addRange(all);
    ace.ace_fastIncorp();
    assert.deepEqual(rep().selStart, [0, 0]);
    assert.deepEqual(rep().selEnd, [n - 1, lastText.length]);
    // from inside line 3 to the end of the note, as Shift+Ctrl+End leaves it
    const textNodes = (line) => {
      const walker = document.createTreeWalker(lineEls()[line], 4);
      const out = [];
      for (let t = walker.nextNode(); t; t = walker.nextNode()) out.push(t);
      return out;
    };
    const last = textNodes(n - 1).at(-1);
    sel.setBaseAndExtent(textNodes(3)[0], 4, last, last.data.length);
    ace.ace_fastIncorp();
    assert.deepEqual(rep().selStart, [3, 4]);
    assert.deepEqual(rep().selEnd, [n - 1, lastText.length]);
    sel.removeAllRanges();
    ace.ace_callWithAce((a) => a.ace_performDocumentReplaceRange(rep().selStart, rep().selEnd, ''), 'cut', true);
    assert.equal(rep().alltext, `${textAt(0)}\n${textAt(1)}\n${textAt(2)}\nline\n`);
    assert.deepEqual(lineEls().map((l) => l.textContent), [textAt(0), textAt(1), textAt(2), 'line']);
  });
});
