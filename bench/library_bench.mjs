// How the program copes with a large library, in the real window: for each
// library size (default: an empty one and 10,000 notes of about 2,000
// characters in 50 notebooks with 100 tags), built through brisvane-ipc in
// the same run, it measures
//   - start: from launching the program to the first data drawn (median of
//     the measured starts, after one start that warms the caches);
//   - memory: resident memory (RSS, and PSS that counts shared pages once)
//     of the program and its web processes 10 s after the first data;
//   - and, for a library with notes, in the page: a click on a notebook, on
//     "Newest", on a note (until its title shows), a search and clearing it,
//     and scrolling to the list's end, each until the result is drawn.
// It prints the figures beside the empty library's and the targets; it
// asserts nothing.
//
//   bash bench/library_bench.sh [build dir] [--notes 0,10000] [--starts 2] [--rounds 3]
//
// Run through tests/e2e/run.sh (Xvfb, WebKitWebDriver, scratch XDG folders).
import { spawn } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, renameSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';

import { INIT_TABLE_COMMANDS } from '../src-web/static/models/db.js';
import { appDataDir, env, openApp, programPids, screenshot, sleep, waitFor } from '../tests/e2e/lib.mjs';

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 && process.argv[at + 1] !== undefined ? process.argv[at + 1] : fallback;
}

const SIZES = option('notes', '0,10000').split(',').map(Number);
const STARTS = Number(option('starts', 2));
const ROUNDS = Number(option('rounds', 3));
const NOTEBOOKS = 50;
const TAGS = 100;
const NOTE_CHARS = 2000;
// A word only the notes of one in a hundred carry, in title and text: the
// search finds those.
const SEARCH_WORD = 'kestrel';

// ---- the library -----------------------------------------------------------

// Deterministic words, so every run builds the same library.
function rng(seed) {
  let x = seed >>> 0 || 1;
  return () => {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    return (x >>> 0) / 4294967296;
  };
}
const WORDS = ('river stone garden window paper winter orchard lantern meadow harbour copper willow ' +
  'thunder pocket ribbon marble candle valley engine silver forest bridge letter season ' +
  'morning kettle basket feather island compass mirror ladder pepper').split(' ');

// JSON text in which BigInt values are bare numbers.
function jsonText(v) {
  return JSON.stringify(v, (_k, x) => (typeof x === 'bigint' ? `#big#${x}` : x)).replace(/"#big#(-?\d+)"/g, '$1');
}

// Snowflake-shaped ids (time since the id epoch above bit 22), as the
// program's own.
const ID_BASE = BigInt(Date.now() - 1288834974657 - 86400000) << 22n;
const idOf = (kind, i) => ID_BASE + (BigInt(kind) << 17n) + BigInt(i);

function makeLibrary(uid, count) {
  const day = Date.now() - 400 * 86400000;
  const notebooks = [];
  for (let i = 0; i < NOTEBOOKS; i++) {
    const bid = idOf(1, i);
    notebooks.push({ id: bid, uid, bid, pid: 0n, rank: i, title: `Notebook ${i + 1}`, sl_type: 'src', srcuid: '', srcid: '', readonly: false, revhead: 1, rev_offline: 1, updated_at: day, created_at: day });
  }
  const tags = [];
  for (let i = 0; i < TAGS; i++) {
    const tid = idOf(2, i);
    tags.push({ id: tid, uid, tid, rank: i, tag: `tag${i + 1}`, revhead: 1, rev_offline: 1, updated_at: day, created_at: day });
  }
  const random = rng(7);
  const word = () => WORDS[Math.floor(random() * WORDS.length)];
  const notes = [];
  for (let i = 0; i < count; i++) {
    const nid = idOf(3, i);
    const marked = i % 100 === 37;
    const lines = [];
    let len = 0;
    while (len < NOTE_CHARS) {
      const words = [];
      for (let w = 0; w < 40; w++) words.push(word());
      if (marked && lines.length === 2) words.splice(5, 0, SEARCH_WORD);
      const line = words.join(' ');
      lines.push(line);
      len += line.length + 1;
    }
    const text = lines.join('\n') + '\n';
    const t1 = i % 100;
    const t2 = (i * 7 + 13) % 100;
    const at = day + i * 60000;
    notes.push({
      id: nid, uid, nid, bid: notebooks[i % NOTEBOOKS].bid,
      title: `${word()} ${marked ? SEARCH_WORD : word()} ${i + 1}`,
      text, attribs: `|${lines.length}+${text.length.toString(36)}`, pool: '{"numToAttrib":{},"nextNum":0}',
      pinned: i % 500 === 3, starred: i % 10 === 1, trash: i % 100 === 99,
      sl_type: 'src', srcuid: '', srcid: '', readonly: false, revhead: 1, rev_offline: 1,
      updated_at: at, created_at: at,
      tags: t1 === t2 ? [tags[t1].tid] : [tags[t1].tid, tags[t2].tid],
    });
  }
  return { notebooks, tags, notes };
}

