// HTML escaping for text and for attribute values (always written inside
// double quotes).
const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
const SPECIAL = /[&<>"']/g;

// Text that is shown as the given characters, whatever they are.
export const escapeHTML = (s) => String(s ?? '').replace(SPECIAL, (c) => ESCAPES[c]);

// A value that stays inside its quoted attribute.
export const escapeHTMLAttribute = escapeHTML;
