// Closing the window lets the page write what it holds: the close button
// (a window manager's close request) and the page's own close both wait for
// the page's flush before the program ends, and a page that never answers
// does not keep the window open. The page's flush is replaced here by a slow
// one that writes a row when it is done; the row is read afterwards through
// the command harness. Started by tests/e2e/run.sh.
import { execFileSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { appDataDir, check, displayOf, driverLog, harnessAnswers, openApp, programPids, suite, waitFor } from './lib.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const { test, run } = suite();

// What the window manager sends when its close button is pressed.
function pressCloseButton(pid) {
  execFileSync('python3', [join(here, 'wm_close.py'), String(pid)], {
    env: { ...process.env, DISPLAY: displayOf(pid) },
    encoding: 'utf8',
  });
}

// Replaces the page's flush by one that answers after `delayMs` (never when
// null), writing the sys_code row (uid, key) just before it answers.
function slowFlush(s, delayMs, uid, key) {
  return s.exec(
    `const [delay, uid, key] = arguments;
     // The never-answering promise stays reachable (its resolver is kept):
     // one the collector takes reports a failure at once instead of the wait.
     window.__bvFlushBeforeClose = () => (delay === null ? new Promise((r) => { window.__bvNeverAnswered = r; }) : new Promise((r) => setTimeout(r, delay))
       .then(() => window.__BRISVANE__.invoke('insert_sys_codes', { codesJson: JSON.stringify([{ uid, key, value: '"written"' }]) })));
     return true;`,
    delayMs,
    uid,
    key,
  );
}

// The sys_code rows of uid, read after the program ended.
function storedCodes(uid) {
  const lines = [
    { cmd: 'init_table_sys_code', args: { dbDir: appDataDir(), isPro: 'true' } },
    { cmd: 'find_sys_codes', args: { filter: JSON.stringify({ $and: { uid: { $eq: uid } } }), pNum: -1, pSize: -1 } },
  ];
  const answers = harnessAnswers(lines);
  const reply = JSON.parse(answers[1].reply);
  check(reply.code === 0, `find_sys_codes: ${answers[1].reply}`);
  return reply.data.map((r) => r.key);
}

const logSince = (from) => driverLog().slice(from);

// Starts the program, installs the flush, closes the window the given way
// and waits for the program to end; answers the driver log of the close.
async function closeWith(how, delayMs, uid) {
  const s = await openApp();
  const pids = programPids();
  check(pids.length === 1, `expected one running program, found ${pids.length}`);
  await slowFlush(s, delayMs, uid, how);
  const from = driverLog().length;
  if (how === 'close button') pressCloseButton(pids[0]);
  else await s.closeWindow().catch(() => {});
  await waitFor('the program to end', () => programPids().length === 0, 10000);
  await s.end();
  return logSince(from);
}

test('the close button waits for the page to write what it holds', async () => {
  const log = await closeWith('close button', 1500, 'close-e2e-1');
  check(storedCodes('close-e2e-1').includes('close button'), 'the row written during the flush is missing');
  check(log.includes('Closing the window: the page has written what it held'), `no closing line:\n${log}`);
});

test("the page's own close waits for the same flush", async () => {
  const log = await closeWith('page close', 1000, 'close-e2e-2');
  check(storedCodes('close-e2e-2').includes('page close'), 'the row written during the flush is missing');
  check(log.includes('Closing the window: the page has written what it held'), `no closing line:\n${log}`);
});

test('a page that never answers does not keep the window open', async () => {
  const log = await closeWith('close button', null, 'close-e2e-3');
  check(log.includes('Closing the window: the page did not finish writing in time'), `no time-out line:\n${log}`);
  check(storedCodes('close-e2e-3').length === 0, 'nothing was written');
});

run();
