import crypto from 'node:crypto';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function randomToken(bytes = 20) {
  return crypto.randomBytes(bytes).toString('hex');
}

const ALNUM = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz';
export function randomKey(len = 20) {
  const bytes = crypto.randomBytes(len);
  let s = '';
  for (let i = 0; i < len; i++) s += ALNUM[bytes[i] % ALNUM.length];
  return s;
}

export function md5Hex(text) {
  return crypto.createHash('md5').update(text).digest('hex');
}

// The public form of an OAuth state string handed to the outside pages.
export function publicStateOf(stateStr) {
  return Buffer.from(md5Hex(stateStr), 'utf8').toString('base64') + '_APP';
}

export function escapeHtml(s) {
  return String(s)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

export const isDecimal = (s) => typeof s === 'string' && /^\d{1,20}$/.test(s);

// Ids travel as decimal text, bare integers (BigInt after a big-integer
// read) or small numbers; compare them as decimal text.
export function idText(v) {
  if (typeof v === 'bigint') return v.toString();
  if (typeof v === 'number' && Number.isInteger(v)) return String(v);
  if (typeof v === 'string' && /^-?\d+$/.test(v.trim())) return v.trim();
  return null;
}

export function clone(v) {
  if (typeof v === 'bigint') return v;
  if (Array.isArray(v)) return v.map(clone);
  if (v && typeof v === 'object') {
    const out = {};
    for (const k of Object.keys(v)) out[k] = clone(v[k]);
    return out;
  }
  return v;
}

export const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
