// What the page knows about the machine it runs on.

// The operating-system type as the desktop shell names it ("Linux",
// "Windows_NT", "Darwin"); the web view's user agent tells when the shell
// has no answer.
export async function osType() {
  const shell = globalThis.window?.__BRISVANE__;
  if (shell && typeof shell.core === 'function') {
    try {
      const t = await shell.core('os', 'type', {});
      if (typeof t === 'string' && t !== '') return t;
    } catch {
      // an older shell without the query: fall back to the user agent
    }
  }
  const ua = (globalThis.navigator?.userAgent ?? '').toLowerCase();
  if (ua.includes('win')) return 'Windows_NT';
  if (ua.includes('mac')) return 'Darwin';
  if (ua.includes('linux') || ua.includes('x11')) return 'Linux';
  return '';
}
