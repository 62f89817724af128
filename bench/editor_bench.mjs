// The note editor's speed as a user meets it, in the real window, for notes
// of 10, 2,000 and 20,000 lines (BENCH_SIZES=10,500 for others), beside a
// reference editor (CodeMirror 6, a development package of this benchmark
// only, never part of the page) given the same text in the same web view:
//
// - key → DOM and key → painted for each of 200 characters typed as real key
//   events (xdotool, one every 30 ms) at the end of the middle line: from the
//   key's event to the first change of that line's elements that shows it,
//   and to the next frame after that change;
// - the backlog: how long after the last key was sent it was painted;
// - open by a click: from the click on the note in the list (on a button,
//   for the reference) until the text is drawn;
// - a commit until its revision is stored, beside one bare update_notes of
//   the same note.
//
// Then whole-note work at 2,000 and 20,000 lines (BENCH_WHOLE_SIZES; 0 for
// none), real keys again, in both editors on the same text: Ctrl+A →
// painted; a key replacing everything → painted (and stored); undo of that
// → painted (and stored); Ctrl+End and Ctrl+Home → the caret there and the
// longest time without a frame; 400 Page Down at 25 a second → keys handled
// a second and the longest frame gap; the editor menu's Select all (a
// right click, then a click on the entry) → painted; a jump from the
// outline to the last of its headings, far down the note → painted, the
// heading at the top; a paste of 5,000 lines into an empty note and into
// the middle of a note → painted. (The reference has no undo history
// loaded: its undo is left out. It has no menu and no outline: a button
// of its own selects all, another scrolls the same line to the top.)
//
// Prints figures and the ratios of the two editors, taken in one run.
//
//   E2E_ONLY=bench/editor_bench.mjs bash tests/e2e/run.sh build
//
// (both parts together outlast the window tests' usual ten minutes on a
// loaded machine)
// e2e-time-limit: 1500
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';

import { clickElement, displayOf, ELEMENT, findElement, openSignedIn, pointerActions, programPids, sleep, suite, waitFor } from '../tests/e2e/lib.mjs';
import { clipboardWithHtml, writeMode } from '../tests/e2e/editing.mjs';

const SIZES = (process.env.BENCH_SIZES || '10,2000,20000').split(',').map(Number).filter((n) => n > 0);
const CHARS = 200;
const KEY_DELAY_MS = 30;

const { test, run } = suite({ timeoutMs: 1200000 });

// The reference editor as one script that sets window.__benchRef.
function referenceScript() {
  const require = createRequire(import.meta.url);
  const esbuild = require('esbuild');
  const out = esbuild.buildSync({
    stdin: {
      contents: "export { EditorState } from '@codemirror/state'; export { EditorView, keymap } from '@codemirror/view';",
      resolveDir: process.cwd(),
    },
    bundle: true,
    format: 'iife',
    globalName: '__benchRef',
    write: false,
  });
  return out.outputFiles[0].text + '\nwindow.__benchRef = __benchRef; return true;';
}

// Types `count` characters as real key events into the focused window;
// answers the time (ms since the epoch) the last one was sent.
function typeKeys(display, count) {
  execFileSync('xdotool', ['type', '--delay', String(KEY_DELAY_MS), 'x'.repeat(count)], {
    env: { ...process.env, DISPLAY: display },
  });
  return Date.now();
}

