// Closing the window lets the page write what it holds: the close button
// (a window manager's close request) and the page's own close both wait for
// the page's flush before the program ends, and a page that never answers
// does not keep the window open. The page's flush is replaced here by a slow
// one that writes a row when it is done; the row is read afterwards through
// the command harness. Started by tests/e2e/run.sh.
import { execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { TABLES } from '../../src-web/static/langs/index.js';
import { caretAtEnd, openNote, shownLines, storedNote, type } from './editing.mjs';
import {
  appDataDir, check, displayOf, driverLog, equal, harnessAnswers, openApp, programPids, removeStaleDatabase, screenshot,
  suite, waitFor,
} from './lib.mjs';
import { onSmallDisk } from './disk.mjs';
import { buildLibrary } from './library.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const { test, run } = suite({ timeoutMs: 180000 });
const en = TABLES['en-us'];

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

test('a page that never answers keeps the window, and the shell asks in its place', async () => {
  const s = await openApp();
  try {
    const pids = programPids();
    check(pids.length === 1, `expected one running program, found ${pids.length}`);
    await slowFlush(s, null, 'close-e2e-3', 'close button');
    const from = driverLog().length;
    pressCloseButton(pids[0]);
    await waitFor('the time-out', () => logSince(from).includes('Closing the window: kept open, the page did not finish writing in time'), 15000);
    // Asked again while the question is up: the shell shows the same
    // question again (no second flush, no second question), the window stays.
    pressCloseButton(pids[0]);
    await waitFor('the second request seen', () => logSince(from).includes('Closing the window: asked again, the question stays up'), 15000);
    equal(programPids().length, 1, 'the program still runs');
    const log = logSince(from);
    check(!log.includes('Closing the window: closed anyway'), 'not closed without an answer');
    equal(log.split('the page did not finish writing in time').length - 1, 1, 'one time-out, one question');
    check(storedCodes('close-e2e-3').length === 0, 'nothing was written');
  } finally {
    await s.end();
  }
});

const question = (s) => s.exec(
  'const q = document.getElementById("closeQuestion"); return q && q.classList.contains("show") ? document.getElementById("closeQuestionBody").textContent : ""',
);

test('a full disk at closing time: the window stays and asks; kept open, the words are stored once there is space; then Close anyway closes', async () => {
  await onSmallDisk(async (disk) => {
    const s = await openApp();
    try {
      const pid = programPids()[0];
      const nid = await waitFor('the note listed', () => s.exec('return document.querySelector("#notelist li.item")?.getAttribute("noteId") || null'));
      const title = (await storedNote(s, nid)).title;
      await openNote(s, nid);
      await caretAtEnd(s);
      await type(s, ' before');
      await waitFor('the first words stored', async () => (await storedNote(s, nid))?.atext?.text?.includes(' before'));
      disk.fill();
      await type(s, ' kept words');
      await waitFor('the disk-full message', () => s.exec('const m = document.getElementById("alertModal"); return m.classList.contains("show") && m.textContent.includes(arguments[0])', en.storageFull), 15000);
      // The message leaves the focus in the text: what is typed after it is kept too.
      await s.exec('return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))');
      check(await s.exec('return !!document.activeElement?.closest("#innerPadBody, #editorcontainer")'), 'the text keeps the focus under the disk-full message');
      await type(s, ' and more');

      const from = driverLog().length;
      pressCloseButton(pid);
      const asked = await waitFor('the question', () => question(s), 15000);
      check(asked.includes(`The note “${title}” is not saved: the disk is full.`), `the question names the note and why: ${asked}`);
      check(logSince(from).includes('Closing the window: kept open, the page asks about what is not saved'), `no kept-open line:\n${logSince(from)}`);
      equal(await s.exec('return document.activeElement && document.activeElement.id'), 'closeKeepOpen', 'Keep open has the focus');
      await screenshot(s, 'close-disk-full-question');
      await type(s, 'Escape');
      await waitFor('Keep open: the question goes', async () => (await question(s)) === '');
      equal(programPids().length, 1, 'the window stays');
      let shown = '';
      await waitFor('the words still shown', async () => (shown = (await shownLines(s)).join('\n')).includes('before kept words and more'))
        .catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(shown)}`); });

      disk.free();
      await waitFor('the kept words stored', async () => (await storedNote(s, nid))?.atext?.text?.includes('before kept words and more'), 20000);

      // Full again with new words: Close anyway closes, the program ends.
      disk.fill();
      await caretAtEnd(s);
      await type(s, ' lost');
      await waitFor('the commit refused', () => s.exec('return document.getElementById("alertModal").classList.contains("show")'), 15000);
      pressCloseButton(pid);
      await waitFor('the question again', () => question(s), 15000);
      await s.exec('document.getElementById("closeAnyway").focus(); return true');
      // The window goes while the key is still being sent: the driver may report that.
      await type(s, 'Enter').catch(() => {});
      await waitFor('the program to end', () => programPids().length === 0, 15000);
      check(driverLog().slice(from).includes('Closing the window: the page has written what it held'), 'closed through the flush');
    } finally {
      await s.end().catch(() => {});
    }
  });
});

run();
