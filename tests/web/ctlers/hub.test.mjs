import assert from 'node:assert/strict';
import { test } from 'node:test';
import { join, peer } from '../../../src-web/static/ctlers/hub.js';

test('views reach each other by name; one taken out is no longer reached, and only the one joined is taken out', () => {
  const first = { name: () => 'first' };
  const second = { name: () => 'second' };
  const leaveFirst = join('sample', first);
  assert.equal(peer('sample').name(), 'first');
  const leaveSecond = join('sample', second);
  leaveFirst();
  assert.equal(peer('sample').name(), 'second', 'an earlier view leaving does not take out its replacement');
  leaveSecond();
  assert.throws(() => peer('sample'), /no view "sample"/);
});