// In the page: modules, helpers and the key watcher, on window.__bench.
const SETUP = `
const B = window.__bench = {};
B.Editor = await import('/static/editor/index.js');
B.collab = await import('/static/editor/commit/index_collab.js');
B.Changeset = await import('/static/editor/model/changeset.js');
B.AttributePool = (await import('/static/editor/model/attribpool.js')).AttributePool;
B.NoteModel = (await import('/static/models/note.js')).NoteModel;
B.me = (await import('/static/models/user.js')).UserModel.auth.identity;
B.op = (key, nid) => ({ key, cmd: 'unc', uid: B.me, nid, apool: { numToAttrib: {}, nextNum: 0 }, changeset: 'Z:0>0$' });
// Resolves with the time of the frame after this moment's changes: the
// frame's callbacks, then a message posted once it is drawn.
B.painted = () => new Promise((r) => requestAnimationFrame(() => {
  const ch = new MessageChannel();
  ch.port1.onmessage = () => r(performance.now());
  ch.port2.postMessage(0);
}));
// Watches keys typed into the line that lineText() reads (its text length
// grows by one per key): per key, its event, the first change of the
// elements that shows it, and the frame after that.
B.watch = (root, lineText) => {
  const base = lineText().length;
  const w = { keys: [], dom: [], paint: [] };
  const onKey = (e) => { if (e.key === 'x') w.keys.push(performance.now()); };
  document.addEventListener('keydown', onKey, true);
  const seen = () => {
    const shown = lineText().length - base;
    const now = performance.now();
    const fresh = [];
    while (w.dom.length < Math.min(shown, w.keys.length)) { fresh.push(w.dom.length); w.dom.push(now); }
    if (fresh.length) B.painted().then((t) => { for (const i of fresh) w.paint[i] = t; });
  };
  const mo = new MutationObserver(seen);
  mo.observe(root, { subtree: true, childList: true, characterData: true });
  w.stop = () => { mo.disconnect(); document.removeEventListener('keydown', onKey, true); };
  B.watching = w;
  return true;
};
B.figures = (sentEpoch) => {
  const w = B.watching;
  w.stop();
  const keyDom = [], keyPaint = [];
  for (let i = 0; i < w.keys.length; i++) {
    if (w.dom[i] !== undefined) keyDom.push(w.dom[i] - w.keys[i]);
    if (w.paint[i] !== undefined) keyPaint.push(w.paint[i] - w.keys[i]);
  }
  const last = w.paint[w.keys.length - 1];
  const q = (list, p) => { const s = [...list].sort((a, b) => a - b); return s.length ? s[Math.min(s.length - 1, Math.floor(s.length * p))] : NaN; };
  return {
    keys: w.keys.length, shown: keyDom.length,
    domMedian: q(keyDom, 0.5), domP95: q(keyDom, 0.95),
    paintMedian: q(keyPaint, 0.5), paintP95: q(keyPaint, 0.95),
    perKey: w.keys.length > 1 && last !== undefined ? (last - w.paint[0]) / (w.keys.length - 1) : NaN,
    backlog: last === undefined ? NaN : performance.timeOrigin + last - sentEpoch,
  };
};
// Places the caret at the end of a text node and focuses its editor.
B.caretAtEnd = (text, focus) => {
  focus.focus();
  const range = document.createRange();
  range.setStart(text, text.data.length);
  range.collapse(true);
  const sel = getSelection();
  sel.removeAllRanges();
  sel.addRange(range);
};
B.lastTextIn = (el) => {
  const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  let text = null;
  while (walker.nextNode()) text = walker.currentNode;
  return text;
};
return true;
`;

// An n-line note (plain lines, a bold run on every tenth, a bulleted item
// on every 25th; with `headings`, a heading on line 1,500 and every 2,000th
// after it) written into the current note with one update_notes; answers
// its text for the reference editor.
const FILL = `
const [n, headings] = arguments;
const B = window.__bench;
const nid = String(B.NoteModel.curNote.nid);
const pool = new B.AttributePool();
const b = B.Changeset.builder(0);
const author = [['author', B.me]];
for (let i = 0; i < n; i++) {
  if (headings && i % 2000 === 1500) b.insert('*', [...author, ['insertorder', 'first'], ['lmkr', '1'], ['heading', 'h2']], pool);
  else if (i % 25 === 0) b.insert('*', [...author, ['insertorder', 'first'], ['lmkr', '1'], ['list', 'bullet1']], pool);
  b.insert('Line ' + i + ': the quick brown fox jumps over the lazy dog ', author, pool);
  if (i % 10 === 0) b.insert('and bold', [...author, ['bold', 'true']], pool);
  b.insert('\\n', author, pool);
}
const cs = b.toString();
const atext = { text: B.Changeset.applyToText(cs, ''), attribs: B.Changeset.unpack(cs).ops };
if (!(await B.NoteModel.updateLocalNoteCtxById(B.op('benchFill' + n, nid), pool.toJsonable(), atext))) throw new Error('update_notes failed');
B.nid = nid;
B.text = atext.text.replace(/\\*/g, '');
return atext.text.length;
`;

// Arms the open watch: from the next click to the frame after the editor
// shows the note's first line.
const ARM_OPEN = `
const B = window.__bench;
const root = document.getElementById('innerPadBody');
B.open = new Promise((resolve) => {
  let clicked = null;
  const onClick = (e) => { clicked = e.timeStamp; document.removeEventListener('click', onClick, true); };
  document.addEventListener('click', onClick, true);
  const check = () => {
    if (clicked === null || !root.firstElementChild || !root.firstElementChild.textContent.includes('Line 0:')) return;
    mo.disconnect();
    B.painted().then((t) => resolve(t - clicked));
  };
  const mo = new MutationObserver(check);
  mo.observe(root, { subtree: true, childList: true, characterData: true });
});
return true;
`;

// How many lines of the note have elements, of how many.
const SHOWN = `
const { ace2info } = await import('/static/editor/surface/ace.js');
return [document.getElementById('innerPadBody').children.length, ace2info.ace_getRep().lines.length()];
`;

