// End-to-end table of typed edits that must be stored exactly once, in the
// real window with real key events: notes whose stored content is unusual
// (an empty text, an attribute the pool lacks, content that cannot be
// read), the open note loaded again while an edit is pending, what typing
// at a caret takes (a style toggled there, the end of a link), list
// numbering and the line-number column. Each row runs its own program
// start; screenshots go to $E2E_ARTIFACTS/edits-*.png.
import { execFileSync } from 'node:child_process';

import { check, clickElement, equal, openSignedIn, programPids, removeStaleDatabase, screenshot, suite, waitFor } from './lib.mjs';
import { all, caretAtEnd, cliOf, contentLines, currentNid, invoke, newNote, openNote, shownLines, storedLines, storedNote, storedText, toolbarItem, type, writeContent, writeMode } from './editing.mjs';

const { test, run } = suite({ timeoutMs: 120000 });

const start = () => openSignedIn();

// A new note holding the given content as stored, shown in the list; its id.
async function noteWith(s, title, text, attribs, pool = { numToAttrib: {}, nextNum: 0 }) {
  const nid = await newNote(s);
  await writeContent(s, nid, title, text, attribs, pool);
  return nid;
}

// Another note opened and back: the list and the editor read the store again.
async function openFresh(s, nid, other) {
  await openNote(s, other);
  await openNote(s, nid);
}

// The caret at the end of line i, as a click there would put it.
async function caretAtLineEnd(s, i) {
  await s.exec(`const root = document.getElementById('innerPadBody'); root.focus();
    const line = root.children[arguments[0]]; const r = document.createRange(); r.selectNodeContents(line); r.collapse(false);
    const sel = getSelection(); sel.removeAllRanges(); sel.addRange(r);`, i);
  await type(s, 'End');
}

// Ctrl with a key through the X server (the web driver's modifier state
// does not always reach the web view under Xvfb).
function ctrlKey(key) {
  execFileSync('xdotool', ['key', '--clearmodifiers', `ctrl+${key}`], { env: process.env });
}

// The message box, when it shows, read and closed; its text or null.
async function dismissAlert(s) {
  const shown = await waitFor('the message box', () => s.exec('return document.getElementById("alertModal").classList.contains("show") && document.getElementById("alertBody").textContent'), 5000).catch(() => null);
  if (shown) {
    await clickElement(s, '#alertConfirm');
    await waitFor('the message box closed', () => s.exec('return !document.getElementById("alertModal").classList.contains("show")'));
  }
  return shown;
}

// Closes the window and starts the program again, signed in.
async function restart(s) {
  await s.closeWindow().catch(() => {});
  await waitFor('the program to end', () => programPids().length === 0, 10000);
  await s.end();
  return start();
}

const opsOf = async (s, nid) => (await invoke(s, 'find_clis', { filter: JSON.stringify({ $and: {} }), ...all })).data
  .map(cliOf).filter((c) => String(c.nid) === String(nid));

let base; // a plain note every row can switch to

