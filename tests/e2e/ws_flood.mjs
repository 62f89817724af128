// A WebSocket peer on 127.0.0.1 that floods the "socketio-bv" plugin, and
// the run that watches the window meanwhile (the window test and
// bench/ws_flood_bench.mjs share it).
//
// The peer runs on a worker thread of its own, so that its writing (as fast
// as the socket takes frames) never delays the probes of the window. It
// answers pings, and answers a close frame with one of the same code.
import { createHash } from 'node:crypto';
import { readFileSync, readdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { Worker, isMainThread, parentPort } from 'node:worker_threads';

import { ACCEPT_GUID, frame } from './ws_peer.mjs';

// ---- the peer (worker thread) -------------------------------------------------

function runPeer() {
  const sockets = new Set();
  const server = createServer((req, res) => {
    res.writeHead(426);
    res.end();
  });
  server.on('upgrade', (req, socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
    const accept = createHash('sha1')
      .update((req.headers['sec-websocket-key'] || '') + ACCEPT_GUID)
      .digest('base64');
    socket.write(
      'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
        `Sec-WebSocket-Accept: ${accept}\r\n\r\n`
    );
    let buf = Buffer.alloc(0);
    socket.on('data', (chunk) => {
      buf = buf.length ? Buffer.concat([buf, chunk]) : chunk;
      let at = 0;
      for (;;) {
        if (buf.length - at < 2) break;
        const opcode = buf[at] & 0x0f;
        const masked = (buf[at + 1] & 0x80) !== 0;
        let len = buf[at + 1] & 0x7f;
        let off = at + 2;
        if (len === 126) {
          if (buf.length - at < 4) break;
          len = buf.readUInt16BE(at + 2);
          off = at + 4;
        } else if (len === 127) {
          if (buf.length - at < 10) break;
          len = Number(buf.readBigUInt64BE(at + 2));
          off = at + 10;
        }
        const maskAt = off;
        if (masked) off += 4;
        if (buf.length < off + len) break;
        const payload = Buffer.from(buf.subarray(off, off + len));
        if (masked) for (let i = 0; i < len; i++) payload[i] ^= buf[maskAt + (i % 4)];
        at = off + len;
        if (opcode === 9) socket.write(frame(10, payload));
        if (opcode === 8) {
          socket.write(frame(8, payload));
          socket.end();
        }
      }
      buf = buf.subarray(at);
    });
  });
  server.listen(0, '127.0.0.1', () => {
    parentPort.postMessage({ url: `ws://127.0.0.1:${server.address().port}/flood` });
  });

  // Frames as fast as the socket takes them, for `ms`: small text frames, or
  // pings.
  const flood = (socket, kind, ms) =>
    new Promise((resolve) => {
      const one = kind === 'ping' ? frame(9, Buffer.from('ping')) : frame(1, Buffer.from('a small text frame'));
      const chunk = Buffer.concat(Array(4096).fill(one));
      const end = Date.now() + ms;
      let frames = 0;
      const done = () => resolve(frames);
      socket.once('close', done);
      const pump = () => {
        while (Date.now() < end && !socket.destroyed) {
          frames += 4096;
          if (!socket.write(chunk)) return socket.once('drain', pump);
        }
        socket.off('close', done);
        done();
      };
      pump();
    });

  parentPort.on('message', async (m) => {
    if (m.cmd === 'flood') {
      const started = Date.now();
      const frames = (await Promise.all([...sockets].map((s) => flood(s, m.kind, m.ms)))).reduce((a, b) => a + b, 0);
      parentPort.postMessage({ flooded: m.kind, frames, ms: Date.now() - started });
    } else if (m.cmd === 'stop') {
      for (const s of sockets) s.destroy();
      server.close(() => process.exit(0));
    }
  });
}

if (!isMainThread && parentPort) runPeer();

// Starts the peer; flood(kind, ms) answers {frames, ms} once the peer has stopped.
export async function startFloodPeer() {
  const worker = new Worker(new URL(import.meta.url));
  const url = await new Promise((resolve, reject) => {
    worker.once('message', (m) => resolve(m.url));
    worker.once('error', reject);
  });
  const flood = (kind, ms) =>
    new Promise((resolve) => {
      const on = (m) => {
        if (m.flooded !== kind) return;
        worker.off('message', on);
        resolve({ frames: m.frames, ms: m.ms });
      };
      worker.on('message', on);
      worker.postMessage({ cmd: 'flood', kind, ms });
    });
  const close = async () => {
    worker.postMessage({ cmd: 'stop' });
    await new Promise((r) => worker.once('exit', r));
  };
  return { url, flood, close };
}

// ---- the window under the flood -----------------------------------------------

function parentOf(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
}

function rssMb(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+) kB/m);
    return m ? Number(m[1]) / 1024 : 0;
  } catch {
    return 0;
  }
}

