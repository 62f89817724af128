// JSON that keeps 64-bit ids exact.
//
// Reading: an integer numeral whose text (sign included) is longer than 15
// characters becomes a BigInt; every other numeral, however long, a Number.
// Snowflake ids (18-19 digits) thus arrive as BigInt; times, counts, ranks
// and the ids 0 and -1 as Numbers. Long fractions and exponents stay Numbers
// (BigInt() cannot read them).
// Writing: BigInt as bare digits, everything else as JSON.stringify would.

const CONTROL = /[\u0000-\u001f]/;

class Reader {
  constructor(text) {
    this.s = text;
    this.i = 0;
  }

  fail(what) {
    throw new SyntaxError(`${what} at position ${this.i} of JSON text`);
  }

  ws() {
    const s = this.s;
    while (this.i < s.length) {
      const c = s.charCodeAt(this.i);
      if (c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09) this.i++;
      else break;
    }
  }

  value() {
    this.ws();
    const c = this.s[this.i];
    if (c === '{') return this.object();
    if (c === '[') return this.array();
    if (c === '"') return this.string();
    if (c === '-' || (c >= '0' && c <= '9')) return this.number();
    if (this.s.startsWith('true', this.i)) return (this.i += 4), true;
    if (this.s.startsWith('false', this.i)) return (this.i += 5), false;
    if (this.s.startsWith('null', this.i)) return (this.i += 4), null;
    return this.fail(c === undefined ? 'Unexpected end' : `Unexpected token ${c}`);
  }

  object() {
    this.i++;
    const out = {};
    this.ws();
    if (this.s[this.i] === '}') return this.i++, out;
    for (;;) {
      this.ws();
      if (this.s[this.i] !== '"') this.fail('Expected a property name');
      const key = this.string();
      this.ws();
      if (this.s[this.i] !== ':') this.fail("Expected ':'");
      this.i++;
      const v = this.value();
      // A key named __proto__ must stay data, never become the prototype.
      if (key === '__proto__') Object.defineProperty(out, key, { value: v, writable: true, enumerable: true, configurable: true });
      else out[key] = v;
      this.ws();
      const c = this.s[this.i++];
      if (c === '}') return out;
      if (c !== ',') this.i--, this.fail("Expected ',' or '}'");
    }
  }

  array() {
    this.i++;
    const out = [];
    this.ws();
    if (this.s[this.i] === ']') return this.i++, out;
    for (;;) {
      out.push(this.value());
      this.ws();
      const c = this.s[this.i++];
      if (c === ']') return out;
      if (c !== ',') this.i--, this.fail("Expected ',' or ']'");
    }
  }

  // Strings are found with the engine's own search (the next quote not
  // escaped), then checked and, when they hold escapes, decoded by the
  // engine's JSON reader: long texts are the bulk of a note list.
  string() {
    const s = this.s;
    const start = ++this.i;
    let end = s.indexOf('"', start);
    for (;;) {
      if (end < 0) {
        this.i = s.length;
        this.fail('Unterminated string');
      }
      let slashes = 0;
      while (s.charCodeAt(end - 1 - slashes) === 0x5c) slashes++;
      if (slashes % 2 === 0) break;
      end = s.indexOf('"', end + 1);
    }
    const raw = s.slice(start, end);
    if (CONTROL.test(raw)) {
      this.i = start + raw.search(CONTROL);
      this.fail('Bad control character in string');
    }
    if (raw.indexOf('\\') < 0) {
      this.i = end + 1;
      return raw;
    }
    try {
      const v = JSON.parse(`"${raw}"`);
      this.i = end + 1;
      return v;
    } catch {
      return this.badEscape(start, end);
    }
  }

  // Finds the first bad escape between start and end, for the message.
  badEscape(start, end) {
    const s = this.s;
    for (this.i = start; this.i < end; this.i++) {
      if (s.charCodeAt(this.i) !== 0x5c) continue;
      this.i++;
      const e = s[this.i];
      if (e === 'u') {
        if (!/^[0-9a-fA-F]{4}$/.test(s.slice(this.i + 1, this.i + 5))) this.fail('Bad Unicode escape');
        this.i += 4;
      } else if (!'"\\/bfnrt'.includes(e)) {
        this.fail('Bad escaped character');
      }
    }
    return this.fail('Bad string');
  }

