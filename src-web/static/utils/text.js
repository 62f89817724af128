// Text helpers of the views: summaries, dates, the positional template
// filler, and the two ways a stored text may enter the page.

// Stored titles keep "<" and ">" escaped (they are synced as stored). For
// display as text, the escapes are turned back, so "a&lt;b" shows a<b.
export function unescapeTitle(text) {
  if (typeof text !== 'string') return '';
  return text.replace(/&lt;/g, '<').replace(/&gt;/g, '>');
}

// For display as markup: the four characters that could open a tag or end
// an attribute are escaped. "&" is left alone so a stored "&lt;" still
// shows as "<" rather than as the escape itself.
export function escapeHtml(text) {
  if (text === null || text === undefined) return '';
  return String(text)
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

const DEFAULT_DESC_LENGTH = 66;
const ENTITY = /^&(?:#[0-9]+|#[xX][0-9a-fA-F]+|[A-Za-z][A-Za-z0-9]*);/;

export const isHighSurrogate = (c) => c >= 0xd800 && c <= 0xdbff;
export const isLowSurrogate = (c) => c >= 0xdc00 && c <= 0xdfff;

// Where to cut `text` at most `length` units in without leaving half a
// surrogate pair or half an entity behind.
function safeCut(text, length) {
  let cut = length;
  const amp = text.lastIndexOf('&', cut - 1);
  if (amp !== -1) {
    const m = ENTITY.exec(text.slice(amp));
    if (m && amp + m[0].length > cut) cut = amp;
  }
  const before = text.charCodeAt(cut - 1);
  const after = text.charCodeAt(cut);
  if (isHighSurrogate(before) && isLowSurrogate(after)) cut -= 1;
  return cut;
}

// A plain-text summary of HTML content, escaped for markup, at most
// `length` UTF-16 units (an escape such as "&lt;" counts as four).
export function genDesc(content, length) {
  if (typeof content !== 'string' || content === '') return '';
  const max = Number.isInteger(length) && length > 0 ? length : DEFAULT_DESC_LENGTH;
  const text = content
    .replace(/<br \/>|<\/p>|<\/div>/g, ' ')
    .replace(/<[^>]*(>|$)/g, '')
    .trim()
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;');
  if (text.length < max) return text;
  return text.slice(0, safeCut(text, max));
}

const two = (n) => String(n).padStart(2, '0');

function toDate(ms) {
  if (ms === null || ms === undefined || ms === '') return null;
  const d = new Date(typeof ms === 'bigint' ? Number(ms) : Number(ms));
  return Number.isNaN(d.getTime()) ? null : d;
}

// Local date "YYYY-MM-DD"; an empty text for anything that is not a time.
export function timestamp2pureDate(ms) {
  const d = toDate(ms);
  if (!d) return '';
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

// The options toLocaleString() formats a date and time with.
const LOCAL_DATE_TIME = { year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: 'numeric', second: 'numeric' };

// One formatter for every call: making one is what toLocaleString() costs,
// and a list shows thousands of times. Made on first use, for the locale and
// time zone of that moment.
let localDateTime = null;

// The web view's local date and time for its locale, "/" written as "-"
// (what toLocaleString() writes).
export function millisecondsToLocalTime(ms) {
  const d = toDate(ms);
  if (!d) return '';
  localDateTime ??= new Intl.DateTimeFormat(undefined, LOCAL_DATE_TIME);
  return localDateTime.format(d).replace(/\//g, '-');
}

// Fills every "?" of the template, left to right, with the values as text;
// inserted values are not scanned again. A slot without a value stays "?".
// The values come as one array or as the further arguments.
export function format(template, ...rest) {
  const values = rest.length === 1 && Array.isArray(rest[0]) ? rest[0] : rest;
  const t = typeof template === 'string' ? template : String(template ?? '');
  let i = 0;
  return t.replace(/\?/g, (slot) => (i < values.length ? String(values[i++]) : slot));
}
