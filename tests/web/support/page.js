// Page-side set-up shared by the model tests: a harness behind the invoke
// seam, every table created in its scratch folder, a signed-in account, and
// the page's diagnostics captured instead of printed.
import { after } from 'node:test';
import { setShell } from '../../../src-web/static/models/bridge.js';
import { INIT_TABLE_COMMANDS } from '../../../src-web/static/models/db.js';
import { UserModel } from '../../../src-web/static/models/user.js';
import { setLogSink } from '../../../src-web/static/utils/log.js';
import { IpcHarness } from './ipc.js';

export const logs = [];
setLogSink((level, args) => {
  logs.push({ level, text: args.map((a) => (typeof a === 'string' ? a : a instanceof Error ? a.message : String(a))).join(' ') });
});

export const logged = (fragment) => logs.some((l) => l.text.includes(fragment));

export async function startPage({ createTables = true } = {}) {
  const ipc = new IpcHarness();
  after(() => ipc.close());
  setShell({ invoke: ipc.invoke });
  if (createTables) await ipc.createTables(INIT_TABLE_COMMANDS);
  return ipc;
}

let accounts = 0;

// Signs a fresh account in (offline), so each test sees only its own rows.
export function signIn(name = 'tester') {
  accounts += 1;
  const identity = `${name}-${process.pid}-${accounts}`;
  UserModel.onlineMode = false;
  UserModel.auth.identity = identity;
  UserModel.auth.identity_type = 'local';
  UserModel.authMeta = { fullname: `Full ${name}` };
  UserModel.state = { nav_type: 'latest' };
  return identity;
}

// Big ids above 2^53 that a double cannot hold (odd, so rounding shows).
let seq = 0n;
export function bigId() {
  seq += 1n;
  return 1817085303345672193n + seq * 4097n + BigInt(process.pid) * 1000003n;
}

// Polls fn (every 20 ms) until it answers something truthy, and returns that.
export async function until(what, fn, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}