const ROWS = [
  ['a note stored with an empty text: typed in, switched away, restarted, the text is there', async (s) => {
    const nid = await noteWith(s, 'Empty', '', '');
    await openFresh(s, nid, base);
    equal(await shownLines(s), [''], 'one empty line shown');
    await caretAtEnd(s);
    await type(s, 'hello');
    await openNote(s, base);
    await storedText(s, nid, 'hello\n', 'the typed text stored');
    s = await restart(s);
    await openNote(s, nid);
    await waitFor('the text shown after the restart', async () => JSON.stringify(await shownLines(s)) === '["hello"]');
    return s;
  }],

  ['the open note loaded again while an edit is pending: store and screen agree, nothing twice', async (s) => {
    const nid = await noteWith(s, 'Restored', 'first\n', '|1+6');
    await openFresh(s, nid, base);
    await caretAtEnd(s);
    await type(s, ' second');
    await screenshot(s, 'edits-02-typed');
    await storedText(s, nid, 'first second\n', 'the first edit stored');
    const [oldest] = (await invoke(s, 'find_note_revisions', { filter: JSON.stringify({ $and: { nid: { $eq: nid }, text: { $eq: 'first\n' } } }), ...all })).data;
    check(oldest, 'the revision to restore');
    // a letter typed, and the note restored to that revision the moment
    // the letter's commit is sent, the restore entering the executor just
    // before it: the restore's acknowledgement loads the open note again
    // while the commit is in flight
    await s.execAsync(`const { LocalCli } = await import('/static/cliengine/local-cli.js');
      const { newCliOp, ACK_ITEMS } = await import('/static/cliengine/ops.js');
      const [nid, rev, revId] = arguments;
      const plain = LocalCli.handleCliOp;
      window.e2eRestored = new Promise((resolve, reject) => {
        LocalCli.handleCliOp = function (op, items, online) {
          if (op?.cmd === 'unc' && String(op.nid) === String(nid)) {
            LocalCli.handleCliOp = plain;
            plain.call(this, newCliOp('r2nrev', { nid, rev, revId, path: '0' }), ACK_ITEMS.r2nrev({ nid }), false).then(resolve, reject);
          }
          return plain.call(this, op, items, online);
        };
      });
      return true;`, nid, oldest.rev, String(oldest.id));
    await type(s, 'X');
    const got = await s.execAsync('await window.e2eRestored; return true;');
    await type(s, 'Y');
    check(got.value === true, `restore: ${JSON.stringify(got)}`);
    // the restore kept, both letters on the restored text; never twice
    let agreed;
    let seen;
    await waitFor('store and screen to agree', async () => {
      const stored = (await storedNote(s, nid)).atext.text;
      const shown = `${(await shownLines(s)).join('\n')}\n`;
      seen = { stored, shown };
      agreed = stored === shown ? stored : null;
      return agreed === 'firstXY\n';
    }).catch((e) => {
      throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
    });
    await dismissAlert(s);
    await caretAtEnd(s);
    await type(s, '!');
    await storedText(s, nid, `${agreed.slice(0, -1)}!\n`, 'typing goes on where the caret was');
    equal(await shownLines(s), [`${agreed.slice(0, -1)}!`], 'shown as stored');
    await screenshot(s, 'edits-02-reloaded');
    return s;
  }],

  ['a note whose attribution names a number its pool lacks: typing commits', async (s) => {
    const nid = await noteWith(s, 'Missing', 'bold\n', '*z*0+4|1+1', { numToAttrib: { 0: ['bold', 'true'] }, nextNum: 1 });
    await openFresh(s, nid, base);
    await caretAtEnd(s);
    await type(s, ' more');
    await storedText(s, nid, 'bold more\n', 'the typed text stored');
    const alert = await s.exec('return document.getElementById("alertModal")?.classList.contains("show") ?? false');
    equal(alert, false, 'no "not saved" alert');
    return s;
  }],

  ['a note whose content cannot be read, opened, then the window closed: its title unchanged, none sent for it', async (s) => {
    const nid = await noteWith(s, 'Broken', 'x\n', 'garbage');
    await writeContent(s, base, 'Plain', 'plain\n', '|1+6', { numToAttrib: {}, nextNum: 0 });
    await openNote(s, base);
    await clickElement(s, `#notelist li.item[noteId="${nid}"]`);
    await waitFor('its own title shown', () => s.exec('return document.getElementById("noteTitle").textContent === "Broken"'));
    equal(await shownLines(s), [''], 'the editor emptied');
    equal(await s.exec('return document.getElementById("innerPadBody").getAttribute("contenteditable")'), 'false', 'read-only');
    equal(await s.exec('return document.getElementById("noteTitle").getAttribute("contenteditable")'), 'false', 'its title read-only');
    await screenshot(s, 'edits-04-unreadable');
    check(await dismissAlert(s), 'the user is told');
    s = await restart(s);
    await dismissAlert(s);
    const stored = await storedNote(s, nid);
    equal([stored.title, stored.atext.attribs], ['Broken', 'garbage'], 'the note as it was');
    equal((await opsOf(s, nid)).filter((c) => c.cmd === 'unt' || c.cmd === 'unc').length, 0, 'no title or content change sent for it');
    // the next start opens a readable note
    await openNote(s, base);
    return s;
  }],

  ['Ctrl+B, then typing: bold in the store after a restart', async (s) => {
    const nid = await noteWith(s, 'Bold', 'plain\n', '|1+6');
    await openFresh(s, nid, base);
    await caretAtEnd(s);
    ctrlKey('b');
    await waitFor('the bold button lit', () => s.exec('return document.querySelector(\'#editbar [data-key="bold"] a\').classList.contains("selected")'));
    await type(s, 'strong');
    await storedLines(s, nid, ['plainstrong{bold}'], 'the typed word bold');
    s = await restart(s);
    await storedLines(s, nid, ['plainstrong{bold}'], 'still bold after the restart');
    return s;
  }],

  ['bullets, then numbers: the first number is 1', async (s) => {
    const nid = await noteWith(s, 'Lists', 'a\nb\nc\n', '|3+6');
    await openFresh(s, nid, base);
    for (const [line, key] of [[0, 'insertunorderedlist'], [1, 'insertunorderedlist'], [2, 'insertorderedlist']]) {
      await caretAtLineEnd(s, line);
      await toolbarItem(s, `#editbar [data-key="${key}"] a`);
    }
    const numbers = () => s.exec('return [...document.querySelectorAll("#innerPadBody > .ace-line")].map((l) => l.querySelector("ol")?.getAttribute("start") ?? null)');
    await waitFor('the numbered line', async () => JSON.stringify(await numbers()) === '[null,null,"1"]');
    await storedLines(s, nid, (lines) => lines.length === 3 && lines[2].includes('list=number1') && lines[2].includes('start=1'), 'stored as the first number');
    await screenshot(s, 'edits-06-lists');
    return s;
  }],

  ['a change of font size: the line-number rows match the line heights in the next frame', async (s) => {
    const nid = await noteWith(s, 'Sizes', 'one\ntwo\nthree\n', '|3+e');
    await openFresh(s, nid, base);
    await s.exec(`const root = document.getElementById('innerPadBody'); root.focus();
      const r = document.createRange(); r.selectNodeContents(root.children[1]);
      const sel = getSelection(); sel.removeAllRanges(); sel.addRange(r);`);
    await clickElement(s, '#font-size a');
    await waitFor('the size menu', () => s.exec('return document.getElementById("fontSizeCtxMenu").classList.contains("show")'));
    // the largest size, chosen in the page; measured two frames later
    const got = await s.execAsync(`const entries = [...document.querySelectorAll('#fontSizeCtxMenu [id^="fontSize"]')];
      entries.at(-1).click();
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const lines = [...document.querySelectorAll('#innerPadBody > .ace-line')].map((l) => l.offsetHeight);
      const rows = [...document.querySelectorAll('#sidedivinner > div')].map((d) => d.offsetHeight);
      return { lines, rows };`);
    check(got.value, `measuring: ${JSON.stringify(got)}`);
    const { lines, rows } = got.value;
    check(lines[1] > lines[0], `the line grew: ${JSON.stringify(lines)}`);
    // the first row also holds the body's top padding
    equal(rows.slice(1, 3), lines.slice(1, 3), 'row heights beside the grown line and after it');
    await screenshot(s, 'edits-07-font-size');
    return s;
  }],

  ['text typed after a link at the end of a line is no link after a restart', async (s) => {
    const nid = await noteWith(s, 'Link', 'see go\n', '+4*0+2|1+1', { numToAttrib: { 0: ['url', 'https://example.org/'] }, nextNum: 1 });
    await openFresh(s, nid, base);
    await caretAtEnd(s);
    await type(s, 'x');
    await storedText(s, nid, 'see gox\n', 'the typed letter stored');
    s = await restart(s);
    const note = await storedNote(s, nid);
    equal(contentLines(note), ['see go{url=https://example.org/}x'], 'the letter after the link is plain');
    return s;
  }],
];

test('the first start: a plain note to switch to', async () => {
  removeStaleDatabase();
  const s = await start();
  base = await newNote(s);
  await writeMode(s);
  check(await currentNid(s) === base, 'the plain note open');
  await s.end();
});

const only = process.env.E2E_ROWS ? new Set(process.env.E2E_ROWS.split(',').map(Number)) : null;
for (const [name, row] of ROWS.filter((_, i) => !only || only.has(i + 1))) {
  test(name, async () => {
    let s = await start();
    await writeMode(s).catch(() => {});
    try {
      s = await row(s);
    } finally {
      await s.end().catch(() => {});
      // The next row starts on the same data folder once this program has gone.
      await waitFor('the program to end', () => programPids().length === 0, 15000);
    }
  });
}

run();
