// Pasted and dropped HTML, made inert before the content collector reads
// it: parsed into a document of its own (nothing in it loads or runs) and
// cleaned. The markup itself never enters the page.
import DOMPurify from '../vendor/purify.es.mjs';

const FORBIDDEN = ['script', 'style', 'iframe', 'object', 'embed', 'form', 'input', 'textarea', 'select', 'button', 'svg', 'math'];

// The body of the cleaned HTML, in an inert document.
export function sanitizePastedHtml(html) {
  const text = String(html ?? '');
  if (DOMPurify.isSupported) {
    const body = DOMPurify.sanitize(text, { RETURN_DOM: true, FORBID_TAGS: FORBIDDEN });
    if (body) return body;
  }
  return new globalThis.DOMParser().parseFromString(text, 'text/html').body;
}