// The caret at the end of the middle line of the note, in view.
const OURS_CARET = `
const B = window.__bench;
const { ace2info, lineElement } = await import('/static/editor/surface/ace.js');
const root = document.getElementById('innerPadBody');
const rep = ace2info.ace_getRep();
const middle = Math.floor(rep.lines.length() / 2);
const line = lineElement(middle);
line.scrollIntoView({ block: 'center' });
B.caretAtEnd(B.lastTextIn(line), root);
await B.painted();
B.typedLine = middle;
B.rep = rep;
return true;
`;

// Watches the middle line's element (whichever element stands for it).
const OURS_TYPE_READY = `
const B = window.__bench;
const root = document.getElementById('innerPadBody');
let n = getSelection().anchorNode;
while (n && n.parentNode !== root) n = n.parentNode;
if (!n || B.rep.lines.atIndex(B.typedLine).lineNode !== n) throw new Error('the caret is not on the middle line');
return B.watch(root, () => B.rep.lines.atIndex(B.typedLine).lineNode?.textContent ?? '');
`;

// The reference editor over the page, with a button that opens it.
const REF_MOUNT = `
const B = window.__bench;
const host = document.createElement('div');
host.id = 'benchRef';
host.style.cssText = 'position:fixed;left:0;top:0;right:0;bottom:0;z-index:100000;background:#fff;display:flex;flex-direction:column';
const button = document.createElement('button');
button.id = 'benchRefOpen';
button.textContent = 'open';
const pane = document.createElement('div');
pane.style.cssText = 'flex:1;overflow:hidden;display:flex';
host.append(button, pane);
document.body.append(host);
const { EditorState, EditorView, keymap } = window.__benchRef;
// The reference's own commands for the whole-note keys, as its command
// package defines them (that package is not installed here): without them
// Ctrl+A is the web view's select all of the lines it drew, and a key
// typed next replaces only those.
const whole = (sel) => (v) => { v.dispatch({ selection: sel(v.state), scrollIntoView: true, userEvent: 'select' }); return true; };
const keys = keymap.of([
  { key: 'Mod-a', run: (v) => { v.dispatch({ selection: { anchor: 0, head: v.state.doc.length }, userEvent: 'select' }); return true; } },
  { key: 'Mod-Home', run: whole(() => ({ anchor: 0 })), shift: whole((st) => ({ anchor: st.selection.main.anchor, head: 0 })) },
  { key: 'Mod-End', run: whole((st) => ({ anchor: st.doc.length })), shift: whole((st) => ({ anchor: st.selection.main.anchor, head: st.doc.length })) },
]);
B.open = new Promise((resolve) => {
  button.addEventListener('click', (e) => {
    const clicked = e.timeStamp;
    if (B.ref) B.ref.destroy();
    B.ref = new EditorView({
      state: EditorState.create({ doc: B.text, extensions: [keys] }),
      parent: pane,
    });
    B.ref.dom.style.cssText = 'flex:1;height:100%';
    B.ref.scrollDOM.style.overflow = 'auto';
    B.painted().then((t) => resolve(t - clicked));
  }, { once: true });
});
return true;
`;

const REF_TYPE_READY = `
const B = window.__bench;
const view = B.ref;
const line = view.state.doc.line(Math.floor(view.state.doc.lines / 2));
view.dispatch({ selection: { anchor: line.to }, scrollIntoView: true });
view.focus();
await B.painted();
const lineText = () => {
  const at = view.domAtPos(view.state.doc.line(line.number).to).node;
  const el = (at.nodeType === 1 ? at : at.parentNode).closest('.cm-line');
  return el ? el.textContent : '';
};
return B.watch(view.contentDOM, lineText);
`;

// One commit until its revision is stored, then a bare write of the same
// content.
const COMMIT = `
const B = window.__bench;
if (!(await B.collab.flush(60000))) throw new Error('the typing was not stored');
const root = document.getElementById('innerPadBody');
const text = B.lastTextIn(root.children[Math.floor(root.children.length / 2)]);
text.insertData(0, 'y');
await B.painted();
let t = performance.now();
if (!(await B.collab.flush(60000))) throw new Error('the commit was not stored');
const commit = performance.now() - t;
const stored = await B.NoteModel.findLocalNoteByIdAsync(B.nid);
const whole = { text: stored.atext.text, pool: stored.pool, attribs: stored.atext.attribs };
t = performance.now();
if (!(await B.NoteModel._updateLocal(B.op('benchBare', B.nid), whole, [B.nid], 'true', 'bench', 'update_notes'))) throw new Error('update_notes failed');
return { commit, bare: performance.now() - t };
`;

