// The export hooks: which plugin attributes a note's HTML export carries,
// and the rewrite of each exported line so that it shows headings,
// alignment, fonts, colours and links with the classes the editor uses.
//
// Only the forms the formatting plugins write are exported: a heading of
// h1 to h6 or code, one of the four alignments, font attributes whose
// value (or the part after the colon of a collected key) is a plain token.
// Anything else in a stored note stays text. This rewrite runs after the
// plugins that draw whole lines (pictures, media, formulas, tables), and a
// line marker none of them drew is dropped here.
import { hasMarker, markerValue, replaceMarker } from '../ep_utils/export-line.js';

const HEADINGS = new Set(['h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'code']);
const ALIGNMENTS = new Set(['left', 'center', 'justify', 'right']);

// Font attribute keys and the tokens their values may be.
const FONT_TOKENS = {
  'font-size': /^[A-Za-z0-9]+$/,
  'font-family': /^[A-Za-z0-9-]+$/,
  'font-color': /^[A-Za-z0-9]+$/,
  'font-bg-color': /^[A-Za-z0-9]+$/,
};

// [key, value] as a font attribute of one of its two forms: the key with a
// token as value, or "key:token" with a non-empty value.
function isFontAttribute(key, value) {
  if (typeof key !== 'string' || typeof value !== 'string') return false;
  const colon = key.indexOf(':');
  if (colon < 0) return Object.hasOwn(FONT_TOKENS, key) && FONT_TOKENS[key].test(value);
  const base = key.substring(0, colon);
  return Object.hasOwn(FONT_TOKENS, base) && FONT_TOKENS[base].test(key.substring(colon + 1)) && value !== '';
}

// The pool's pairs that pass the test, in pool order.
function poolPairs(pool, test) {
  const pairs = [];
  pool?.eachAttrib?.((key, value) => {
    if (test(key, value)) pairs.push([key, value]);
  });
  return pairs;
}

// Sub- and superscript are exported as plain elements.
export function exportHtmlAdditionalTags() {
  return ['sub', 'sup'];
}

// Font size, family, colour and background attributes, both forms.
export function exportHtmlAdditionalTagsWithData(_hook, pool) {
  return poolPairs(pool, isFontAttribute);
}

// Links and attachments.
export function exportHtmlUrlWithData(_hook, pool) {
  return poolPairs(pool, (key) => key === 'url' || key === 'attachUrl');
}

// data-<name>="<v>" (or with single quotes), v a token of `chars`, and
// data-<name>:<n>="..." become class="<name>:<v>" and class="<name>:<n>".
function dataToClass(html, name, chars) {
  const plain = new RegExp(`data-${name}=(["'])(${chars}+)\\1`, 'gi');
  const collected = new RegExp(`data-${name}:(${chars}+)=(["'])[^"']*\\2`, 'gi');
  return html.replace(plain, `class="${name}:$2"`).replace(collected, `class="${name}:$1"`);
}

// Rewrites one exported line: heading element, alignment style, font data
// attributes to classes, link data attributes to addresses.
export function getLineHTMLForExport(_hook, context) {
  // the line marker never shows: the plugin that drew the line (a picture,
  // a table row) replaced it already, else it goes here
  if (hasMarker(context)) replaceMarker(context, '');
  let html = String(context.lineContent ?? '');

  const heading = markerValue(context, 'heading');
  if (HEADINGS.has(heading)) {
    if (html.includes('<p')) {
      html = html.replace('<p', `<${heading} `).replace('</p>', `</${heading}>`);
    } else {
      html = `<${heading}>${html}</${heading}>`;
    }
  }

  const align = markerValue(context, 'align');
  if (ALIGNMENTS.has(align)) {
    const style = `style='text-align:${align};width: 100%;'`;
    if (/<h[1-6][\s>]/.test(html)) {
      const at = html.indexOf('>');
      html = `${html.substring(0, at)} ${style}${html.substring(at)}`;
    } else {
      html = `<p ${style}>${html}</p>`;
    }
  }

  html = dataToClass(html, 'font-size', '[a-z0-9]');
  html = dataToClass(html, 'font-family', '[a-z0-9-]');
  html = dataToClass(html, 'font-color', '[a-z0-9]');
  html = dataToClass(html, 'font-bg-color', '[a-z0-9]');
  html = html.replace(/data-(?:url|attachUrl)=(["'])([^"']*)\1/gi, 'href="$2"');
  context.lineContent = html;
}

// The plugin's hook functions, by hook name.
export const hooks = Object.freeze({
  exportHtmlAdditionalTags,
  exportHtmlAdditionalTagsWithData,
  exportHtmlUrlWithData,
  getLineHTMLForExport,
});
