// Markdown of the assistant's answers to cleaned HTML. Answers are outside
// input: the HTML marked makes is always cleaned before it reaches the page
// (no scripts, no event attributes, no styles or forms, links only http,
// https and mailto, opened outside the page).
import createDOMPurify from '../vendor/purify.es.mjs';
import { Marked } from '../vendor/marked.esm.js';
import { markedHighlight } from '../vendor/marked-highlight.js';
import hljs from '../vendor/hljs/index.mjs';

const SAFE_LINK = /^(?:https?:|mailto:)/i;
const SAFE_SRC = /^https?:/i;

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

let purifier = null;
let purifierWindow = null;

// One purifier per window (tests bring their own DOM).
function purify() {
  const win = globalThis.window;
  if (purifier && purifierWindow === win) return purifier;
  purifier = createDOMPurify(win);
  purifierWindow = win;
  purifier.addHook('afterSanitizeAttributes', (node) => {
    if (node.hasAttribute('href')) {
      if (SAFE_LINK.test(node.getAttribute('href').trim())) {
        node.setAttribute('target', '_blank');
        node.setAttribute('rel', 'noopener noreferrer');
      } else {
        node.removeAttribute('href');
      }
    }
    if (node.hasAttribute('src') && !SAFE_SRC.test(node.getAttribute('src').trim())) node.removeAttribute('src');
  });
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
    FORBID_TAGS: ['style', 'form', 'input', 'button', 'textarea', 'select', 'iframe', 'object', 'embed'],
    FORBID_ATTR: ['style'],
    ADD_ATTR: ['target'],
  });
}
