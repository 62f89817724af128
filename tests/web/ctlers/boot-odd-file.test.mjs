// The page's boot with a folder where the notes file should be: the cover
// names the path and the start stops there; nothing is created over it.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setShell } from '../../../src-web/static/models/bridge.js';
import { IpcHarness } from '../support/ipc.js';
import { until } from '../support/page.js';
import { byId, installDom } from '../utils/dom-env.mjs';

const scratch = mkdtempSync(join(tmpdir(), 'bv-web-odd-'));
after(() => rmSync(scratch, { recursive: true, force: true }));
const dbDir = join(scratch, 'velmora-app');
const main = join(dbDir, 'ferrowick.db');
mkdirSync(main, { recursive: true });

test('a folder in place of the notes file: named on the cover, no sign-in box, nothing created', async () => {
  installDom({ language: 'en-US' });
  const ipc = new IpcHarness({ scratch, passphrase: 'pw' });
  after(() => ipc.close());
  setShell({ invoke: ipc.invoke, appDataDir: async () => scratch });
  await import('../../../src-web/static/index.js');
  await until('the boot to stop', () => document.body.dataset.state === 'db-not-a-file');
  const { TABLES } = await import('../../../src-web/static/langs/index.js');
  assert.equal(byId('allProcess').textContent, TABLES['en-us'].dbMainIsFolder.replace('{{path}}', main));
  assert.deepEqual(ipc.calls.map((c) => c.name), ['init_table_user'], 'nothing more was sent');
  assert.deepEqual(readdirSync(main), [], 'nothing made inside it');
  assert.deepEqual(readdirSync(dbDir), ['ferrowick.db'], 'nothing made beside it');
});
