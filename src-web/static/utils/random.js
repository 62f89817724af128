const ALPHABET = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz';

// The key of every operation: `length` characters, each drawn uniformly
// from the 62 letters and digits.
export function randomString(length = 20) {
  let out = '';
  for (let i = 0; i < length; i++) out += ALPHABET[Math.floor(Math.random() * ALPHABET.length)];
  return out;
}

// The key of a synchronisation record ("r-sync"): 16 such characters.
const SYNC_KEY_LENGTH = 16;
export const syncKey = () => randomString(SYNC_KEY_LENGTH);
