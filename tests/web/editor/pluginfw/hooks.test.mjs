import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  aCallAll, aCallFirst, callAll, callAllSerial, callFirst, HOOK_TABLE, init_hooks, registry,
} from '../../../../src-web/static/editor/pluginfw/index.js';
import { setLateErrorHandler } from '../../../../src-web/static/editor/pluginfw/hooks.js';
import { setLogSink } from '../../../../src-web/static/utils/log.js';

// Registers the functions under one hook as plugins p0, p1, ...
function register(hookName, ...fns) {
  registry.hooks[hookName] = fns.map((fn, i) => ({
    hook_name: hookName,
    hook_fn: fn,
    hook_fn_name: `p${i}.${hookName}`,
    part: { name: `p${i}.${hookName}`, hooks: { [hookName]: `p${i}` }, plugin: `p${i}`, full_name: `p${i}` },
  }));
}

let logged;
let late;
let restoreLog;
let restoreLate;
beforeEach(() => {
  for (const k of Object.keys(registry.hooks)) delete registry.hooks[k];
  logged = [];
  late = [];
  restoreLog = setLogSink((level, args) => logged.push(args.join(' ')));
  restoreLate = setLateErrorHandler((e) => late.push(e));
});
afterEach(() => {
  setLogSink(restoreLog);
  setLateErrorHandler(restoreLate);
});

const only = (kind) => logged.filter((l) => l.startsWith(kind));

describe('callAll', () => {
  test('a hook without entries gives an empty list, synchronously and as a promise', async () => {
    assert.deepEqual(callAll('nothing', null), []);
    assert.deepEqual(await aCallAll('nothing'), []);
    assert.deepEqual(await callAllSerial('nothing'), []);
    assert.deepEqual(callFirst('nothing'), []);
    assert.deepEqual(await aCallFirst('nothing'), []);
  });

  test('results are normalised and concatenated one level deep, in table order', () => {
    const cases = [
      [() => undefined, []],
      [() => null, [null]],
      [() => 0, [0]],
      [() => 'x', ['x']],
      [() => [1, 2], [1, 2]],
      [() => [['a']], [['a']]],
      [() => [], []],
    ];
    for (const [fn, want] of cases) {
      register('h', fn);
      assert.deepEqual(callAll('h'), want, String(fn));
    }
    register('h', () => 1, () => undefined, () => [[2], 3], (_n, _c, cb) => cb('four'));
    assert.deepEqual(callAll('h'), [1, [2], 3, 'four']);
  });

  test('entries see the hook name and the context; a missing context is an empty record', () => {
    const seen = [];
    register('h', (name, ctx) => {
      seen.push([name, ctx]);
    });
    callAll('h', { a: 1 });
    callAll('h');
    assert.deepEqual(seen, [['h', { a: 1 }], ['h', {}]]);
  });

  test('settlement by callback, by value, twice, or never', () => {
    const cases = [
      // [function, result, messages logged, throws]
      ['callback with a value', (_n, _c, cb) => { cb('v'); }, ['v'], [], false],
      ['callback twice, same value', (_n, _c, cb) => { cb('v'); cb('v'); }, ['v'], ['DOUBLE SETTLE'], false],
      ['callback twice, two values', (_n, _c, cb) => { cb('v'); cb('w'); }, null, ['DOUBLE SETTLE'], true],
      ['callback and the same value returned', (_n, _c, cb) => { cb('v'); return 'v'; }, ['v'], ['DOUBLE SETTLE'], false],
      ['callback and another value returned', (_n, _c, cb) => { cb('v'); return 'w'; }, null, ['DOUBLE SETTLE'], true],
      ['takes the callback, never calls it', (_n, _c, _cb) => undefined, [], ['UNSETTLED FUNCTION'], false],
      ['returns a promise', () => Promise.resolve(1), [Promise.resolve(1)], ['PROHIBITED PROMISE'], false],
    ];
    for (const [what, fn, want, kinds, throws] of cases) {
      logged = [];
      register('h', fn);
      if (throws) {
        assert.throws(() => callAll('h'), /DOUBLE SETTLE BUG IN HOOK FUNCTION \(plugin: p0, function name: p0\.h, hook: h\)/, what);
      } else {
        const got = callAll('h');
        if (want[0] instanceof Promise) assert.ok(got[0] instanceof Promise, what);
        else assert.deepEqual(got, want, what);
      }
      assert.deepEqual(logged.map((l) => l.split(' BUG')[0]), kinds, what);
    }
    logged = [];
    register('h', (_n, _c, cb) => { cb('v'); cb('w'); });
    assert.throws(() => callAll('h'));
    assert.equal(logged[0], 'DOUBLE SETTLE BUG IN HOOK FUNCTION (plugin: p0, function name: p0.h, hook: h): ' +
      'Attempt to resolve via callback but it already resolved via callback. Ignoring this attempt to resolve.');
  });

  test('an exception stops the hook call and reaches the caller; later entries do not run', () => {
    const ran = [];
    register('h', () => ran.push(0), () => {
      throw new Error('boom');
    }, () => ran.push(2));
    assert.throws(() => callAll('h'), /boom/);
    assert.deepEqual(ran, [0]);
    assert.deepEqual(late, []);
  });

  test('an exception after calling back reaches the caller; the clash is raised on its own', () => {
    register('h', (_n, _c, cb) => {
      cb('v');
      throw new Error('after');
    });
    assert.throws(() => callAll('h'), /after/);
    assert.equal(late.length, 1);
    assert.match(late[0].message, /Attempt to reject via thrown exception but it already resolved via callback/);
  });

  test('callFirst gives the first non-empty result and calls no further entries', () => {
    const ran = [];
    register('h', () => { ran.push(0); }, () => { ran.push(1); return [] ; }, () => { ran.push(2); return 'x'; }, () => { ran.push(3); return 'y'; });
    assert.deepEqual(callFirst('h'), ['x']);
    assert.deepEqual(ran, [0, 1, 2]);
  });
});