async function inPage(s, what, script, ...args) {
  const got = await s.execAsync(script, ...args);
  if (got.rejected) throw new Error(`${what}: ${got.rejected}`);
  return got.value;
}

// Types the characters and reads the watch's figures.
async function typed(s, display, what) {
  const sent = typeKeys(display, CHARS);
  await waitFor(`${what}: every key shown`, () =>
    s.exec('const w = window.__bench.watching; return w.paint.filter((t) => t !== undefined).length >= arguments[0]', CHARS), 60000).catch(() => {});
  await sleep(200);
  const f = await inPage(s, `${what}: figures`, 'return window.__bench.figures(arguments[0]);', sent);
  if (f.shown < CHARS) {
    f.where = await s.exec(`const root = document.getElementById('innerPadBody');
      const i = [...root.children].findIndex((l) => l.textContent.includes('xxxxx'));
      return { typedLine: window.__bench.typedLine, lineWithKeys: i, lines: root.children.length, text: i >= 0 ? root.children[i].textContent.slice(0, 80) : '' };`);
  }
  return f;
}

const ms = (v) => (Number.isFinite(v) ? `${v.toFixed(v < 10 ? 1 : 0)}` : '-');
const pair = (a, b) => `${ms(a)} / ${ms(b)}`.padEnd(14);
const ratio = (a, b) => (Number.isFinite(a) && Number.isFinite(b) && b > 0 ? `${(a / b).toFixed(1)}x` : '-');

test('editor figures beside the reference editor', async () => {
  const s = await openSignedIn();
  try {
    const pids = programPids();
    if (pids.length !== 1) throw new Error(`expected one running program, found ${pids.length}`);
    const display = displayOf(pids[0]);
    await inPage(s, 'set-up', SETUP);
    await inPage(s, 'the reference editor', referenceScript());
    const out = [];
    for (const n of SIZES) {
      // A note of n lines, then another one, so that the first is opened by a click.
      const newNote = async () => {
        const before = await s.exec('return document.querySelectorAll("#notelist li.item").length');
        const empty = await s.exec('return !document.getElementById("emptyCover").classList.contains("displayNone")');
        if (empty) await clickElement(s, '#emptyNewNote');
        else {
          await clickElement(s, '#newNote');
          await clickElement(s, '#newNoteBlank');
        }
        await waitFor('the new note', () => s.exec('return document.querySelectorAll("#notelist li.item").length === arguments[0]', before + 1));
        await waitFor('it in the editor', () => s.exec('return document.getElementById("innerPadBody").textContent.includes("Welcome")'));
      };
      await newNote();
      const chars = await inPage(s, `${n} lines: filling`, FILL, n);
      await newNote();
      await inPage(s, `${n} lines: arming`, ARM_OPEN);
      await clickElement(s, `#notelist li.item[noteId="${await s.exec('return window.__bench.nid')}"]`);
      const open = await inPage(s, `${n} lines: opening`, 'return window.__bench.open;');
      // (each figure as soon as it is taken: a later step may time out on a loaded machine)
      console.log(`${n} lines: opened by a click in ${ms(open)} ms`);
      await writeMode(s);
      // the caret at the middle, once the editor settled after the open
      // and again after the move
      await sleep(1500);
      await inPage(s, `${n} lines: caret`, OURS_CARET);
      await sleep(1500);
      const [withElements] = await inPage(s, `${n} lines: lines shown`, SHOWN);
      console.log(`${n} lines: ${withElements} lines with elements while typing`);
      await inPage(s, `${n} lines: watching`, OURS_TYPE_READY);
      const ours = await typed(s, display, `${n} lines`);
      console.log(`${n} lines: key → DOM ${pair(ours.domMedian, ours.domP95)} key → painted ${pair(ours.paintMedian, ours.paintP95)} per key ${ms(ours.perKey)}, backlog ${ms(ours.backlog)}, ${ours.shown} of ${ours.keys} keys shown`);
      const commit = await inPage(s, `${n} lines: committing`, COMMIT);

      await inPage(s, `${n} lines: reference`, REF_MOUNT);
      await clickElement(s, '#benchRefOpen');
      const refOpen = await inPage(s, `${n} lines: reference opening`, 'return window.__bench.open;');
      await inPage(s, `${n} lines: reference caret`, REF_TYPE_READY);
      const ref = await typed(s, display, `${n} lines, reference`);
      await s.exec('window.__bench.ref.destroy(); window.__bench.ref = null; document.getElementById("benchRef").remove(); return true;');
      out.push({ n, chars, open, ours, commit, refOpen, ref });

      console.log(`\n${n} lines (${chars} characters); median / p95 in ms; ${CHARS} keys at ${KEY_DELAY_MS} ms`);
      console.log('                 key → DOM      key → painted  per key  backlog  open by a click');
      for (const [name, f, o] of [['this editor', ours, open], ['reference', ref, refOpen]])
        console.log(`  ${name.padEnd(14)} ${pair(f.domMedian, f.domP95)} ${pair(f.paintMedian, f.paintP95)} ${ms(f.perKey).padEnd(8)} ${ms(f.backlog).padEnd(8)} ${ms(o)}` +
          (f.shown < f.keys || f.keys < CHARS ? `   (${f.keys} keys seen, ${f.shown} shown ${JSON.stringify(f.where || '')})` : ''));
      console.log(`  ratio          ${ratio(ours.domMedian, ref.domMedian).padEnd(14)} ${ratio(ours.paintMedian, ref.paintMedian).padEnd(14)} ${ratio(ours.perKey, ref.perKey).padEnd(8)} ${''.padEnd(8)} ${ratio(open, refOpen)}`);
      console.log(`  commit ${ms(commit.commit)} ms, bare update_notes ${ms(commit.bare)} ms (${ratio(commit.commit, commit.bare)})`);
    }
    console.log('\ntargets: key → painted median at most 2x the reference at 2,000 and 20,000 lines; the last key painted within 100 ms of being sent;');
    console.log('         open at most 150 ms at 2,000 lines and 600 ms at 20,000; a commit within 1.5x the bare update');
  } finally {
    await s.end();
  }
});

