// A jsdom window with the page's jQuery and the changed tree plugin loaded
// as the page loads them (classic scripts), behind the globals the view
// modules use.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { JSDOM } from 'jsdom';

export const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const TREE_DIR = join(ROOT, 'src-web', 'static', 'ctlers', 'ztree');

const GLOBALS = ['window', 'document', 'navigator', 'getComputedStyle', 'requestAnimationFrame', 'Element', 'HTMLElement', 'Node'];

export function installTreeDom(html = '<!doctype html><html><head></head><body></body></html>') {
  const dom = new JSDOM(html, { pretendToBeVisual: true, runScripts: 'outside-only' });
  const { window } = dom;
  // The plugin animates with jQuery; no waiting in tests.
  window.eval(readFileSync(join(TREE_DIR, 'jquery.min.js'), 'utf8'));
  window.jQuery.fx.off = true;
  window.eval(readFileSync(join(TREE_DIR, 'jquery.ztree.all.js'), 'utf8'));
  for (const name of GLOBALS) {
    const value = name === 'window' ? window : window[name];
    Object.defineProperty(globalThis, name, {
      value: typeof value === 'function' && /^[a-z]/.test(name) && name !== 'window' ? value.bind(window) : value,
      configurable: true,
      writable: true,
    });
  }
  return dom;
}

export function mouse(el, type, init = {}) {
  el.dispatchEvent(new globalThis.window.MouseEvent(type, { bubbles: true, cancelable: true, view: globalThis.window, ...init }));
}

export function key(el, type, keyCode, init = {}) {
  el.dispatchEvent(new globalThis.window.KeyboardEvent(type, { bubbles: true, cancelable: true, keyCode, ...init }));
}

export const tick = (ms = 0) => new Promise((r) => setTimeout(r, ms));
