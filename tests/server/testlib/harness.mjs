// Starts the stand-in as a child process on free ports and talks to it.
import { spawn } from 'node:child_process';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { io } from 'socket.io-client';
import { parseBig, stringifyBig } from '../lib/json.js';
import { BigIdParser } from '../lib/sio-parser.js';

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const START_JS = path.join(HERE, '..', 'start.js');
export const APIKEY = '0123456789abcdef'.repeat(4);
export const BASE = '/api/1.0.0';

function withTimeout(promise, ms, what) {
  let t;
  return Promise.race([
    promise.finally(() => clearTimeout(t)),
    new Promise((_, reject) => { t = setTimeout(() => reject(new Error(`timed out after ${ms} ms: ${what}`)), ms); }),
  ]);
}

export function portIsFree(port) {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.once('error', () => resolve(false));
    s.listen(port, '127.0.0.1', () => s.close(() => resolve(true)));
  });
}

// channelIds: "text" (the default) or "bare", the channel's form of ids.
// The wait for the ready line is a bound, not a pace: a loaded machine starts node slowly.
export async function startServer({ args = null, channelIds = null, timeoutMs = 60000 } = {}) {
  const argv = args || ['--port', '0', '--apikey', APIKEY, '--store-port', '0', '--oauth-port', '0', '--control-port', '0'];
  if (channelIds) argv.push('--channel-ids', channelIds);
  const child = spawn(process.execPath, [START_JS, ...argv], { stdio: ['ignore', 'pipe', 'pipe'] });
  const stderr = [];
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (d) => { stderr.push(d); if (stderr.length > 500) stderr.shift(); });
  child.stdout.setEncoding('utf8');
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const ready = new Promise((resolve, reject) => {
    let buf = '';
    child.stdout.on('data', (d) => {
      buf += d;
      const i = buf.indexOf('\n');
      if (i >= 0) {
        try { resolve(JSON.parse(buf.slice(0, i))); } catch (e) { reject(e); }
      }
    });
    exited.then(({ code }) => reject(new Error(`stand-in exited (${code}) before ready: ${stderr.join('')}`)));
  });
  let line;
  try {
    line = await withTimeout(ready, timeoutMs, 'ready line');
  } catch (e) {
    child.kill('SIGKILL');
    throw e;
  }
  return new StandIn(child, line, exited, stderr);
}

export class StandIn {
  constructor(child, ready, exited, stderr) {
    this.child = child;
    this.ready = ready;
    this.exited = exited;
    this.stderr = stderr;
    this.api = ready.api;
    this.store = ready.store;
    this.oauth = ready.oauth;
    this.control = ready.control;
    this.sockets = [];
  }

  // A form POST under the API base; the reply read with the big-integer reader.
  async post(name, fields = {}, { apikey = APIKEY } = {}) {
    const form = new URLSearchParams();
    if (apikey !== null) form.set('apikey', apikey);
    for (const [k, v] of Object.entries(fields)) form.set(k, typeof v === 'string' ? v : stringifyBig(v));
    const res = await withTimeout(fetch(`${this.api}${BASE}/${name}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded; charset=UTF-8' },
      body: form.toString(),
    }), 15000, `POST ${name}`);
    const text = await res.text();
    let json = null;
    try { json = parseBig(text); } catch { /* left null */ }
    return { status: res.status, json, text, headers: res.headers };
  }

  // Data of a reply that must succeed.
  async ok(name, fields) {
    const r = await this.post(name, fields);
    if (r.status !== 200 || !r.json || r.json.code !== 0) throw new Error(`${name} failed: ${r.status} ${r.text}`);
    return r.json.data;
  }

  async ctl(p, body, { method = body === undefined ? 'GET' : 'POST', expect = 200 } = {}) {
    const res = await withTimeout(fetch(`${this.control}${p}`, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: method === 'GET' ? undefined : stringifyBig(body ?? {}),
    }), 15000, `control ${p}`);
    const text = await res.text();
    if (res.status !== expect) throw new Error(`control ${p}: ${res.status} ${text}`);
    return parseBig(text);
  }

  async faultsSeen() {
    return (await this.ctl('/faults-seen')).faults;
  }

  async account(identity, extra = {}) {
    return this.ctl('/accounts', { identity, ...extra });
  }

  async connect(jwt, opts = {}) {
    const c = new ChannelClient(this.api, jwt, opts);
    this.sockets.push(c);
    if (opts.wait !== false) await c.connected();
    return c;
  }

  async stop() {
    for (const s of this.sockets) s.close();
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGTERM');
    let r;
    try {
      r = await withTimeout(this.exited, 5000, 'stand-in exit');
    } catch (e) {
      this.child.kill('SIGKILL');
      throw e;
    }
    return r;
  }
}

// A Socket.IO client as the page configures it, collecting every message;
// `bigIds` reads and writes 64-bit integers exact (for a "bare" channel).
export class ChannelClient {
  constructor(origin, jwt, opts = {}) {
    this.messages = [];
    this.taken = new Set();
    this.waiters = [];
    this.events = [];
    this.socket = io(origin, {
      path: '/socket.io',
      query: jwt === undefined ? {} : { jwt },
      reconnection: opts.reconnection ?? true,
      reconnectionAttempts: 5,
      reconnectionDelay: opts.reconnectionDelay ?? 200,
      reconnectionDelayMax: 500,
      withCredentials: false,
      transports: opts.transports,
      forceNew: true,
      ...(opts.bigIds ? { parser: BigIdParser } : {}),
    });
    this.socket.on('message', (m) => {
      this.messages.push(m);
      this.check();
    });
    this.socket.on('connect', () => this.event({ event: 'connect' }));
    this.socket.on('disconnect', (reason) => this.event({ event: 'disconnect', reason }));
    this.socket.io.on('reconnect', (n) => this.event({ event: 'reconnect', n }));
  }

  event(e) {
    this.events.push(e);
    this.check();
  }

  check() {
    for (const w of this.waiters.slice()) {
      const hit = w.find();
      if (hit !== undefined) {
        this.waiters.splice(this.waiters.indexOf(w), 1);
        w.resolve(hit);
      }
    }
  }

  wait(find, ms, what) {
    const hit = find();
    if (hit !== undefined) return Promise.resolve(hit);
    return withTimeout(new Promise((resolve) => this.waiters.push({ find, resolve })), ms, what).catch((e) => {
      this.waiters = this.waiters.filter((w) => w.find !== find);
      throw e;
    });
  }

  connected(ms = 5000) {
    if (this.socket.connected) return Promise.resolve();
    return this.waitEvent((e) => e.event === 'connect', ms);
  }

  waitEvent(pred, ms = 5000) {
    return this.wait(() => this.events.find(pred), ms, 'channel event');
  }

  // The first message not yet taken that matches.
  take(pred, ms = 5000, what = 'channel message') {
    return this.wait(() => {
      const i = this.messages.findIndex((m, idx) => !this.taken.has(idx) && pred(m));
      if (i < 0) return undefined;
      this.taken.add(i);
      return this.messages[i];
    }, ms, what);
  }

  takeType(type, ms) {
    return this.take((m) => m && m.type === type, ms, type);
  }

  all(pred) {
    return this.messages.filter(pred);
  }

  send(msg) {
    this.socket.emit('message', msg);
  }

  close() {
    this.socket.close();
  }
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
