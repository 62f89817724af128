// The channel's packet parser: the Socket.IO packet format (protocol 5) with
// its JSON part read and written by the page's 64-bit-safe JSON, so ids
// beyond 2^53 cross the channel exact both ways: numerals longer than 15
// characters arrive as BigInt, and BigInt values leave as bare integers.
//
// A packet is one text frame:
//   <type>[<nsp>,][<ack id>][<JSON>]      e.g. 2["message",{"cid":7100000000000000001}]
// where the namespace appears only when it is not "/". The channel carries
// JSON only: binary packets (types 5 and 6) and binary frames are refused,
// and so is any packet whose parts do not fit its type. A refused packet
// throws from `add`; the client library then closes the connection as a
// parse error and reconnects.
import { parseWithBigInt, stringifyWithBigInt } from '../models/utils.js';

export const protocol = 5;

export const PacketType = Object.freeze({
  CONNECT: 0,
  DISCONNECT: 1,
  EVENT: 2,
  ACK: 3,
  CONNECT_ERROR: 4,
  BINARY_EVENT: 5,
  BINARY_ACK: 6,
});

// Event names the library keeps for itself; a server may not send them.
const RESERVED_EVENTS = new Set(['connect', 'connect_error', 'disconnect', 'disconnecting', 'newListener', 'removeListener']);

const isObject = (v) => Object.prototype.toString.call(v) === '[object Object]';

function payloadFits(type, payload) {
  switch (type) {
    case PacketType.CONNECT:
      return payload === undefined || isObject(payload);
    case PacketType.DISCONNECT:
      return payload === undefined;
    case PacketType.CONNECT_ERROR:
      return typeof payload === 'string' || isObject(payload);
    case PacketType.EVENT:
      return (
        Array.isArray(payload) &&
        (typeof payload[0] === 'number' || (typeof payload[0] === 'string' && !RESERVED_EVENTS.has(payload[0])))
      );
    case PacketType.ACK:
      return Array.isArray(payload);
    default:
      return false;
  }
}

export class Encoder {
  // One text frame per packet.
  encode(packet) {
    if (packet.type === PacketType.BINARY_EVENT || packet.type === PacketType.BINARY_ACK) {
      throw new TypeError('the channel sends no binary packets');
    }
    let out = String(packet.type);
    if (packet.nsp && packet.nsp !== '/') out += `${packet.nsp},`;
    if (packet.id !== undefined && packet.id !== null) out += String(packet.id);
    if (packet.data !== undefined && packet.data !== null) out += stringifyWithBigInt(packet.data);
    return [out];
  }
}

// Reads one text frame into {type, nsp, id?, data?}, or throws.
export function decodePacket(text) {
  if (typeof text !== 'string' || text === '') throw new Error('the channel takes text packets only');
  const type = text.charCodeAt(0) - 48;
  if (!(type >= 0 && type <= 6)) throw new Error(`unknown packet type ${JSON.stringify(text[0])}`);
  if (type === PacketType.BINARY_EVENT || type === PacketType.BINARY_ACK) {
    throw new Error('the channel takes no binary packets');
  }
  const packet = { type, nsp: '/' };
  let i = 1;
  if (text[i] === '/') {
    const comma = text.indexOf(',', i);
    const end = comma < 0 ? text.length : comma;
    packet.nsp = text.slice(i, end);
    i = comma < 0 ? end : end + 1;
  }
  const idStart = i;
  while (i < text.length && text.charCodeAt(i) >= 48 && text.charCodeAt(i) <= 57) i++;
  if (i > idStart) {
    const id = Number(text.slice(idStart, i));
    if (!Number.isSafeInteger(id)) throw new Error(`acknowledgement id ${text.slice(idStart, i)} is out of range`);
    packet.id = id;
  }
  let payload;
  if (i < text.length) {
    try {
      payload = parseWithBigInt(text.slice(i));
    } catch (e) {
      throw new Error(`packet payload is not JSON: ${e.message}`);
    }
  }
  if (!payloadFits(type, payload)) throw new Error(`invalid payload for a packet of type ${type}`);
  if (payload !== undefined) packet.data = payload;
  return packet;
}

export class Decoder {
  constructor() {
    this.listeners = new Map();
  }

  on(event, fn) {
    if (!this.listeners.has(event)) this.listeners.set(event, []);
    this.listeners.get(event).push(fn);
    return this;
  }

  off(event, fn) {
    if (fn === undefined) {
      this.listeners.delete(event);
      return this;
    }
    const list = this.listeners.get(event) ?? [];
    const i = list.indexOf(fn);
    if (i >= 0) list.splice(i, 1);
    return this;
  }

  // Decodes one frame and hands the packet to the "decoded" listeners.
  add(frame) {
    const packet = decodePacket(frame);
    for (const fn of (this.listeners.get('decoded') ?? []).slice()) fn(packet);
  }

  destroy() {}
}

// The parser as the client library's `parser` option takes it.
export const BigIntParser = { protocol, PacketType, Encoder, Decoder };
