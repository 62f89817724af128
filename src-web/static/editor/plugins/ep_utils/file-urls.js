// The editor's cache from the file keys that note content carries to the
// addresses the page can show, filled as rendered lines resolve their keys
// and emptied at every change of online mode (an address fetched online
// may not be there offline, and another account has other files).
import { getObjectUrlLocal } from '../../../models/cos-local.js';
import { lastSegment, safeDecode } from '../../../models/file-keys.js';
import { log } from '../../../utils/log.js';
import { md5HexNow } from '../../../utils/md5.js';

// key as in the content (URI-encoded), or the MD5 of a data: address ->
// the address to show
let cache = new Map();

export const getFileKey2TrueUrl = (key) => cache.get(key);

export function setFileKey2TrueUrl(key, url) {
  cache.set(key, url);
}

export function clearCachedFileKey2TrueUrl() {
  cache = new Map();
}

// The address cached for a key, or for its MD5 digest, or undefined.
export function cachedUrlOf(key) {
  const direct = cache.get(key);
  if (direct !== undefined) return direct;
  const digest = md5HexNow(key);
  return digest === null ? undefined : cache.get(digest);
}

// Resolves the keys of rendered elements (in their `keyAttr`) and sets
// their `targetAttr` to the address once it is known (then `onResolved`
// (element) runs). A data: address is its own address; a key with a
// malformed %-sequence, or one that is not stored (and not obtainable),
// leaves its element as it is.
export function changeFileKey2TrueUrl(elements, targetAttr, keyAttr, onResolved) {
  const cached = cache;
  for (const el of elements ?? []) {
    const value = el?.getAttribute?.(keyAttr);
    if (!value) continue;
    if (value.startsWith('data:')) {
      if (el.getAttribute(targetAttr) !== value) el.setAttribute(targetAttr, value);
      const digest = md5HexNow(value);
      if (digest !== null) cached.set(digest, value);
      continue;
    }
    const decoded = safeDecode(value);
    if (decoded === null) {
      log.warn('a file key of the note is not valid URI encoding; left unresolved');
      continue;
    }
    getObjectUrlLocal(lastSegment(decoded), (url) => {
      if (el.getAttribute(targetAttr) !== url) {
        el.setAttribute(targetAttr, url);
        if (typeof onResolved === 'function') onResolved(el);
      }
      // the cache of a later online mode stays clean
      if (cached === cache) cached.set(value, url);
    }, (e) => log.warn('a file of the note cannot be shown:', e));
  }
}
