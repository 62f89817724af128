// End-to-end tests of the shell services through the real window: folders and
// the OS type, file writes and their scope, the save dialog's one-time path,
// the asset scheme, link opening and "_blank" links, the drag strips, and the
// updater against a loopback HTTPS manifest server. tests/e2e/run.sh starts
// the display and the driver and sets, besides what lib.mjs describes:
//   BRISVANE_TEST_LINKS          where the program records links instead of opening them
//   BRISVANE_TEST_SAVE_DIALOG    a file whose first line answers the save dialog
//   BRISVANE_TEST_UPDATE_DIALOG  a file whose first line answers the update question
//   XDG_CACHE_HOME               the program's cache folder
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { dirname, join } from 'node:path';

import { check, clearSettings, dataDir, driverLog, env, equal, openApp, pngImage, programPids, screenshot, sleep, suite, waitFor, withApp as withOptions, writeSettings } from './lib.mjs';

const cacheDir = () => process.env.XDG_CACHE_HOME || join(env.scratch, 'cache');
const assetsDir = () => join(dataDir(), 'velmora-app', 'assets');
const withApp = (fn) => withOptions({}, fn);

// The program's lines written since `from` (a length of the log).
function logSince(from) {
  return driverLog().slice(from);
}

function recordedLinks() {
  try {
    return readFileSync(env.links, 'utf8').split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

// Runs calls of the page interface and settles each into {value} or {rejected}.
const SETTLE = 'const f = window.__BRISVANE__; const settle = (p) => p.then((v) => ({ value: v }), (e) => ({ rejected: e }));';

async function element(s, css) {
  const ref = await s.cmd('POST', '/element', { using: 'css selector', value: css });
  return { id: Object.values(ref)[0], ref };
}

async function click(s, css) {
  await s.cmd('POST', `/element/${(await element(s, css)).id}/click`, {});
}

// Presses the primary button `count` times at an offset from an element's centre.
async function press(s, css, count, dx = 0) {
  const steps = [{ type: 'pointerMove', origin: (await element(s, css)).ref, x: dx, y: 0 }];
  for (let i = 0; i < count; i++) steps.push({ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 });
  await s.cmd('POST', '/actions', {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: steps }],
  });
  await s.cmd('DELETE', '/actions');
}

// A small RGBA PNG of one colour.
const png = (width, height, rgba) => pngImage(width, height, () => rgba);

// ---- the tests -----------------------------------------------------------

const { test, run } = suite({
  needs: ['WEBDRIVER_URL', 'BRISVANE_BIN', 'E2E_SCRATCH', 'BRISVANE_TEST_LINKS', 'BRISVANE_TEST_SAVE_DIALOG', 'BRISVANE_TEST_UPDATE_DIALOG'],
  setup: () => mkdirSync(cacheDir(), { recursive: true }),
});

test('the page reads its folders, the OS type and the full-screen state; other groups are refused', async () => {
  clearSettings();
  await withApp(async (s) => {
    const got = await s.execAsync(`${SETTLE}
      return [
        await settle(f.appDataDir()),
        await settle(f.core('path', 'cacheDir')),
        await settle(f.core('os', 'type')),
        await settle(f.core('window', 'isFullscreen')),
        await settle(f.core('app', 'getName')),
        await settle(f.core('app', 'getVersion')),
        await settle(f.core('http', 'fetch', { url: 'https://example.com/' })),
        await settle(f.core('fs', 'writeFile', {})),
        await settle(f.core('path', 'homeDir')),
        await settle(f.core('file', 'writeBinaryFile', { path: 42 })),
      ];`);
    equal(
      got.value,
      [
        { value: dataDir() },
        { value: cacheDir() },
        { value: 'Linux' },
        { value: false },
        { value: 'Brisvane' },
        { value: '1.0.2' },
        { rejected: 'interface http is not enabled' },
        { rejected: 'interface fs is not enabled' },
        { rejected: 'interface path has no command homeDir' },
        { rejected: 'file writeBinaryFile needs a text path and Base64 text contents' },
      ],
      'the answers'
    );
  });
});

