// Small page helpers the data layer needs.

// Titles are shown as markup, so angle brackets are stored escaped.
export function trimTitle(title) {
  if (typeof title !== 'string' || title === '') return '';
  return title.replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

function userAgent() {
  return (globalThis.navigator?.userAgent ?? '').toLowerCase();
}

export const isWindows = () => userAgent().includes('win');
export const isMac = () => userAgent().includes('mac');

export const isArray = (v) => Array.isArray(v);
export const isEmpty = (v) => !v || (Array.isArray(v) && v.length === 0);

// A deep copy with every big integer as decimal text (for payloads whose
// reader expects ids as strings).
export function convertBigIntToStrings(v) {
  if (typeof v === 'bigint') return v.toString();
  if (Array.isArray(v)) return v.map(convertBigIntToStrings);
  if (v && typeof v === 'object' && Object.getPrototypeOf(v) === Object.prototype) {
    const out = {};
    for (const [k, x] of Object.entries(v)) out[k] = convertBigIntToStrings(x);
    return out;
  }
  return v;
}
