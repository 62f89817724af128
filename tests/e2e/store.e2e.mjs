// The store works on a thread of its own: commands sent at once from several
// of the page's modules come back in the order they were sent, each read
// seeing the writes sent before it; a program killed while it writes keeps
// every write it had acknowledged; and while a long find runs the window
// still draws frames and takes a key. Started by tests/e2e/run.sh.
import { execFileSync, spawn } from 'node:child_process';
import { join } from 'node:path';

import { appDataDir, check, displayOf, env, equal, harnessAnswers, openApp, programPids, suite, waitFor } from './lib.mjs';
import { buildLibraryCopy, withLibrary } from './library.mjs';

const { test, run } = suite({ timeoutMs: 180000 });

const codesFilter = (uid) => JSON.stringify({ $and: { uid: { $eq: uid } } });

test('a burst from several page modules comes back in the order sent, reads seeing earlier writes', async () => {
  const s = await openApp();
  const got = await s.execAsync(
    `const [uid] = arguments;
     const { request } = await import('/static/models/db.js');
     const { CliModel } = await import('/static/models/cli.js');
     const { StateModel } = await import('/static/models/state.js');
     const invoke = window.__BRISVANE__.invoke;
     const filter = JSON.stringify({ $and: { uid: { $eq: uid } } });
     const answered = [];
     const seen = [];
     const calls = [];
     let written = 0;
     for (let i = 0; i < 240; i++) {
       let p;
       switch (i % 4) {
         case 0: {
           // every other write long enough to be read off the main thread
           const value = JSON.stringify(i % 8 === 0 ? 'v'.repeat(100000) : 'v');
           p = request('insert_sys_codes', { codesJson: JSON.stringify([{ uid, key: 'k' + i, value }]) });
           written++;
           break;
         }
         case 1: {
           const before = written;
           p = invoke('find_sys_codes', { filter, pNum: -1, pSize: -1 })
             .then((text) => seen.push([before, JSON.parse(text).data.length]));
           break;
         }
         case 2:
           p = CliModel.findLocalClisAsync({ $and: { uid: { $eq: uid } } }, -1, -1);
           break;
         default:
           p = StateModel.findLocalStatesAsync({ $and: { uid: { $eq: uid } } }, -1, -1);
       }
       calls.push(Promise.resolve(p).then(() => answered.push(i)));
     }
     await Promise.all(calls);
     return { answered, seen };`,
    'store-e2e-burst',
  );
  check(!got.rejected, `the burst failed: ${got.rejected}`);
  const { answered, seen } = got.value;
  equal(answered, Array.from({ length: 240 }, (_, i) => i), 'the order of the answers');
  const wrong = seen.filter(([before, found]) => before !== found);
  check(wrong.length === 0, `reads that missed or saw other writes ([sent before, found]): ${JSON.stringify(wrong)}`);
  await s.end();
});

// The keys of uid's sys_code rows, read through the harness after the
// program has ended.
function storedKeys(uid) {
  const answers = harnessAnswers([
    { cmd: 'init_table_sys_code', args: { dbDir: appDataDir(), isPro: 'true' } },
    { cmd: 'find_sys_codes', args: { filter: codesFilter(uid), pNum: -1, pSize: -1 } },
  ]);
  const reply = JSON.parse(answers[1].reply);
  check(reply.code === 0, `find_sys_codes: ${answers[1].reply}`);
  return new Set(reply.data.map((r) => r.key));
}

test('killed while writing, the program keeps every write it acknowledged, and starts again', async () => {
  const uid = 'store-e2e-kill';
  const s = await openApp();
  // Twenty writes always in flight; each answer starts the next.
  await s.exec(
    `const [uid] = arguments;
     const invoke = window.__BRISVANE__.invoke;
     const acked = (window.__acked = []);
     let next = 0;
     const one = () => {
       const key = 'w' + next++;
       invoke('insert_sys_codes', { codesJson: JSON.stringify([{ uid, key, value: '"v"' }]) }).then((text) => {
         if (JSON.parse(text).code === 0) acked.push(key);
         one();
       });
     };
     for (let i = 0; i < 20; i++) one();
     return true;`,
    uid,
  );
  await waitFor('writes to be acknowledged', () => s.exec('return window.__acked.length >= 100'), 30000);
  const acked = await s.exec('return window.__acked.slice()');
  const pids = programPids();
  check(pids.length === 1, `expected one running program, found ${pids.length}`);
  process.kill(pids[0], 'SIGKILL');
  await waitFor('the program to end', () => programPids().length === 0, 10000);
  await s.end();

  const stored = storedKeys(uid);
  const missing = acked.filter((k) => !stored.has(k));
  check(missing.length === 0, `${missing.length} of ${acked.length} acknowledged writes are missing: ${missing.slice(0, 10)}`);

  const again = await openApp();
  const count = await again.execAsync(
    `const text = await window.__BRISVANE__.invoke('find_sys_codes', { filter: arguments[0], pNum: -1, pSize: -1 });
     return JSON.parse(text).data.length;`,
    codesFilter(uid),
  );
  check(!count.rejected, `reading after the restart failed: ${count.rejected}`);
  equal(count.value, stored.size, 'rows the restarted program reads');
  await again.end();
});