test('a write inside the cache folder succeeds, one outside is refused, a save-dialog path is written once', async () => {
  const marker = 'PRIVATE-CONTENTS-7f3a';
  const outside = join(env.scratch, 'outside.bin');
  const picked = join(env.scratch, 'picked', 'image.png');
  mkdirSync(dirname(picked), { recursive: true });
  rmSync(outside, { force: true });
  rmSync(picked, { force: true });
  rmSync(env.saveDialog, { force: true });
  await withApp(async (s) => {
    const before = driverLog().length;
    const inside = await s.execAsync(
      `${SETTLE}
      const bytes = new Uint8Array([0, 1, 2, 255, 254]);
      return [
        await settle(f.writeBinaryFile('e2e-relative.bin', bytes)),
        await settle(f.writeBinaryFile(arguments[0] + '/e2e-absolute.bin', new TextEncoder().encode('abs'))),
        await settle(f.writeBinaryFile(arguments[1], new TextEncoder().encode(arguments[2]))),
        await settle(f.writeBinaryFile('../outside.bin', bytes, { baseDir: 'cache' })),
        await settle(f.writeBinaryFile('relative.bin', bytes, { baseDir: null })),
        await settle(f.core('file', 'writeBinaryFile', { path: arguments[0] + '/x.bin', contents: 'not base64!' })),
      ];`,
      cacheDir(),
      outside,
      marker
    );
    equal(
      inside.value,
      [
        { value: join(cacheDir(), 'e2e-relative.bin') },
        { value: join(cacheDir(), 'e2e-absolute.bin') },
        { rejected: 'file writeBinaryFile refused: the path is outside the cache folder' },
        { rejected: 'file writeBinaryFile refused: the path is not a plain absolute path' },
        { rejected: 'file writeBinaryFile refused: a relative path needs the base folder "cache"' },
        { rejected: 'file writeBinaryFile: the contents are not Base64' },
      ],
      'the writes'
    );
    equal([...readFileSync(join(cacheDir(), 'e2e-relative.bin'))], [0, 1, 2, 255, 254], 'the relative file');
    equal(readFileSync(join(cacheDir(), 'e2e-absolute.bin'), 'utf8'), 'abs', 'the absolute file');
    check(!existsSync(outside), 'the refused write made its file');
    const log = await waitFor('the refusal in the log', () => {
      const text = logSince(before);
      return text.includes('Refused file writeBinaryFile') ? text : false;
    });
    check(log.includes(`Refused file writeBinaryFile for "${outside}": the path is outside the cache folder`), log);
    check(!log.includes(marker) && !log.includes(Buffer.from(marker).toString('base64')), `the log holds the contents:\n${log}`);

    // The dialog's answer may be written once; a cancelled dialog answers null.
    writeFileSync(env.saveDialog, picked + '\n');
    const dialog = await s.execAsync(
      `${SETTLE}
      const path = await f.core('dialog', 'save', { defaultPath: 'image.png', filters: [{ name: 'PNG', extensions: ['png'] }] });
      const first = await settle(f.writeBinaryFile(path, new TextEncoder().encode('first')));
      const second = await settle(f.writeBinaryFile(path, new TextEncoder().encode('second')));
      return { path, first, second };`
    );
    equal(
      dialog.value,
      { path: picked, first: { value: picked }, second: { rejected: 'file writeBinaryFile refused: the path is outside the cache folder' } },
      'the save-dialog writes'
    );
    equal(readFileSync(picked, 'utf8'), 'first', 'the picked file');
    writeFileSync(env.saveDialog, 'cancel\n');
    const cancelled = await s.execAsync(`${SETTLE}
      return [await settle(f.core('dialog', 'save', {})), await settle(f.core('dialog', 'save', { filters: 'png' }))];`);
    equal(cancelled.value, [{ value: null }, { rejected: 'dialog save: filters must be a list' }], 'a cancelled dialog');
  });
});

