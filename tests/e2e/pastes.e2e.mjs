// End-to-end test of copies pasted inside a note with real keys (xdotool:
// the web driver's modifiers do not always reach the web view): colours
// and highlight kept from the clipboard's HTML, and a plain text that ends
// with a line break keeping it. Screenshots go to
// $E2E_ARTIFACTS/format-copied-colours-*.png.
import { execFileSync } from 'node:child_process';
import { check, openSignedIn, removeStaleDatabase, screenshot, suite, waitFor } from './lib.mjs';
import { caretAtEnd, clipboardWithHtml, newNote, openNote, storedLines, storedNote, type, writeContent } from './editing.mjs';

const { test, run } = suite({ timeoutMs: 120000 });

// Ctrl with a key through the X server (the web driver's modifier state
// does not always reach the web view under Xvfb).
const ctrlKey = (key) => execFileSync('xdotool', ['key', '--clearmodifiers', `ctrl+${key}`], { env: process.env });
const clipboardOf = (type) => execFileSync('xclip', ['-o', '-selection', 'clipboard', '-t', type], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });

test('copy and paste inside a note keep colours and highlight; a plain text ending with a line break keeps it', async () => {
  removeStaleDatabase();
  const s = await openSignedIn();
  try {
    const other = await newNote(s);
    const nid = await newNote(s);
    const cases = [
      // [name, the line's attribute pairs, the braces the pasted copy must carry]
      ['colour and highlight, as the tool bar writes them', [['font-color', 'ff0000'], ['font-bg-color', '00ff00']], /font-bg-color:00ff00.*font-color:ff0000|font-color:ff0000.*font-bg-color:00ff00/],
      ['colour and highlight, as collected', [['font-color:ff0000', 'true'], ['font-bg-color:00ff00', 'true']], /font-bg-color:00ff00.*font-color:ff0000|font-color:ff0000.*font-bg-color:00ff00/],
    ];
    for (const [name, pairs, want] of cases) {
      const uid = (await storedNote(s, nid)).uid;
      const numToAttrib = { 0: ['author', uid] };
      pairs.forEach((p, i) => { numToAttrib[i + 1] = p; });
      const attrs = pairs.map((_, i) => `*${i + 1}`).join('');
      await writeContent(s, nid, 'Colours', 'colour me red\n', `*0${attrs}+d|1+1`, { numToAttrib, nextNum: pairs.length + 1 });
      await openNote(s, other);
      await openNote(s, nid);
      await waitFor('the line shown', () => s.exec('return document.querySelector("#innerPadBody > div")?.textContent === "colour me red"'));
      await s.exec(`const root = document.getElementById('innerPadBody'); root.focus(); const r = document.createRange();
        r.selectNodeContents(root.children[0]); const sel = getSelection(); sel.removeAllRanges(); sel.addRange(r);`);
      ctrlKey('c');
      await waitFor('the copy on the clipboard', () => { try { return clipboardOf('text/html').includes('colour me red'); } catch { return false; } });
      const html = clipboardOf('text/html');
      check(/font-color:ff0000|color: rgb\(255, 0, 0\)/.test(html), `${name}: the clipboard holds the colour: ${html.slice(0, 300)}`);
      await caretAtEnd(s);
      await type(s, 'Enter');
      ctrlKey('v');
      const lines = await storedLines(s, nid, (l) => l.length >= 2 && l[1].startsWith('colour me red'), `${name}: the copy stored`);
      check(want.test(lines[1]), `${name}: the copy keeps its colours: ${JSON.stringify(lines)} (clipboard: ${html.slice(0, 400)})`);
      await screenshot(s, `format-copied-colours-${cases.findIndex((c) => c[0] === name)}`);
    }
    // a plain text that ends with a line break: the next key starts a line of its own
    const plain = await newNote(s);
    await writeContent(s, plain, 'Plain', 'ab\n', '|1+3', { numToAttrib: {}, nextNum: 0 });
    await openNote(s, other);
    await openNote(s, plain);
    await waitFor('the plain note shown', () => s.exec('return document.getElementById("innerPadBody").textContent === "ab"'));
    const stop = clipboardWithHtml('one\ntwo\n', 'text/plain');
    await waitFor('the plain text offered', () => { try { return clipboardOf('text/plain') === 'one\ntwo\n'; } catch { return false; } });
    await caretAtEnd(s);
    ctrlKey('v');
    await type(s, 'x');
    await storedLines(s, plain, ['abone', 'two', 'x'], 'the line break kept');
    stop();
  } finally {
    await s.end();
  }
});

await run();
