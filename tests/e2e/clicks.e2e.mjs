// End-to-end test of a click on the tool bar right after typing: for each
// button of the bar, words typed as real keys (xdotool) at 20, 25 and 30 ms
// per key, each followed at once by a click on the button (a pointer of the
// window's driver, asked for as the last key goes out). Every typed
// character is shown and stored, in order. A click whose press took the
// focus from the text area while the last key was still on its way sent
// that key to the button. Prints, per speed, how soon after the last key
// the clicks came and the tries that lost a key or broke the line (the
// line grows past 2,010 characters on the way, and typing must never cut
// it).
//
// CLICKS_TRIES (5) sets the tries per button and speed.
import { execFile } from 'node:child_process';
import { loadavg } from 'node:os';

import { check, clickElement, displayOf, ELEMENT, findElement, openSignedIn, programPids, removeStaleDatabase, sleep, suite, waitFor } from './lib.mjs';
import { caretAtEnd, newNote, storedNote, writeMode } from './editing.mjs';

const { test, run } = suite({ timeoutMs: 480000 });

const TRIES = Number(process.env.CLICKS_TRIES || 5);
const DELAYS_MS = [20, 25, 30];

// The buttons that act on the note at once. Undo is left out (it takes
// the typed word back, as it should); buttons that open a menu, a panel, a
// dialog or a file chooser take the focus on purpose.
const BUTTONS = [
  '[data-key="redo"]', '[data-key="bold"]', '[data-key="italic"]', '[data-key="underline"]', '[data-key="strikethrough"]',
  '#subscriptInsert', '#superscriptInsert', '[data-key="alignLeft"]', '[data-key="alignCenter"]', '[data-key="alignJustify"]',
  '[data-key="alignRight"]', '[data-key="insertunorderedlist"]', '[data-key="insertorderedlist"]', '[data-key="indent"]',
  '[data-key="outdent"]', '#clearFormatting', '#formatPainter',
];

// Runs xdotool on the program's display; resolves when it is done.
const xdotool = (display, ...args) => new Promise((resolve, reject) => {
  execFile('xdotool', args, { env: { ...process.env, DISPLAY: display } }, (err) => (err ? reject(err) : resolve()));
});

// In the page: keyups and clicks counted once every listener of theirs ran.
const WATCH = `
if (!window.__clicks) {
  const w = window.__clicks = { keyups: 0, clicks: 0, lastKey: null, press: null };
  document.addEventListener('keydown', (e) => { if (e.key.length === 1) w.lastKey = e.timeStamp; }, true);
  document.addEventListener('mousedown', (e) => { w.press = e.timeStamp; }, true);
  document.addEventListener('keyup', () => { w.keyups += 1; });
  document.addEventListener('click', () => { w.clicks += 1; });
}
return true;`;

// The note's text as the editor holds it and as it shows it (line markers
// left out), its edits read back first.
const HELD = `
const { rep, fastIncorp } = await import('/static/editor/surface/ace.js');
fastIncorp();
const held = rep.lines.slice(0, rep.lines.length()).map((e) => e.text.replace(/\\*/g, '')).join('\\n');
const shown = [...document.querySelectorAll('#innerPadBody > .ace-line')].map((l) => l.textContent.replace(/\\u00a0/g, ' ')).join('\\n');
return { held, shown };`;
async function held(s) {
  const r = await s.execAsync(HELD);
  check(!r.rejected, `reading the note: ${r.rejected}`);
  return r.value;
}

