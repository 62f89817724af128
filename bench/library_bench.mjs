// How the program copes with a large library, in the real window: for each
// library size (default: an empty one and 10,000 notes of about 2,000
// characters in 50 notebooks with 100 tags), built through brisvane-ipc in
// the same run, it measures
//   - start: from launching the program to the first data drawn (median of
//     the measured starts, after one start that warms the caches), by the
//     page's mark of that frame, and until the page first answers after it;
//   - memory: resident memory (RSS, and PSS that counts shared pages once)
//     of the program and its web processes 10 s after the first data;
//   - start until the whole list is in the page (every note's place), and
//     until every row of it is read;
//   - and, for a library with notes, in the page: a click on a notebook and
//     on "Newest" after an edit of a note, on a note (until its title
//     shows), a search and clearing it, and scrolling to the list's end,
//     each until the result is drawn;
//   - the first search of a word (Enter until the first items are drawn;
//     every kept reply dropped before it): a rare word (one note), a medium
//     one (a hundred notes), a common one (every note), a one-character and
//     a two-character word;
//   - 100 keys typed (xdotool) while the list is read again: the longest
//     wait between two keys' input events, beside the same keys typed idle;
//   - where a find of all notes spends its time: the command until its reply
//     text is in the page (store, reply text, transfer), then reading it;
//     the longest time between two frames the window drew meanwhile; and a
//     real key (xdotool) typed into a text box while such a find runs: from
//     sending it to the page's input event.
// It prints the figures beside the empty library's and the targets; it
// asserts nothing.
//
//   E2E_ONLY=bench/library_bench.mjs bash tests/e2e/run.sh build
//
// BENCH_NOTES=0,200,10000 for other library sizes, BENCH_STARTS (2) for the
// starts measured per library, BENCH_ROUNDS (3) for the rounds of clicks;
// E2E_TIMEOUT raises run.sh's time limit of 600 s for long runs.
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';

import { displayOf, env, openApp, programPids, screenshot, sleep, waitFor } from '../tests/e2e/lib.mjs';
import { SEARCH_WORD, buildLibraryCopy, listOrder, withLibrary } from '../tests/e2e/library.mjs';

const SIZES = (process.env.BENCH_NOTES || '0,10000').split(',').map(Number);
const STARTS = Number(process.env.BENCH_STARTS || 2);
const ROUNDS = Number(process.env.BENCH_ROUNDS || 3);

// ---- the program -------------------------------------------------------------

// Every process below `pid`, itself included.
function processTree(pid) {
  const parent = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone
    }
  }
  const out = [pid];
  for (let i = 0; i < out.length; i++) for (const [child, p] of parent) if (p === out[i]) out.push(child);
  return out;
}

