// A Socket.IO parser whose JSON keeps 64-bit integers exact: the stock
// packet format, with the JSON part read by the big-integer reader (bare
// integers beyond 2^53 become BigInt) and written by its writer (BigInt as
// bare integers). The channel uses it when started with `--channel-ids
// bare`; the harness's client uses it to read such a channel.
import { Decoder as StockDecoder, Encoder as StockEncoder, PacketType, protocol } from 'socket.io-parser';
import { parseBig, stringifyBig } from './json.js';

class Encoder extends StockEncoder {
  encodeAsString(obj) {
    let str = `${obj.type}`;
    if (obj.type === PacketType.BINARY_EVENT || obj.type === PacketType.BINARY_ACK) str += `${obj.attachments}-`;
    if (obj.nsp && obj.nsp !== '/') str += `${obj.nsp},`;
    if (obj.id !== undefined && obj.id !== null) str += obj.id;
    if (obj.data !== undefined && obj.data !== null) str += stringifyBig(obj.data);
    return str;
  }
}

class Decoder extends StockDecoder {
  tryParse(str) {
    try {
      return parseBig(str);
    } catch {
      return false;
    }
  }
}

export const BigIdParser = { protocol, PacketType, Encoder, Decoder };
