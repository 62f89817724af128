// Lists of listeners: registration that ignores what is not a function, and
// calls in registration order where one failing listener (logged) never
// keeps the others from running.
import { log } from './log.js';

// A registrar that appends a function to `list`.
export const appender = (list) => (fn) => {
  if (typeof fn === 'function') list.push(fn);
};

// Calls every listener of `list` with args; `what` names them in the log.
export function callEach(list, what, ...args) {
  for (const fn of list.slice()) {
    try {
      fn(...args);
    } catch (e) {
      log.error(`${what} listener failed:`, e);
    }
  }
}
