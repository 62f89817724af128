// Opens the channel's Socket.IO connection: the server origin, namespace
// "/", path "/socket.io", the sign-in token as the query `jwt`, the
// library's own reconnection (5 attempts, 3 to 5 s apart), no credentials,
// and the 64-bit-safe packet parser. Everything else is the library's
// default, except that each connection is a new one: a new sign-in never
// shares the previous account's connection.
import { io as defaultIo } from '../vendor/socket.io.esm.min.js';
import { BigIntParser } from './sio-parser.js';

// The library's reconnection timing (a test may shorten it).
export const SocketTiming = {
  reconnectionAttempts: 5,
  reconnectionDelay: 3000,
  reconnectionDelayMax: 5000,
};

export function socketOptions(jwt) {
  return {
    path: '/socket.io',
    query: { jwt },
    reconnection: true,
    reconnectionAttempts: SocketTiming.reconnectionAttempts,
    reconnectionDelay: SocketTiming.reconnectionDelay,
    reconnectionDelayMax: SocketTiming.reconnectionDelayMax,
    withCredentials: false,
    forceNew: true,
    parser: BigIntParser,
  };
}

// A new client socket, connecting at once. `io` is the library's factory
// (Node tests give the Node build).
export function openSocket(origin, jwt, io = defaultIo) {
  return io(origin, socketOptions(jwt));
}
