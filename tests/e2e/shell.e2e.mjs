// End-to-end tests of the desktop program: the real executable under Xvfb,
// driven by WebKitWebDriver (environment and helpers: lib.mjs).
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import {
  appDataDir,
  check,
  clearSettings,
  driverLog,
  env,
  equal,
  harnessAnswer,
  openApp,
  programPids,
  screenshot,
  suite,
  waitFor,
  withApp,
  writeSettings,
} from './lib.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const APP_INDEX = 'brisvane://app/index.html';

// An HTTP server on a free loopback port that records its requests.
async function startServer(routes) {
  const hits = [];
  const server = createServer((req, res) => {
    hits.push(req.url);
    const route = routes[req.url.split('?')[0]];
    if (!route) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not here');
      return;
    }
    res.writeHead(200, { 'Content-Type': route.type || 'text/html; charset=utf-8' });
    res.end(route.body);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return { origin, hits, close: () => new Promise((r) => server.close(r)) };
}

function pngSize(buf) {
  check(buf.subarray(0, 8).equals(Buffer.from([137, 80, 78, 71, 13, 10, 26, 10])), 'the screenshot is not a PNG');
  return { width: buf.readUInt32BE(16), height: buf.readUInt32BE(20) };
}

function sha256Source(text) {
  return `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;
}

// ---- the tests -----------------------------------------------------------

const { test, run } = suite();

test('the window opens with the embedded page, and a screenshot is saved', async () => {
  clearSettings();
  await withApp({}, async (s) => {
    equal(await s.url(), APP_INDEX, 'the page address');
    equal(await s.title(), 'Brisvane', 'the document title');
    const rect = await s.windowRect();
    equal([rect.width, rect.height], [1260, 715], 'the window size');
    const page = await s.exec(
      'return { heading: document.querySelector("h1").textContent, iface: typeof window.__BRISVANE__, ' +
        'invoke: typeof (window.__BRISVANE__ && window.__BRISVANE__.invoke), ' +
        'settings: typeof globalThis.__BRISVANE_SETTINGS__ }'
    );
    equal(page, { heading: 'Brisvane', iface: 'object', invoke: 'function', settings: 'object' }, 'the page');
    const shot = readFileSync(await screenshot(s, 'main-window'));
    equal(pngSize(shot), { width: 1260, height: 715 }, 'the screenshot size');
  });
});

test("a page script's invoke of a real command returns the store's reply", async () => {
  // The accounts store: create the user table in the program's own data
  // folder, sign in the local anonymous user and count the users.
  const dbDir = appDataDir();
  await withApp({}, async (s) => {
    const got = await s.execAsync(
      `
      const f = window.__BRISVANE__;
      const dbDir = arguments[0];
      return [
        await f.invoke('init_table_user', { dbDir, isPro: 'false' }),
        await f.invoke('login_local_anon', {}),
        await f.invoke('count_users', { filter: '{}' }),
      ];`,
      dbDir
    );
    check(Array.isArray(got.value), `the calls failed: ${JSON.stringify(got)}`);
    const [init, login, count] = got.value;
    for (const text of got.value) check(typeof text === 'string', `a reply that is not text: ${JSON.stringify(text)}`);
    equal(JSON.parse(init), { code: 0, msg: '', data: {} }, 'init_table_user');
    const user = JSON.parse(login);
    equal([user.code, user.msg, user.data.length, user.data[0].identity_type], [0, '', 1, 'local'], 'login_local_anon');
    // The reply text arrives as the store wrote it: the 64-bit id keeps every digit.
    check(/"id":\d{18,19},/.test(login), `the reply text lost the id's digits: ${login}`);
    equal(JSON.parse(count), { code: 0, msg: '', data: 1 }, 'count_users');
    // The same calls through the command harness give records of the same shape.
    const scratch = join(env.scratch, 'harness-db');
    const harness = execFileSync(env.ipc, {
      input: [
        { cmd: 'init_table_user', args: { dbDir: scratch, isPro: 'false' } },
        { cmd: 'login_local_anon', args: {} },
      ].map((l) => JSON.stringify(l) + '\n').join(''),
      encoding: 'utf8',
    }).trim().split('\n').map((l) => JSON.parse(l));
    equal(Object.keys(user.data[0]), Object.keys(JSON.parse(harness[1].reply).data[0]), 'the user record\'s keys');
    // The stores open in the data folder the page gives them.
    check(existsSync(dbDir) && readdirSync(dbDir).includes('ferrowick.db'), 'no database file in the data folder');
  });
});

