// File keys: the names of stored attachments, "<note id>_<file name>" or
// "<note id>+<n>_<file name>". Note content carries them URI-encoded; the
// store keeps a key as name (up to its last ".") and ext (after it); cloud
// storage keeps it under "<identity>/<key>".
//
// Keys also arrive in synchronised content, so a key is checked before it
// names a file: no path separator, no control character, not "." or "..",
// and not the reserved prefix of the store's own temporary names. The
// native store checks the same again.

// Names the page stores parts under before they replace a file.
export const STAGING_PREFIX = '.bv-staging-';

const CONTROL = /[\u0000-\u001f\u007f]/;

// Why a key cannot name a stored file, or '' when it can.
export function fileKeyProblem(key) {
  if (typeof key !== 'string' || key === '') return 'empty';
  const dot = key.lastIndexOf('.');
  if (dot < 0) return 'no "."';
  if (/[/\\]/.test(key)) return 'a path separator';
  if (CONTROL.test(key)) return 'a control character';
  if (key.startsWith(STAGING_PREFIX)) return 'a reserved name';
  const name = key.slice(0, dot);
  if (name === '' || name === '.' || name === '..') return 'no name before the "."';
  return '';
}

// {name, ext} of a key that can name a stored file, or null.
export function splitFileKey(key) {
  if (fileKeyProblem(key) !== '') return null;
  const dot = key.lastIndexOf('.');
  return { name: key.slice(0, dot), ext: key.slice(dot + 1) };
}

// The name shown for a key: what follows its first "_" (the key itself
// when it has none).
export function displayNameOfKey(key) {
  const text = String(key ?? '');
  const cut = text.indexOf('_');
  return cut < 0 ? text : text.slice(cut + 1);
}

// The decoded text of a URI component, or null when it holds a malformed
// %-sequence.
export function safeDecode(text) {
  try {
    return decodeURIComponent(String(text));
  } catch {
    return null;
  }
}

// The object key in cloud storage.
export const cloudObjectKey = (identity, key) => `${identity}/${key}`;

// The last segment of a path or address ("/" or "\" before it).
export function lastSegment(text) {
  const parts = String(text ?? '').split(/[/\\]/);
  return parts[parts.length - 1];
}
