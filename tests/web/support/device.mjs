// One device of an account as a child process: a real page (controllers in
// a jsdom window, its own database folder through brisvane-ipc, its own
// channel to the stand-in). The test drives it by named calls
// (Device.call), values carried as JSON with 64-bit integers exact.
//
// Parent side: `await Device.open(server)`; child side: this file run by
// fork, answering one call at a time.
import { fork } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { parseWithBigInt, stringifyWithBigInt } from '../../../src-web/static/models/utils.js';

const SELF = fileURLToPath(import.meta.url);

export class Device {
  static async open(server, name) {
    const d = new Device(name);
    await d.call('boot', { api: server.api });
    return d;
  }

  constructor(name) {
    this.name = name;
    this.child = fork(SELF, ['--device'], { stdio: ['ignore', 'ignore', 'pipe', 'ipc'] });
    this.stderr = '';
    this.child.stderr.setEncoding('utf8');
    this.child.stderr.on('data', (d) => {
      this.stderr = (this.stderr + d).slice(-20000);
    });
    this.waiting = new Map();
    this.seq = 0;
    this.child.on('message', (text) => {
      const m = parseWithBigInt(text);
      const w = this.waiting.get(m.id);
      if (!w) return;
      this.waiting.delete(m.id);
      if (m.error) w.reject(new Error(`${this.name}: ${m.error}`));
      else w.resolve(m.result);
    });
    this.child.on('exit', (code) => {
      for (const w of this.waiting.values()) w.reject(new Error(`${this.name} exited (${code}): ${this.stderr.slice(-2000)}`));
      this.waiting.clear();
    });
  }

  call(fn, ...args) {
    const id = (this.seq += 1);
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      this.child.send(stringifyWithBigInt({ id, fn, args }));
    });
  }

  async close() {
    if (this.child.exitCode !== null) return;
    const gone = new Promise((r) => this.child.once('exit', r));
    await this.call('close').catch(() => {});
    await gone;
  }
}

if (process.argv.includes('--device')) {
  const { calls } = await import('./device-page.mjs');
  let chain = Promise.resolve();
  process.on('message', (text) => {
    chain = chain.then(async () => {
      const { id, fn, args } = parseWithBigInt(text);
      let reply;
      try {
        if (!Object.hasOwn(calls, fn)) throw new Error(`no call ${fn}`);
        reply = { id, result: (await calls[fn](...args)) ?? null };
      } catch (e) {
        reply = { id, error: e?.stack || String(e) };
      }
      process.send(stringifyWithBigInt(reply));
      if (fn === 'close') setTimeout(() => process.exit(0), 10);
    });
  });
}
