import assert from 'node:assert/strict';
import { beforeEach, test } from 'node:test';

import { Lang } from '../../../src-web/static/langs/index.js';
import { addCloseFlusher, flushBeforeClose } from '../../../src-web/static/utils/close-flush.js';
import { initSharedDialogs } from '../../../src-web/static/utils/dialogs.js';
import { setLogSink } from '../../../src-web/static/utils/log.js';
import { byId, click, installDom } from './dom-env.mjs';

const shown = () => byId('closeQuestion').classList.contains('show');
const lines = () => [...byId('closeQuestionBody').querySelectorAll('p')].map((p) => p.textContent);
const key = (k) => globalThis.document.activeElement.dispatchEvent(
  new globalThis.window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }),
);

let closed = 0;
beforeEach(() => {
  setLogSink(() => {});
  installDom();
  Lang.init();
  initSharedDialogs();
  closed = 0;
  globalThis.close = () => {
    closed++;
  };
});

// Runs fn with the flushers registered, removing them afterwards.
async function withFlushers(fns, fn) {
  const offs = fns.map((f) => addCloseFlusher(f));
  try {
    return await fn();
  } finally {
    for (const off of offs) off();
  }
}

test('all written: the window may close, nothing is asked, a removed flusher is not called', async () => {
  const done = [];
  const offGone = addCloseFlusher(() => {
    done.push('gone');
  });
  offGone();
  await withFlushers([() => new Promise((r) => setTimeout(() => r(done.push('slow') > 0), 20)), () => true, () => {}], async () => {
    assert.equal(await globalThis.__bvFlushBeforeClose(), true);
  });
  assert.deepEqual(done, ['slow']);
  assert.ok(!shown());
  assert.equal(await flushBeforeClose(), true, 'no flusher: nothing to write');
});

test('a failed flush keeps the window and asks, naming the note and why; Keep open (the default) keeps it', async () => {
  let full = true;
  const flusher = () => (full ? { what: ' Shopping <b>list</b> ', why: 'full' } : true);
  const others = [() => true, () => undefined];
  await withFlushers([flusher, ...others], async () => {
    globalThis.document.getElementById('alertModal').classList.add('show');
    assert.equal(await flushBeforeClose(), false);
    assert.ok(shown());
    assert.deepEqual(lines(), [
      'The note “Shopping <b>list</b>” is not saved: the disk is full.',
      'Keep the window open and they are saved as soon as they can be. If you close it anyway, they are lost.',
    ]);
    assert.equal(byId('closeQuestionBody').querySelector('b'), null, 'the title is text, never markup');
    assert.ok(!byId('alertModal').classList.contains('show'), 'the question replaces the storage alert');
    assert.equal(globalThis.document.activeElement, byId('closeKeepOpen'));
    key('Enter');
    assert.ok(!shown());
    assert.equal(closed, 0);

    // Asked again, Escape keeps it open too; once space is back the close goes through.
    assert.equal(await flushBeforeClose(), false);
    key('Escape');
    assert.ok(!shown());
    click(byId('closeKeepOpen'));
    assert.equal(closed, 0);
    full = false;
    assert.equal(await flushBeforeClose(), true);
    assert.ok(!shown());
  });
});

test('each way a flusher can fail is named; a flusher that does not finish in time is asked about', async () => {
  const cases = [
    { flusher: () => false, line: 'Your latest edits are not saved: they could not be written to the data folder.' },
    { flusher: () => { throw new Error('boom'); }, line: 'Your latest edits are not saved: they could not be written to the data folder.' },
    { flusher: () => Promise.reject(new Error('boom')), line: 'Your latest edits are not saved: they could not be written to the data folder.' },
    { flusher: () => ({ what: 'T', why: 'readonly' }), line: 'The note “T” is not saved: the data folder cannot be written.' },
    { flusher: () => ({ what: '', why: 'io' }), line: 'Your latest edits are not saved: they could not be written to the data folder.' },
    { flusher: () => ({ what: 'T', why: 'unfinished' }), line: 'The note “T” is not saved: writing them did not finish in time.' },
    { flusher: () => new Promise(() => {}), line: 'Your latest edits are not saved: writing them did not finish in time.' },
  ];
  for (const c of cases) {
    await withFlushers([c.flusher, () => true], async () => {
      assert.equal(await flushBeforeClose(30), false, c.line);
      assert.equal(lines()[0], c.line);
      assert.equal(lines().length, 2);
      key('Escape');
    });
  }
  assert.equal(closed, 0);
});

test('the question in another language', async () => {
  installDom({ language: 'de-DE' });
  Lang.init();
  await withFlushers([() => ({ what: 'Liste', why: 'full' })], async () => {
    assert.equal(await flushBeforeClose(), false);
    assert.equal(lines()[0], 'Die Notiz „Liste“ ist nicht gespeichert: der Datenträger ist voll.');
    assert.equal(byId('closeAnyway').textContent, 'Trotzdem schließen');
    key('Escape');
  });
});

// Last: once the user chose to close anyway, the page lets the window go.
test('after a time-out, Enter on Close anyway closes the window, and the close that follows is let through', async () => {
  let calls = 0;
  await withFlushers([() => { calls++; return new Promise(() => {}); }], async () => {
    assert.equal(await flushBeforeClose(30), false);
    assert.ok(shown());
    byId('closeAnyway').focus();
    key('Enter');
    assert.ok(!shown());
    assert.equal(closed, 1);
    assert.equal(await flushBeforeClose(30), true);
    assert.equal(calls, 1, 'nothing is flushed again');
  });
});
