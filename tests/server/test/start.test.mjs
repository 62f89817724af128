import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { APIKEY, BASE, START_JS, portIsFree, startServer } from '../testlib/harness.mjs';

test('starts on free ports, prints one ready line, stops on SIGTERM with exit 0 and frees its ports', async () => {
  const s = await startServer();
  const { ready } = s;
  assert.equal(ready.ready, true);
  assert.equal(ready.pid, s.child.pid);
  const origins = [ready.api, ready.store, ready.oauth, ready.control];
  for (const o of origins) assert.match(o, /^http:\/\/127\.0\.0\.1:\d+$/);
  assert.equal(new Set(origins).size, 4, 'each interface has its own origin');
  const ports = origins.map((o) => Number(new URL(o).port));

  const r = await s.post('loginNewUnivId');
  assert.equal(r.status, 200);
  assert.equal(r.json.code, 0);

  process.kill(ready.pid, 'SIGTERM');
  const { code } = await s.stop();
  assert.equal(code, 0);
  for (const p of ports) assert.equal(await portIsFree(p), true, `port ${p} free after exit`);
});

test('CORS: Origin echoed without credentials, preflights answered, ETag exposed by the store', async (t) => {
  const s = await startServer();
  t.after(() => s.stop());
  const origin = 'http://page.example:1420';
  const r = await fetch(`${s.api}${BASE}/loginNewUnivId`, {
    method: 'POST', headers: { Origin: origin, 'Content-Type': 'application/x-www-form-urlencoded' }, body: `apikey=${APIKEY}`,
  });
  assert.equal(r.headers.get('access-control-allow-origin'), origin);
  assert.equal(r.headers.get('access-control-allow-credentials'), null);

  const pre = await fetch(`${s.store}/someone/x.png`, {
    method: 'OPTIONS',
    headers: { Origin: origin, 'Access-Control-Request-Method': 'PUT', 'Access-Control-Request-Headers': 'authorization,x-cos-security-token' },
  });
  assert.equal(pre.status, 204);
  assert.equal(pre.headers.get('access-control-allow-origin'), origin);
  assert.match(pre.headers.get('access-control-allow-methods'), /PUT/);
  assert.equal(pre.headers.get('access-control-allow-headers'), 'authorization,x-cos-security-token');

  const get = await fetch(`${s.store}/someone/x.png`, { headers: { Origin: origin } });
  assert.match(get.headers.get('access-control-expose-headers'), /ETag/);
});

test('refuses to start without an API key', async () => {
  const child = spawn(process.execPath, [START_JS, '--port', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  const code = await new Promise((resolve) => {
    const t = setTimeout(() => { child.kill('SIGKILL'); resolve('timeout'); }, 5000);
    child.once('exit', (c) => { clearTimeout(t); resolve(c); });
  });
  assert.equal(code, 2);
});