// ---- whole-note work -------------------------------------------------------

const WHOLE_SIZES = (process.env.BENCH_WHOLE_SIZES ?? '2000,20000').split(',').map(Number).filter((n) => n > 0);

// Sends keys as real key events (xdotool key names).
function keys(display, names, delayMs = 0) {
  execFileSync('xdotool', ['key', '--delay', String(delayMs), ...names], { env: { ...process.env, DISPLAY: display } });
}

// In the page: a frame-gap watch and a key watch (from a key's event to the
// frame after its handling, default action included).
const WHOLE_SETUP = `
const B = window.__bench;
B.gapWatch = () => {
  let last = performance.now(); let max = 0; let on = true;
  const loop = (t) => { if (!on) return; max = Math.max(max, t - last); last = t; requestAnimationFrame(loop); };
  requestAnimationFrame(loop);
  B.gapStop = () => { on = false; return Math.max(max, performance.now() - last); };
  return true;
};
B.keyWatch = (key) => {
  B.keyResult = null;
  B.keyDone = new Promise((resolve) => {
    const on = (e) => {
      if (e.key !== key) return;
      window.removeEventListener('keydown', on, false);
      const t = e.timeStamp;
      B.painted().then((p) => { B.keyResult = p - t; resolve(p - t); });
    };
    window.addEventListener('keydown', on, false);
  });
  B.keysSeen = [];
  B.countKeys = (e) => { if (e.key === key) B.keysSeen.push(e.timeStamp); };
  window.addEventListener('keydown', B.countKeys, true);
  return true;
};
// From the next click on an element matching css to the frame after it.
B.clickWatch = (css) => {
  B.clickResult = null;
  const on = (e) => {
    if (!e.target.closest?.(css)) return;
    document.removeEventListener('click', on, true);
    const t = e.timeStamp;
    B.painted().then((p) => { B.clickResult = p - t; });
  };
  document.addEventListener('click', on, true);
  return true;
};
B.keyFigures = () => {
  window.removeEventListener('keydown', B.countKeys, true);
  const k = B.keysSeen;
  return { seen: k.length, perSecond: k.length > 1 ? (k.length - 1) / ((k.at(-1) - k[0]) / 1000) : NaN };
};
return true;
`;

// Where the caret is, in lines, for either editor.
const CARET_LINE = `
const B = window.__bench;
if (B.ref) return B.ref.state.doc.lineAt(B.ref.state.selection.main.head).number - 1;
const { ace2info } = await import('/static/editor/surface/ace.js');
return ace2info.ace_getRep().selEnd?.[0] ?? -1;
`;

// How many lines either editor's document holds (each measure that
// changes the text is checked to have changed all of it in both).
const LINE_COUNT = `
const B = window.__bench;
if (B.ref) return B.ref.state.doc.lines;
const { ace2info } = await import('/static/editor/surface/ace.js');
return ace2info.ace_getRep().lines.length();
`;

