// JSON with exact 64-bit integers: bare integers beyond 2^53 become BigInt on
// reading, and BigInt values are written back as bare integers.
import jsonBigint from 'json-bigint';

const JB = jsonBigint({ useNativeBigInt: true });

// json-bigint builds null-prototype objects; turn them into plain ones so the
// rest of the server (and deepStrictEqual in tests) can treat them normally.
function plain(v) {
  if (Array.isArray(v)) return v.map(plain);
  if (v && typeof v === 'object') {
    const out = {};
    for (const k of Object.keys(v)) out[k] = plain(v[k]);
    return out;
  }
  return v;
}

export function parseBig(text) {
  return plain(JB.parse(text));
}

export function stringifyBig(value) {
  return JB.stringify(value);
}

// The channel uses plain JSON at both ends, which cannot carry a 64-bit
// integer exactly: every BigInt goes out as its decimal text.
export function toPlainJson(v) {
  if (typeof v === 'bigint') return v.toString();
  if (Array.isArray(v)) return v.map(toPlainJson);
  if (v && typeof v === 'object') {
    const out = {};
    for (const k of Object.keys(v)) out[k] = toPlainJson(v[k]);
    return out;
  }
  return v;
}

// Paths of numbers that plain JSON parsing may have rounded.
export function unsafeNumbers(v, path = '$', found = [], depth = 0) {
  if (depth > 64 || found.length > 20) return found;
  if (typeof v === 'number') {
    if (Number.isFinite(v) && Math.abs(v) > Number.MAX_SAFE_INTEGER) found.push(path);
  } else if (Array.isArray(v)) {
    v.forEach((x, i) => unsafeNumbers(x, `${path}[${i}]`, found, depth + 1));
  } else if (v && typeof v === 'object') {
    for (const k of Object.keys(v)) unsafeNumbers(v[k], `${path}.${k}`, found, depth + 1);
  }
  return found;
}