// Resident memory in MB of the program and of its web processes.
export function memoryOf(pid) {
  let web = 0;
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (parentOf(name) === pid && readFileSync(`/proc/${name}/comm`, 'utf8').startsWith('WebKitWebProces')) {
        web += rssMb(name);
      }
    } catch {
      // gone
    }
  }
  return { program: rssMb(pid), web };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// How long a script call into the window takes to answer, in ms.
async function probe(s) {
  const t0 = performance.now();
  await s.exec('return window.__flood.n');
  return performance.now() - t0;
}

// The page connects to the peer through the plugin with a function that
// counts what it hears; then, for each kind in turn, the peer floods for
// `ms` while the window is probed every `everyMs`; after each flood the
// window is probed until it answers within `quickMs` (at most `recoverMs`);
// after the last, the page closes the connection and waits for the peer's
// answer to reach its function. Answers the figures; asserts nothing.
export async function floodWindow(s, pid, peer, { kinds = ['text', 'ping'], ms, everyMs = 250, quickMs = 500, recoverMs = 10000 }) {
  const opened = await s.execAsync(
    `const f = window.__BRISVANE__;
    const w = (window.__flood = { n: 0, byType: {}, ends: [] });
    const cb = f.transformCallback((m) => {
      w.n++;
      const t = m && typeof m === 'object' ? m.type : typeof m;
      w.byType[t] = (w.byType[t] || 0) + 1;
      if (t === 'Close' || t === 'string') w.ends.push(m);
    });
    return await f.plugin('socketio-bv', 'connect', { url: arguments[0], callbackFunction: cb });`,
    peer.url
  );
  if (!opened || !Number.isInteger(opened.value)) return { opened };
  const id = opened.value;
  const base = memoryOf(pid);
  const out = { id, base, floods: [] };
  let stopped = 0;
  let peak = { ...base };
  const sample = () => {
    const m = memoryOf(pid);
    peak = { program: Math.max(peak.program, m.program), web: Math.max(peak.web, m.web) };
  };
  for (const kind of kinds) {
    const before = await s.exec('return window.__flood.n');
    const flooding = peer.flood(kind, ms);
    let over = false;
    flooding.then(() => {
      over = true;
    });
    const probes = [];
    while (!over) {
      probes.push(await probe(s));
      sample();
      await sleep(everyMs);
    }
    const sent = await flooding;
    stopped = performance.now();
    let recovered = -1;
    for (;;) {
      const t = await probe(s);
      sample();
      if (t <= quickMs) {
        recovered = performance.now() - stopped;
        break;
      }
      if (performance.now() - stopped > recoverMs) break;
      await sleep(everyMs);
    }
    const heard = (await s.exec('return window.__flood.n')) - before;
    out.floods.push({ kind, sent, heard, probes: probes.length, slowest: Math.max(...probes), recovered });
  }
  const closeStart = performance.now();
  const closed = await s.execAsync(
    `const w = window.__flood;
    const sent = await window.__BRISVANE__.plugin('socketio-bv', 'send', { id: arguments[0], message: { type: 'Close', data: { code: 1000, reason: 'done' } } });
    const limit = Date.now() + arguments[1];
    while (!w.ends.length && Date.now() < limit) await new Promise((r) => setTimeout(r, 50));
    return { sent, ends: w.ends, byType: w.byType };`,
    id,
    recoverMs
  );
  out.close = { ...(closed.value || closed), ms: performance.now() - closeStart, afterStop: performance.now() - stopped };
  sample();
  out.peak = peak;
  out.growth = { program: peak.program - base.program, web: peak.web - base.web };
  return out;
}
