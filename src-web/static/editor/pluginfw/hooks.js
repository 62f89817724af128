// The hook caller: runs the entries registered for a hook name in table
// order and combines what they give back.
//
// An entry's function is called as fn(hookName, context, callback). It gives
// its value either by returning it or, when it takes the callback (three or
// more declared parameters), by calling back. Each entry settles once; a
// second settlement with the same outcome is logged and ignored, one with
// another outcome is also an error.
//
// Results are normalised (undefined -> [], a list stays, anything else ->
// [value]) and concatenated, one level deep.
import { log } from '../../utils/log.js';
import { registry } from './registry.js';

// Errors that surface after their hook call has already returned. A test
// replaces this to catch them.
let raiseLater = (e) => setTimeout(() => {
  throw e;
}, 0);

// Installs fn as the handler of late errors; returns the previous handler.
export function setLateErrorHandler(fn) {
  const previous = raiseLater;
  raiseLater = fn;
  return previous;
}

const normalize = (v) => (v === undefined ? [] : Array.isArray(v) ? v : [v]);
const flatten = (lists) => [].concat(...lists);
const isThenable = (v) => v != null && typeof v.then === 'function';
const takesCallback = (fn) => fn.length >= 3;

const bugPrefix = (kind, entry) => {
  const plugin = entry.part?.plugin ?? '?';
  return `${kind} BUG IN HOOK FUNCTION (plugin: ${plugin}, function name: ${entry.hook_fn_name}, hook: ${entry.hook_name}): `;
};

// One entry's settlement: the first outcome stands; later attempts are
// compared with it.
class Settlement {
  constructor(entry) {
    this.entry = entry;
    this.done = false;
  }

  // Records the first outcome and answers true. A later attempt is logged;
  // it answers false when it repeats the outcome, and the double-settle
  // error when it differs.
  settle(ok, value, how) {
    if (!this.done) {
      Object.assign(this, { done: true, ok, value, how });
      return true;
    }
    const verb = (success) => (success ? 'resolve' : 'reject');
    const past = (success) => (success ? 'resolved' : 'rejected');
    const msg = `${bugPrefix('DOUBLE SETTLE', this.entry)}Attempt to ${verb(ok)} via ${how} but it already ` +
      `${past(this.ok)} via ${this.how}. Ignoring this attempt to ${verb(ok)}.`;
    log.error(msg);
    return ok === this.ok && value === this.value ? false : new Error(msg);
  }
}

const clash = (r) => r instanceof Error;

// Calls one entry and gives its value synchronously.
function callEntrySync(entry, context) {
  const s = new Settlement(entry);
  let running = true;
  let clashWhileRunning = null;
  const callback = (value) => {
    const r = s.settle(true, value, 'callback');
    if (!clash(r)) return;
    // Thrown at the caller once the function is back, never into it.
    if (running) clashWhileRunning = r;
    else throw r;
  };
  let ret;
  try {
    ret = entry.hook_fn(entry.hook_name, context, callback);
  } catch (e) {
    running = false;
    const r = s.settle(false, e, 'thrown exception');
    // The exception reaches the caller; a clash with an earlier settlement
    // is raised on its own.
    if (clash(r)) raiseLater(r);
    throw e;
  }
  running = false;
  if (clashWhileRunning) throw clashWhileRunning;
  if (ret !== undefined) {
    const r = s.settle(true, ret, 'returned value');
    if (clash(r)) throw r;
  } else if (!s.done) {
    if (takesCallback(entry.hook_fn)) {
      log.error(`${bugPrefix('UNSETTLED FUNCTION', entry)}The hook function neither called the callback nor ` +
        'returned a value; this is prohibited because it would freeze the caller once the hook becomes asynchronous.');
    }
    s.settle(true, undefined, 'returned value');
  }
  if (isThenable(s.value)) {
    log.error(`${bugPrefix('PROHIBITED PROMISE', entry)}The hook function provided a "thenable" (such as a ` +
      'Promise), which is prohibited because the hook expects its value synchronously.');
  }
  return s.value;
}

// Calls one entry and gives a promise of its value; awaits what it returns
// or calls back with.
function callEntryAsync(entry, context) {
  return new Promise((resolve, reject) => {
    const s = new Settlement(entry);
    const finish = (ok, value, how) => {
      const r = s.settle(ok, value, how);
      if (r === true) {
        if (ok) resolve(value);
        else reject(value);
      } else if (clash(r)) {
        // the promise is settled already: the clash surfaces on its own
        raiseLater(r);
      }
    };
    const settleWith = (v, how) => {
      if (!isThenable(v)) {
        finish(true, v, how);
        return;
      }
      const rejectedHow = how === 'callback' ? 'rejected Promise passed to callback' : 'Promise rejection';
      Promise.resolve(v).then((x) => finish(true, x, how), (e) => finish(false, e, rejectedHow));
    };
    let ret;
    try {
      ret = entry.hook_fn(entry.hook_name, context, (value) => settleWith(value, 'callback'));
    } catch (e) {
      finish(false, e, 'thrown exception');
      return;
    }
    if (ret !== undefined) settleWith(ret, 'returned value');
    else if (!takesCallback(entry.hook_fn)) settleWith(undefined, 'returned value');
    // otherwise it calls back when it is done
  });
}

const entriesOf = (hookName) => registry.hooks[hookName] ?? [];
const contextOf = (context) => (context == null ? {} : context);

// Runs every entry synchronously in table order; their results concatenated.
export function callAll(hookName, context) {
  const entries = entriesOf(hookName);
  if (entries.length === 0) return [];
  const ctx = contextOf(context);
  return flatten(entries.map((entry) => normalize(callEntrySync(entry, ctx))));
}

// The first non-empty result of the entries run in order, or [].
export function callFirst(hookName, context) {
  const ctx = contextOf(context);
  for (const entry of entriesOf(hookName)) {
    const r = normalize(callEntrySync(entry, ctx));
    if (r.length > 0) return r;
  }
  return [];
}

// Node-style completion: cb(null, list) or cb(error); the promise takes
// what cb returns.
function complete(promise, cb) {
  if (typeof cb !== 'function') return promise;
  return promise.then(
    (list) => cb(null, list),
    (e) => cb(e || new Error(String(e))),
  );
}

// Starts every entry in table order without waiting between them.
export function aCallAll(hookName, context, cb) {
  const ctx = contextOf(context);
  const runs = entriesOf(hookName).map((entry) => callEntryAsync(entry, ctx));
  return complete(Promise.all(runs).then((values) => flatten(values.map(normalize))), cb);
}

// Like aCallAll, but each entry is awaited before the next starts.
export async function callAllSerial(hookName, context) {
  const ctx = contextOf(context);
  const lists = [];
  for (const entry of entriesOf(hookName)) lists.push(normalize(await callEntryAsync(entry, ctx)));
  return flatten(lists);
}

// The first normalised result that the predicate accepts (default: a
// non-empty one), the entries awaited one after another.
export function aCallFirst(hookName, context, cb, predicate = (r) => r.length > 0) {
  const ctx = contextOf(context);
  const run = (async () => {
    for (const entry of entriesOf(hookName)) {
      const r = normalize(await callEntryAsync(entry, ctx));
      if (predicate(r)) return r;
    }
    return [];
  })();
  return complete(run, cb);
}
