// How fast the window answers the clicks a new user makes, in the real
// window: for each click, the time from the press to the first frame drawn
// after the page changed (its first painted sign), and to the frame where
// what the click asked for is shown (done), beside the targets (first sign
// 200 ms; done 200 ms for work that only shows what the program holds).
// The start with a remembered account is timed from launching the program
// until the note list is drawn (target 2 s). Every figure is a first time:
// a new data folder, a new program. It asserts nothing.
//
//   E2E_ONLY=bench/click_bench.mjs bash tests/e2e/run.sh build
//
// BENCH_ROUNDS (1) repeats the whole run in new data folders.
import { readFileSync } from 'node:fs';
import { rmSync } from 'node:fs';

import { ELEMENT, appDataDir, findElement, openApp, pointerActions, waitFor } from '../tests/e2e/lib.mjs';

const ROUNDS = Number(process.env.BENCH_ROUNDS || 1);

// The page's probe: the press, the first frame after the first change
// after it, and the first frame where done() holds.
const PROBE = `
  const p = window.__clickProbe = { t0: null, paint: null, done: null, test: null };
  let waiting = false;
  document.addEventListener('pointerdown', () => {
    p.t0 = performance.now(); p.paint = null; p.done = null;
  }, true);
  new MutationObserver(() => {
    if (p.t0 === null || p.paint !== null || waiting) return;
    waiting = true;
    requestAnimationFrame(() => { p.paint = performance.now() - p.t0; waiting = false; });
  }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  const tick = () => {
    if (p.t0 !== null && p.done === null && p.test) {
      let ok = false;
      try { ok = !!p.test(); } catch (e) { ok = false; }
      if (ok) p.done = performance.now() - p.t0;
    }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
`;

async function press(s, css, done, { button = 0 } = {}) {
  const id = await waitFor(`${css} to be there`, () => findElement(s, css));
  await s.exec('window.__clickProbe.done = null; window.__clickProbe.test = new Function(arguments[0]);', done);
  await pointerActions(s, [
    { type: 'pointerMove', origin: { [ELEMENT]: id }, x: 0, y: 0 },
    { type: 'pointerDown', button },
    { type: 'pointerUp', button },
  ]);
  return waitFor(`${css} done`, async () => {
    const p = await s.exec('return window.__clickProbe');
    return p.done !== null && p.paint !== null ? { paint: p.paint, done: p.done } : false;
  }, 30000);
}

const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const ms = (v) => `${Math.round(v)} ms`.padStart(8);
const rows = [];
function report(what, r, doneTarget = 200) {
  rows.push({ what, ...r, doneTarget });
  console.log(`${what.padEnd(44)} first paint ${ms(r.paint)} (target 200)   done ${ms(r.done)} (target ${doneTarget ?? '-'})`);
}

async function round() {
  rmSync(appDataDir(), { recursive: true, force: true });
  let s = await openApp({ settled: (x) => x.exec('const b = document.getElementById("loginRegInner"); return !!b && !b.classList.contains("displayNone")') });
  try {
    await s.exec(PROBE);
    report('"Use offline on this computer"', await press(s, '#loginLocal', 'return !document.body.classList.contains("init") && document.querySelectorAll("#notelist li.item").length > 0'));
    await waitFor('the page shown', () => s.exec('return document.body.dataset.state === "shown"'));

    await press(s, '#newNote', 'return document.getElementById("newNoteCtxMenu").classList.contains("show")');
    const before = await s.exec('return document.querySelectorAll("#notelist li.item").length');
    report('"New note" -> "Blank note"', await press(s, '#newNoteBlank', `return document.querySelectorAll("#notelist li.item").length === ${before + 1} && !!document.querySelector("#notelist li.itemActive")`));

    report('a theme ("Dark")', await press(s, '#themeBtn', 'return document.getElementById("themeCtxMenu").classList.contains("show")'), 200);
    report('  then the theme entry', await press(s, '#themeDark', 'return document.body.classList.contains("theme-dark")'));

    report('the revision list', await press(s, '#timesliderBtn', 'return document.getElementById("timesliderModal").classList.contains("show") && document.querySelectorAll("#timesliderPadRevListBody > *").length > 0'));
    await s.exec('document.getElementById("closeTimesliderNote").click();');

    if (!(await s.exec('return document.getElementById("noteEditbarWrap").classList.contains("readwrite")'))) {
      await press(s, '#editBtn', 'return document.getElementById("noteEditbarWrap").classList.contains("readwrite")');
    }
    await s.exec('document.getElementById("editbar").classList.add("full-icons");');
    report('the special-character panel', await press(s, '#specialCharInsert a', 'return document.getElementById("specialCharsCtxMenu").classList.contains("show") && document.querySelectorAll("#specialCharsCtxMenu .specialChar").length > 0'));
    await s.exec('document.getElementById("specialCharsCancel").click();');

    // a notebook, then a sub-notebook from its menu
    await press(s, '#addNotebook', 'return !!document.querySelector("#notebookList input.rename")');
    await s.exec('const i = document.querySelector("#notebookList input.rename"); i.value = "bench"; i.blur();');
    await waitFor('the notebook', () => s.exec('return [...document.querySelectorAll("#notebookList .node_name")].some((e) => e.textContent === "bench")'));
    const nb = await s.exec('return [...document.querySelectorAll("#notebookList li")].find((l) => l.querySelector(":scope > a .node_name").textContent === "bench").id');
    await press(s, `[id="${nb}_span"]`, 'return document.getElementById("notebookCtxMenu").classList.contains("show")', { button: 2 });
    report('"Add sub notebook"', await press(s, '#addSubNotebook', 'return !!document.querySelector("#notebookList input.rename")'));
    await s.exec('const i = document.querySelector("#notebookList input.rename"); if (i) { i.value = "sub"; i.blur(); }');

    report('Print (first sign)', await press(s, '#printNoteBtn', 'return true'), null);
  } finally {
    await s.end();
  }

  // the start with the remembered account, until the list is drawn
  const t0 = Date.now();
  s = await openApp({ settled: (x) => x.exec('return document.querySelectorAll("#notelist li.item").length > 0 && !document.body.classList.contains("init")'), timeoutMs: 60000 });
  const start = Date.now() - t0;
  await s.end();
  rows.push({ what: 'start, remembered account -> list', done: start });
  console.log(`${'start, remembered account -> list'.padEnd(44)} ${ms(start)} (target 2000; launch to the list seen by the driver)`);
}

console.log(`click bench (load ${load()})`);
for (let i = 0; i < ROUNDS; i++) await round();
console.log(`load after: ${load()}`);
console.log('1 passed, 0 failed');
process.exit(0);
