// The note editor's speed in the real window, for notes of 100, 2,000 and
// 20,000 lines (BENCH_SIZES=100,500 for others): how long a note takes to
// be loaded and shown; what one typed
// character costs until it is in the document and the user changeset
// (median and 95th percentile over 200 characters typed into the middle
// line); and how long a commit takes until its revision is stored, beside
// one bare update_notes of the same note. Prints figures only.
//
//   E2E_ONLY=bench/editor_bench.mjs bash tests/e2e/run.sh build
//
// A typed character is measured from the text the browser inserted to the
// end of its incorporation: the browser's own key handling and painting are
// not the editor's and are left out.
import { clickElement, openSignedIn, suite, waitFor } from '../tests/e2e/lib.mjs';

const SIZES = (process.env.BENCH_SIZES || '100,2000,20000').split(',').map(Number);
const CHARS = 200;

const { test, run } = suite({ timeoutMs: 600000 });

// In the page: the modules, and a few helpers, kept on window.__bench.
const SETUP = `
const B = window.__bench = {};
B.Editor = await import('/static/editor/index.js');
B.collab = await import('/static/editor/index_collab.js');
B.ace = (await import('/static/editor/ace.js')).ace2info;
B.Changeset = await import('/static/editor/changeset.js');
B.AttributePool = (await import('/static/editor/attribpool.js')).AttributePool;
B.NoteModel = (await import('/static/models/note.js')).NoteModel;
B.me = (await import('/static/models/user.js')).UserModel.auth.identity;
B.frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
B.op = (key, nid) => ({ key, cmd: 'unc', uid: B.me, nid, apool: { numToAttrib: {}, nextNum: 0 }, changeset: 'Z:0>0$' });
return true;
`;

// An n-line note (plain lines, a bold run on every tenth, a bulleted item
// on every 25th) written into the current note with one update_notes.
const FILL = `
const [n] = arguments;
const B = window.__bench;
const nid = String(B.NoteModel.curNote.nid);
const pool = new B.AttributePool();
const b = B.Changeset.builder(0);
const author = [['author', B.me]];
for (let i = 0; i < n; i++) {
  if (i % 25 === 0) b.insert('*', [...author, ['insertorder', 'first'], ['lmkr', '1'], ['list', 'bullet1']], pool);
  b.insert('Line ' + i + ': the quick brown fox jumps over the lazy dog ', author, pool);
  if (i % 10 === 0) b.insert('and bold', [...author, ['bold', 'true']], pool);
  b.insert('\\n', author, pool);
}
const cs = b.toString();
const atext = { text: B.Changeset.applyToText(cs, ''), attribs: B.Changeset.unpack(cs).ops };
if (!(await B.NoteModel.updateLocalNoteCtxById(B.op('benchFill' + n, nid), pool.toJsonable(), atext))) throw new Error('update_notes failed');
B.nid = nid;
return atext.text.length;
`;

// Loaded (the editor's own work), and shown (its first frame, which under
// a virtual display is mostly the window's painting).
const LOAD = `
const B = window.__bench;
B.NoteModel.curNote = await B.NoteModel.findLocalNoteByIdAsync(B.nid);
const t = performance.now();
await B.Editor.load(() => {});
const load = performance.now() - t;
await new Promise((r) => requestAnimationFrame(r));
const shown = performance.now() - t;
B.Editor.enable();
return { load, shown };
`;

// Characters typed at the end of the line after the middle, as the browser
// inserts them, each incorporated at once.
const TYPE = `
const [chars] = arguments;
const B = window.__bench;
const root = document.getElementById('innerPadBody');
const middle = Math.floor(root.children.length / 2);
B.lastText = () => {
  const walker = document.createTreeWalker(root.children[middle], NodeFilter.SHOW_TEXT);
  let text = walker.nextNode();
  while (walker.nextNode()) text = walker.currentNode;
  return text;
};
const costs = [];
for (let i = 0; i < chars; i++) {
  const text = B.lastText();
  const start = performance.now();
  text.insertData(text.data.length, 'x');
  B.ace.ace_callWithAce(() => {}, 'idleWorkTimer', true);
  costs.push(performance.now() - start);
}
if (!B.ace.ace_getRep().lines.atIndex(middle).text.endsWith('x'.repeat(chars))) throw new Error('the typed text is not in the document');
if (!(await B.collab.flush(25000))) throw new Error('the typing was not stored');
costs.sort((a, b) => a - b);
return { median: costs[Math.floor(costs.length / 2)], p95: costs[Math.min(costs.length - 1, Math.floor(costs.length * 0.95))] };
`;

// One commit until its revision is stored, then a bare write of the same
// content.
const COMMIT = `
const B = window.__bench;
B.lastText().insertData(0, 'y');
B.ace.ace_callWithAce(() => {}, 'idleWorkTimer', true);
let t = performance.now();
if (!(await B.collab.flush(25000))) throw new Error('the commit was not stored');
const commit = performance.now() - t;
const stored = await B.NoteModel.findLocalNoteByIdAsync(B.nid);
t = performance.now();
if (!(await B.NoteModel.updateLocalNoteCtxById(B.op('benchBare', B.nid), stored.pool, stored.atext))) throw new Error('update_notes failed');
return { commit, bare: performance.now() - t };
`;

async function inPage(s, what, script, ...args) {
  const got = await s.execAsync(script, ...args);
  if (got.rejected) throw new Error(`${what}: ${got.rejected}`);
  return got.value;
}

const fmt = (ms) => `${ms.toFixed(ms < 10 ? 2 : 0)} ms`;

test('editor figures', async () => {
  const s = await openSignedIn();
  try {
    await inPage(s, 'set-up', SETUP);
    const rowsOut = [];
    for (const n of SIZES) {
      const before = await s.exec('return document.querySelectorAll("#notelist li.item").length');
      const empty = await s.exec('return !document.getElementById("emptyCover").classList.contains("displayNone")');
      if (empty) await clickElement(s, '#emptyNewNote');
      else {
        await clickElement(s, '#newNote');
        await clickElement(s, '#newNoteBlank');
      }
      await waitFor('the new note', () => s.exec('return document.querySelectorAll("#notelist li.item").length === arguments[0]', before + 1));
      await waitFor('it in the editor', () => s.exec('return document.getElementById("innerPadBody").textContent.includes("Welcome")'));
      const chars = await inPage(s, `${n} lines: filling`, FILL, n);
      const { load, shown } = await inPage(s, `${n} lines: loading`, LOAD);
      const typed = await inPage(s, `${n} lines: typing`, TYPE, CHARS);
      const committed = await inPage(s, `${n} lines: committing`, COMMIT);
      const r = { n, chars, load, shown, ...typed, ...committed };
      if (rowsOut.length === 0) console.log('lines    chars      loaded    shown     char median  char p95   commit     bare update');
      rowsOut.push(r);
      console.log(`${String(r.n).padEnd(8)} ${String(r.chars).padEnd(10)} ${fmt(r.load).padEnd(9)} ${fmt(r.shown).padEnd(9)} ${fmt(r.median).padEnd(12)} ` +
        `${fmt(r.p95).padEnd(10)} ${fmt(r.commit).padEnd(10)} ${fmt(r.bare)}`);
    }
    console.log('targets: a character at most 2 ms median at 2,000 lines and 5 ms at 20,000; a 2,000-line note shown within 300 ms; a commit within 1.5 times the bare update');
  } finally {
    await s.end();
  }
});

run();