async function keyed(s, display, watchKey, names, { delayMs = 0, settleMs = 1500 } = {}) {
  await inPage(s, 'watch', `window.__bench.gapWatch(); return window.__bench.keyWatch(arguments[0]);`, watchKey);
  const t0 = Date.now();
  keys(display, names, delayMs);
  // (polled: a page busy for long would outlast one call's time-out)
  // (a figure of 0 ms is a figure: waited for as taken, not as truthy)
  const painted = (await waitFor(`${watchKey}: painted`, () => s.exec('const r = window.__bench.keyResult; return r === null ? null : { r };').catch(() => null), 600000)).r;
  await sleep(settleMs);
  const gap = await inPage(s, 'gaps', 'return window.__bench.gapStop();');
  const k = await inPage(s, 'keys', 'return window.__bench.keyFigures();');
  return { painted, gap, sentMs: Date.now() - t0, ...k };
}

// A click (by the window's driver) on css: from its event to the frame
// after, and the longest frame gap until settleMs after.
async function clicked(s, css, { settleMs = 1500 } = {}) {
  await inPage(s, 'watch', 'window.__bench.gapWatch(); return window.__bench.clickWatch(arguments[0]);', css);
  await clickElement(s, css);
  const painted = (await waitFor(`${css}: painted`, () => s.exec('const r = window.__bench.clickResult; return r === null ? null : { r };').catch(() => null), 600000)).r;
  await sleep(settleMs);
  const gap = await inPage(s, 'gaps', 'return window.__bench.gapStop();');
  return { painted, gap };
}

// A right click on the first line with an element: the editor menu.
async function editorMenu(s) {
  const line = await findElement(s, '#innerPadBody > .ace-line');
  await pointerActions(s, [
    { type: 'pointerMove', origin: { [ELEMENT]: line }, x: 0, y: 0 },
    { type: 'pointerDown', button: 2 },
    { type: 'pointerUp', button: 2 },
  ]);
  await waitFor('the editor menu', () => s.exec('return document.getElementById("editorCtxMenu").classList.contains("show")'));
}

// How far the top of the outline's last heading is from the top of the
// note body, in pixels, and its line; for the reference, the same line's.
const JUMP_LANDED = `
const B = window.__bench;
if (B.ref) {
  const v = B.ref;
  const at = v.lineBlockAt(v.state.doc.line(B.jumpLine + 1).from);
  return { line: B.jumpLine, off: Math.round(at.top - v.scrollDOM.scrollTop) };
}
const Editor = await import('/static/editor/index.js');
const last = Editor.headings().at(-1);
const node = last && Editor.revealLine(last.line);
const body = document.getElementById('noteMainBody');
return { line: last?.line ?? -1, off: node ? Math.round(node.getBoundingClientRect().top - body.getBoundingClientRect().top) : null };
`;

// The reference's stand-ins for the menu's Select all and the outline.
const REF_BUTTONS = `
const B = window.__bench;
const host = document.getElementById('benchRef');
const v = B.ref;
const add = (id, fn) => { const b = document.createElement('button'); b.id = id; b.textContent = id; b.addEventListener('click', fn); host.insertBefore(b, host.firstChild.nextSibling); };
add('benchRefSelectAll', () => v.dispatch({ selection: { anchor: 0, head: v.state.doc.length } }));
add('benchRefJump', () => {
  const from = v.state.doc.line(B.jumpLine + 1).from;
  v.dispatch({ selection: { anchor: from }, effects: window.__benchRef.EditorView.scrollIntoView(from, { y: 'start' }) });
});
return true;
`;

const stored = (s) => inPage(s, 'stored', 'const t = performance.now(); if (!(await window.__bench.collab.flush(120000))) throw new Error("not stored"); return performance.now() - t;');

