// The notice of settings the file gave and were ignored: named with the
// file, the key and why, as text; shown once per start, dismissible.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { Ctler } from '../../../src-web/static/ctlers/index.js';
import { Lang } from '../../../src-web/static/langs/index.js';
import { byId, click, installDom } from '../utils/dom-env.mjs';

const lines = () => [...(byId('settingsNotice')?.querySelectorAll('p') ?? [])].map((p) => p.textContent);

// The web view's storage of one start of the program: kept across reloads.
function sessionOfOneStart() {
  const kept = new Map();
  return { getItem: (k) => (kept.has(k) ? kept.get(k) : null), setItem: (k, v) => kept.set(k, String(v)) };
}

function page(language = 'en-US') {
  installDom({ language });
  Lang.init();
}

beforeEach(() => {
  Object.defineProperty(globalThis, 'sessionStorage', { value: sessionOfOneStart(), configurable: true, writable: true });
  page();
});

test('each ignored setting is named with the file and why; markup in a key stays text', () => {
  Ctler.showIgnoredSettings({
    file: '/home/u/.config/velmora-app/settings.json',
    items: [
      { key: 'serverOrigin', why: 'badValue', detail: 'expected an https origin (http only for 127.0.0.1 or localhost)' },
      { key: '<img src=x onerror=alert(1)>', why: 'unknownKey', detail: '' },
      { key: 'x', why: 'not a reason', detail: '' },
      null,
    ],
  });
  assert.deepEqual(lines(), [
    'Some settings in /home/u/.config/velmora-app/settings.json were ignored; the built-in values are used in their place:',
    'serverOrigin: its value was refused: expected an https origin (http only for 127.0.0.1 or localhost).',
    '<img src=x onerror=alert(1)>: not a setting of Brisvane.',
  ]);
  assert.equal(byId('settingsNotice').querySelector('img'), null);
  assert.equal(byId('settingsNotice').getAttribute('role'), 'status');
});

test('a file that is not JSON; shown once per start, a reload included; the button dismisses it', () => {
  const ignored = { file: '/c/settings.json', items: [{ key: '', why: 'notJson', detail: 'syntax error at line 1' }] };
  Ctler.showIgnoredSettings(ignored);
  assert.deepEqual(lines().slice(1), ['The file is not JSON (syntax error at line 1), so none of it is used.']);
  click(byId('settingsNotice').querySelector('button'));
  assert.equal(byId('settingsNotice'), null);
  Ctler.showIgnoredSettings(ignored);
  assert.equal(byId('settingsNotice'), null, 'not again after a reload of the page');
});

test('Escape on the notice dismisses it; nothing ignored shows nothing; another language', () => {
  Ctler.showIgnoredSettings({ file: '/c/settings.json', items: [] });
  Ctler.showIgnoredSettings(undefined);
  assert.equal(byId('settingsNotice'), null);
  page('de-DE');
  Ctler.showIgnoredSettings({ file: '/c/settings.json', items: [{ key: '', why: 'notObject', detail: '' }] });
  assert.deepEqual(lines(), [
    'Einige Einstellungen in /c/settings.json wurden ignoriert; an ihrer Stelle gelten die eingebauten Werte:',
    'Die Datei enthält kein JSON-Objekt, daher wird nichts daraus verwendet.',
  ]);
  const button = byId('settingsNotice').querySelector('button');
  assert.equal(button.textContent, 'Schließen');
  button.focus();
  button.dispatchEvent(new globalThis.window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal(byId('settingsNotice'), null);
});
