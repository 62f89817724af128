// The engine the page runs in, as the editor reads it: four flags.
import Bowser from '../../vendor/bowser.mjs';

// Flags for a user agent text (the page's own by default).
export function detectBrowser(userAgent = globalThis.navigator?.userAgent ?? '') {
  const name = userAgent ? Bowser.getParser(userAgent).getBrowserName(true) : '';
  return {
    firefox: name === 'firefox',
    safari: name === 'safari',
    chrome: name === 'chrome' || name === 'chromium' || name === 'microsoft edge',
    opera: name === 'opera',
  };
}

export const browser = detectBrowser();