// Starts a find of every note in the page and answers at once; the page
// notes the frames drawn while the find runs and whether it had answered
// when the key came.
const START_FIND = `
  const box = document.getElementById('storeProbe') || document.body.appendChild(Object.assign(document.createElement('input'), { id: 'storeProbe' }));
  box.value = '';
  box.focus();
  const p = (window.__probe = { sent: 0, done: 0, key: 0, keyBeforeAnswer: false, frames: 0, notes: 0 });
  box.oninput = () => { if (!p.key) { p.key = Date.now(); p.keyBeforeAnswer = !p.done; } };
  const frame = () => { if (p.done) return; p.frames++; requestAnimationFrame(frame); };
  p.sent = Date.now();
  window.__BRISVANE__.invoke('find_notes', { filter: '{}', pNum: -1, pSize: -1 }).then((text) => {
    p.done = Date.now();
    p.notes = JSON.parse(text).data.length;
  });
  p.frames = 0;
  requestAnimationFrame(frame);
  return true;`;

// Holds the database file's pending lock from a process of its own, as a
// writer about to commit does: every read of the program waits (its busy
// handler, up to 5 s) until release() is called. So a find is surely still
// running when a key is sent, however slowly the key travels.
async function holdReads(file) {
  const child = spawn('python3', ['-c', `
import fcntl, os, sys
fd = os.open(sys.argv[1], os.O_RDWR)
fcntl.lockf(fd, fcntl.LOCK_EX, 1, 0x40000000, 0)  # the pending byte
print("held", flush=True)
sys.stdin.read()
`, file], { stdio: ['pipe', 'pipe', 'inherit'] });
  const ended = new Promise((resolve) => child.on('exit', resolve));
  await new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => { if (String(d).includes('held')) resolve(); });
    child.on('exit', (code) => reject(new Error(`the lock holder ended (${code}) before holding`)));
  });
  return async () => {
    child.stdin.end();
    await ended;
  };
}

test('while a long find runs the window draws and takes a key', async () => {
  const dir = join(env.scratch, 'libraries', 'store-e2e');
  await buildLibraryCopy(dir, { notes: 4000, notebooks: 20, tags: 20, chars: 2000 });
  await withLibrary(dir, async () => {
    const s = await openApp();
    const display = displayOf(programPids()[0]);
    // After the start the page reads the long list for a while and draws
    // little; the probe starts once it draws freely.
    await waitFor('the page to draw freely', async () => {
      const r = await s.execAsync(`let n = 0; const t0 = performance.now();
        await new Promise((done) => { const f = () => { n++; if (performance.now() - t0 < 300) requestAnimationFrame(f); else done(); }; requestAnimationFrame(f); });
        return n;`);
      return r.value >= 6;
    }, 60000);
    const release = await holdReads(join(appDataDir(), 'ferrowick.db'));
    try {
      await s.exec(START_FIND);
      execFileSync('xdotool', ['type', 'x'], { env: { ...process.env, DISPLAY: display } });
      // Inside the store's busy wait: a window that waited for the store
      // would take the key only after the answer.
      await waitFor('the key taken', () => s.exec('return window.__probe.key > 0'), 4000);
    } finally {
      await release();
    }
    const releasedAt = Date.now();
    await waitFor('the find to answer', () => s.exec('return window.__probe.done > 0'), 60000);
    const p = await s.exec('return window.__probe');
    check(p.notes === 4000, `the find answered ${p.notes} notes`);
    check(p.done >= releasedAt, 'the find answered while the reads were held: it never waited');
    check(p.keyBeforeAnswer && p.key < p.done, `the key came ${p.key - p.done} ms after the find answered`);
    check(p.frames >= 2, `${p.frames} frames drawn during a find of ${p.done - p.sent} ms`);
    await s.end();
  });
});

run();
