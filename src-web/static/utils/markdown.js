// Markdown of the assistant's answers to cleaned HTML. Answers are outside
// input: the HTML marked makes is always cleaned before it reaches the page.
// What stays is plain HTML of a few kinds: no scripts, event attributes,
// styles, forms, frames, SVG or MathML; no ids or names, so an answer can
// take no rule or element name of the page; no class but the highlighting
// classes of code blocks; links only http, https, mailto and tel, opened
// outside the page; pictures only from the storage hosts or as data.
import createDOMPurify from '../vendor/purify.es.mjs';
import { Marked } from '../vendor/marked.esm.js';
import { markedHighlight } from '../vendor/marked-highlight.js';
import hljs from '../vendor/hljs/index.mjs';
import { secureOrLocal } from './addresses.js';

const SAFE_LINK = /^(?:https?:|mailto:|tel:)/i;
const DATA_PICTURE = /^data:image\/(?:png|gif|jpeg|webp);base64,[a-z0-9+/=\s]*$/i;

// highlight.js marks tokens with "hljs-<scope>" and sub-scopes with a
// trailing "_" beside them ("hljs-title class_").
const HIGHLIGHT_CLASS = /^hljs(?:-[a-z0-9_-]+)?$/;
const SUB_SCOPE_CLASS = /^[a-z]+_$/;

const TAGS = [
  'a', 'abbr', 'b', 'blockquote', 'br', 'code', 'dd', 'del', 'details', 'div', 'dl', 'dt', 'em', 'h1', 'h2', 'h3',
  'h4', 'h5', 'h6', 'hr', 'i', 'img', 'kbd', 'li', 'mark', 'ol', 'p', 'pre', 's', 'small', 'span', 'strong', 'sub',
  'summary', 'sup', 'table', 'tbody', 'td', 'tfoot', 'th', 'thead', 'tr', 'u', 'ul',
];
const ATTRS = ['href', 'src', 'alt', 'title', 'class', 'align', 'start', 'colspan', 'rowspan', 'target', 'rel'];
// The attributes of ATTRS that name an address (the sanitizer has dropped
// every attribute not in ATTRS before the check): href stays only on a link,
// src only on a picture, each after its check.
const LINK_ATTRS = ['href', 'src'];

const marked = new Marked(
  markedHighlight({
    langPrefix: 'hljs language-',
    highlight(code, lang) {
      const language = lang && hljs.getLanguage(lang) ? lang : 'plaintext';
      return hljs.highlight(code, { language, ignoreIllegals: true }).value;
    },
  }),
  { gfm: true, breaks: false, pedantic: false },
);

const pageSettings = () => globalThis.__BRISVANE_SETTINGS__ ?? {};

// May a picture of an answer load from this address? The storage hosts
// (https, plain http only to this machine) and inline pictures.
export function pictureAllowed(src) {
  const text = String(src ?? '').trim();
  if (DATA_PICTURE.test(text)) return true;
  let u;
  try {
    u = new URL(text);
  } catch {
    return false;
  }
  if (u.username || u.password) return false;
  const hosts = pageSettings().storageHosts;
  if (!Array.isArray(hosts) || !hosts.some((h) => typeof h === 'string' && h.toLowerCase() === u.host)) return false;
  return secureOrLocal(u);
}

// The classes of an element that stay: highlighting ones only.
function keptClasses(value) {
  const names = String(value).split(/\s+/).filter(Boolean);
  const hl = names.filter((n) => HIGHLIGHT_CLASS.test(n));
  if (hl.length === 0) return [];
  const scoped = hl.some((n) => n !== 'hljs');
  return names.filter((n) => HIGHLIGHT_CLASS.test(n) || (scoped && SUB_SCOPE_CLASS.test(n)));
}

function checkAttributes(node) {
  const tag = node.nodeName.toLowerCase();
  for (const name of LINK_ATTRS) {
    if (!node.hasAttribute(name)) continue;
    const value = node.getAttribute(name).trim();
    if (name === 'href' && tag === 'a' && SAFE_LINK.test(value)) continue;
    if (name === 'src' && tag === 'img' && pictureAllowed(value)) continue;
    node.removeAttribute(name);
  }
  if (node.hasAttribute('href')) {
    node.setAttribute('target', '_blank');
    node.setAttribute('rel', 'noopener noreferrer');
  } else {
    node.removeAttribute('target');
    node.removeAttribute('rel');
  }
  if (node.hasAttribute('class')) {
    const kept = keptClasses(node.getAttribute('class'));
    if (kept.length) node.setAttribute('class', kept.join(' '));
    else node.removeAttribute('class');
  }
}

let purifier = null;
let purifierWindow = null;

// One purifier per window (tests bring their own DOM).
function purify() {
  const win = globalThis.window;
  if (purifier && purifierWindow === win) return purifier;
  purifier = createDOMPurify(win);
  purifierWindow = win;
  purifier.addHook('afterSanitizeAttributes', checkAttributes);
  return purifier;
}

// Cleaned HTML of a Markdown text.
export function renderMarkdown(text) {
  let html;
  try {
    html = marked.parse(String(text ?? ''));
  } catch {
    return '';
  }
  return purify().sanitize(html, {
    ALLOWED_TAGS: TAGS,
    ALLOWED_ATTR: ATTRS,
    ALLOW_DATA_ATTR: false,
    ALLOW_ARIA_ATTR: false,
  });
}
