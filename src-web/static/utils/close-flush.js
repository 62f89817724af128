// What must be written before the window closes: a title being typed, the
// editor's uncommitted edits. Each part of the page that holds unsaved input
// registers a flusher; the shell calls `flushBeforeClose` (exposed as
// `window.__bvFlushBeforeClose`) when the user closes the window and waits
// for it, with a bound of its own.
import { log } from './log.js';

const flushers = new Set();

// Registers fn (may return a promise); returns the function that removes it.
export function addCloseFlusher(fn) {
  flushers.add(fn);
  return () => flushers.delete(fn);
}

// Runs every flusher at once and resolves when all have settled; a failing
// one is logged and does not stop the others.
export async function flushBeforeClose() {
  await Promise.all(
    [...flushers].map(async (fn) => {
      try {
        await fn();
      } catch (e) {
        log.error('flush before close failed:', e);
      }
    }),
  );
  return true;
}

globalThis.__bvFlushBeforeClose = flushBeforeClose;
