// End-to-end test of the note editor in the real window, typed with real
// key events: typing, Backspace, Enter, undo and redo; HTML pasted from the
// system clipboard; switching notes while typing; closing the window right
// after typing; and one revision row per commit. Screenshots go to
// $E2E_ARTIFACTS/editor-*.png.
import { appDataDir, check, clickElement, driverLog, equal, harnessAnswers, openSignedIn, programPids, removeStaleDatabase, screenshot, suite, waitFor } from './lib.mjs';
import { caretAtEnd, chord, clipboardOffers, clipboardWithHtml, cliOf, newNote, openNote, parseReply, shownLines, storedNote, storedText, type, writeMode } from './editing.mjs';

const { test, run } = suite({ timeoutMs: 120000 });

// ---- the program --------------------------------------------------------

const start = () => openSignedIn();

const WELCOME = ['Welcome to Brisvane.', '', 'Whatever you type here is kept in step as you type.'];

// ---- the scenarios ----------------------------------------------------------

let nidA;

test('typing, Backspace, Enter, undo and redo change the note and are stored', async () => {
  removeStaleDatabase();
  const s = await start();
  nidA = await newNote(s);
  await writeMode(s);
  await caretAtEnd(s);
  await type(s, 'Enter', 'first line', 'Enter', 'second linex', 'Backspace', 'Enter', 'third');
  const typed = [...WELCOME, 'first line', 'second line', 'third'];
  await waitFor('the typed lines', async () => JSON.stringify(await shownLines(s)) === JSON.stringify(typed));
  await storedText(s, nidA, `${typed.join('\n')}\n`, 'the typed text stored');
  await screenshot(s, 'editor-01-typed');

  // one undo takes back the word typed last, the next the line break
  await chord(s, 'Control', 'z');
  await waitFor('the word undone', async () => (await shownLines(s)).at(-1) === '');
  await chord(s, 'Control', 'z');
  await waitFor('the line break undone', async () => (await shownLines(s)).at(-1) === 'second line');
  await chord(s, 'Control', 'y');
  await chord(s, 'Control', 'Shift', 'z');
  await waitFor('both redone', async () => JSON.stringify(await shownLines(s)) === JSON.stringify(typed));
  await storedText(s, nidA, `${typed.join('\n')}\n`, 'the redone text stored');

  // Backspace at the start of a line joins it to the one before
  await type(s, 'Enter', 'x');
  await type(s, 'Backspace', 'Backspace', '!');
  await storedText(s, nidA, `${[...WELCOME, 'first line', 'second line', 'third!'].join('\n')}\n`, 'the join stored');
  await s.end();
});

test('HTML pasted from the clipboard keeps its formatting and list, and nothing runs', async () => {
  const s = await start();
  await openNote(s, nidA);
  await caretAtEnd(s);
  await type(s, 'Enter');
  const html = '<meta charset="utf-8"><p><b>Bold</b> and <i>ital</i> <a href="javascript:window.__pwned=1">linked</a>' +
    '<img src="x" onerror="window.__pwned=2"><span onmouseover="window.__pwned=3">hover</span></p>' +
    '<ul><li>one</li><li>two</li></ul><script>window.__pwned=4</script><p>after</p>';
  const stop = clipboardWithHtml(html);
  try {
    await waitFor('the clipboard to offer HTML', () => clipboardOffers());
    await chord(s, 'Control', 'v');
    await waitFor('the pasted text', async () => (await shownLines(s)).includes('after'));
  } finally {
    stop();
  }
  const shown = await s.exec(`const root = document.getElementById('innerPadBody');
    return {
      lines: [...root.children].map((l) => l.textContent),
      bold: [...root.querySelectorAll('b')].map((e) => e.textContent),
      italic: [...root.querySelectorAll('i')].map((e) => e.textContent),
      bullets: [...root.querySelectorAll('ul.list-bullet1 li')].map((e) => e.textContent),
      unsafe: root.querySelectorAll('a, img, script, [onerror], [onmouseover]').length,
      pwned: window.__pwned ?? null,
    };`);
  equal(shown.lines.slice(-4), ['Bold and ital linkedhover', 'one', 'two', 'after'], 'pasted lines');
  equal([shown.bold, shown.italic, shown.bullets], [['Bold'], ['ital'], ['one', 'two']], 'formatting and list');
  equal([shown.unsafe, shown.pwned], [0, null], 'no element from the clipboard, nothing run');
  await screenshot(s, 'editor-02-pasted');

  // stored with the attributes: markers carry the list
  let note;
  await waitFor('the paste stored', async () => {
    note = await storedNote(s, nidA);
    return note?.atext?.text.includes('after');
  });
  check(note.atext.text.endsWith('Bold and ital linkedhover\n*one\n*two\nafter\n'), `stored: ${JSON.stringify(note.atext.text)}`);
  const pairs = Object.values(note.pool.numToAttrib).map((p) => p.join('='));
  for (const want of ['bold=true', 'italic=true', 'list=bullet1', 'lmkr=1']) check(pairs.includes(want), `pool lacks ${want}: ${pairs}`);

  // the paste is one step of undo
  await chord(s, 'Control', 'z');
  await waitFor('the paste undone', async () => !(await shownLines(s)).includes('after'));
  await chord(s, 'Control', 'y');
  await waitFor('the paste redone', async () => (await shownLines(s)).includes('after'));
  await waitFor('the redone paste stored', async () => (await storedNote(s, nidA))?.atext?.text.endsWith('after\n'));
  // an undo and its redo may fall into one commit that changes nothing: the
  // text above is then stored already, and that commit is still on its way
  // to the log
  const flushed = await s.execAsync('return (await import("/static/editor/index.js")).flush(5000);');
  check(flushed?.value === true, `the last commit acknowledged: ${JSON.stringify(flushed)}`);
  await s.end();
});