test('whole-note work beside the reference editor', async () => {
  if (!WHOLE_SIZES.length) return;
  const s = await openSignedIn();
  try {
    const display = displayOf(programPids()[0]);
    await inPage(s, 'set-up', SETUP);
    await inPage(s, 'set-up', WHOLE_SETUP);
    await inPage(s, 'the reference editor', referenceScript());
    const pasted = Array.from({ length: 5000 }, (_, i) => `pasted line ${i}: the quick brown fox`).join('\n');
    const stopClip = clipboardWithHtml(pasted, 'text/plain');
    try {
      for (const n of WHOLE_SIZES) {
        const newNote = async () => {
          const before = await s.exec('return document.querySelectorAll("#notelist li.item").length');
          const empty = await s.exec('return !document.getElementById("emptyCover").classList.contains("displayNone")');
          if (empty) await clickElement(s, '#emptyNewNote');
          else {
            await clickElement(s, '#newNote');
            await clickElement(s, '#newNoteBlank');
          }
          await waitFor('the new note', () => s.exec('return document.querySelectorAll("#notelist li.item").length === arguments[0]', before + 1));
          await waitFor('it in the editor', () => s.exec('return document.getElementById("innerPadBody").textContent.includes("Welcome")'));
          await writeMode(s);
        };
        await newNote();
        await inPage(s, `${n}: filling`, FILL, n, true);
        await newNote();
        await clickElement(s, `#notelist li.item[noteId="${await s.exec('return window.__bench.nid')}"]`);
        await waitFor('the long note shown', () => s.exec('return document.getElementById("innerPadBody").textContent.includes("Line 0:")'), 30000);
        await writeMode(s);
        await sleep(1500);
        await s.exec('const r = document.getElementById("innerPadBody"); r.focus(); window.__bench.caretAtEnd(window.__bench.lastTextIn(r.firstElementChild), r); return true;');
        const ours = {};
        ours.selectAll = await keyed(s, display, 'a', ['ctrl+a']);
        ours.replace = await keyed(s, display, 'q', ['q'], { settleMs: 0 });
        ours.replace.lines = await inPage(s, 'lines', LINE_COUNT);
        ours.replace.stored = await stored(s);
        ours.undo = await keyed(s, display, 'z', ['ctrl+z'], { settleMs: 0 });
        ours.undo.stored = await stored(s);
        await sleep(1500);
        ours.end = await keyed(s, display, 'End', ['ctrl+End']);
        ours.end.caret = await inPage(s, 'caret', CARET_LINE);
        ours.home = await keyed(s, display, 'Home', ['ctrl+Home']);
        ours.home.caret = await inPage(s, 'caret', CARET_LINE);
        await editorMenu(s);
        ours.menuSelectAll = await clicked(s, '#selectAllEditor');
        ours.menuSelectAll.all = await s.exec('const { ace2info } = await import("/static/editor/surface/ace.js"); const r = ace2info.ace_getRep(); return r.selStart[0] === 0 && r.selEnd[0] === r.lines.length() - 1;').catch(() => null);
        await keyed(s, display, 'Home', ['ctrl+Home']);
        ours.pageDown = await keyed(s, display, 'PageDown', Array(400).fill('Next'), { delayMs: 40 });
        await keyed(s, display, 'Home', ['ctrl+Home']);
        await s.exec('document.getElementById("noteNav").classList.add("unFolder"); return true;');
        await waitFor('the outline', () => s.exec('return document.querySelectorAll("#noteNavContent [data-h-dom-idx]").length > 0'));
        ours.jump = await clicked(s, '#noteNavContent li:last-child a');
        ours.jump.landed = await inPage(s, 'landed', JUMP_LANDED);
        await s.exec('document.getElementById("noteNav").classList.remove("unFolder"); window.__bench.jumpLine = arguments[0]; return true;', ours.jump.landed.line);
        ours.pasteMiddle = await inPage(s, 'middle', OURS_CARET).then(() => keyed(s, display, 'v', ['ctrl+v'], { settleMs: 500 }));
        ours.pasteMiddle.lines = await inPage(s, 'lines', LINE_COUNT);
        await stored(s);
        await newNote();
        await s.exec('const r = document.getElementById("innerPadBody"); r.focus(); window.__bench.caretAtEnd(window.__bench.lastTextIn(r.firstElementChild), r); return true;');
        keys(display, ['ctrl+a', 'Delete']);
        await sleep(500);
        ours.pasteEmpty = await keyed(s, display, 'v', ['ctrl+v'], { settleMs: 500 });
        ours.pasteEmpty.lines = await inPage(s, 'lines', LINE_COUNT);
        ours.pasteEmpty.stored = await stored(s);

        await inPage(s, `${n}: reference`, REF_MOUNT);
        await clickElement(s, '#benchRefOpen');
        await inPage(s, 'reference opening', 'return window.__bench.open;');
        await s.exec('window.__bench.ref.focus(); return true;');
        const ref = {};
        ref.selectAll = await keyed(s, display, 'a', ['ctrl+a']);
        ref.replace = await keyed(s, display, 'q', ['q'], { settleMs: 0 });
        ref.replace.lines = await inPage(s, 'lines', LINE_COUNT);
        await s.exec('const v = window.__bench.ref; v.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: window.__bench.text } }); return true;');
        await sleep(1000);
        ref.end = await keyed(s, display, 'End', ['ctrl+End']);
        ref.end.caret = await inPage(s, 'caret', CARET_LINE);
        ref.home = await keyed(s, display, 'Home', ['ctrl+Home']);
        ref.home.caret = await inPage(s, 'caret', CARET_LINE);
        await inPage(s, 'reference buttons', REF_BUTTONS);
        ref.menuSelectAll = await clicked(s, '#benchRefSelectAll');
        await s.exec('window.__bench.ref.focus(); return true;');
        await keyed(s, display, 'Home', ['ctrl+Home']);
        ref.pageDown = await keyed(s, display, 'PageDown', Array(400).fill('Next'), { delayMs: 40 });
        await keyed(s, display, 'Home', ['ctrl+Home']);
        ref.jump = await clicked(s, '#benchRefJump');
        ref.jump.landed = await inPage(s, 'landed', JUMP_LANDED);
        await s.exec('window.__bench.ref.focus(); return true;');
        await s.exec('const v = window.__bench.ref; const l = v.state.doc.line(Math.floor(v.state.doc.lines / 2)); v.dispatch({ selection: { anchor: l.to }, scrollIntoView: true }); return true;');
        ref.pasteMiddle = await keyed(s, display, 'v', ['ctrl+v'], { settleMs: 500 });
        ref.pasteMiddle.lines = await inPage(s, 'lines', LINE_COUNT);
        await s.exec('const v = window.__bench.ref; v.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: "" } }); return true;');
        ref.pasteEmpty = await keyed(s, display, 'v', ['ctrl+v'], { settleMs: 500 });
        ref.pasteEmpty.lines = await inPage(s, 'lines', LINE_COUNT);
        await s.exec('window.__bench.ref.destroy(); window.__bench.ref = null; document.getElementById("benchRef").remove(); return true;');

        console.log(`\nwhole-note work, ${n} lines; ms (this editor / reference, ratio)`);
        const row = (name, a, b) => console.log(`  ${name.padEnd(36)} ${pair(a, b)} ${ratio(a, b)}`);
        row('Ctrl+A → painted', ours.selectAll.painted, ref.selectAll.painted);
        row('  longest frame gap', ours.selectAll.gap, ref.selectAll.gap);
        row('key replacing all → painted', ours.replace.painted, ref.replace.painted);
        console.log(`  ${'  → stored (this editor)'.padEnd(36)} ${ms(ours.replace.painted + ours.replace.stored)}`);
        console.log(`  ${'  lines after'.padEnd(36)} ${ours.replace.lines} / ${ref.replace.lines}`);
        console.log(`  ${'undo of that → painted / stored'.padEnd(36)} ${ms(ours.undo.painted)} / ${ms(ours.undo.painted + ours.undo.stored)} (reference: no history)`);
        row('Ctrl+End → painted', ours.end.painted, ref.end.painted);
        row('  longest frame gap', ours.end.gap, ref.end.gap);
        console.log(`  ${'  caret on line'.padEnd(36)} ${ours.end.caret} / ${ref.end.caret}`);
        row('Ctrl+Home → painted', ours.home.painted, ref.home.painted);
        row('  longest frame gap', ours.home.gap, ref.home.gap);
        console.log(`  ${'  caret on line'.padEnd(36)} ${ours.home.caret} / ${ref.home.caret}`);
        row('menu Select all → painted', ours.menuSelectAll.painted, ref.menuSelectAll.painted);
        row('  longest frame gap', ours.menuSelectAll.gap, ref.menuSelectAll.gap);
        console.log(`  ${'  the whole note selected'.padEnd(36)} ${ours.menuSelectAll.all}`);
        row('outline jump to a far heading → painted', ours.jump.painted, ref.jump.painted);
        row('  longest frame gap', ours.jump.gap, ref.jump.gap);
        console.log(`  ${'  line, px from the top'.padEnd(36)} ${ours.jump.landed.line}, ${ours.jump.landed.off} / ${ref.jump.landed.line}, ${ref.jump.landed.off}`);
        row('400 Page Down: keys handled a second', ours.pageDown.perSecond, ref.pageDown.perSecond);
        row('  longest frame gap', ours.pageDown.gap, ref.pageDown.gap);
        row('paste of 5,000 lines mid-note → painted', ours.pasteMiddle.painted, ref.pasteMiddle.painted);
        console.log(`  ${'  lines after'.padEnd(36)} ${ours.pasteMiddle.lines} / ${ref.pasteMiddle.lines}`);
        row('paste of 5,000 lines, empty → painted', ours.pasteEmpty.painted, ref.pasteEmpty.painted);
        console.log(`  ${'  lines after'.padEnd(36)} ${ours.pasteEmpty.lines} / ${ref.pasteEmpty.lines}`);
        console.log(`  ${'  → stored (this editor)'.padEnd(36)} ${ms(ours.pasteEmpty.painted + ours.pasteEmpty.stored)}`);
      }
      console.log('\ntargets at 20,000 lines: each at most 2x the reference, no frame gap over 200 ms; Page Down every key handled');
    } finally {
      stopClip();
    }
  } finally {
    await s.end();
  }
});

run();
