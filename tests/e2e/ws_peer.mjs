// A small WebSocket peer on 127.0.0.1 for the end-to-end run of the
// "socketio-bv" plugin: it echoes text and binary messages, answers pings,
// answers the text "burst N" with N text messages in one write, closes with
// 4000 "bye" when it reads the text "close me", and records every
// frame it reads (opcode, whether it was masked, payload bytes).
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';

export const ACCEPT_GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';

// One unmasked frame of a server, as the peer writes it.
export function frame(opcode, payload) {
  const len = payload.length;
  let head;
  if (len < 126) {
    head = Buffer.from([0x80 | opcode, len]);
  } else if (len < 65536) {
    head = Buffer.alloc(4);
    head[1] = 126;
    head.writeUInt16BE(len, 2);
  } else {
    head = Buffer.alloc(10);
    head[1] = 127;
    head.writeBigUInt64BE(BigInt(len), 2);
  }
  head[0] = 0x80 | opcode;
  return Buffer.concat([head, payload]);
}

export async function startWsPeer() {
  const frames = [];
  const requests = [];
  const sockets = new Set();
  const server = createServer((req, res) => {
    res.writeHead(426, { 'Content-Type': 'text/plain' });
    res.end('WebSocket only');
  });
  server.on('upgrade', (req, socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
    requests.push({ url: req.url, headers: req.headers });
    const key = req.headers['sec-websocket-key'] || '';
    const accept = createHash('sha1').update(key + ACCEPT_GUID).digest('base64');
    socket.write(
      'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
        `Sec-WebSocket-Accept: ${accept}\r\n\r\n`
    );
    let buf = Buffer.alloc(0);
    socket.on('data', (chunk) => {
      buf = Buffer.concat([buf, chunk]);
      for (;;) {
        if (buf.length < 2) return;
        const opcode = buf[0] & 0x0f;
        const masked = (buf[1] & 0x80) !== 0;
        let len = buf[1] & 0x7f;
        let off = 2;
        if (len === 126) {
          if (buf.length < 4) return;
          len = buf.readUInt16BE(2);
          off = 4;
        } else if (len === 127) {
          if (buf.length < 10) return;
          len = Number(buf.readBigUInt64BE(2));
          off = 10;
        }
        const maskAt = off;
        if (masked) off += 4;
        if (buf.length < off + len) return;
        const payload = Buffer.from(buf.subarray(off, off + len));
        if (masked) for (let i = 0; i < len; i++) payload[i] ^= buf[maskAt + (i % 4)];
        buf = buf.subarray(off + len);
        frames.push({ opcode, masked, data: [...payload] });
        if (opcode === 1 && payload.toString().startsWith('burst ')) {
          // Several messages in one write, so the client reads them together.
          const n = Number(payload.toString().slice(6));
          socket.write(Buffer.concat(Array.from({ length: n }, (_, i) => frame(1, Buffer.from(`burst ${i}`)))));
        } else if (opcode === 1 && payload.toString() === 'close me') {
          const p = Buffer.alloc(5);
          p.writeUInt16BE(4000, 0);
          p.write('bye', 2);
          socket.write(frame(8, p));
        } else if (opcode === 1 || opcode === 2) {
          socket.write(frame(opcode, payload));
        } else if (opcode === 9) {
          socket.write(frame(10, payload));
        } else if (opcode === 8) {
          // The client's answer to our close: the closing handshake is done.
          socket.end();
        }
      }
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = `ws://127.0.0.1:${server.address().port}/e2e`;
  const close = () =>
    new Promise((r) => {
      for (const s of sockets) s.destroy();
      server.close(r);
    });
  return { url, frames, requests, close };
}