test('an asset address in the assets folder shows as an image; "..", "%2e%2e" and a link out are refused', async () => {
  const assets = assetsDir();
  mkdirSync(assets, { recursive: true });
  const image = png(3, 2, [200, 30, 40, 255]);
  writeFileSync(join(assets, '1817085303345672192_红 色.png'), image);
  writeFileSync(join(dataDir(), 'velmora-app', 'private.txt'), 'private');
  rmSync(join(assets, 'leak.png'), { force: true });
  symlinkSync(join(dataDir(), 'velmora-app', 'private.txt'), join(assets, 'leak.png'));
  await withApp(async (s) => {
    const before = driverLog().length;
    const got = await s.execAsync(
      `
      const f = window.__BRISVANE__;
      const assets = arguments[0];
      const enc = encodeURIComponent;
      const origin = f.convertFileSrc('/').slice(0, -4);  // without "/%2F"
      const show = (url) => new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve({ shown: [img.naturalWidth, img.naturalHeight] });
        img.onerror = () => resolve({ shown: false });
        img.style.cssText = 'position:relative;z-index:2147483647;width:96px;height:64px;margin:6px;image-rendering:pixelated';
        img.src = url;
        document.body.appendChild(img);
      });
      const status = (url) => fetch(url).then((r) => r.status, (e) => 'failed: ' + e);
      const good = f.convertFileSrc(assets + '/1817085303345672192_红 色.png');
      const dotdot = origin + '/' + enc(assets + '/../private.txt');
      const encoded = origin + '/' + enc(assets + '/') + '%2e%2e' + enc('/private.txt');
      const link = f.convertFileSrc(assets + '/leak.png');
      const elsewhere = f.convertFileSrc('/etc/passwd');
      const body = await fetch(good).then((r) => r.arrayBuffer());
      // What the page's saveAsFileToNewPath does: fetch the asset, write the bytes.
      const saved = await f.writeBinaryFile('e2e-asset-copy.png', body, { baseDir: 'cache' });
      return {
        origin, good,
        images: [await show(good), await show(dotdot), await show(encoded), await show(link), await show(elsewhere)],
        statuses: [await status(good), await status(dotdot), await status(encoded), await status(link), await status(elsewhere)],
        length: body.byteLength, saved,
      };`,
      assets
    );
    const v = got.value;
    check(v, `the page failed: ${JSON.stringify(got)}`);
    equal(v.origin, 'bv-asset://localhost', 'the asset origin');
    check(v.good.startsWith('bv-asset://localhost/%2F'), `convertFileSrc gave ${v.good}`);
    equal(v.images, [{ shown: [3, 2] }, { shown: false }, { shown: false }, { shown: false }, { shown: false }], 'the images');
    equal(v.statuses, [200, 403, 403, 403, 403], 'the fetches');
    equal(v.length, image.length, 'the fetched size');
    check(readFileSync(join(cacheDir(), 'e2e-asset-copy.png')).equals(image), 'the copy differs from the asset');
    const log = logSince(before);
    check(log.includes('Refused asset request'), `no refusal in the log:\n${log}`);
    check(!log.includes('private\n'), 'the log holds a refused file');
    await screenshot(s, 'services-assets');
  });
});