// The order the note list shows: pinned first, then the newest change.
const listOrder = (notes) =>
  notes.filter((n) => !n.trash).sort((a, b) => Number(b.pinned) - Number(a.pinned) || b.updated_at - a.updated_at);

// Runs command lines through brisvane-ipc (one process) and answers the
// parsed replies; a rejection or a failing code stops the benchmark.
function ipc(calls) {
  return new Promise((resolve, reject) => {
    const child = spawn(env.ipc, [], { stdio: ['pipe', 'pipe', 'ignore'] });
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
    });
    child.on('error', reject);
    child.on('close', () => {
      const lines = out.trim().split('\n');
      const replies = [];
      calls.forEach((c, i) => {
        const line = lines[i] ? JSON.parse(lines[i]) : { error: 'no answer' };
        if (line.error !== undefined) return reject(new Error(`${c.cmd}: ${line.error}`));
        const reply = JSON.parse(line.reply);
        if (reply.code !== 0 && !c.anyCode) return reject(new Error(`${c.cmd}: ${line.reply.slice(0, 300)}`));
        replies.push(reply);
      });
      resolve(replies);
    });
    for (const c of calls) child.stdin.write(JSON.stringify({ cmd: c.cmd, args: c.args }) + '\n');
    child.stdin.end();
  });
}

const syncArgs = (uid, field, list) => ({
  [field]: jsonText(list), delIds: '[]', key: 'benchlibrary0000', author: uid, authorname: 'local-user',
  cli: jsonText({ key: 'benchlibrary0000', cmd: 'r-sync', uid }),
});

// Builds a library folder of `count` notes; answers the notes as stored.
async function buildLibrary(dir, count) {
  mkdirSync(dir, { recursive: true });
  // Each harness process opens the stores through the table creation.
  const init = INIT_TABLE_COMMANDS.map((cmd) => ({ cmd, args: { dbDir: dir, isPro: 'true' } }));
  const replies = await ipc([
    ...init,
    { cmd: 'login_local_anon', args: {} },
    { cmd: 'find_users', args: { filter: '{"$and":{"active":{"$eq":true}}}', pNum: 0, pSize: 1 } },
  ]);
  const uid = replies[replies.length - 1].data[0].identity;
  if (count === 0) return [];
  const lib = makeLibrary(uid, count);
  const calls = [
    { cmd: 'sync_notebooks', args: syncArgs(uid, 'notebooksJson', lib.notebooks) },
    { cmd: 'sync_tags', args: syncArgs(uid, 'tagsJson', lib.tags) },
  ];
  for (let i = 0; i < lib.notes.length; i += 500) {
    calls.push({ cmd: 'sync_notes', args: syncArgs(uid, 'notesJson', lib.notes.slice(i, i + 500)) });
  }
  await ipc([...init, ...calls]);
  return lib;
}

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