test('switching notes while typing keeps each note its own text', async () => {
  const s = await start();
  await writeMode(s);
  const nidB = await newNote(s);
  await writeMode(s);
  const base = WELCOME.join('\n');
  // no pause for commits anywhere: switch right after the last key
  await caretAtEnd(s);
  await type(s, ' bravo-one');
  await openNote(s, nidA);
  await caretAtEnd(s);
  await type(s, ' alpha-one');
  await openNote(s, nidB);
  await caretAtEnd(s);
  await type(s, ' bravo-two');
  await openNote(s, nidA);
  await caretAtEnd(s);
  await type(s, ' alpha-two');
  await openNote(s, nidB);
  await storedText(s, nidB, `${base} bravo-one bravo-two\n`, 'B with its own words');
  const a = (await storedNote(s, nidA)).atext.text;
  check(a.endsWith('after alpha-one alpha-two\n') && !a.includes('bravo'), `A: ${JSON.stringify(a)}`);
  equal((await shownLines(s)).at(-1), 'Whatever you type here is kept in step as you type. bravo-one bravo-two', 'B shown');
  await screenshot(s, 'editor-03-switched');
  await s.end();
});

test('closing the window right after typing keeps what was typed', async () => {
  let s = await start();
  await openNote(s, nidA);
  await caretAtEnd(s);
  await type(s, ' last words');
  await s.closeWindow().catch(() => {});
  // the program ends once the page has written what it held
  await waitFor('the program to end', () => programPids().length === 0, 10000);
  await s.end();
  s = await start();
  await waitFor('the note after the restart', async () => (await storedNote(s, nidA))?.atext?.text.endsWith('alpha-two last words\n'));
  await clickElement(s, `#notelist li.item[noteId="${nidA}"]`);
  await waitFor('the words shown', async () => (await shownLines(s)).at(-1).endsWith('alpha-two last words'));
  await screenshot(s, 'editor-04-restarted');
  await s.end();
});

// The rows of two tables, read after the program ended, through the
// command harness.
function storedRows() {
  const find = (table, cmd) => [
    { cmd: `init_table_${table}`, args: { dbDir: appDataDir(), isPro: 'true' } },
    { cmd, args: { filter: '{}', pNum: -1, pSize: -1 } },
  ];
  const answers = harnessAnswers([...find('note_revision', 'find_note_revisions'), ...find('cli', 'find_clis')]);
  const data = (a) => {
    const reply = parseReply(a.reply);
    check(reply.code === 0 && Array.isArray(reply.data), `harness: ${a.reply.slice(0, 200)}`);
    return reply.data;
  };
  return { revs: data(answers[1]), ops: data(answers[3]) };
}

test('every commit is one revision row and one logged operation', async () => {
  const { revs: all, ops } = storedRows();
  const revs = all.filter((r) => String(r.nid) === String(nidA));
  const uncRevs = revs.filter((r) => cliOf(r)?.cmd === 'unc');
  const logged = ops.map(cliOf).filter((op) => op?.cmd === 'unc' && String(op.nid) === String(nidA));
  check(uncRevs.length > 5, `only ${uncRevs.length} content revisions`);
  const keys = new Set(logged.map((op) => op.key));
  check(uncRevs.every((r) => keys.has(cliOf(r).key)), 'a revision row of an operation that was not logged');
  equal(new Set(uncRevs.map((r) => cliOf(r).key)).size, uncRevs.length, 'one row per operation');
  // a commit that changed nothing (an undo and its redo within one commit)
  // is logged and reported, and writes no row
  const unchanged = driverLog().split(`没有变化 for ${nidA}`).length - 1;
  equal(logged.length - uncRevs.length, unchanged, 'logged operations without a row');
  const numbers = revs.map((r) => Number(r.rev)).sort((x, y) => x - y);
  equal(numbers, numbers.map((_, i) => i), 'revisions numbered one after another');
});

run();
