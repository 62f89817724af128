// Settings that settings.json gave and the program refused are shown in the
// window: the file, the key and why, once per start, until dismissed.
// Started by tests/e2e/run.sh.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';

import { check, clearSettings, openApp, removeStaleDatabase, screenshot, settingsFile, suite, waitFor, writeSettings } from './lib.mjs';

const { test, run } = suite({ timeoutMs: 120000 });

const notice = (s) => s.exec('const n = document.getElementById("settingsNotice"); return n ? n.textContent : null');

test('a refused server origin and a file that is not JSON are named in the window, once per start', async () => {
  const cases = [
    // what, how the file is written, what the notice must name
    ['refused-origin', () => writeSettings({ serverOrigin: 'http://notes.example' }), ['serverOrigin', 'refused']],
    ['not-json', () => {
      mkdirSync(dirname(settingsFile()), { recursive: true });
      writeFileSync(settingsFile(), '{ "serverOrigin": ');
    }, ['not JSON']],
  ];
  for (const [what, write, words] of cases) {
    removeStaleDatabase();
    write();
    const s = await openApp();
    try {
      const text = await waitFor(`the notice (${what})`, () => notice(s));
      check(text.includes(settingsFile()), `${what}: the notice names the file: ${text}`);
      for (const w of words) check(text.includes(w), `${what}: the notice says "${w}": ${text}`);
      await screenshot(s, `settings-notice-${what}`);
      await s.exec('document.querySelector("#settingsNotice .settings-notice-close").click(); return true');
      await waitFor(`${what}: the notice dismissed`, async () => (await notice(s)) === null);
      // a reload of the page is the same start: not shown again
      await s.exec('location.reload(); return true');
      await waitFor(`${what}: the page back after the reload`, () => s.exec('return document.readyState === "complete" && !!document.getElementById("app")'));
      await waitFor(`${what}: the page drawn after the reload`, () => s.exec('return document.body.dataset.state || null'));
      check((await notice(s)) === null, `${what}: shown again after a reload`);
    } finally {
      await s.end();
      clearSettings();
    }
  }
});

run();