test('every character typed just before a click on a tool-bar button is kept, shown and stored', async () => {
  removeStaleDatabase();
  const s = await openSignedIn();
  const nid = await newNote(s);
  await writeMode(s);
  await s.exec(WATCH);
  // (the display of this run, where other runs may have programs too)
  const display = process.env.DISPLAY || displayOf(programPids()[0]);
  // the bar whole, so that every button can be clicked
  if (await s.exec('return document.getElementById("editbar").classList.contains("cropped")')) await clickElement(s, '#editbar .show-more-icon-btn');

  await caretAtEnd(s);
  let expected = (await held(s)).held;
  const lost = [];
  const table = new Map(DELAYS_MS.map((d) => [d, { tries: 0, gaps: [], lost: 0, broken: 0 }]));
  const broken = [];
  let n = 0;
  let lead = 0;
  for (const css of BUTTONS) {
    const target = `#editbar ${css} > a`;
    check(await s.exec('const r = document.querySelector(arguments[0])?.getBoundingClientRect(); return !!r && r.width > 0', target), `${target} is not in view`);
    const button = await findElement(s, target);
    const click = async () => {
      const actions = [{ type: 'pointerMove', duration: 0, origin: { [ELEMENT]: button }, x: 0, y: 0 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }];
      await s.cmd('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
      await s.cmd('DELETE', '/actions');
    };
    for (const delay of DELAYS_MS) {
      for (let t = 0; t < TRIES; t++) {
        const word = ` word${(n++).toString(36)}zq`;
        const before = await s.exec('window.__clicks.lastKey = null; window.__clicks.press = null; return { ...window.__clicks }');
        // the click asked for as the last key goes out, early by what the
        // driver took to deliver the clicks before (a wait on purpose: it
        // paces the click to the typing)
        const typing = xdotool(display, 'type', '--delay', String(delay), word);
        await sleep(Math.max(0, (word.length - 1) * delay - lead));
        await click();
        await typing;
        expected += word;
        await waitFor(`the keys and the click of ${css}`, () => s.exec(
          'return window.__clicks.keyups >= arguments[0] && window.__clicks.clicks >= arguments[1]', before.keyups + word.length, before.clicks + 1), 30000)
          .catch(async (e) => {
            throw new Error(`${e.message}: before ${JSON.stringify(before)}, now ${JSON.stringify(await s.exec('return window.__clicks'))}, ${word.length} keys sent`);
          });
        const now = await held(s);
        const gap = await s.exec('const w = window.__clicks; return w.press !== null && w.lastKey !== null ? w.press - w.lastKey : null');
        const row = table.get(delay);
        row.tries += 1;
        if (gap !== null) {
          row.gaps.push(gap);
          lead = Math.max(0, Math.min((word.length - 1) * delay, lead + (gap - 20) / 2));
        }
        // (a line broken in two keeps its characters, but nobody typed the
        // break: counted apart, and a failure too)
        const flat = (t) => t.replace(/\n/g, '');
        if (now.held !== expected && flat(now.held) === flat(expected) && now.shown === now.held) {
          row.broken += 1;
          broken.push(`${css} at ${delay} ms: ${JSON.stringify(now.held.slice(-30))}`);
          expected = now.held;
        } else if (now.held !== expected || now.shown !== expected) {
          row.lost += 1;
          lost.push(`${css} at ${delay} ms (click ${gap?.toFixed(0)} ms after the last key): held ${JSON.stringify(now.held.slice(-30))}, shown ${JSON.stringify(now.shown.slice(-30))}, typed ${JSON.stringify(expected.slice(-30))}`);
          expected = now.held;
        }
      }
    }
  }
  console.log(`     load ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  console.log('     ms per key | tries | click after the last key: median / max ms, within 50 ms | tries that lost a key | that broke the line');
  for (const [delay, row] of table) {
    const g = [...row.gaps].sort((a, b) => a - b);
    const within = g.filter((x) => x >= 0 && x <= 50).length;
    console.log(`     ${String(delay).padStart(10)} | ${String(row.tries).padStart(5)} | ${g[Math.floor(g.length / 2)]?.toFixed(0)} / ${g.at(-1)?.toFixed(0)}, ${within} | ${row.lost} | ${row.broken}`);
  }
  for (const b of broken) console.log(`     the line broke in two: ${b}`);
  check(lost.length === 0, `${lost.length} of ${n} tries lost a key:\n     ${lost.join('\n     ')}`);
  check(broken.length === 0, `${broken.length} of ${n} tries broke the line in two:\n     ${broken.join('\n     ')}`);
  await waitFor('every word stored', async () => (await storedNote(s, nid))?.atext?.text.replace(/\*/g, '') === `${expected}\n`, 15000);
  await s.end();
});

run();