test("an unknown command is rejected with the dispatcher's text", async () => {
  await withApp({}, async (s) => {
    const results = await s.execAsync(`
      const f = window.__BRISVANE__;
      const settle = (p) => p.then((v) => ({ value: v }), (e) => ({ rejected: e, type: typeof e }));
      return [
        await settle(f.invoke('no_such_command', {})),
        await settle(f.invoke('NEW_NOTE_INIT')),
        await settle(f.invoke('new_note', {})),
        await settle(f.invoke('find_notes', 'not an object')),
        await settle(f.plugin('no-such-plugin', 'connect', { url: 'ws://127.0.0.1:1' })),
        await settle(f.core('fs', 'writeFile', {})),
      ];`);
    const v = results.value;
    equal(v[0], { rejected: 'command no_such_command not found', type: 'string' }, 'an unknown name');
    equal(v[1], { rejected: 'command NEW_NOTE_INIT not found', type: 'string' }, 'a name in other letter case');
    equal(v[2], { rejected: 'command new_note not found', type: 'string' }, 'a prefix of a name');
    equal(v[3], { rejected: 'invalid args for find_notes: expected an object', type: 'string' }, 'arguments that are not an object');
    equal(v[4], { rejected: 'plugin no-such-plugin not found', type: 'string' }, 'a plugin that is not registered');
    equal(v[5], { rejected: 'interface fs is not enabled', type: 'string' }, 'an interface group that is not enabled');
    // Calls sent without waiting settle one at a time, in the order sent.
    const order = await s.execAsync(`
      const seen = [];
      const calls = [];
      for (let i = 0; i < 40; i++) calls.push(window.__BRISVANE__.invoke('probe_' + i).catch((e) => seen.push(e)));
      await Promise.all(calls);
      return seen;`);
    equal(order.value, Array.from({ length: 40 }, (_, i) => `command probe_${i} not found`), 'the order of answers');
    // A served command with a missing key or a wrong type: the dispatcher's texts.
    const got = await s.execAsync(`
      const f = window.__BRISVANE__;
      const settle = (p) => p.then((v) => ({ value: v }), (e) => ({ rejected: e }));
      return [await settle(f.invoke('find_users', { filter: '{}', pNum: 0 })),
              await settle(f.invoke('find_users', { filter: '{}', pNum: '0', pSize: 1 }))];`);
    equal(
      got.value[0],
      { rejected: 'invalid args `pSize` for command `find_users`: command find_users missing required key pSize' },
      'find_users without pSize'
    );
    equal(got.value[1], { rejected: harnessAnswer('find_users', { filter: '{}', pNum: '0', pSize: 1 }).error }, 'pNum as text');
    check(got.value[1].rejected.startsWith('invalid args `pNum` for command `find_users`: '), got.value[1].rejected);
  });
});

// The default address of the WeChat sign-in widget's script.
const WECHAT_WIDGET = 'https://res.wx.qq.com/connect/zh_CN/htmledition/js/wxLogin.js';

test('the served page carries the content security policy with its script digests', async () => {
  const html = readFileSync(join(here, '..', '..', 'src-web', 'dist', 'index.html'), 'utf8');
  const inline = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => sha256Source(m[1]));
  check(inline.length >= 1, 'the page has no inline script to check');
  await withApp({}, async (s) => {
    const got = await s.execAsync(`
      const head = async (path) => {
        const r = await fetch(path);
        return { status: r.status, type: r.headers.get('content-type'), csp: r.headers.get('content-security-policy') };
      };
      return [await head(location.href), await head('static/index.js'), await head('no/such/file.js'), await head('__bv/settings.js')];`);
    const [page, script, missing, settings] = got.value;
    equal(page.status, 200, 'the page status');
    equal(page.type, 'text/html; charset=utf-8', 'the page content type');
    const directives = page.csp.split('; ').map((d) => d.split(' '));
    equal(
      directives.map((d) => d[0]),
      ['default-src', 'style-src', 'font-src', 'img-src', 'connect-src', 'media-src', 'frame-src', 'script-src'],
      'the directives'
    );
    const scriptSrc = directives[7].slice(1);
    equal(scriptSrc, ["'self'", WECHAT_WIDGET, ...inline], "script-src: 'self', the sign-in widget and the page's digests");
    check(directives[6].includes('https://open.weixin.qq.com'), 'frame-src lacks the default sign-in host');
    equal([script.status, script.type], [200, 'text/javascript; charset=utf-8'], 'a script file');
    check(script.csp.endsWith(`script-src 'self' ${WECHAT_WIDGET}`), `a script file's policy: ${script.csp}`);
    equal(missing.status, 404, 'a missing file');
    equal([settings.status, settings.type], [200, 'text/javascript; charset=utf-8'], 'the settings script');
  });
});

