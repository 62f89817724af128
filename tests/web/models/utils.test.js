import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { Utils } from '../../../src-web/static/models/utils.js';

const { parseWithBigInt, stringifyWithBigInt, toBigId, toBigIds, idText } = Utils;

test('numerals: only integer numerals longer than 15 characters become BigInt', () => {
  const cases = [
    ['1817085303345672192', 1817085303345672192n],
    ['-1817085303345672192', -1817085303345672192n],
    ['123456789012345', 123456789012345], // 15 digits: a Number
    ['-123456789012345', -123456789012345n], // 16 characters with the sign
    ['1234567890123456', 1234567890123456n],
    ['1700000000000', 1700000000000],
    ['0', 0],
    ['-1', -1],
    // Long fractions and exponents stay Numbers (BigInt() cannot read them).
    ['1.2345678901234567', 1.2345678901234567],
    ['12345678901234567e2', 12345678901234567e2],
    ['1.5E+300', 1.5e300],
    ['-0.000000000000001', -0.000000000000001],
  ];
  for (const [text, want] of cases) {
    assert.equal(parseWithBigInt(text), want, text);
    assert.equal(parseWithBigInt(`{"v":${text}}`).v, want, `${text} inside an object`);
  }
});

test('a reply keeps every id exact, whatever its depth', () => {
  const text = '{"code":0,"msg":"","data":[{"id":9223372036854775807,"tags":[1817085303345672193,5],"t":1712345678901}]}';
  const v = parseWithBigInt(text);
  assert.equal(v.data[0].id, 9223372036854775807n);
  assert.deepEqual(v.data[0].tags, [1817085303345672193n, 5]);
  assert.equal(v.data[0].t, 1712345678901);
  assert.equal(stringifyWithBigInt(v), text);
});

test('parsing follows JSON: strings, escapes, literals and errors', () => {
  assert.deepEqual(parseWithBigInt(' {"a" : [true, false, null, "x\\n\\u00e9\\"y"], "b": {}} '), {
    a: [true, false, null, 'x\né"y'],
    b: {},
  });
  assert.equal(parseWithBigInt('"中文"'), '中文');
  const own = parseWithBigInt('{"__proto__": {"polluted": 1}}');
  assert.equal(Object.getPrototypeOf(own), Object.prototype);
  assert.deepEqual(own.__proto__, { polluted: 1 });
  assert.equal({}.polluted, undefined);
  for (const bad of ['', '{', '[1,]', '{"a":1,}', '01', '1.', '-', 'tru', '"a', '{"a" 1}', '1 2', 'NaN', '"\t"']) {
    assert.throws(() => parseWithBigInt(bad), SyntaxError, JSON.stringify(bad));
  }
});

test('strings read as the engine reads them, escapes and quotes next to backslashes included', () => {
  const good = ['"a\\"b"', '"a\\\\"', '"\\\\\\""', '"x\\\\y"', '"\\ud83d\\ude00 é"', '"\\/\\b\\f\\n\\r\\t"', '""', '"a\\u0000b"'];
  for (const text of good) {
    assert.equal(parseWithBigInt(text), JSON.parse(text), text);
    assert.deepEqual(parseWithBigInt(`{${text}:[${text}]}`), JSON.parse(`{${text}:[${text}]}`), `${text} as key and value`);
  }
  const bad = ['"a\\"', '"\\x"', '"\\u12"', '"\\u12g4"', '"a\nb"', '"a\u0001"', '"abc', '{"a":"b}'];
  for (const text of bad) assert.throws(() => parseWithBigInt(text), SyntaxError, JSON.stringify(text));
  // Random texts of the awkward characters read back as written.
  const chars = ['"', '\\', '/', 'a', '中', '\n', '\u0001', '\u2028', '😀', ' '];
  let seed = 12345;
  const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  for (let n = 0; n < 300; n++) {
    let t = '';
    const len = Math.floor(next() * 12);
    for (let i = 0; i < len; i++) t += chars[Math.floor(next() * chars.length)];
    assert.deepEqual(parseWithBigInt(JSON.stringify({ [t]: [t, 1817085303345672193n.toString()] })), { [t]: [t, '1817085303345672193'] }, JSON.stringify(t));
  }
});

test('writing: BigInt bare, the rest as JSON.stringify writes it', () => {
  assert.equal(stringifyWithBigInt({ ids: [1817085303345672192n] }), '{"ids":[1817085303345672192]}');
  const plain = { a: 1, b: 'x"y', c: [1, undefined, () => 1, null], d: undefined, e: NaN, f: new Date(0), g: { h: true } };
  assert.equal(stringifyWithBigInt(plain), JSON.stringify(plain));
  assert.equal(stringifyWithBigInt('中'), '"中"');
  const cyc = {};
  cyc.self = cyc;
  assert.throws(() => stringifyWithBigInt(cyc), TypeError);
});

test('ids from text, numbers and BigInt; absent is 0, bad is refused', () => {
  const cases = [
    [undefined, 0n],
    [null, 0n],
    ['', 0n],
    ['1817085303345672193', 1817085303345672193n],
    [' 42 ', 42n],
    [42, 42n],
    [7n, 7n],
    [2 ** 53, null], // a double that may already have lost digits
    [1.5, null],
    ['12a', null],
    ['99999999999999999999', null], // beyond 64 bits
    [{}, null],
  ];
  for (const [v, want] of cases) assert.equal(toBigId(v), want, String(v));
  assert.deepEqual(toBigIds(['1', 2, 3n]), [1n, 2n, 3n]);
  assert.equal(toBigIds(['1', 'x']), null);
  assert.equal(toBigIds('1'), null);
  assert.equal(idText(undefined), '0');
  assert.equal(idText(1817085303345672193n), '1817085303345672193');
});

// Engines that show a reviver the numerals' source text read through their
// own parser; this one shows it only behind a flag, so every case above runs
// again in a process with the flag set.
const showsSources = () => JSON.parse('[1]', (key, v, context) => (key === '0' ? context?.source : v))[0] === '1';

test('the engine reader, where there is one, reads every case alike', { skip: showsSources() && 'this engine reads them above' }, () => {
  const r = spawnSync(process.execPath, ['--harmony-json-parse-with-source', '--test', fileURLToPath(import.meta.url)], {
    encoding: 'utf8',
    env: { ...process.env, NODE_TEST_CONTEXT: undefined },
  });
  assert.equal(r.status, 0, r.stdout + r.stderr);
  assert.match(r.stdout, /# skipped 1/);
});
