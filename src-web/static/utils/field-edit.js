// Cut and paste on a text field's value, as the search fields' menu does
// them. Pure: the caller reads the field, writes the clipboard and applies
// the result.

// What a cut takes: the selection, or without one the character before the
// caret (a surrogate pair counts as one). Null when there is nothing to take.
export function cutField(value, start, end) {
  const v = String(value ?? '');
  let s = Math.max(0, Math.min(start ?? 0, v.length));
  const e = Math.max(s, Math.min(end ?? s, v.length));
  if (s === e) {
    if (s === 0) return null;
    const low = v.charCodeAt(s - 1);
    const high = s >= 2 ? v.charCodeAt(s - 2) : 0;
    const pair = low >= 0xdc00 && low <= 0xdfff && high >= 0xd800 && high <= 0xdbff;
    s -= pair ? 2 : 1;
  }
  return { value: v.slice(0, s) + v.slice(e), caret: s, taken: v.slice(s, e) };
}

// A paste: the text goes in before the selection, which stays; the caret
// follows the inserted text.
export function pasteField(value, start, text) {
  const v = String(value ?? '');
  const s = Math.max(0, Math.min(start ?? 0, v.length));
  const t = String(text ?? '');
  return { value: v.slice(0, s) + t + v.slice(s), caret: s + t.length };
}