test('an inline script whose digest is not listed does not run', async () => {
  await withApp({}, async (s) => {
    const got = await s.execAsync(`
      const listed = document.documentElement.dataset.boot;
      const violation = new Promise((resolve) =>
        document.addEventListener('securitypolicyviolation', (e) => resolve(e.effectiveDirective), { once: true }));
      const el = document.createElement('script');
      el.textContent = 'window.__unlisted = true;';
      document.head.appendChild(el);
      const directive = await Promise.race([violation, new Promise((r) => setTimeout(() => r('none'), 3000))]);
      return { listed, unlisted: typeof window.__unlisted, directive };`);
    equal(got.value, { listed: 'inline', unlisted: 'undefined', directive: 'script-src-elem' }, 'the two scripts');
  });
});

test('a frame of another origin cannot reach invoke', async () => {
  const frame = `<!doctype html><meta charset="utf-8"><script>
    (async () => {
      const r = {};
      try { r.top = typeof window.top.__BRISVANE__; } catch (e) { r.top = 'blocked'; }
      r.own = typeof window.__BRISVANE__;
      const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.bv;
      r.port = !!port;
      if (port) {
        const dbDir = new URLSearchParams(location.search).get('db');
        const tries = [
          { kind: 'command', name: 'init_table_user', args: { dbDir, isPro: 'false' } },
          { kind: 'command', name: 'init_table_user', args: { dbDir, isPro: 'false' }, secret: '0'.repeat(64) },
          { kind: 'interface', group: 'event', name: 'emit', args: { event: 'ready_client', payload: '"from the frame"' } },
        ];
        r.answers = [];
        for (const t of tries) {
          try { r.answers.push(JSON.parse(await port.postMessage(JSON.stringify(t)))); }
          catch (e) { r.answers.push({ thrown: String(e) }); }
        }
      }
      await fetch('/report?' + encodeURIComponent(JSON.stringify(r)));
    })();
  </script>`;
  const server = await startServer({ '/frame.html': { body: frame }, '/report': { body: 'ok', type: 'text/plain' } });
  writeSettings({ signInFrameOrigins: [server.origin] });
  try {
    await withApp({}, async (s) => {
      const before = driverLog().length;
      const frameDb = join(env.scratch, 'frame-db');
      await s.exec(`
        const f = document.createElement('iframe');
        f.src = arguments[0] + '/frame.html?db=' + encodeURIComponent(arguments[1]);
        document.body.appendChild(f);`, server.origin, frameDb);
      const report = await waitFor('the frame to report', () => server.hits.find((h) => h.startsWith('/report?')));
      const r = JSON.parse(decodeURIComponent(report.slice('/report?'.length)));
      equal(r.top, 'blocked', "the frame reaching the app's interface object");
      equal(r.own, 'undefined', 'an interface object in the frame');
      if (r.port) {
        for (const a of r.answers) equal(a, { ok: false, error: 'refused' }, 'a message from the frame');
        const log = await waitFor('the refusals in the log', () => {
          const lines = driverLog().slice(before).split('\n').filter((l) => l.startsWith('Refused a page message'));
          return lines.length >= 3 ? lines : false;
        });
        equal(log.length, 3, 'refusals logged');
        check(!existsSync(frameDb), 'the refused command made its database folder');
        check(!driverLog().slice(before).includes('got ready_client with payload'), 'the frame emitted an event');
      }
      // The app's own page still works after the refusals.
      const own = await s.execAsync('return await window.__BRISVANE__.invoke("no_such_command");');
      equal(own, { rejected: 'command no_such_command not found' }, 'the page call after the refusals');
    });
  } finally {
    clearSettings();
    await server.close();
  }
});

test('a top-frame navigation to another origin is cancelled', async () => {
  const listed = await startServer({ '/away': { body: '<p>away</p>' } });
  const other = await startServer({ '/away': { body: '<p>away</p>' } });
  writeSettings({ signInFrameOrigins: [listed.origin] });
  try {
    await withApp({}, async (s) => {
      // Each navigation is waited for until the shell has refused it.
      let mark = driverLog().length;
      const refusal = (url) => waitFor(`the refusal of ${url}`, () => driverLog().slice(mark).includes(`Navigation to ${url} refused`), 15000);
      // An origin nobody listed: refused before any request is sent.
      await s.exec('location.href = arguments[0] + "/away";', other.origin);
      await refusal(`${other.origin}/away`);
      equal(await s.url(), APP_INDEX, 'the address after navigating to another origin');
      equal(other.hits, [], 'requests that reached the other origin');
      // A listed frame origin may load in a frame, never as the top document.
      mark = driverLog().length;
      await s.exec('location.href = arguments[0] + "/away";', listed.origin);
      await refusal(`${listed.origin}/away`);
      equal(await s.url(), APP_INDEX, 'the address after navigating to a frame origin');
      // Links with a target and window.open make no second window.
      await s.exec(`
        const a = document.createElement('a');
        a.href = arguments[0] + '/away'; a.target = '_blank'; a.id = 'blank';
        a.textContent = 'away';
        // Above the page's own layers, so that the click reaches it.
        a.style.cssText = 'position:fixed;top:0;left:0;z-index:100000';
        document.body.appendChild(a);
        window.open(arguments[0] + '/away');`, other.origin);
      await s.cmd('POST', '/element/' + Object.values(await s.cmd('POST', '/element', { using: 'css selector', value: '#blank' }))[0] + '/click', {});
      // A navigation after them is decided after theirs: once it is
      // refused, a window they would open has been asked for.
      mark = driverLog().length;
      await s.exec('location.href = arguments[0] + "/after";', other.origin);
      await refusal(`${other.origin}/after`);
      equal((await s.windowHandles()).length, 1, 'windows after window.open and a _blank link');
      equal(other.hits, [], 'requests that reached the other origin');
      const alive = await s.exec('return document.querySelector("h1").textContent');
      equal(alive, 'Brisvane', 'the page after the refused navigations');
    });
  } finally {
    clearSettings();
    await listed.close();
    await other.close();
  }
});