describe('asynchronous calls', () => {
  const later = (v, ms) => new Promise((r) => setTimeout(() => r(v), ms));

  test('aCallAll starts every entry before waiting and keeps table order in its result', async () => {
    const started = [];
    register('h',
      () => { started.push(0); return later('slow', 20); },
      (_n, _c, cb) => { started.push(1); setTimeout(() => cb(['cb']), 5); },
      (_n, _c, cb) => { started.push(2); cb(later('promised', 1)); },
      () => { started.push(3); });
    const p = aCallAll('h', {});
    assert.deepEqual(started, [0, 1, 2, 3]);
    assert.deepEqual(await p, ['slow', 'cb', 'promised']);
  });

  test('a failing entry rejects aCallAll while the others still run; the node-style callback gets the error', async () => {
    const ran = [];
    register('h', () => Promise.reject(new Error('no')), () => { ran.push(1); return 1; });
    await assert.rejects(aCallAll('h'), /no/);
    assert.deepEqual(ran, [1]);
    const got = await aCallAll('h', {}, (err, list) => (err ? `err:${err.message}` : list));
    assert.equal(got, 'err:no');
    register('h', () => 'a');
    assert.deepEqual(await aCallAll('h', {}, (err, list) => ({ err, list })), { err: null, list: ['a'] });
    register('h', (_n, _c, cb) => { cb(Promise.reject(undefined)); });
    const falsy = await aCallAll('h', {}, (err) => err);
    assert.ok(falsy instanceof Error);
  });

  test('callAllSerial waits for each entry before starting the next', async () => {
    const events = [];
    register('h',
      async () => { events.push('start0'); await later(null, 10); events.push('end0'); return 0; },
      () => { events.push('start1'); return 1; });
    assert.deepEqual(await callAllSerial('h'), [0, 1]);
    assert.deepEqual(events, ['start0', 'end0', 'start1']);
  });

  test('aCallFirst stops at the first result the predicate accepts', async () => {
    const ran = [];
    register('h', async () => { ran.push(0); return []; }, async () => { ran.push(1); return 0; }, () => { ran.push(2); return 5; });
    assert.deepEqual(await aCallFirst('h'), [0]);
    assert.deepEqual(ran, [0, 1]);
    ran.length = 0;
    assert.deepEqual(await aCallFirst('h', {}, null, (r) => r[0] === 5), [5]);
    assert.deepEqual(ran, [0, 1, 2]);
  });

  test('a late second settlement of an awaited entry is raised on its own', async () => {
    register('h', (_n, _c, cb) => { cb(1); cb(2); });
    assert.deepEqual(await aCallAll('h'), [1]);
    assert.equal(late.length, 1);
    assert.equal(only('DOUBLE SETTLE').length, 1);
  });
});

describe('init_hooks', () => {
  const modifier = (cls) => () => ({ cls, extraOpenTags: '', extraCloseTags: '' });

  test('entries follow the table order, not the order plugins are listed in', () => {
    init_hooks({
      ep_hyperlink: { aceCreateDomLine: modifier('link') },
      ep_font_size: { aceCreateDomLine: modifier('size') },
      ep_font_color: { aceCreateDomLine: modifier('color') },
    });
    const entries = registry.hooks.aceCreateDomLine;
    assert.deepEqual(entries.map((e) => e.hook_fn_name),
      ['ep_font_color.aceCreateDomLine', 'ep_font_size.aceCreateDomLine', 'ep_hyperlink.aceCreateDomLine']);
    assert.deepEqual(entries[0].part, {
      name: 'ep_font_color.aceCreateDomLine',
      hooks: { aceCreateDomLine: 'ep_font_color' },
      plugin: 'ep_font_color',
      full_name: 'ep_font_color',
    });
    // a span with a font size and a link keeps the link's (unrefined) class list
    const results = callAll('aceCreateDomLine', { cls: 'font-size:12 url:x' });
    assert.equal(results.at(-1).cls, 'link');
  });

  test('a second call replaces the lists; hooks nobody offers stay empty', () => {
    const plugins = { ep_align: { postToolbarInit: () => 'a', aceEditEvent: () => 'not in the table' } };
    init_hooks(plugins);
    init_hooks(plugins);
    assert.equal(registry.hooks.postToolbarInit.length, 1);
    assert.deepEqual(registry.hooks.aceEditEvent, []);
    assert.deepEqual(Object.keys(registry.hooks).sort(), Object.keys(HOOK_TABLE).sort());
    init_hooks();
    assert.ok(Object.values(registry.hooks).every((list) => list.length === 0));
  });
});
