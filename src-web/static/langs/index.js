// The page's languages. Every user-visible text is looked up by a key that
// is its source text, in one of five tables compiled into the page; a key
// a table lacks shows as written. The language is chosen once at start.
//
// Static markup is translated by class: `lang` (the element's text is the
// key, replaced as markup), `lang-placeholder` and `lang-title` (the
// attribute is the key). Table texts are ours, so inserting them as markup
// is safe; text from users or the server never goes through here.
import deDe from './de-de.js';
import enUs from './en-us.js';
import jaJp from './ja-jp.js';
import zhCn from './zh-cn.js';
import zhHk from './zh-hk.js';

const DEFAULT_LANG = 'en-us';

export const TABLES = Object.freeze({
  'de-de': deDe,
  'en-us': enUs,
  'ja-jp': jaJp,
  'zh-cn': zhCn,
  'zh-hk': zhHk,
});

const has = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);

// The table code for a reported language: exact lower-case match only, so
// de-AT, de or en-GB fall back to English.
export function tableCodeFor(reported) {
  const code = typeof reported === 'string' ? reported.toLowerCase() : '';
  return has(TABLES, code) ? code : DEFAULT_LANG;
}

// `{{ name }}`: letters, dots and underscores, blanks allowed inside.
const PLACEHOLDER = /\{\{\s*([A-Za-z._]+)\s*\}\}/g;

function substitute(text, args) {
  let out = '';
  let last = 0;
  PLACEHOLDER.lastIndex = 0;
  for (let m = PLACEHOLDER.exec(text); m !== null; m = PLACEHOLDER.exec(text)) {
    // The first unknown name ends substitution: the rest stays as written.
    if (!has(args, m[1])) break;
    out += text.slice(last, m.index) + String(args[m[1]]);
    last = m.index + m[0].length;
  }
  return out + text.slice(last);
}

function keyText(key) {
  if (typeof key === 'string') return key.trim();
  return key === null || key === undefined ? '' : String(key).trim();
}

export const Lang = {
  curLang: DEFAULT_LANG,
  langData: enUs,

  // Picks the table for the reported language without touching the page.
  choose(reported) {
    this.curLang = typeof reported === 'string' && reported !== '' ? reported : DEFAULT_LANG;
    this.langData = TABLES[tableCodeFor(this.curLang)];
    return this.langData;
  },

  // Chooses the language, marks the body, translates the page, calls back.
  init(callback) {
    const nav = globalThis.navigator;
    this.choose(nav && nav.language);
    const win = globalThis.window;
    if (win) {
      win.curLang = this.curLang;
      win.langData = this.langData;
    }
    const doc = globalThis.document;
    if (doc && doc.body) doc.body.classList.add('lang-' + this.curLang.replace(/\s+/g, '-'));
    this.renderHtml();
    if (typeof callback === 'function') callback();
  },

  // Translates the marked elements under root (the whole page by default).
  // Each element is translated once; a later call only reaches new markup.
  renderHtml(root) {
    const scope = root || globalThis.document;
    if (!scope) return;
    const table = this.langData;
    for (const el of scope.querySelectorAll('.lang')) {
      if (el.hasAttribute('data-lang-done')) continue;
      const key = el.textContent.trim();
      if (has(table, key)) el.innerHTML = table[key];
      el.setAttribute('data-lang-done', '');
    }
    for (const [cls, attr] of [['lang-placeholder', 'placeholder'], ['lang-title', 'title']]) {
      const mark = `data-lang-${attr}-done`;
      for (const el of scope.querySelectorAll('.' + cls)) {
        if (el.hasAttribute(mark)) continue;
        const key = (el.getAttribute(attr) || '').trim();
        if (has(table, key)) el.setAttribute(attr, table[key]);
        el.setAttribute(mark, '');
      }
    }
  },
};

// The text to show for a key: the trimmed key itself when the table has no
// entry (or an empty one); else the entry with its placeholders filled from
// args, left to right, inserted values not scanned again.
export function getLangTxt(key, args) {
  const k = keyText(key);
  const table = Lang.langData;
  if (!has(table, k) || table[k] === '') return k;
  const text = table[k];
  if (args === null || args === undefined || typeof args !== 'object') return text;
  return substitute(text, args);
}
