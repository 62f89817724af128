// The page's head script in the real markup: when the entry module did not
// run (a module of the page failed to load or to run), the loading cover
// tells the user in their language instead of loading for ever; when it
// ran, the cover is left to the boot.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { PAGE_HTML } from './utils/dom-env.mjs';

const ENTRY = '<script type="module" src="/static/index.js"></script>';

// The markup with its classic scripts run; jsdom never runs a module, which
// is what a page whose modules did not load looks like. `entryRuns` puts a
// stand-in for the entry module's mark in its place.
async function loadPage({ language = 'en-US', entryRuns = false } = {}) {
  assert.ok(PAGE_HTML.includes(ENTRY), 'the entry module is in the markup');
  const html = entryRuns ? PAGE_HTML.replace(ENTRY, '<script>document.documentElement.dataset.entry = "run";</script>') : PAGE_HTML;
  const dom = new JSDOM(html, {
    runScripts: 'dangerously',
    beforeParse(window) {
      Object.defineProperty(window.navigator, 'language', { value: language, configurable: true });
    },
  });
  const { document } = dom.window;
  if (document.readyState === 'loading') await new Promise((r) => document.addEventListener('DOMContentLoaded', r, { once: true }));
  await new Promise((r) => dom.window.setTimeout(r, 0));
  const cover = { text: document.getElementById('allProcess').textContent, spinner: document.querySelector('#cover .cover-spinner').style.display, entry: document.documentElement.dataset.entry };
  dom.window.close();
  return cover;
}

test('a page whose entry module did not run says so on the cover, in the user language', async () => {
  const cases = [
    ['en-US', /^Brisvane could not start/],
    ['de-DE', /^Brisvane konnte nicht starten/],
    ['zh-CN', /^Brisvane 无法启动/],
    ['fr-FR', /^Brisvane could not start/],
  ];
  for (const [language, text] of cases) {
    const cover = await loadPage({ language });
    assert.match(cover.text, text, language);
    assert.equal(cover.spinner, 'none', `${language}: the spinner stops`);
    assert.equal(cover.entry, 'failed');
  }
});

test('a page whose entry module ran keeps its loading cover for the boot', async () => {
  const cover = await loadPage({ entryRuns: true });
  assert.equal(cover.text.trim(), 'loading...');
  assert.equal(cover.spinner, '');
  assert.equal(cover.entry, 'run');
});
