// What every end-to-end suite shares: the environment tests/e2e/run.sh
// sets, assertions, waiting, starting and ending the program, screenshots
// and the runner. tests/e2e/run.sh sets:
//   WEBDRIVER_URL   the driver's address
//   BRISVANE_BIN    the program
//   BRISVANE_IPC    the command harness built with it (same dispatcher)
//   E2E_SCRATCH     scratch folder; $E2E_SCRATCH/{config,data,cache} are the program's XDG folders
//   E2E_ARTIFACTS   where screenshots go
//   E2E_DRIVER_LOG  the driver's output, which carries the program's standard output
//   BRISVANE_TEST_LINKS, _SAVE_DIALOG, _UPDATE_DIALOG, _PRINT_DIALOG  the
//                   program's test switches (a file where links are recorded
//                   instead of opened; files answering the save dialog, the
//                   update question and the print dialog)
import { execFileSync } from 'node:child_process';
import { deflateSync } from 'node:zlib';
import { existsSync, mkdirSync, readFileSync, readdirSync, readlinkSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { Session, waitForDriver } from './webdriver.mjs';

const here = dirname(fileURLToPath(import.meta.url));

export const env = {
  driver: process.env.WEBDRIVER_URL,
  bin: process.env.BRISVANE_BIN,
  ipc: process.env.BRISVANE_IPC,
  scratch: process.env.E2E_SCRATCH,
  artifacts: process.env.E2E_ARTIFACTS || join(here, 'artifacts'),
  driverLog: process.env.E2E_DRIVER_LOG,
  links: process.env.BRISVANE_TEST_LINKS,
  saveDialog: process.env.BRISVANE_TEST_SAVE_DIALOG,
  updateDialog: process.env.BRISVANE_TEST_UPDATE_DIALOG,
  printDialog: process.env.BRISVANE_TEST_PRINT_DIALOG,
};

// The W3C element reference key of WebDriver answers.
export const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// A failed expectation: reported by its message alone, without a stack.
export class Failure extends Error {}

export function check(ok, message) {
  if (!ok) throw new Failure(message);
}

// JSON text with object keys sorted, so key order does not count.
export function canonical(v) {
  if (Array.isArray(v)) return `[${v.map(canonical).join(',')}]`;
  if (v && typeof v === 'object') {
    return `{${Object.keys(v).sort().map((k) => `${JSON.stringify(k)}:${canonical(v[k])}`).join(',')}}`;
  }
  return JSON.stringify(v === undefined ? null : v);
}

export function equal(actual, expected, what) {
  const a = canonical(actual);
  const e = canonical(expected);
  check(a === e, `${what}: expected ${e}, got ${a}`);
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls fn every 100 ms until it answers something truthy (errors count as
// not yet); fails with the last answer after timeoutMs.
export async function waitFor(what, fn, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Failure(`timed out waiting for ${what} (last: ${String((last && last.message) || last)})`);
    await sleep(100);
  }
}

// The program's folders (its XDG folders are under the scratch folder).
export const dataDir = () => join(env.scratch, 'data');
export const appDataDir = () => join(dataDir(), 'velmora-app');
export const settingsFile = () => join(env.scratch, 'config', 'velmora-app', 'settings.json');

// The database another suite left (in the data folder, or beside the
// program when the shell gives no folder) is removed.
export function removeStaleDatabase() {
  for (const dir of [appDataDir(), dirname(env.bin)]) {
    let names = [];
    try {
      names = readdirSync(dir);
    } catch {
      continue;
    }
    for (const name of names) {
      if (/^(ferrowick|assets)\.db(-wal|-shm|-journal)?$/.test(name)) rmSync(join(dir, name), { force: true });
    }
    rmSync(join(dir, 'assets'), { recursive: true, force: true });
  }
}

export function writeSettings(values) {
  mkdirSync(dirname(settingsFile()), { recursive: true });
  writeFileSync(settingsFile(), JSON.stringify(values, null, 2));
}

export function clearSettings() {
  rmSync(settingsFile(), { force: true });
}

export function driverLog() {
  try {
    return readFileSync(env.driverLog, 'utf8');
  } catch {
    return '';
  }
}

// The display a running program draws on, from its environment (the
// suites themselves run without one).
export function displayOf(pid) {
  const entry = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').find((v) => v.startsWith('DISPLAY='));
  check(entry, `no DISPLAY in the environment of ${pid}`);
  return entry.slice('DISPLAY='.length);
}

// Running copies of the program (by the executable they run).
export function programPids(bin = env.bin) {
  const pids = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readlinkSync(`/proc/${name}/exe`) === bin) pids.push(Number(name));
    } catch {
      // gone, or not ours to read
    }
  }
  return pids;
}

