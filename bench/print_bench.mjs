// Printing a long note as a user meets it, in the real window: for notes of
// 2,000 and 20,000 lines (BENCH_PRINT_SIZES=500,5000 for others; plain
// lines, a bold run on every tenth, a bulleted item on every 25th), each
// opened fresh, the time from the click on the print button to the PDF
// written (the print operation's end), with the lines that had elements in
// the editor before and after, and the ratio of the largest note's time to
// the smallest's beside the ratio of their lengths.
//
//   E2E_ONLY=bench/print_bench.mjs bash tests/e2e/run.sh build
import { existsSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { resolve } from 'node:path';

import { clickElement, driverLog, env, openSignedIn, removeStaleDatabase, suite, waitFor } from '../tests/e2e/lib.mjs';
import { newNote } from '../tests/e2e/editing.mjs';

const SIZES = (process.env.BENCH_PRINT_SIZES || '2000,20000').split(',').map(Number);

const { test, run } = suite({ timeoutMs: 1800000 });

// An n-line note written into the open note through the note model.
const FILL = `
const [n, key] = arguments;
const Changeset = await import('/static/editor/model/changeset.js');
const { AttributePool } = await import('/static/editor/model/attribpool.js');
const { NoteModel } = await import('/static/models/note.js');
const me = (await import('/static/models/user.js')).UserModel.auth.identity;
const nid = String(NoteModel.curNote.nid);
const pool = new AttributePool();
const b = Changeset.builder(0);
const author = [['author', me]];
for (let i = 0; i < n; i++) {
  if (i % 25 === 0) b.insert('*', [...author, ['insertorder', 'first'], ['lmkr', '1'], ['list', 'bullet1']], pool);
  b.insert('Line ' + i + ': the quick brown fox jumps over the lazy dog ', author, pool);
  if (i % 10 === 0) b.insert('and bold', [...author, ['bold', 'true']], pool);
  b.insert('\\n', author, pool);
}
const cs = b.toString();
const atext = { text: Changeset.applyToText(cs, ''), attribs: Changeset.unpack(cs).ops };
const op = { key, cmd: 'unc', uid: me, nid, apool: { numToAttrib: {}, nextNum: 0 }, changeset: 'Z:0>0$' };
if (!(await NoteModel.updateLocalNoteCtxById(op, pool.toJsonable(), atext))) throw new Error('update_notes failed');
return nid;
`;

const SHOWN = `
const { rep } = await import('/static/editor/surface/ace.js');
return [document.getElementById('innerPadBody').children.length, rep.lines.length()];
`;

async function inPage(s, script, ...args) {
  const r = await s.execAsync(script, ...args);
  if (r.rejected) throw new Error(r.rejected);
  return r.value;
}

const fmt = (ms) => `${(ms / 1000).toFixed(2)} s`;

test('print: click → PDF written', async () => {
  removeStaleDatabase();
  const s = await openSignedIn();
  const results = [];
  for (const n of SIZES) {
    const other = await newNote(s);
    const nid = await newNote(s);
    await inPage(s, FILL, n, `benchPrint${n}`);
    // opened again, so the editor shows the note as a user opens it
    await clickElement(s, `#notelist li.item[noteId="${other}"]`);
    await clickElement(s, `#notelist li.item[noteId="${nid}"]`);
    await waitFor(`the ${n}-line note open`, async () => (await inPage(s, SHOWN))[1] >= n, 60000);
    const before = await inPage(s, SHOWN);
    const pdf = resolve(env.artifacts, `print-bench-${n}.pdf`);
    rmSync(pdf, { force: true });
    writeFileSync(env.printDialog, `${pdf}\n`);
    const logFrom = driverLog().length;
    const started = Date.now();
    await clickElement(s, '#printNoteBtn');
    await waitFor('the PDF written', () => driverLog().slice(logFrom).includes('Printing finished') && existsSync(pdf) && statSync(pdf).size > 0, 1500000);
    const ms = Date.now() - started;
    const after = await inPage(s, SHOWN);
    results.push({ n, ms, before: before[0], after: after[0], bytes: statSync(pdf).size });
    rmSync(pdf, { force: true });
  }
  console.log(`     load ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  for (const r of results) {
    console.log(`     ${String(r.n).padStart(6)} lines: click → PDF ${fmt(r.ms)}; line elements ${r.before} before, ${r.after} after; PDF ${(r.bytes / 1e6).toFixed(1)} MB`);
  }
  if (results.length > 1) {
    const [small, large] = [results[0], results[results.length - 1]];
    console.log(`     ${large.n} / ${small.n} lines: time ×${(large.ms / small.ms).toFixed(1)} for ×${(large.n / small.n).toFixed(0)} the lines (target ≤ ×12 at 20,000 / 2,000)`);
  }
  await s.end();
});

run();
