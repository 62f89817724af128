import assert from 'node:assert/strict';
import { test } from 'node:test';

import { addCloseFlusher, flushBeforeClose } from '../../../src-web/static/utils/close-flush.js';
import { setLogSink } from '../../../src-web/static/utils/log.js';

test('flushing waits for every flusher; a failing one neither stops the others nor rejects; a removed one is not called', async () => {
  setLogSink(() => {});
  const done = [];
  const offSlow = addCloseFlusher(() => new Promise((r) => setTimeout(() => r(done.push('slow')), 20)));
  const offBad = addCloseFlusher(() => {
    throw new Error('boom');
  });
  const offGone = addCloseFlusher(() => done.push('gone'));
  offGone();
  assert.equal(await globalThis.__bvFlushBeforeClose(), true);
  assert.deepEqual(done, ['slow']);
  offSlow();
  offBad();
  assert.equal(await flushBeforeClose(), true);
  assert.deepEqual(done, ['slow']);
});
