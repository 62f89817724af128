// The web view's clipboard; throws when the page has none, so that callers
// report it as they report a refusal.
export function systemClipboard() {
  const clip = globalThis.navigator?.clipboard;
  if (!clip) throw new Error('the clipboard is not available');
  return clip;
}