test('a start with arguments behaves as without', async () => {
  const observe = (s) =>
    s.exec(
      // Fresh ids differ between starts; everything else must not.
      "return { url: location.href, text: document.body.innerText.replace(/\\d{15,}/g, '<id>'), " +
        'state: document.body.dataset.state, ' +
        'settings: JSON.stringify(globalThis.__BRISVANE_SETTINGS__) }'
    );
  const plain = await withApp({}, observe);
  const withArgs = await withApp(
    { args: ['--help', '--version', 'https://example.com/', '--url=file:///etc/passwd', '-v', 'index.html', '--inspect'] },
    observe
  );
  equal(withArgs, plain, 'the page started with arguments');
});

test('page events reach the native listeners and every window', async () => {
  await withApp({}, async (s) => {
    const before = driverLog().length;
    const got = await s.execAsync(`
      const bus = window.__BRISVANE__.event;
      const seen = [];
      const unlisten = await bus.listen('ready_client', (e) => seen.push([e.event, e.payload]));
      await bus.listen('bare', (e) => seen.push([e.event, e.payload]));
      await bus.emit('ready_client', { n: 1, id: 1817085303345672192n });
      await bus.emit('bare');
      await bus.emit('hopp-bg-changed', '  #A1b2C3 ');
      await bus.emit('hopp-bg-changed', '#12345');
      await bus.emit('connect_client', { message: JSON.stringify({ query: { a: 1 }, reconnection: true,
        reconnectionAttempts: 255, reconnectionDelay: 1000, reconnectionDelayMax: 5000 }) });
      await bus.emit('connect_client', { message: JSON.stringify({ query: null, reconnection: true,
        reconnectionAttempts: 256, reconnectionDelay: 1000, reconnectionDelayMax: 5000 }) });
      const bad = await bus.emit('no spaces allowed').then(() => 'resolved', (e) => e);
      unlisten();
      await bus.emit('ready_client', 'after unlisten');
      await new Promise((r) => setTimeout(r, 200));
      return { seen: seen.map(([e, p]) => [e, typeof p === 'object' && p ? JSON.stringify(p) : p]), bad };`);
    equal(
      got.value,
      {
        seen: [['ready_client', JSON.stringify(JSON.parse('{"n":1,"id":1817085303345672192}'))], ['bare', null]],
        bad: 'invalid event name no spaces allowed',
      },
      'what the page heard'
    );
    const log = await waitFor('the listeners to print', () => {
      const text = driverLog().slice(before);
      return text.includes('got ready_client with payload "after unlisten"') ? text : false;
    });
    const lines = log.split('\n');
    check(lines.includes('got ready_client with payload {"n":1,"id":1817085303345672192}'), `ready_client line missing:\n${log}`);
    check(lines.includes('hopp-bg-changed: not a colour: "#12345"'), `colour line missing:\n${log}`);
    check(!log.includes('not a colour: "  #A1b2C3 "'), 'an accepted colour was reported');
    check(
      lines.includes(
        'got connect_client with payload 2 ConnectOptions { query: {"a":1}, reconnection: true, reconnection_attempts: 255, reconnection_delay: 1000, reconnection_delay_max: 5000 }'
      ),
      `connect_client line missing:\n${log}`
    );
    check(
      lines.includes('connect_client options not read: invalid value: integer `256`, expected u8'),
      `connect_client refusal missing:\n${log}`
    );
  });
});

test('closing the window ends the program', async () => {
  const s = await openApp();
  const running = programPids();
  check(running.length === 1, `expected one running program, found ${running.length}`);
  await s.closeWindow();
  await waitFor('the program to end', () => programPids().length === 0, 10000);
  await s.end();
});

run();