// What the dispatcher built into this program answers, asked through the
// command harness: {reply} or {error}.
export function harnessAnswer(cmd, args) {
  return harnessAnswers([{ cmd, args }])[0];
}

// The answers to several commands run one after another in one harness
// (a store's table command opens its database first).
export function harnessAnswers(commands) {
  const input = commands.map((c) => JSON.stringify(c)).join('\n') + '\n';
  const out = execFileSync(env.ipc, { input, encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
  return out.trim().split('\n').map((line) => JSON.parse(line));
}

// Sessions still open when a test ends are ended before the next test.
const openSessions = new Set();

// The page has settled once its boot set body[data-state] ("signin" or
// "shown").
const pageSettled = (s) => s.exec('return document.readyState === "complete" && document.body && document.body.dataset.state || false');

// Starts the program and waits until `settled(session)` answers truthy.
export async function openApp({ bin = env.bin, args = [], settled = pageSettled, timeoutMs = 20000 } = {}) {
  const s = await Session.start(env.driver, bin, args);
  openSessions.add(s);
  const end = s.end.bind(s);
  s.end = () => {
    openSessions.delete(s);
    return end();
  };
  try {
    await waitFor('the page to settle', () => settled(s), timeoutMs);
  } catch (e) {
    await s.end();
    throw e;
  }
  return s;
}

// Runs fn with a started program and ends it afterwards, whatever happens.
export async function withApp(options, fn) {
  const s = await openApp(options);
  try {
    return await fn(s);
  } finally {
    await s.end();
  }
}

// An RGBA PNG of width × height; pixelAt(x, y) gives each pixel's [r, g, b, a].
const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
export function pngImage(width, height, pixelAt) {
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 6;
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) raw.set(pixelAt(x, y), y * (width * 4 + 1) + 1 + x * 4);
  }
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// Saves a screenshot as $E2E_ARTIFACTS/<name>.png once the page's fonts
// and images have loaded (for at most 5 s) and two frames have been drawn.
export async function screenshot(s, name) {
  await s.execAsync(`const loading = [...document.images].filter((i) => !i.complete)
      .map((i) => new Promise((r) => { i.addEventListener('load', r, { once: true }); i.addEventListener('error', r, { once: true }); }));
    await Promise.race([Promise.all([document.fonts.ready, ...loading]), new Promise((r) => setTimeout(r, 5000))]);
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`);
  mkdirSync(env.artifacts, { recursive: true });
  const file = join(env.artifacts, `${name}.png`);
  writeFileSync(file, await s.screenshot());
  return file;
}

// The WebDriver reference of the first element the selector finds, or
// undefined.
export async function findElement(s, css) {
  const v = await s.cmd('POST', '/element', { using: 'css selector', value: css });
  return v && typeof v === 'object' ? v[ELEMENT] ?? Object.values(v)[0] : undefined;
}

// A click on the element, retried while it is still appearing or sliding
// into view.
export async function clickElement(s, css) {
  await waitFor(`${css} to take a click`, async () => {
    await s.cmd('POST', `/element/${await findElement(s, css)}/click`, {});
    return true;
  });
}

// Pointer actions of a mouse, then released.
export async function pointerActions(s, actions) {
  await s.cmd('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
  await s.cmd('DELETE', '/actions');
}

// WebDriver's keys for the modifiers a click may hold.
export const KEYS = { ctrl: '\uE009', shift: '\uE008' };

// A click at the element's centre with a modifier key held (KEYS).
export async function clickHolding(s, css, key) {
  const id = await waitFor(`${css} to be there`, () => findElement(s, css));
  await s.cmd('POST', '/actions', {
    actions: [
      { type: 'key', id: 'keys', actions: [{ type: 'keyDown', value: key }, { type: 'pause', duration: 0 }, { type: 'pause', duration: 0 }, { type: 'keyUp', value: key }] },
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [{ type: 'pointerMove', origin: { [ELEMENT]: id }, x: 0, y: 0 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }, { type: 'pause', duration: 0 }],
      },
    ],
  });
  await s.cmd('DELETE', '/actions');
}

// A press on one element, a move in steps onto another, a release.
export async function dragOnto(s, fromCss, toCss) {
  const from = await waitFor(`${fromCss} to be there`, () => findElement(s, fromCss));
  const to = await waitFor(`${toCss} to be there`, () => findElement(s, toCss));
  await pointerActions(s, [
    { type: 'pointerMove', origin: { [ELEMENT]: from }, x: 0, y: 0 },
    { type: 'pointerDown', button: 0 },
    { type: 'pointerMove', origin: { [ELEMENT]: from }, x: 6, y: 6, duration: 100 },
    { type: 'pointerMove', origin: { [ELEMENT]: to }, x: 0, y: -2, duration: 300 },
    { type: 'pointerMove', origin: { [ELEMENT]: to }, x: 2, y: 0, duration: 200 },
    { type: 'pause', duration: 200 },
    { type: 'pointerUp', button: 0 },
  ]);
}

// Starts the program signed in: the local account is chosen in the
// sign-in box when it shows, and restored by itself on later starts.
export async function openSignedIn(options) {
  const s = await openApp(options);
  const box = await s.exec('const b = document.getElementById("loginRegInner"); return !!b && !b.classList.contains("displayNone");');
  if (box) await clickElement(s, '#loginLocal');
  await waitFor('the page to be shown', () => s.exec('return document.body.dataset.state === "shown"'), 20000);
  return s;
}

// Devices of one account for the suites that synchronise: each keeps its
// own data folder, moved into the program's place while that device runs
// (the driver hands every start the same XDG folders). `use(name)` swaps
// devices (a new device starts empty); `clear()` removes them all.
export function devices(prefix) {
  const folderOf = (name) => join(env.scratch, `${prefix}-device-${name}`);
  const names = new Set();
  let current = null;
  const use = (name) => {
    if (current === name) return;
    if (current !== null) {
      rmSync(folderOf(current), { recursive: true, force: true });
      if (existsSync(appDataDir())) renameSync(appDataDir(), folderOf(current));
    }
    rmSync(appDataDir(), { recursive: true, force: true });
    if (existsSync(folderOf(name))) renameSync(folderOf(name), appDataDir());
    current = name;
    names.add(name);
  };
  const clear = () => {
    use(`${prefix}-none`);
    for (const name of names) rmSync(folderOf(name), { recursive: true, force: true });
    names.clear();
    current = null;
  };
  return { use, clear, get current() { return current; } };
}

// Starts the program online as the stand-in's account `identity`: a first
// start stores the account as a sign-in would, and starts again.
export async function openOnline(server, identity) {
  let s = await openApp();
  if ((await s.exec('return document.body.dataset.state')) === 'signin') {
    const { login_t: token } = await server.account(identity);
    const users = JSON.stringify([{ identity, identity_type: 'email', login_t: token, active: true }]);
    const got = await s.execAsync('return await window.__BRISVANE__.invoke("insert_users", { usersJson: arguments[0] });', users);
    check(typeof got.value === 'string' && JSON.parse(got.value).code === 0, `the account stored: ${JSON.stringify(got)}`);
    await s.end();
    s = await openApp();
  }
  await waitFor('the page shown online', () => s.exec('return document.body.dataset.state === "shown"'), 20000);
  return s;
}

// Rows of a table, read by the page through the real command channel.
export async function rows(s, cmd, filter = {}) {
  const got = await s.execAsync(
    'return await window.__BRISVANE__.invoke(arguments[0], { filter: arguments[1], pNum: -1, pSize: -1 });',
    cmd,
    JSON.stringify(filter)
  );
  check(typeof got.value === 'string', `${cmd} failed: ${JSON.stringify(got)}`);
  const reply = JSON.parse(got.value);
  check(reply.code === 0 && Array.isArray(reply.data), `${cmd}: ${got.value}`);
  return reply.data;
}

// Sends the store one read and waits for its answer, after two frames (so
// that what a click or a key started has sent its commands). The store runs
// commands one at a time in the order they came: once the answer is back,
// every command the page had sent before it has run. A read of a table that
// is missing or damaged answers too, with its error.
export async function storeRoundTrip(s) {
  const got = await s.execAsync(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return await window.__BRISVANE__.invoke('find_sys_codes', { filter: '{"$and":{"uid":{"$eq":"-"}}}', pNum: 1, pSize: 1 });`);
  check(!got.rejected, `the store's round trip: ${got.rejected}`);
}

// A suite: tests registered in order, then run one at a time with a time
// limit each; prints "ok"/"FAIL" lines and "<n> passed, <m> failed", and
// exits non-zero when one failed. `setup` runs once before the first test,
// after the environment was checked.
// A program a broken session left running would meet the next test (or
// suite) with a second window on the same data: it gets a few seconds to
// end, then is stopped.
async function endStrayPrograms() {
  const gone = async (ms) => {
    const end = Date.now() + ms;
    while (programPids().length > 0 && Date.now() < end) await sleep(100);
    return programPids().length === 0;
  };
  if (await gone(10000)) return;
  for (const [signal, ms] of [['SIGTERM', 3000], ['SIGKILL', 2000]]) {
    console.log(`     a program was left running; sending ${signal}`);
    for (const pid of programPids()) {
      try {
        process.kill(pid, signal);
      } catch {
        // already gone
      }
    }
    if (await gone(ms)) return;
  }
}

// The last lines the program and the driver wrote during a failed test:
// a run on another machine keeps nothing else of them.
function printLogTail(text, lines = 40) {
  const tail = text.split('\n').filter((l) => l.trim()).slice(-lines);
  if (tail.length === 0) return;
  console.log(`     the program's output during the test (last ${tail.length} lines):`);
  for (const l of tail) console.log(`     | ${l.slice(0, 300)}`);
}

// Whether a test's error says the driver had dropped the program's session.
function sessionLost(e) {
  return !(e instanceof Failure && e.message.startsWith('took longer than')) && String(e?.message ?? e).includes('invalid session id');
}

async function endSessions() {
  for (const s of [...openSessions]) {
    await s.end().catch((e) => console.log(`     ending a session failed: ${e.message || e}`));
    openSessions.delete(s);
  }
  await endStrayPrograms();
}

export function suite({ timeoutMs = 60000, needs = ['WEBDRIVER_URL', 'BRISVANE_BIN', 'BRISVANE_IPC', 'E2E_SCRATCH'], setup } = {}) {
  const tests = [];
  const test = (name, fn) => tests.push({ name, fn });
  async function run() {
    for (const k of needs) {
      if (!process.env[k]) {
        console.log(`e2e: ${k} is not set (run tests/e2e/run.sh)`);
        console.log('0 passed, 1 failed');
        process.exit(1);
      }
    }
    if (setup) await setup();
    await waitForDriver(env.driver);
    // Runs one test within the suite's time: true, or what it failed with;
    // a first attempt whose session was lost is told as such, not as failed.
    const runOne = async (t, attempt) => {
      const started = Date.now();
      const logFrom = driverLog().length;
      let timer;
      try {
        await Promise.race([
          t.fn(),
          new Promise((_, reject) => {
            timer = setTimeout(() => reject(new Failure(`took longer than ${timeoutMs} ms`)), timeoutMs);
          }),
        ]);
        console.log(`ok   ${t.name} (${Date.now() - started} ms)`);
        return true;
      } catch (e) {
        const mark = attempt === 1 && sessionLost(e) ? 'LOST' : 'FAIL';
        console.log(`${mark} ${t.name}\n     ${e instanceof Failure ? e.message : e.stack || e}`);
        printLogTail(driverLog().slice(logFrom));
        return e;
      } finally {
        clearTimeout(timer);
      }
    };
    let passed = 0;
    let failed = 0;
    for (const t of tests) {
      // A test whose program the driver dropped ("page crash or hang": the
      // web view found the page process slow to answer, which a loaded
      // machine causes now and then) runs once more from its start; a
      // program that really hangs or crashes fails the second time too.
      for (let attempt = 1; ; attempt++) {
        const outcome = await runOne(t, attempt);
        await endSessions();
        if (outcome === true) {
          passed++;
          break;
        }
        if (attempt === 1 && sessionLost(outcome)) {
          console.log(`     the driver lost the program's session; running "${t.name}" again`);
          continue;
        }
        failed++;
        break;
      }
    }
    console.log(`${passed} passed, ${failed} failed`);
    process.exit(failed ? 1 : 0);
  }
  const start = () =>
    run().catch((e) => {
      console.log(`e2e: ${e.stack || e}`);
      console.log('0 passed, 1 failed');
      process.exit(1);
    });
  return { test, run: start };
}

// The stand-in server saw no protocol fault of the page; then it stops.
export async function stopStandInClean(server) {
  equal(await server.faultsSeen(), [], 'protocol faults');
  await server.stop();
}
