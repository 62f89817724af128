// End-to-end test of the note editor in the real window, typed with real
// key events: typing, Backspace, Enter, undo and redo; HTML pasted from the
// system clipboard; switching notes while typing; closing the window right
// after typing; and one revision row per commit. Screenshots go to
// $E2E_ARTIFACTS/editor-*.png.
import { spawn } from 'node:child_process';
import { existsSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';

import { appDataDir, check, clickElement, driverLog, equal, harnessAnswers, openSignedIn, programPids, screenshot, sleep, suite, waitFor } from './lib.mjs';

const { test, run } = suite({ timeoutMs: 120000 });

const KEY = {
  Enter: '\uE007',
  Backspace: '\uE003',
  Control: '\uE009',
  Shift: '\uE008',
  End: '\uE010',
};

// ---- a user's hands ---------------------------------------------------------

const keyActions = (values) => [{ type: 'key', id: 'keyboard', actions: values }];

// Types text one key at a time; names of KEY become that key.
async function type(s, ...parts) {
  const actions = [];
  for (const part of parts) {
    const keys = KEY[part] ? [KEY[part]] : [...part];
    for (const k of keys) actions.push({ type: 'keyDown', value: k }, { type: 'keyUp', value: k });
  }
  await s.cmd('POST', '/actions', { actions: keyActions(actions) });
}

// A chord: the modifiers held while the key is pressed.
async function chord(s, ...keys) {
  const values = keys.map((k) => KEY[k] ?? k);
  const actions = [...values.map((v) => ({ type: 'keyDown', value: v })), ...values.reverse().map((v) => ({ type: 'keyUp', value: v }))];
  await s.cmd('POST', '/actions', { actions: keyActions(actions) });
  await s.cmd('DELETE', '/actions');
}

// ---- what the page holds ----------------------------------------------------

// A reply's JSON text, 64-bit ids kept as text so that they compare exactly.
const parseReply = (text) => JSON.parse(text.replace(/([:,[]\s*)(-?\d{16,})(?=\s*[,}\]])/g, '$1"$2"'));

async function invoke(s, cmd, args) {
  const got = await s.execAsync('return await window.__BRISVANE__.invoke(arguments[0], arguments[1]);', cmd, args);
  check(typeof got.value === 'string', `${cmd}: ${JSON.stringify(got)}`);
  return parseReply(got.value);
}

const all = { pNum: -1, pSize: -1 };

async function storedNote(s, nid) {
  const r = await invoke(s, 'find_notes', { filter: JSON.stringify({ $and: { nid: { $eq: nid } } }), ...all });
  return r.data?.[0] ?? null;
}

const cliOf = (row) => (typeof row.cli === 'string' ? JSON.parse(row.cli) : row.cli);

// The text lines the editor shows.
const shownLines = (s) => s.exec('return [...document.querySelectorAll("#innerPadBody > .ace-line")].map((l) => l.textContent.replace(/\\u00a0/g, " "))');

async function storedText(s, nid, want, what) {
  let last;
  await waitFor(what, async () => {
    last = (await storedNote(s, nid))?.atext?.text;
    return last === want;
  }, 10000).catch((e) => {
    throw new Error(`${e.message}; stored ${JSON.stringify(last)}`);
  });
}

const currentNid = (s) => s.exec('const li = document.querySelector("#notelist li.itemActive"); return li ? li.getAttribute("noteId") : null;');

// ---- the program --------------------------------------------------------

// A fresh database for this suite.
function removeDatabase() {
  const dir = appDataDir();
  for (const name of existsSync(dir) ? readdirSync(dir) : []) {
    if (/^ferrowick\.db(-wal|-shm|-journal)?$/.test(name)) rmSync(join(dir, name), { force: true });
  }
}

const start = () => openSignedIn();

async function newNote(s) {
  const before = await s.exec('return document.querySelectorAll("#notelist li.item").length');
  const empty = await s.exec('return !document.getElementById("emptyCover").classList.contains("displayNone")');
  if (empty) {
    await clickElement(s, '#emptyNewNote');
  } else {
    await clickElement(s, '#newNote');
    await clickElement(s, '#newNoteBlank');
  }
  await waitFor('the new note', () => s.exec('return document.querySelectorAll("#notelist li.item").length === arguments[0]', before + 1));
  await waitFor('its content', async () => (await shownLines(s)).join('\n').includes('Welcome'));
  return currentNid(s);
}

// Opens a note from the list (the view goes back to reading) and writes in it.
async function openNote(s, nid) {
  if ((await currentNid(s)) !== nid) await clickElement(s, `#notelist li.item[noteId="${nid}"]`);
  await waitFor(`note ${nid} chosen`, async () => (await currentNid(s)) === nid);
  await writeMode(s);
}

async function writeMode(s) {
  const writing = await s.exec('return document.getElementById("noteEditbarWrap").classList.contains("readwrite")');
  if (!writing) await clickElement(s, '#editBtn');
  await waitFor('the editor to take input', () => s.exec('return document.getElementById("innerPadBody").getAttribute("contenteditable") === "true"'));
}

// Puts the caret at the end of the last line, as a click there would.
async function caretAtEnd(s) {
  await s.exec(`const root = document.getElementById('innerPadBody'); root.focus();
    const line = root.lastElementChild; const r = document.createRange(); r.selectNodeContents(line); r.collapse(false);
    const sel = getSelection(); sel.removeAllRanges(); sel.addRange(r);`);
  await type(s, 'End');
}

// Serves HTML as the system clipboard's content until stopped.
function clipboardWithHtml(html) {
  const child = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', 'text/html'], { stdio: ['pipe', 'ignore', 'ignore'] });
  child.stdin.end(html);
  return () => {
    if (child.exitCode === null) child.kill('SIGTERM');
  };
}

const WELCOME = ['Welcome to Brisvane.', '', 'Whatever you type here is kept in step as you type.'];

// ---- the scenarios ----------------------------------------------------------

let nidA;

test('typing, Backspace, Enter, undo and redo change the note and are stored', async () => {
  removeDatabase();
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
    await sleep(300);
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
