// A jsdom window behind the page modules' globals (window, document,
// navigator, getComputedStyle), loaded with the real page markup or a
// fixture. Scripts of the markup do not run.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { JSDOM } from 'jsdom';

export const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const PAGE_HTML = readFileSync(join(ROOT, 'src-web', 'index.html'), 'utf8');

const GLOBALS = ['window', 'document', 'navigator', 'getComputedStyle', 'requestAnimationFrame', 'MutationObserver', 'KeyboardEvent'];

// Installs a fresh window; `language` and `userAgent` are what the web view
// would report.
export function installDom({ html = PAGE_HTML, language = 'en-US', userAgent = 'Mozilla/5.0 (X11; Linux x86_64)' } = {}) {
  const dom = new JSDOM(html, { pretendToBeVisual: true });
  const { window } = dom;
  Object.defineProperty(window.navigator, 'language', { value: language, configurable: true });
  Object.defineProperty(window.navigator, 'userAgent', { value: userAgent, configurable: true });
  for (const name of GLOBALS) {
    const value = name === 'window' ? window : window[name];
    Object.defineProperty(globalThis, name, {
      value: typeof value === 'function' && name !== 'window' ? value.bind(window) : value,
      configurable: true,
      writable: true,
    });
  }
  return dom;
}

export const byId = (id) => globalThis.document.getElementById(id);

export function click(el) {
  el.dispatchEvent(new globalThis.window.MouseEvent('click', { bubbles: true }));
}

export function mouse(el, type, init = {}) {
  el.dispatchEvent(new globalThis.window.MouseEvent(type, { bubbles: true, cancelable: true, ...init }));
}
