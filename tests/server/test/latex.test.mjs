// The formula picture service.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../testlib/harness.mjs';

test('formula pictures: the query is read as component encoding and journalled', async (t) => {
  const s = await startServer();
  t.after(() => s.stop());
  const before = (await s.ctl('/journal?since=0')).last;
  const ok = await fetch(`${s.api}/latex/gif.latex?${encodeURIComponent('a+b & <c>')}`);
  assert.equal(ok.status, 200);
  assert.match(ok.headers.get('content-type'), /^image\/svg\+xml/);
  const svg = await ok.text();
  assert.ok(svg.includes('a+b &#38; &#60;c&#62;'), svg);
  // "+" in the query is a plus sign, not a space
  await fetch(`${s.api}/latex/gif.latex?x+y`);
  const bad = await fetch(`${s.api}/latex/gif.latex?%E0%A4%A`);
  assert.equal(bad.status, 400);
  const asked = (await s.ctl(`/journal?since=${before}`)).entries
    .filter((e) => e.path === '/latex/gif.latex').map((e) => [e.status, e.latex ?? null]);
  assert.deepEqual(asked, [[200, 'a+b & <c>'], [200, 'x+y'], [400, null]]);
});