test('links: only matching targets are opened, and "_blank" links go through the same check', async () => {
  rmSync(env.links, { force: true });
  await withApp(async (s) => {
    const before = driverLog().length;
    const got = await s.execAsync(`${SETTLE}
      return [
        await settle(f.core('shell', 'open', { path: 'https://a' })),
        await settle(f.core('shell', 'open', { path: 'https://ab' })),
        await settle(f.core('shell', 'open', { path: 'file:///etc/passwd' })),
        await settle(f.core('shell', 'open', { path: 'javascript:alert(1)' })),
        await settle(f.core('shell', 'open', { path: 'https://ab/' + 'x'.repeat(300000) })),
        await settle(f.core('shell', 'open', {})),
      ];`);
    const refused = { rejected: 'shell open refused: the target is not allowed' };
    equal(got.value, [refused, { value: null }, refused, refused, refused, { rejected: 'shell open needs a text path' }], 'shell open');
    equal(recordedLinks(), ['https://ab'], 'links opened by shell open');

    await s.exec(`
      // Above the page's own layers.
      const box = document.createElement('div');
      box.style.cssText = 'position:fixed;top:60px;left:20px;z-index:2147483647;background:#fff;padding:8px';
      document.body.appendChild(box);
      const add = (id, href, target, inner) => {
        const a = document.createElement('a');
        a.id = id; a.href = href; if (target) a.target = target;
        a.innerHTML = inner || id; a.style.display = 'block';
        box.appendChild(a);
      };
      add('web', 'https://example.com/terms', '_blank', '<span id="webInner">terms</span>');
      add('mail', 'mailto:someone@example.com', '_blank');
      add('short', 'https://-x.example.com/', '_blank');
      add('ftp', 'ftp://files.example.com/x', '_blank');
      add('cancelled', 'https://example.com/cancelled', '_blank');
      add('last', 'https://example.com/last', '_blank');
      document.getElementById('cancelled').addEventListener('click', (e) => e.preventDefault());
      window.__clicks = 0;
      document.addEventListener('click', () => window.__clicks++);`);
    // The last link is handled after the others: once it is recorded,
    // nothing more comes of the clicks before it.
    for (const id of ['#webInner', '#mail', '#short', '#ftp', '#cancelled', '#last']) await click(s, id);
    await waitFor('the last link recorded', () => recordedLinks().includes('https://example.com/last'));
    equal(
      recordedLinks(),
      ['https://ab', 'https://example.com/terms', 'mailto:someone@example.com', 'https://example.com/last'],
      'links opened by clicks'
    );
    equal(await s.url(), 'brisvane://app/index.html', 'the page after the clicks');
    equal((await s.windowHandles()).length, 1, 'windows after the clicks');
    equal(await s.exec('return window.__clicks'), 6, 'clicks the page saw');
    const log = logSince(before);
    check(log.includes('Refused to open "https://-x.example.com/": not an allowed link'), `no refusal of the short link:\n${log}`);
    check(log.includes('Refused to open "ftp://files.example.com/x": not an allowed link'), `no refusal of the ftp link:\n${log}`);
  });
});

test('a press on a drag strip moves the window; on a button inside it does not; a double press maximises', async () => {
  await withApp(async (s) => {
    await s.exec(`
      const strip = document.createElement('div');
      strip.id = 'strip';
      strip.setAttribute('data-bv-drag-region', '');
      strip.style.cssText = 'position:fixed;top:0;left:0;width:600px;height:40px;background:#ccc;user-select:text;z-index:2147483647';
      strip.textContent = 'strip text';
      const b = document.createElement('button');
      b.id = 'stripButton';
      b.textContent = 'b';
      b.style.cssText = 'position:absolute;left:10px;top:5px;width:40px;height:30px';
      strip.appendChild(b);
      document.body.appendChild(strip);
      window.__presses = [];
      document.addEventListener('mousedown', (e) => window.__presses.push([e.target.id, e.detail, e.defaultPrevented]));`);
    const moves = (text) => text.split('\n').filter((l) => l.startsWith('Window move started')).length;
    let before = driverLog().length;
    await press(s, '#stripButton', 1);
    // The page saw the press (its strip listener, which would ask for the
    // move, runs first), and a later call of the shell was answered: a move
    // asked for would have been started by then.
    await waitFor('the press seen', () => s.exec('return window.__presses.length === 1'));
    await s.execAsync(`${SETTLE} return await settle(f.core('shell', 'open', {}));`);
    equal(moves(logSince(before)), 0, 'moves after a press on the button');

    before = driverLog().length;
    await press(s, '#strip', 1, 200);
    await waitFor('the window move', () => moves(logSince(before)) === 1);

    // Apart from the single press by more than the double-click time: a
    // wait on purpose.
    await sleep(1200);
    before = driverLog().length;
    await press(s, '#strip', 2, 200);
    await waitFor('the maximise', () => logSince(before).includes('Window maximised'));
    const presses = await s.exec('return window.__presses');
    equal(presses[0], ['stripButton', 1, false], 'the press on the button');
    equal(presses[1], ['strip', 1, true], 'the press on the strip (no text selection)');
    equal(presses.slice(2), [['strip', 1, true], ['strip', 2, true]], 'the double press');
  });
});