  number() {
    const s = this.s;
    const start = this.i;
    if (s[this.i] === '-') this.i++;
    if (s[this.i] === '0') this.i++;
    else if (s[this.i] >= '1' && s[this.i] <= '9') while (s[this.i] >= '0' && s[this.i] <= '9') this.i++;
    else this.fail('No number after minus sign');
    let integral = true;
    if (s[this.i] === '.') {
      integral = false;
      this.i++;
      if (!(s[this.i] >= '0' && s[this.i] <= '9')) this.fail('Unterminated fractional number');
      while (s[this.i] >= '0' && s[this.i] <= '9') this.i++;
    }
    if (s[this.i] === 'e' || s[this.i] === 'E') {
      integral = false;
      this.i++;
      if (s[this.i] === '+' || s[this.i] === '-') this.i++;
      if (!(s[this.i] >= '0' && s[this.i] <= '9')) this.fail('Exponent part is missing a number');
      while (s[this.i] >= '0' && s[this.i] <= '9') this.i++;
    }
    const text = s.slice(start, this.i);
    return integral && text.length > 15 ? BigInt(text) : Number(text);
  }
}

// The engine's own reader serves when it shows a reviver each numeral's
// source text: on a note list of megabytes it is many times faster than the
// reader above, which stays for engines without it and for the messages of
// texts that are not JSON.
const INTEGRAL = /^-?\d+$/;

function bigIntReviver(_key, v, context) {
  if (typeof v === 'number' && context !== undefined) {
    const source = context.source;
    if (source.length > 15 && INTEGRAL.test(source)) return BigInt(source);
  }
  return v;
}

function engineShowsSources() {
  try {
    return JSON.parse('[1]', (key, v, context) => (key === '0' ? context?.source : v))[0] === '1';
  } catch {
    return false;
  }
}

const ENGINE_READS = engineShowsSources();

function parseWithBigInt(text) {
  if (typeof text !== 'string') text = String(text);
  if (ENGINE_READS) {
    try {
      return JSON.parse(text, bigIntReviver);
    } catch {
      // the reader below says where and why
    }
  }
  return readWithBigInt(text);
}

function readWithBigInt(text) {
  const r = new Reader(text);
  const v = r.value();
  r.ws();
  if (r.i < text.length) r.fail(`Unexpected token ${text[r.i]}`);
  return v;
}

function write(v, key, holder, seen) {
  if (v !== null && (typeof v === 'object' || typeof v === 'bigint') && typeof v.toJSON === 'function') {
    v = v.toJSON(key);
  }
  switch (typeof v) {
    case 'bigint':
      return v.toString();
    case 'string':
      return JSON.stringify(v);
    case 'number':
      return Number.isFinite(v) ? String(v) : 'null';
    case 'boolean':
      return v ? 'true' : 'false';
    case 'undefined':
    case 'function':
    case 'symbol':
      return undefined;
    default:
      break;
  }
  if (v === null) return 'null';
  if (v instanceof Number || v instanceof String || v instanceof Boolean) return write(v.valueOf(), key, holder, seen);
  if (seen.has(v)) throw new TypeError('Converting circular structure to JSON');
  seen.add(v);
  let out;
  if (Array.isArray(v)) {
    out = '[' + v.map((x, i) => write(x, String(i), v, seen) ?? 'null').join(',') + ']';
  } else {
    const parts = [];
    for (const k of Object.keys(v)) {
      const w = write(v[k], k, v, seen);
      if (w !== undefined) parts.push(JSON.stringify(k) + ':' + w);
    }
    out = '{' + parts.join(',') + '}';
  }
  seen.delete(v);
  return out;
}

function stringifyWithBigInt(value) {
  return write(value, '', { '': value }, new Set());
}

// An id as BigInt: from a BigInt, a safe integer Number or a decimal text.
// Absent (undefined, null, empty text) gives 0n; anything else (a fraction,
// a double beyond 2^53 whose digits are already lost, a non-numeric text)
// gives null, and callers refuse the input.
function toBigId(v) {
  if (v === undefined || v === null || v === '') return 0n;
  if (typeof v === 'bigint') return v;
  if (typeof v === 'number') return Number.isSafeInteger(v) ? BigInt(v) : null;
  if (typeof v === 'string' && /^-?\d{1,19}$/.test(v.trim())) {
    const b = BigInt(v.trim());
    return b >= -(2n ** 63n) && b < 2n ** 63n ? b : null;
  }
  return null;
}

// A list of ids as BigInt, or null when the list or one of its ids is bad.
function toBigIds(list) {
  if (list === undefined || list === null) return [];
  if (!Array.isArray(list)) return null;
  const out = [];
  for (const v of list) {
    const b = toBigId(v);
    if (b === null) return null;
    out.push(b);
  }
  return out;
}

// The decimal text of an id ("0" when absent), as string arguments carry it.
function idText(v) {
  const b = toBigId(v);
  return b === null ? null : b.toString();
}

export const Utils = { parseWithBigInt, stringifyWithBigInt, toBigId, toBigIds, idText };
export { parseWithBigInt, stringifyWithBigInt, toBigId, toBigIds, idText };