function kb(file, key) {
  try {
    const m = readFileSync(file, 'utf8').match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

function processName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

// RSS and PSS in MB of the program and every process it started, with the
// RSS of each by name.
function memory() {
  const [pid] = programPids();
  let rss = 0;
  let pss = 0;
  const byName = {};
  for (const p of processTree(pid)) {
    const r = kb(`/proc/${p}/status`, 'VmRSS');
    rss += r;
    pss += kb(`/proc/${p}/smaps_rollup`, 'Pss');
    const name = p === pid ? 'program' : processName(p);
    byName[name] = (byName[name] ?? 0) + r / 1024;
  }
  return { rss: rss / 1024, pss: pss / 1024, byName };
}

const frameScript = 'const frame = () => new Promise((r) => requestAnimationFrame(r));';

// Runs `act` in the page and answers the milliseconds until `cond` holds
// and the frame that shows it is drawn (-1 after 60 s).
async function timed(s, act, cond, ...args) {
  const got = await s.execAsync(
    `${frameScript}
     const t0 = performance.now();
     ${act}
     for (;;) {
       await frame();
       if (${cond}) break;
       if (performance.now() - t0 > 60000) return -1;
     }
     await frame();
     return performance.now() - t0;`,
    ...args,
  );
  if (got.rejected) throw new Error(got.rejected);
  return got.value;
}

const firstItem = 'document.querySelector("#notelist li.item")?.getAttribute("noteId")';
// The first data is drawn: the page shown, with its first list item when
// the library has notes, and a frame later.
const drawn = (s, withNotes) =>
  s.execAsync(`${frameScript}
    if (document.body.dataset.state !== 'shown') return false;
    if (arguments[0] && !document.querySelector('#notelist li.item')) return false;
    await frame();
    return true;`, withNotes);

// One start: launch to the first data drawn, by the page's own mark of that
// frame, and launch to the first answer of the page once it is drawn (the
// page may be busy reading the rest of a long list by then); the session
// stays open.
async function start(withNotes) {
  const t0 = Date.now();
  const s = await openApp({ settled: () => true });
  for (;;) {
    const v = await drawn(s, withNotes).catch(() => ({}));
    if (v.value) break;
    if (Date.now() - t0 > 120000) throw new Error('the first data did not show within 120 s');
    await sleep(20);
  }
  const answered = Date.now() - t0;
  const mark = await s.exec(`const m = performance.getEntriesByName('bv-first-data-drawn')[0];
    return m ? performance.timeOrigin + m.startTime : null;`);
  // the whole list in the page (a start shows its first page at once):
  // every note's place, and then every row read (in idle slices)
  let whole = 0;
  for (;;) {
    const v = await s.execAsync(`const { NoteModel } = await import(new URL('static/models/note.js', location.href).href);
      const { UserModel } = await import(new URL('static/models/user.js', location.href).href);
      const { request } = await import(new URL('static/models/db.js', location.href).href);
      const f = JSON.stringify({ $and: { trash: { $eq: false }, uid: { $eq: UserModel.auth.identity } } });
      window.__benchListed ??= (await request('count_notes', { filter: f })).data;
      if (NoteModel.cache.length < window.__benchListed) return 0;
      return NoteModel.nextPendingSeq(0) < 0 ? 2 : 1;`).catch(() => ({}));
    if (v.value >= 1 && !whole) whole = Date.now() - t0;
    if (v.value === 2) break;
    if (Date.now() - t0 > 120000) throw new Error('the whole list did not come within 120 s');
    await sleep(20);
  }
  const rows = Date.now() - t0;
  return { s, ms: typeof mark === 'number' ? Math.round(mark - t0) : answered, answered, whole, rows };
}

// Drops every reply the page keeps, as a write that names no notes does:
// the next find is a first one.
const forgetKept = `const { request } = await import(new URL('static/models/db.js', location.href).href);
  await request('delete_tags', { filter: '{"$and":{"uid":{"$eq":"nobody"}}}', uid: 'nobody', key: '', cli: '{}', author: 'nobody', authorname: '' });`;

// An edit of a note's title through the store, as the page's own write
// sends it (it names the note it changed); its change time kept, so that
// the list's order stays the one the measures expect.
async function editNote(s, nid, title, updatedAt) {
  const got = await s.execAsync(`const { request } = await import(new URL('static/models/db.js', location.href).href);
    const { UserModel } = await import(new URL('static/models/user.js', location.href).href);
    const uid = UserModel.auth.identity;
    const r = await request('update_notes', { filterWithSet: '{"$set":{"title":' + JSON.stringify(arguments[1]) + ',"updated_at":' + arguments[2] + '},"$and":{"nid":{"$in":[' + arguments[0] + ']},"uid":{"$eq":' + JSON.stringify(uid) + '}}}',
      ids: '[' + arguments[0] + ']', key: 'bench', cli: '{}', keyRev: 'true', author: uid, authorname: '' });
    return r.code;`, String(nid), title, Number(updatedAt));
  if (got.value !== 0) throw new Error(`the edit failed: ${JSON.stringify(got)}`);
}

// 100 keys typed into a text box: the longest wait between two of their
// input events, while the list is read again whole (first dropping what
// the page keeps) or idle.
async function keysTyped(s, whileReading) {
  await s.exec(`const box = document.getElementById('benchKeyBox') || document.body.appendChild(Object.assign(document.createElement('input'), { id: 'benchKeyBox' }));
    box.value = '';
    box.focus();
    const p = (window.__benchKeys = { at: [], read: 0 });
    box.oninput = () => p.at.push(performance.now());
    return true;`);
  if (whileReading) {
    await s.exec(`(async () => {
      ${forgetKept}
      const { NoteModel } = await import(new URL('static/models/note.js', location.href).href);
      await NoteModel.findNotesAsync();
      window.__benchKeys.read = performance.now();
    })();
    return true;`);
  }
  execFileSync('xdotool', ['type', '--delay', '20', 'x'.repeat(100)], { env: { ...process.env, DISPLAY: displayOf(programPids()[0]) } });
  await waitFor('the keys', () => s.exec(`return window.__benchKeys.at.length >= 100 && (!arguments[0] || window.__benchKeys.read > 0)`, whileReading), 60000);
  const p = await s.exec('return window.__benchKeys');
  await s.exec("document.getElementById('benchKeyBox').remove()");
  let longest = 0;
  for (let i = 1; i < p.at.length; i++) longest = Math.max(longest, p.at[i] - p.at[i - 1]);
  return longest;
}

// The words of the first searches: [label, word].
const SEARCH_WORDS = [
  ['rare word (1 note)', '4321'],
  ['medium word (100 notes)', SEARCH_WORD],
  ['common word (every note)', 'river'],
  ['one character', '7'],
  ['two characters', 'er'],
];

// The session ends on "Newest" without a search, as it began, so that the
// next start opens the whole list again.
async function backToNewest(s) {
  await s.exec(`const box = document.getElementById('searchNote');
    if (box.value) { box.value = ''; box.dispatchEvent(new Event('input')); }`);
  await sleep(300);
  await s.exec('document.getElementById("latestNotes").click()');
  await sleep(800);
}

// The page's find of all notes of the list ("Newest"), in two steps: the
// command until its reply text is in the page, and reading that text.
async function findAllNotes(s) {
  const got = await s.execAsync(`
    const { NoteModel } = await import(new URL('static/models/note.js', location.href).href);
    const { UserModel } = await import(new URL('static/models/user.js', location.href).href);
    const { parseWithBigInt } = await import(new URL('static/models/utils.js', location.href).href);
    const filter = { $and: { trash: { $eq: false }, uid: { $eq: UserModel.auth.identity } }, $sort: [{ pinned: '$desc' }, { updated_at: '$desc' }] };
    // The frames drawn while the store works: the longest stretch without
    // one, from the command's start to its answer (clock read in each
    // callback: a frame's own time stamp may lie before the start).
    let last = performance.now();
    let gap = 0;
    let drawing = true;
    const frame = () => {
      if (!drawing) return;
      const now = performance.now();
      gap = Math.max(gap, now - last);
      last = now;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    let t = performance.now();
    const text = await window.__BRISVANE__.invoke('find_notes', { filter: JSON.stringify(filter), pNum: -1, pSize: -1 });
    const command = performance.now() - t;
    drawing = false;
    gap = Math.max(gap, performance.now() - last);
    t = performance.now();
    const n = parseWithBigInt(text).data.length;
    const read = performance.now() - t;
    if (n !== NoteModel.cache.length) throw new Error('the find answered ' + n + ' notes, the list holds ' + NoteModel.cache.length);
    return { command, read, gap, mb: text.length / 1048576 };`);
  if (got.rejected) throw new Error(got.rejected);
  return got.value;
}

// A key typed while a find of every note runs: ms from sending it until the
// page's input event, and whether that came before the find answered.
async function keyDuringFind(s) {
  await s.exec(`const box = document.getElementById('benchKeyBox') || document.body.appendChild(Object.assign(document.createElement('input'), { id: 'benchKeyBox' }));
    box.value = '';
    box.focus();
    const p = (window.__benchKey = { done: 0, key: 0 });
    box.oninput = () => { if (!p.key) p.key = Date.now(); };
    window.__BRISVANE__.invoke('find_notes', { filter: '{}', pNum: -1, pSize: -1 }).then(() => { p.done = Date.now(); });
    return true;`);
  await sleep(30);
  const sent = Date.now();
  execFileSync('xdotool', ['type', 'x'], { env: { ...process.env, DISPLAY: displayOf(programPids()[0]) } });
  await waitFor('the key and the find', () => s.exec('return window.__benchKey.key > 0 && window.__benchKey.done > 0'), 60000);
  const p = await s.exec('return window.__benchKey');
  await s.exec("document.getElementById('benchKeyBox').remove()");
  return { key: p.key - sent, before: p.key < p.done };
}

async function interactions(s, lib) {
  const shown = listOrder(lib.notes);
  const inNotebook = (bid) => shown.filter((n) => n.bid === bid);
  const found = shown.filter((n) => n.title.includes(SEARCH_WORD) && n.text.includes(SEARCH_WORD));
  const figures = { notebook: [], newest: [], open: [], search: [], clear: [], scroll: [], command: [], read: [], gap: [], key: [], keyBefore: 0, keysRead: [], keysIdle: [], words: {} };
  for (const [label] of SEARCH_WORDS) figures.words[label] = { ms: [], found: 0 };
  for (let r = 0; r < ROUNDS; r++) {
    const nb = lib.notebooks[r + 1];
    // a note that stays where it is listed changes first
    const edited = shown[shown.length - 1 - r];
    await editNote(s, edited.nid, `${edited.title}`, edited.updated_at);
    figures.notebook.push(await timed(s,
      `document.querySelector('#notebookList [id="' + arguments[0] + '_span"]').click();`,
      `${firstItem} === arguments[1] && document.querySelector('#notebookList [id="' + arguments[0] + '_a"]')?.classList.contains('curSelectedNode')`,
      String(nb.bid), String(inNotebook(nb.bid)[0].nid)));
    figures.newest.push(await timed(s,
      'document.getElementById("latestNotes").click();',
      `${firstItem} === arguments[0] && document.getElementById('latestNotes').classList.contains('selected')`,
      String(shown[0].nid)));
    const note = shown[2 + r];
    figures.open.push(await timed(s,
      `document.querySelector('#notelist li.item[noteId="' + arguments[0] + '"]').click();`,
      "document.getElementById('noteTitle').textContent === arguments[1]",
      String(note.nid), note.title));
    figures.search.push(await timed(s,
      `const box = document.getElementById('searchNote');
       box.value = arguments[0];
       const e = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true });
       Object.defineProperty(e, 'keyCode', { get: () => 13 });
       box.dispatchEvent(e);`,
      `${firstItem} === arguments[1]`,
      SEARCH_WORD, String(found[0].nid)));
    figures.clear.push(await timed(s,
      `const box = document.getElementById('searchNote');
       box.value = '';
       box.dispatchEvent(new Event('input'));`,
      `${firstItem} === arguments[0] && !document.getElementById('searchNote').value`,
      String(shown[0].nid)));
    figures.scroll.push(await timed(s,
      "const body = document.getElementById('notelistBody'); body.scrollTop = body.scrollHeight;",
      `[...document.querySelectorAll('#notelist li.item')].pop()?.getAttribute('noteId') === arguments[0]`,
      String(shown[shown.length - 1].nid)));
    await s.exec("document.getElementById('notelistBody').scrollTop = 0;");
    const find = await findAllNotes(s);
    figures.command.push(find.command);
    figures.read.push(find.read);
    figures.gap.push(find.gap);
    const key = await keyDuringFind(s);
    figures.key.push(key.key);
    if (key.before) figures.keyBefore++;
    figures.replyMB = find.mb;
    figures.keysIdle.push(await keysTyped(s, false));
    figures.keysRead.push(await keysTyped(s, true));
    // Searches closer together than 2 s wait for the span to pass.
    await sleep(2100);
    for (const [label, word] of SEARCH_WORDS) {
      const hits = shown.filter((n) => n.title.toLowerCase().includes(word) || n.text.toLowerCase().includes(word));
      figures.words[label].found = hits.length;
      const got = await s.execAsync(`${forgetKept} return true;`);
      if (got.rejected) throw new Error(got.rejected);
      figures.words[label].ms.push(await timed(s,
        `const box = document.getElementById('searchNote');
         box.value = arguments[0];
         const e = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true });
         Object.defineProperty(e, 'keyCode', { get: () => 13 });
         box.dispatchEvent(e);`,
        hits.length ? `${firstItem} === arguments[1]` : "document.querySelectorAll('#notelist li.item').length === 0",
        word, hits.length ? String(hits[0].nid) : ''));
      await sleep(2100);
    }
    await s.exec(`const box = document.getElementById('searchNote'); box.value = ''; box.dispatchEvent(new Event('input'));`);
    await sleep(2100);
  }
  return figures;
}

// ---- the run -----------------------------------------------------------------

const median = (xs) => {
  const v = [...xs].sort((a, b) => a - b);
  return v.length ? v[Math.floor((v.length - 1) / 2)] : NaN;
};
const fmt = (x, digits = 0) => (Number.isFinite(x) ? x.toFixed(digits) : '-');

async function measure(size, dir, lib) {
  const out = { size, starts: [], answered: [], whole: [], rows: [], memory: null, figures: null, fileMB: 0 };
  await withLibrary(dir, async () => {
    for (let i = 0; i <= STARTS; i++) {
      const { s, ms, answered, whole, rows } = await start(size > 0);
      try {
        if (i > 0) {
          out.starts.push(ms);
          out.answered.push(answered);
          out.whole.push(whole);
          out.rows.push(rows);
        }
        if (i === STARTS) {
          await sleep(10000);
          out.memory = memory();
          await screenshot(s, `bench-library-${size}`);
          if (size > 0) out.figures = await interactions(s, lib);
        }
        if (size > 0) await backToNewest(s);
        else await sleep(500);
      } finally {
        await s.end();
      }
      await waitFor('the program to end', () => programPids().length === 0, 20000);
    }
  });
  return out;
}

async function main() {
  const results = [];
  for (const size of SIZES) {
    const t0 = Date.now();
    const dir = join(env.scratch, 'libraries', String(size));
    const lib = await buildLibraryCopy(dir, { notes: size, notebooks: size > 0 ? 50 : 0, tags: size > 0 ? 100 : 0, chars: 2000 });
    console.log(`library of ${size} notes built in ${fmt((Date.now() - t0) / 1000, 1)} s`);
    const measured = await measure(size, dir, lib);
    try {
      measured.fileMB = statSync(join(dir, 'ferrowick.db')).size / 1048576;
    } catch {
      measured.fileMB = NaN;
    }
    results.push(measured);
  }

  const base = results.find((r) => r.size === 0) ?? results[0];
  const baseStart = median(base.starts);
  console.log('');
  console.log(`starts measured per library: ${STARTS} (after one warm-up); interaction rounds: ${ROUNDS}`);
  console.log('notes   start ms  x empty   RSS MB  x empty   PSS MB  x empty');
  for (const r of results) {
    const st = median(r.starts);
    console.log(
      `${String(r.size).padStart(5)}   ${fmt(st).padStart(8)}  ${fmt(st / baseStart, 2).padStart(7)}   ${fmt(r.memory.rss).padStart(6)}  ${fmt(r.memory.rss / base.memory.rss, 2).padStart(7)}   ${fmt(r.memory.pss).padStart(6)}  ${fmt(r.memory.pss / base.memory.pss, 2).padStart(7)}`,
    );
  }
  for (const r of results) {
    console.log(`  ${r.size} notes: the page answered ${fmt(median(r.answered))} ms after the launch (${fmt(median(r.answered) / median(base.answered), 2)} x empty)`);
    console.log(`  ${r.size} notes: the whole list in the page (every note's place) ${fmt(median(r.whole))} ms after the launch (${fmt(median(r.whole) / median(base.whole), 2)} x empty; target 1.3 x)`);
    console.log(`  ${r.size} notes: every row of it read (in idle slices) ${fmt(median(r.rows))} ms after the launch (${fmt(median(r.rows) / median(base.rows), 2)} x empty)`);
  }
  for (const r of results) {
    console.log(`  ${r.size} notes, RSS by process (MB): ${Object.entries(r.memory.byName).filter(([, v]) => v >= 1).map(([k, v]) => `${k} ${fmt(v)}`).join(', ')}`);
  }
  const names = {
    notebook: 'click a notebook', newest: 'click "Newest"', open: 'open a note', search: 'search', clear: 'clear the search', scroll: 'scroll to the end',
    command: 'find all: command', read: 'find all: read', gap: 'find all: frame gap', key: 'find all: key shown',
  };
  for (const r of results) {
    if (!r.figures) continue;
    console.log('');
    console.log(`${r.size} notes, ms (median / max of ${ROUNDS}; a find of all notes answers ${fmt(r.figures.replyMB, 1)} MB):`);
    for (const [k, label] of Object.entries(names)) {
      const v = r.figures[k];
      console.log(`  ${label.padEnd(18)} ${fmt(median(v)).padStart(6)} / ${fmt(Math.max(...v)).padStart(6)}`);
    }
    console.log(`  the key showed before the find answered in ${r.figures.keyBefore} of ${ROUNDS} rounds`);
    console.log(`  100 keys typed: longest wait between keys while the list is read ${fmt(median(r.figures.keysRead))} ms, idle ${fmt(median(r.figures.keysIdle))} ms (target at most 1.2 x idle)`);
    console.log('  the first search of a word, Enter until the first items are drawn (median / max):');
    for (const [label, w] of Object.entries(r.figures.words)) {
      const target = label.startsWith('one') || label.startsWith('two') || label.startsWith('common') ? 200 : label.startsWith('rare') ? 100 : 150;
      console.log(`    ${label.padEnd(26)} ${fmt(median(w.ms)).padStart(6)} / ${fmt(Math.max(...w.ms)).padStart(6)}   ${String(w.found).padStart(5)} notes   target ${target} ms`);
    }
  }
  for (const r of results) {
    console.log(`  ${r.size} notes: the notes' file ${fmt(r.fileMB, 1)} MB (its size without the search index: bench_notes prints it)`);
  }
  console.log('');
  console.log('targets: start to the whole list at most 1.3 x the empty start; memory (PSS) at most 1.3 x; "Newest" after an edit within 150 ms;');
  console.log('         searches as above; while the list is read, keys are handled in order within 50 ms');
}

main().then(
  () => process.exit(0),
  (e) => {
    console.error(`bench: ${e.stack || e}`);
    process.exit(1);
  },
);