test('the updater checks the manifest at start, asks, and keeps a verified package', async () => {
  const dir = join(env.scratch, 'updater');
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  const run = (cmd, args) => execFileSync(cmd, args, { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
  run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', 'ca.key',
    '-out', 'ca.pem', '-days', '2', '-subj', '/CN=Brisvane e2e CA', '-addext', 'basicConstraints=critical,CA:TRUE']);
  run('openssl', ['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', 'srv.key',
    '-out', 'srv.csr', '-subj', '/CN=127.0.0.1']);
  writeFileSync(join(dir, 'ext.cnf'), 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n');
  run('openssl', ['x509', '-req', '-in', 'srv.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'srv.pem',
    '-days', '2', '-extfile', 'ext.cnf']);
  run('minisign', ['-G', '-W', '-p', 'k.pub', '-s', 'k.key']);
  const pkg = Buffer.from('a package for 1.0.3 '.repeat(500));
  writeFileSync(join(dir, 'pkg.bin'), pkg);
  run('minisign', ['-S', '-s', 'k.key', '-m', 'pkg.bin', '-t', 'Brisvane 1.0.3']);
  const hits = [];
  let manifest = {};
  let stalled = [];
  const server = createServer({ key: readFileSync(join(dir, 'srv.key')), cert: readFileSync(join(dir, 'srv.pem')) }, (req, res) => {
    hits.push(req.url);
    if (req.url === '/1.0.0.json' && manifest === 'stall') {
      stalled.push(res);  // answered only when the server closes
    } else if (req.url === '/1.0.0.json') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(manifest));
    } else if (req.url === '/pkg/brisvane-1.0.3.tar.gz') {
      res.writeHead(200);
      res.end(pkg);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const origin = `https://127.0.0.1:${server.address().port}`;
  const kept = join(cacheDir(), 'velmora-app', 'updates', 'brisvane-1.0.3.tar.gz');
  rmSync(kept, { force: true });
  writeSettings({
    updaterEndpoint: `${origin}/1.0.0.json`,
    updaterPublicKey: readFileSync(join(dir, 'k.pub')).toString('base64'),
    updaterCaFile: join(dir, 'ca.pem'),
  });
  const offer = (version) => ({
    version,
    notes: 'e2e',
    platforms: {
      'linux-x86_64': {
        url: `${origin}/pkg/brisvane-1.0.3.tar.gz`,
        signature: readFileSync(join(dir, 'pkg.bin.minisig')).toString('base64'),
      },
    },
  });
  try {
    // At or below the running version: nothing is asked or downloaded.
    manifest = offer('1.0.2');
    writeFileSync(env.updateDialog, 'yes\n');
    let before = driverLog().length;
    await withApp(async () => {
      await waitFor('the check', () => logSince(before).includes('Updater: 1.0.2 is up to date (the manifest offers 1.0.2)'));
    });
    check(!hits.includes('/pkg/brisvane-1.0.3.tar.gz'), 'the package was fetched for an old version');

    // Newer and declined, then newer and accepted.
    manifest = offer('1.0.3');
    writeFileSync(env.updateDialog, 'no\n');
    before = driverLog().length;
    await withApp(async () => {
      await waitFor('the decline', () => logSince(before).includes('Updater: 1.0.3 was offered and declined'));
    });
    check(!existsSync(kept), 'a declined package was kept');
    writeFileSync(env.updateDialog, 'yes\n');
    before = driverLog().length;
    await withApp(async (s) => {
      await waitFor('the verification', () =>
        logSince(before).includes(`Updater: the package of 1.0.3 is verified and kept at ${kept}; installing is not supported on this platform`)
      );
      // The page works on while and after the check runs.
      equal(await s.execAsync('return await window.__BRISVANE__.core("os", "type");'), { value: 'Linux' }, 'the page after the check');
      // The request event starts another check.
      writeFileSync(env.updateDialog, 'no\n');
      const again = driverLog().length;
      await s.execAsync('await window.__BRISVANE__.event.emit("brisvane://update");');
      await waitFor('the second check', () => logSince(again).includes('Updater: 1.0.3 was offered and declined'));
    });
    check(readFileSync(kept).equals(pkg), 'the kept package differs');

    // A manifest that never comes: closing the window does not wait for it.
    manifest = 'stall';
    const waiting = hits.length;
    const s = await openApp();
    await waitFor('the manifest request', () => hits.length > waiting);
    await s.closeWindow();
    await waitFor('the program to end while its check waits', () => programPids().length === 0, 5000);
    await s.end();
  } finally {
    clearSettings();
    rmSync(env.updateDialog, { force: true });
    for (const res of stalled) res.destroy();
    server.closeAllConnections();
    await new Promise((r) => server.close(r));
  }
});

run();
