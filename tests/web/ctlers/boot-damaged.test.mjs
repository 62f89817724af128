// The page's boot on a damaged notes file: the cover names it and offers an
// empty library; the file is moved aside only when the user presses that.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setShell } from '../../../src-web/static/models/bridge.js';
import { IpcHarness } from '../support/ipc.js';
import { until } from '../support/page.js';
import { byId, installDom } from '../utils/dom-env.mjs';

const scratch = mkdtempSync(join(tmpdir(), 'bv-web-damaged-'));
after(() => rmSync(scratch, { recursive: true, force: true }));
const dbDir = join(scratch, 'velmora-app');
const main = join(dbDir, 'ferrowick.db');

const first = new IpcHarness({ scratch, passphrase: 'pw' });
for (const cmd of ['init_table_user', 'init_table_file']) assert.equal(JSON.parse(await first.send(cmd, { dbDir, isPro: 'true' })).code, 0);
assert.equal(JSON.parse(await first.send('login_local_anon', {})).code, 0);
await first.close();
const bytes = readFileSync(main);
bytes[20] ^= 1;
writeFileSync(main, bytes);

test('a damaged notes file: the cover offers an empty library, and only the press moves the file aside', async () => {
  installDom({ language: 'ja-JP' });
  const ipc = new IpcHarness({ scratch, passphrase: 'pw' });
  after(() => ipc.close());
  setShell({ invoke: ipc.invoke, appDataDir: async () => scratch });
  await import('../../../src-web/static/index.js');
  await until('the boot to stop', () => document.body.dataset.state === 'db-damaged');
  const { TABLES } = await import('../../../src-web/static/langs/index.js');
  assert.equal(byId('allProcess').textContent, TABLES['ja-jp'].dbMainDamaged);
  const button = byId('setAsideDb');
  assert.equal(button?.textContent, TABLES['ja-jp'].dbStartEmpty);
  await new Promise((r) => setTimeout(r, 200));
  assert.ok(!ipc.calls.some((c) => c.name === 'set_aside_damaged_db'), 'nothing asked before the press');
  assert.ok(readFileSync(main).equals(bytes), 'the file as it was');

  button.click();
  await until('the move', () => document.body.dataset.state === 'set-aside');
  const moved = readdirSync(dbDir).filter((n) => n.startsWith('ferrowick.db.damaged-'));
  assert.equal(moved.length, 1);
  assert.ok(readFileSync(join(dbDir, moved[0])).equals(bytes), 'moved as it was');
  assert.deepEqual(ipc.calls.filter((c) => c.name === 'set_aside_damaged_db').map((c) => c.args), [{ dbDir, isPro: 'true' }]);
  assert.equal(byId('setAsideDbFailed').textContent, '');
});
