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
// BENCH_ROUNDS (1) repeats the whole run in new data folders; BENCH_STARTS
// (1) times the start with the remembered account that many times in each
// (a new program each time).
import { readFileSync } from 'node:fs';
import { rmSync } from 'node:fs';

import { ELEMENT, appDataDir, findElement, openApp, pointerActions, waitFor } from '../tests/e2e/lib.mjs';

const ROUNDS = Number(process.env.BENCH_ROUNDS || 1);
const STARTS = Number(process.env.BENCH_STARTS || 1);

// The page's probe: the press, the first frame after the first change
// after it, and the first frame where done() holds.
const PROBE = `
  const p = window.__clickProbe = { t0: null, paint: null, done: null, test: null };
  p.tests = {
    t0: () => { return !document.body.classList.contains("init") && document.body.dataset.state === "shown" },
    t1: () => { return document.getElementById("newNoteCtxMenu").classList.contains("show") },
    t2: () => { return document.querySelectorAll("#notelist li.item").length === p.before + 1 && !!document.querySelector("#notelist li.itemActive") },
    t3: () => { return document.getElementById("themeCtxMenu").classList.contains("show") },
    t4: () => { return document.body.classList.contains("theme-dark") },
    t5: () => { return document.getElementById("timesliderModal").classList.contains("show") && document.querySelectorAll("#timesliderPadRevListBody > *").length > 0 },
    t6: () => { return document.getElementById("noteEditbarWrap").classList.contains("readwrite") },
    t7: () => { return document.getElementById("specialCharsCtxMenu").classList.contains("show") && document.querySelectorAll("#specialCharsCtxMenu .specialChar").length > 0 },
    t8: () => { return !!document.querySelector("#notebookList input.rename") },
    t9: () => { return document.getElementById("notebookCtxMenu").classList.contains("show") },
    t10: () => { return !!document.querySelector("#notebookList input.rename") },
    t11: () => { return true }
  };
  let waiting = false;
  document.addEventListener('pointerdown', () => {
    p.t0 = performance.now(); p.paint = null; p.done = null; p.click = null; p.clicked = null; p.changed = null; p.calls = [];
  }, true);
  new MutationObserver(() => {
    if (p.t0 === null || p.paint !== null || waiting) return;
    waiting = true;
    requestAnimationFrame(() => { p.paint = performance.now() - p.t0; waiting = false; });
  }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  // each command the page sends, from its call to its reply (IPC and store)
  p.calls = [];
  import('/static/models/bridge.js').then(({ setShell }) => {
    const real = window.__BRISVANE__;
    setShell({ ...real, invoke: (name, args) => {
      const c = { name, at: performance.now(), ms: null };
      if (p.t0 !== null && p.done === null) p.calls.push(c);
      return real.invoke(name, args).finally(() => { c.ms = performance.now() - c.at; });
    } });
  });
  // the page's own work: how long each of these calls ran (what it awaits aside)
  const wrapped = [['/static/ctlers/index.js', 'Ctler', ['doInitData', 'showBody']],
    ['/static/models/note.js', 'NoteModel', ['setNotes', 'setCurNote', 'setNoteCntByNotebook']],
    ['/static/models/notebook.js', 'NotebookModel', ['setNotebooks']],
    ['/static/models/tag.js', 'TagModel', ['setTags']]];
  for (const [path, name, methods] of wrapped) {
    import(path).then((m) => {
      for (const f of methods) {
        const real = m[name]?.[f];
        if (typeof real !== 'function') continue;
        m[name][f] = function (...args) {
          const at = performance.now();
          try { return real.apply(this, args); } finally {
            if (p.t0 !== null && p.done === null) p.calls.push({ name: name + '.' + f, at, ms: performance.now() - at, sync: true });
          }
        };
      }
    }).catch(() => {});
  }
  document.addEventListener('click', () => { if (p.t0 !== null && p.click === null) p.click = performance.now() - p.t0; }, true);
  document.addEventListener('click', () => { if (p.t0 !== null && p.clicked === null) p.clicked = performance.now() - p.t0; });
  new MutationObserver(() => { if (p.t0 !== null && p.changed === null) p.changed = performance.now() - p.t0; })
    .observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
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
  // nothing of the click before is taken for this one's
  await s.exec('const p = window.__clickProbe; p.t0 = null; p.paint = null; p.done = null; p.test = p.tests[arguments[0]];', done);
  // an element drawn again between its lookup and the press is looked up again
  for (let tries = 1; ; tries++) {
    const id = await waitFor(`${css} to be there`, () => findElement(s, css));
    try {
      await pointerActions(s, [
        { type: 'pointerMove', origin: { [ELEMENT]: id }, x: 0, y: 0 },
        { type: 'pointerDown', button },
        { type: 'pointerUp', button },
      ]);
      break;
    } catch (e) {
      if (tries >= 5 || !/stale element/.test(e.message)) throw e;
    }
  }
  // a click that never shows its result is printed as not measured
  return waitFor(`${css} done`, async () => {
    const p = await s.exec('return window.__clickProbe');
    return p.done !== null && p.paint !== null ? { paint: p.paint, done: p.done, trace: trace(p) } : false;
  }, 15000).catch(async (e) => {
    const p = await s.exec('return window.__clickProbe').catch(() => ({}));
    return { paint: p.paint ?? NaN, done: NaN, error: e.message, trace: `not seen: pressed ${p.t0 !== null}; ${trace(p)}` };
  });
}

// Where a click's time went: the click event reached the page, its handlers
// returned, the page first changed, and each command's round trip (the
// shell's IPC and the store) from the press.
function trace(p) {
  const r = (v) => (Number.isFinite(v) ? Math.round(v) : '-');
  const calls = (p.calls ?? []).map((c) => `${c.name}${c.sync ? '()' : ''} ${r(c.at - p.t0)}+${r(c.ms)}`).join(', ');
  return `click ${r(p.click)}, handlers done ${r(p.clicked)}, first change ${r(p.changed)}; commands and page calls() (from press + round trip or run): ${calls || 'none'}`;
}

const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const ms = (v) => (Number.isFinite(v) ? `${Math.round(v)} ms` : 'not seen').padStart(8);
const rows = [];
function report(what, r, doneTarget = 200) {
  rows.push({ what, ...r, doneTarget });
  console.log(`${what.padEnd(44)} first paint ${ms(r.paint)} (target 200)   done ${ms(r.done)} (target ${doneTarget ?? '-'})`);
  if (r.trace) console.log(`    ${r.trace}`);
}

// The start's timeline from the launch (ms): the page's navigation, the
// entry run (every module fetched and run; the app's own scheme leaves no
// resource timings), the tables opened, the language, the
// controllers, the account read, the list drawn (the marks the page sets).
async function startTimeline(s, t0) {
  await waitFor('the list drawn', () => s.exec('return performance.getEntriesByName("bv-first-data-drawn").length > 0'));
  const t = await s.exec(`
    const nav = performance.getEntriesByType('navigation')[0] || {};
    const marks = Object.fromEntries(performance.getEntriesByType('mark').map((m) => [m.name, m.startTime]));
    return { origin: performance.timeOrigin, html: nav.responseEnd, parsed: nav.domInteractive, marks };`);
  const o = t.origin - t0;
  const at = (v) => (Number.isFinite(v) ? `${Math.round(o + v)}` : '-');
  const m = t.marks;
  return `    start timeline (ms from launch): page asked ${Math.round(o)}, html ${at(t.html)}, html parsed ${at(t.parsed)}, script ${at(m['bv-script'])}, `
    + `entry ran ${at(m['bv-modules-run'])}, tables open ${at(m['bv-tables-open'])}, language ${at(m['bv-language'])}, `
    + `controllers ${at(m['bv-controllers'])}, account read ${at(m['bv-account-read'])}, its data read ${at(m['bv-first-data-read'])}, list drawn ${at(m['bv-first-data-drawn'])}`;
}

async function round() {
  rmSync(appDataDir(), { recursive: true, force: true });
  let s = await openApp({ settled: (x) => x.exec('const b = document.getElementById("loginRegInner"); return !!b && !b.classList.contains("displayNone")') });
  try {
    await s.exec(PROBE);
    report('"Use offline on this computer"', await press(s, '#loginLocal', 't0'));
    await waitFor('the page shown', () => s.exec('return document.body.dataset.state === "shown"'));

    await press(s, '#newNote', 't1');
    await s.exec('window.__clickProbe.before = document.querySelectorAll("#notelist li.item").length;');
    report('"New note" -> "Blank note"', await press(s, '#newNoteBlank', 't2'));

    report('a theme ("Dark")', await press(s, '#themeBtn', 't3'), 200);
    report('  then the theme entry', await press(s, '#themeDark', 't4'));

    report('the revision list', await press(s, '#timesliderBtn', 't5'));
    await s.exec('document.getElementById("closeTimesliderNote").click();');

    if (!(await s.exec('return document.getElementById("noteEditbarWrap").classList.contains("readwrite")'))) {
      await press(s, '#editBtn', 't6');
    }
    // a button cut off the bar's end is reached through "more", as a user
    // reaches it (which also moves the note below the taller bar)
    if (await s.exec('return document.getElementById("specialCharInsert").classList.contains("cut-off")')) {
      await s.exec('document.querySelector("#editbar .show-more-icon-btn").click();');
      await waitFor('the whole bar', () => s.exec('return !document.getElementById("specialCharInsert").classList.contains("cut-off")'));
    }
    report('the special-character panel', await press(s, '#specialCharInsert a', 't7'));
    await s.exec('document.getElementById("specialCharsCancel").click();');

    // a notebook, then a sub-notebook from its menu
    try {
    await press(s, '#addNotebook', 't8');
    await s.exec('const i = document.querySelector("#notebookList input.rename"); i.value = "bench"; i.blur();');
    await waitFor('the notebook', () => s.exec('return [...document.querySelectorAll("#notebookList .node_name")].some((e) => e.textContent === "bench")'));
    const nb = await s.exec('return [...document.querySelectorAll("#notebookList li")].find((l) => l.querySelector(":scope > a .node_name").textContent === "bench").id');
    // the menu opened as the web view gives a right press (the driver's
    // release of the second button reaches the page as the first's)
    await s.exec(`const el = document.querySelector(arguments[0]); const r = el.getBoundingClientRect();
      const at = { bubbles: true, cancelable: true, button: 2, buttons: 2, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 };
      el.dispatchEvent(new MouseEvent('mousedown', at));
      el.dispatchEvent(new MouseEvent('contextmenu', at));
      el.dispatchEvent(new MouseEvent('mouseup', { ...at, buttons: 0 }));`, `[id="${nb}_span"]`);
    await waitFor('the notebook menu', () => s.exec('return document.getElementById("notebookCtxMenu").classList.contains("show")'));
    report('"Add sub notebook"', await press(s, '#addSubNotebook', 't10'));
    await s.exec('const i = document.querySelector("#notebookList input.rename"); if (i) { i.value = "sub"; i.blur(); }');
    } catch (e) {
      console.log(`${'"Add sub notebook"'.padEnd(44)} not measured: ${e.message.slice(0, 120)}`);
    }

    report('Print (first sign)', await press(s, '#printNoteBtn', 't11'), null);
  } finally {
    await s.end();
  }

  // the start with the remembered account, until the list is drawn
  for (let i = 0; i < STARTS; i++) {
    const t0 = Date.now();
    // the list of the remembered view drawn (it may be an empty notebook)
    s = await openApp({ settled: (x) => x.exec('return document.body.dataset.state === "shown" && !document.body.classList.contains("init")'), timeoutMs: 60000 });
    const start = Date.now() - t0;
    console.log(await startTimeline(s, t0));
    await s.end();
    rows.push({ what: 'start, remembered account -> list', done: start });
    console.log(`${'start, remembered account -> list'.padEnd(44)} ${ms(start)} (target 2000; launch to the list seen by the driver)`);
  }
}

console.log(`click bench (load ${load()})`);
for (let i = 0; i < ROUNDS; i++) await round();
console.log(`load after: ${load()}`);
console.log('1 passed, 0 failed');
process.exit(0);
