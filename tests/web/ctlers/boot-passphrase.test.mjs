// The page's boot on a database that this passphrase does not open: it
// says so, in the user's language, and creates and changes nothing.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setShell } from '../../../src-web/static/models/bridge.js';
import { setLogSink } from '../../../src-web/static/utils/log.js';
import { IpcHarness } from '../support/ipc.js';
import { byId, installDom } from '../utils/dom-env.mjs';

setLogSink(() => {});
const scratch = mkdtempSync(join(tmpdir(), 'bv-web-locked-'));
after(() => rmSync(scratch, { recursive: true, force: true }));
const dbDir = join(scratch, 'velmora-app');

// An account saved under one passphrase.
const first = new IpcHarness({ scratch, passphrase: 'the first one' });
for (const cmd of ['init_table_user', 'init_table_file']) assert.equal(JSON.parse(await first.send(cmd, { dbDir, isPro: 'true' })).code, 0);
assert.equal(JSON.parse(await first.send('login_local_anon', {})).code, 0);
await first.close();
// Every file under the folder with its bytes.
const snapshot = () =>
  Object.fromEntries(
    readdirSync(dbDir, { recursive: true, withFileTypes: true })
      .filter((e) => e.isFile())
      .map((e) => [join(e.parentPath ?? e.path, e.name), readFileSync(join(e.parentPath ?? e.path, e.name))]),
  );
const before = snapshot();

async function until(what, fn, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    if (fn()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

test('a start with another passphrase says the notes cannot be opened with it, and writes nothing', async () => {
  installDom({ language: 'de-DE' });
  const second = new IpcHarness({ scratch, passphrase: 'another one' });
  after(() => second.close());
  setShell({ invoke: second.invoke, appDataDir: async () => scratch });
  await import('../../../src-web/static/index.js');
  await until('the boot to stop', () => document.body.dataset.state === 'locked');
  const { TABLES } = await import('../../../src-web/static/langs/index.js');
  assert.equal(byId('allProcess').textContent, TABLES['de-de'].dbPassphraseWrong);
  assert.ok(!byId('cover').classList.contains('displayNone'), 'the cover stays');
  assert.ok(byId('loginRegInner').classList.contains('displayNone'), 'no sign-in box');
  // One creation found it out; nothing else was sent, so no file changed.
  assert.deepEqual(second.calls.map((c) => c.name), ['init_table_user']);
  const now = snapshot();
  assert.deepEqual(Object.keys(now).sort(), Object.keys(before).sort());
  for (const f of Object.keys(now)) assert.ok(now[f].equals(before[f]), `${f} unchanged`);
});
