const ALPHABET = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz';

// The key of every operation: `length` characters, each drawn uniformly
// from the 62 letters and digits.
export function randomString(length = 20) {
  let out = '';
  for (let i = 0; i < length; i++) out += ALPHABET[Math.floor(Math.random() * ALPHABET.length)];
  return out;
}

// `length` characters drawn uniformly from the same 62 with the platform's
// cryptographic generator, for values an outsider must not guess.
export function secureRandomString(length = 16) {
  let out = '';
  const bytes = new Uint8Array(64);
  while (out.length < length) {
    globalThis.crypto.getRandomValues(bytes);
    for (const b of bytes) {
      // 248 = 4 * 62: larger bytes would favour the first letters.
      if (b < 248 && out.length < length) out += ALPHABET[b % 62];
    }
  }
  return out;
}

// The key of a synchronisation record ("r-sync"): 16 such characters.
const SYNC_KEY_LENGTH = 16;
export const syncKey = () => randomString(SYNC_KEY_LENGTH);
