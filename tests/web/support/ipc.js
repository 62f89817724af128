// A long-lived brisvane-ipc child per test file, behind the page's invoke
// seam: invoke(name, args) writes one line and resolves with the reply text
// (or rejects with the dispatcher's text), replies matched to calls in
// order. Each harness gets a fresh scratch database folder and config home.
import { spawn } from 'node:child_process';
import { appendFileSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const IPC_PATH = process.env.BRISVANE_IPC ?? path.join(ROOT, 'build', 'brisvane-ipc');

export class IpcHarness {
  // A harness of its own scratch folder, or of `scratch` (kept when it
  // closes), keyed with `passphrase`.
  constructor({ scratch, passphrase = 'web-tests' } = {}) {
    this.ownScratch = !scratch;
    this.scratch = scratch ?? mkdtempSync(path.join(tmpdir(), 'bv-web-'));
    this.dbDir = path.join(this.scratch, 'db');
    this.pending = [];
    this.stderrText = '';
    this.calls = [];
    if (!existsSync(IPC_PATH)) throw new Error(`no harness at ${IPC_PATH}: build the native side first`);
    this.child = spawn(IPC_PATH, [], {
      stdio: ['pipe', 'pipe', 'pipe'],
      env: { ...process.env, XDG_CONFIG_HOME: path.join(this.scratch, 'config'), DB_PASSWORD_DO_NOT_FORGET: passphrase },
    });
    this.child.stderr.setEncoding('utf8');
    this.child.stderr.on('data', (d) => {
      this.stderrText += d;
    });
    createInterface({ input: this.child.stdout }).on('line', (line) => this.onLine(line));
    this.child.on('exit', () => {
      for (const p of this.pending.splice(0)) p.reject('brisvane-ipc exited');
    });
    // The seam the models call: the command line leaves in this turn.
    this.invoke = (name, args) => this.send(name, args);
  }

  send(name, args = {}) {
    // As the shell's channel would: plain JSON, so a BigInt argument fails.
    const line = JSON.stringify({ cmd: name, args });
    this.calls.push({ name, args });
    return new Promise((resolve, reject) => {
      this.pending.push({ resolve, reject });
      this.child.stdin.write(line + '\n');
    });
  }

  onLine(line) {
    const p = this.pending.shift();
    if (!p) return;
    let out;
    try {
      out = JSON.parse(line);
    } catch {
      p.reject(`unreadable harness line: ${line}`);
      return;
    }
    if (typeof out.reply === 'string') p.resolve(out.reply);
    else p.reject(out.error ?? line);
  }

  // Every table in the scratch folder, unkeyed (fast). A creation that
  // fails stops the test file: nothing after it would mean anything.
  async createTables(commands) {
    for (const cmd of commands) {
      const reply = JSON.parse(await this.send(cmd, { dbDir: this.dbDir, isPro: 'false' }));
      if (reply.code !== 0) throw new Error(`${cmd} failed: ${reply.msg}`);
    }
    this.calls = [];
  }

  async close() {
    if (process.env.BV_STORE_LOG) appendFileSync(process.env.BV_STORE_LOG, this.stderrText);
    this.child.stdin.end();
    await new Promise((resolve) => {
      if (this.child.exitCode !== null) resolve();
      else this.child.on('exit', resolve);
    });
    if (this.ownScratch) rmSync(this.scratch, { recursive: true, force: true });
  }
}
