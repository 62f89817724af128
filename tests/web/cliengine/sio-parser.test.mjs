// The channel's packet parser: the stock packet format both ways, 64-bit
// integers exact, and every packet that does not fit refused.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Decoder as StockDecoder, Encoder as StockEncoder } from 'socket.io-parser';
import { BigIntParser, decodePacket } from '../../../src-web/static/cliengine/sio-parser.js';

const encode = (packet) => new BigIntParser.Encoder().encode(packet);
const stockDecode = (frame) => {
  let out;
  const d = new StockDecoder();
  d.on('decoded', (p) => {
    out = p;
  });
  d.add(frame);
  return out;
};

// Packets whose values plain JSON carries: what we write the stock parser
// reads, and what it writes we read, to the same packet.
const PLAIN_PACKETS = [
  ['an event', { type: 2, nsp: '/', data: ['message', { type: 'CLI_OP', cli: { key: 'k', n: 3, t: 'a"b' } }] }],
  ['an event with an acknowledgement id', { type: 2, nsp: '/', id: 12, data: ['message', {}] }],
  ['an acknowledgement', { type: 3, nsp: '/', id: 7, data: [true] }],
  ['a connect in a namespace', { type: 0, nsp: '/admin', data: { sid: 'abc' } }],
  ['a connect without payload', { type: 0, nsp: '/' }],
  ['a disconnect', { type: 1, nsp: '/' }],
  ['a connect error', { type: 4, nsp: '/', data: { message: 'Invalid namespace' } }],
];

test('the wire format is the stock one, in both directions', () => {
  for (const [what, packet] of PLAIN_PACKETS) {
    const [ours] = encode(packet);
    const [theirs] = new StockEncoder().encode(packet);
    assert.equal(ours, theirs, what);
    assert.deepEqual(stockDecode(ours), packet, what);
    assert.deepEqual(decodePacket(theirs), packet, what);
  }
});

test('ids beyond 2^53 cross exact both ways; shorter numbers stay numbers', () => {
  const big = 7100000000000000001n;
  const [frame] = encode({ type: 2, nsp: '/', data: ['message', { cid: big, ids: [big + 2n], rev: 5, at: 1700000000000 }] });
  assert.equal(frame, '2["message",{"cid":7100000000000000001,"ids":[7100000000000000003],"rev":5,"at":1700000000000}]');
  const back = decodePacket(frame).data[1];
  assert.deepEqual(back, { cid: big, ids: [big + 2n], rev: 5, at: 1700000000000 });
  // The stock reader loses the digits: the reason for this parser.
  assert.notEqual(String(stockDecode(frame).data[1].cid), big.toString());
  const server = decodePacket('2["message",{"data":{"clis":[{"cid":9223372036854775807,"updated_at":1}]},"x":-7100000000000000001}]');
  assert.deepEqual(server.data[1], { data: { clis: [{ cid: 9223372036854775807n, updated_at: 1 }] }, x: -7100000000000000001n });
});

test('packets that do not fit are refused, and the decoder reports only good ones', () => {
  const refused = [
    ['a binary event', '51-["message",{"_placeholder":true,"num":0}]', /binary/],
    ['a binary acknowledgement', '61-3[{"_placeholder":true,"num":0}]', /binary/],
    ['an unknown type', '9["message"]', /unknown packet type/],
    ['an empty frame', '', /text packets/],
    ['a binary frame', new Uint8Array([1, 2]), /text packets/],
    ['a payload that is not JSON', '2["message",{]', /not JSON/],
    ['an event the library keeps for itself', '2["connect",{}]', /invalid payload/],
    ['an event without a name', '2[{}]', /invalid payload/],
    ['an event that is no list', '2{"a":1}', /invalid payload/],
    ['a disconnect with a payload', '1{}', /invalid payload/],
    ['a connect with a list', '0[1]', /invalid payload/],
    ['an acknowledgement id beyond any counter', '312345678901234567890[1]', /out of range/],
  ];
  for (const [what, frame, why] of refused) assert.throws(() => decodePacket(frame), why, what);
  assert.throws(() => encode({ type: 5, nsp: '/', data: ['m'] }), /binary/);

  const d = new BigIntParser.Decoder();
  const got = [];
  const listener = (p) => got.push(p.data[1]);
  d.on('decoded', listener);
  d.add('2["message",1]');
  assert.throws(() => d.add('2["message"'));
  d.off('decoded', listener);
  d.add('2["message",2]');
  assert.deepEqual(got, [1]);
});