// RSS and PSS in MB of the program and every process it started.
function memory() {
  const [pid] = programPids();
  let rss = 0;
  let pss = 0;
  for (const p of processTree(pid)) {
    rss += kb(`/proc/${p}/status`, 'VmRSS');
    pss += kb(`/proc/${p}/smaps_rollup`, 'Pss');
  }
  return { rss: rss / 1024, pss: pss / 1024 };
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

async function useLibrary(dir, fn) {
  rmSync(appDataDir(), { recursive: true, force: true });
  mkdirSync(dirname(appDataDir()), { recursive: true });
  renameSync(dir, appDataDir());
  try {
    return await fn();
  } finally {
    await waitFor('the program to end', () => programPids().length === 0, 20000);
    renameSync(appDataDir(), dir);
  }
}

// One start: launch to the first data drawn; the session stays open.
async function start(withNotes) {
  const t0 = Date.now();
  const s = await openApp({ settled: () => true });
  for (;;) {
    const v = await drawn(s, withNotes).catch(() => ({}));
    if (v.value) break;
    if (Date.now() - t0 > 120000) throw new Error('the first data did not show within 120 s');
    await sleep(20);
  }
  return { s, ms: Date.now() - t0 };
}

// The session ends on "Newest" without a search, as it began, so that the
// next start opens the whole list again.
async function backToNewest(s) {
  await s.exec(`const box = document.getElementById('searchNote');
    if (box.value) { box.value = ''; box.dispatchEvent(new Event('input')); }`);
  await sleep(300);
  await s.exec('document.getElementById("latestNotes").click()');
  await sleep(800);
}

async function interactions(s, lib) {
  const shown = listOrder(lib.notes);
  const inNotebook = (bid) => shown.filter((n) => n.bid === bid);
  const found = shown.filter((n) => n.title.includes(SEARCH_WORD) && n.text.includes(SEARCH_WORD));
  const figures = { notebook: [], newest: [], open: [], search: [], clear: [], scroll: [] };
  for (let r = 0; r < ROUNDS; r++) {
    const nb = lib.notebooks[r + 1];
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
    // Searches closer together than 2 s wait for the span to pass.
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
  const out = { size, starts: [], memory: null, figures: null };
  await useLibrary(dir, async () => {
    for (let i = 0; i <= STARTS; i++) {
      const { s, ms } = await start(size > 0);
      try {
        if (i > 0) out.starts.push(ms);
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
  const libs = join(env.scratch, 'libraries');
  // Built where writing is cheap: every statement of the stores commits by
  // itself. The program then reads a copy in the scratch folder.
  const buildRoot = existsSync('/dev/shm') ? mkdtempSync('/dev/shm/bv-library-') : mkdtempSync(join(env.scratch, 'build-'));
  const results = [];
  try {
    for (const size of SIZES) {
      const t0 = Date.now();
      const built = join(buildRoot, String(size));
      const lib = await buildLibrary(built, size);
      const dir = join(libs, String(size));
      mkdirSync(libs, { recursive: true });
      cpSync(built, dir, { recursive: true });
      rmSync(built, { recursive: true, force: true });
      console.log(`library of ${size} notes built in ${fmt((Date.now() - t0) / 1000, 1)} s`);
      results.push(await measure(size, dir, lib));
    }
  } finally {
    rmSync(buildRoot, { recursive: true, force: true });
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
  const names = { notebook: 'click a notebook', newest: 'click "Newest"', open: 'open a note', search: 'search', clear: 'clear the search', scroll: 'scroll to the end' };
  for (const r of results) {
    if (!r.figures) continue;
    console.log('');
    console.log(`${r.size} notes, ms (median / max of ${ROUNDS}):`);
    for (const [k, label] of Object.entries(names)) {
      const v = r.figures[k];
      console.log(`  ${label.padEnd(18)} ${fmt(median(v)).padStart(6)} / ${fmt(Math.max(...v)).padStart(6)}`);
    }
  }
  console.log('');
  console.log('targets: start at most 2 x the empty start; memory at most 1.5 x; each click and the search within 300 ms');
}

main().then(
  () => process.exit(0),
  (e) => {
    console.error(`bench: ${e.stack || e}`);
    process.exit(1);
  },
);
