// The renderer of one line element: takes the (text, classes) pieces of a
// line and writes the element's HTML. Every text is escaped; every class
// list and attribute value is escaped as an attribute; only known tag names
// become elements and only safe addresses become links.
import { lineAttributeMarker } from './linestylefilter.js';
import { callAll } from '../pluginfw/hooks.js';
import { escapeHTML, escapeHTMLAttribute } from '../model/security.js';

// Elements a "tag:<t>" class may become.
const SIMPLE_TAGS = new Set(['b', 'i', 'u', 's', 'sub', 'sup']);

// Elements of an alignment wrapper below a list item.
const ALIGN_WRAPPERS = new Set(['left', 'center', 'right', 'justify']);
const NOT_MEASURED = new Set(['h1', 'h2', 'h3', 'h4', 'h5', 'h6', ...ALIGN_WRAPPERS]);
const LIST_ITEM_WRAPPER_STYLE = 'width:100%;margin:0 auto;list-style-position:inside;display:block;text-align:left';

// The class of that wrapper when the renderer made it itself: it keeps the
// text on the bullet's line and aligns nothing.
export const LIST_CONTENT_CLASS = 'list-content';

const LINK_SCHEMES_WITHOUT_SLASHES = /^(?:about|geo|mailto|tel):/i;

// The href of a "url:<target>" class, or null when the target must stay
// text: addresses with "://" only for http and https; about, geo, mailto
// and tel as they are; anything else is taken as a host name under http.
export function safeHref(target) {
  const t = String(target).replace(/^[\u0000-\u0020]+/, '');
  if (t.includes('://')) return /^https?:\/\//i.test(t) ? t : null;
  if (LINK_SCHEMES_WITHOUT_SLASHES.test(t)) return t;
  // the browser drops tabs and line breaks inside addresses
  if (/[\u0000-\u001f]/.test(t)) return null;
  return `http://${t}`;
}

// Spaces as the browser would collapse them: with wrapping, a run of
// spaces keeps one plain space at its end and the others (and all spaces
// at the ends of the line) become no-break spaces; without wrapping every
// space does.
export function processSpaces(html, doesWrap) {
  if (!html.includes(' ')) return html;
  // one pass over the characters outside tags: where the spaces are, and
  // which of them another space follows
  const spaces = [];
  const followed = [];
  let firstText = -1;
  let lastText = -1;
  let prevWasSpace = false;
  for (let i = 0; i < html.length; i++) {
    const c = html.charCodeAt(i);
    if (c === 60) { // '<'
      const close = html.indexOf('>', i);
      i = close < 0 ? html.length : close;
      continue;
    }
    if (firstText < 0) firstText = i;
    lastText = i;
    if (prevWasSpace) followed[followed.length - 1] = c === 32;
    prevWasSpace = c === 32;
    if (c === 32) {
      spaces.push(i);
      followed.push(false);
    }
  }
  let out = '';
  let from = 0;
  spaces.forEach((i, k) => {
    if (doesWrap && !followed[k] && i !== firstText && i !== lastText) return;
    out += `${html.substring(from, i)}&nbsp;`;
    from = i + 1;
  });
  return from === 0 ? html : out + html.substring(from);
}

// Adds classes to a line element's class text.
export function addToLineClass(lineClass, classes) {
  const extra = String(classes ?? '').split(' ').filter((c) => c.startsWith('line:')).map((c) => c.substring(5));
  return extra.length ? `${lineClass} ${extra.join(' ')}` : lineClass;
}

const listOf = (cls) => /(?:^| )list:(\S+)/.exec(cls)?.[1] ?? '';
const startOf = (cls) => {
  const m = /(?:^| )start:(\d+)(?: |$)/.exec(cls);
  return m ? Number(m[1]) : null;
};

// A renderer for one line. With a document the line is a real element;
// without one it is a record of the class text and the HTML.
export function createDomLine(nonEmpty, doesWrap, browser, document) {
  const node = document
    ? document.createElement('div')
    : { innerHTML: '', className: '', nodeType: 1, setAttribute() {}, isFake: true };
  node.setAttribute('aria-live', 'assertive');
  const node0 = node;
  const result = { node, lineMarker: 0, browser };
  let html = [];
  let preHtml = '';
  let postHtml = '';
  let lineClass = 'ace-line';

  const wrap = (pre, post) => {
    preHtml += pre ?? '';
    postHtml = (post ?? '') + postHtml;
  };

  function appendMarker(txt, cls) {
    let processed = false;
    for (const m of callAll('aceDomLinePreProcessLineAttributes', { domline, cls })) {
      wrap(m?.preHtml, m?.postHtml);
      if (m?.processedMarker) processed = true;
    }
    const list = listOf(cls);
    if (list) {
      const tag = list.includes('number') ? 'ol' : 'ul';
      let attrs = '';
      if (tag === 'ol') {
        const start = startOf(cls);
        if (start !== null) {
          attrs = ` start="${start}"`;
          if (start === 1) lineClass += ` list-start-${escapeHTMLAttribute(list)}`;
        }
      }
      wrap(`<${tag}${attrs} class="list-${escapeHTMLAttribute(list)}"><li>`, `</li></${tag}>`);
      processed = true;
    }
    for (const m of callAll('aceDomLineProcessLineAttributes', { domline, cls })) {
      wrap(m?.preHtml, m?.postHtml);
      if (m?.html) html.push(m.html);
      if (m?.processedMarker) processed = true;
    }
    return processed;
  }

  result.appendSpan = (txt, cls = '') => {
    if (cls.split(' ').includes(lineAttributeMarker) && appendMarker(txt, cls)) {
      result.lineMarker += txt.length;
      return;
    }
    let open = '';
    let close = '';
    const href = /(?:^| )url:(\S+)/.exec(cls)?.[1];
    if (href !== undefined) {
      const safe = safeHref(href);
      if (safe !== null) {
        open += `<a href="${escapeHTMLAttribute(safe)}" rel="noreferrer noopener">`;
        close = `</a>${close}`;
      }
    }
    const tags = cls.split(' ').filter((c) => c.startsWith('tag:')).map((c) => c.substring(4))
      .filter((t) => SIMPLE_TAGS.has(t)).sort();
    for (const t of tags) {
      open += `<${t}>`;
      close = `</${t}>${close}`;
    }
    let spanCls = cls;
    for (const m of callAll('aceCreateDomLine', { domline, cls })) {
      if (m?.cls !== undefined) spanCls = m.cls;
      open += m?.extraOpenTags ?? '';
      close = (m?.extraCloseTags ?? '') + close;
    }
    if (!txt) {
      lineClass = addToLineClass(lineClass, cls);
      return;
    }
    html.push(`<span class="${escapeHTMLAttribute(spanCls)}">`, open, escapeHTML(txt), close, '</span>');
  };

  result.clearSpans = () => {
    html = [];
    preHtml = '';
    postHtml = '';
    lineClass = 'ace-line';
    result.lineMarker = 0;
  };

  // The line's HTML as it will be written; an empty line holds a break
  // (a no-break space in a record without a document).
  result.getHTML = (empty = document ? '<br>' : '&nbsp;') => {
    const content = processSpaces(html.join(''), doesWrap) || empty;
    return preHtml + content + postHtml;
  };
  result.getLineClass = () => lineClass;

  const writeHTML = () => {
    node.innerHTML = result.getHTML();
    node.className = lineClass;
    if (!node.isFake) callAll('acePostWriteDomLineHTML', { node });
  };
  result.prepareForAdd = writeHTML;
  result.finishUpdate = writeHTML;
  result.notifyPreAdded = (n) => callAll('aceDomLinePreInsert2Document', { node: n ?? node });
  result.notifyAdded = (lineNum, n) => {
    const node = n ?? node0;
    wrapListItems(node);
    applyListItemStyles(measureListItems(node));
    callAll('aceDomLinePostInsert2Document', { lineNum, node });
  };
  return result;
}

// Moves the content of each list item of an inserted line into a wrapper
// that keeps it on the bullet's line, unless the item holds just one
// alignment wrapper already.
export function wrapListItems(lineNode) {
  for (const li of lineNode.querySelectorAll('li')) {
    if (li.children.length === 1 && ALIGN_WRAPPERS.has(li.children[0].localName)) continue;
    const wrapper = li.ownerDocument.createElement('left');
    wrapper.className = LIST_CONTENT_CLASS;
    wrapper.setAttribute('style', LIST_ITEM_WRAPPER_STYLE);
    while (li.firstChild) wrapper.appendChild(li.firstChild);
    li.appendChild(wrapper);
  }
}

// Reads the one font size and colour of each list item's content ("inherit"
// when they vary), so that its bullet or number takes them. Reads only, so
// many lines can be read before any is written.
export function measureListItems(lineNode) {
  const view = lineNode.ownerDocument?.defaultView;
  const plans = [];
  for (const li of lineNode.querySelectorAll('li')) {
    // text styled only by the core's own classes has the item's size and
    // colour already: nothing to read
    if (!styledBeyondCore(li)) continue;
    const sizes = new Set();
    const colors = new Set();
    for (const el of li.querySelectorAll('*')) {
      if (NOT_MEASURED.has(el.localName)) continue;
      const cs = view?.getComputedStyle(el);
      if (!cs) continue;
      sizes.add(cs.fontSize);
      colors.add(cs.color);
    }
    plans.push({
      li,
      fontSize: sizes.size === 1 ? [...sizes][0] : 'inherit',
      color: colors.size === 1 ? [...colors][0] : 'inherit',
    });
  }
  return plans;
}

// Classes of the core's vocabulary, none of which sets a font size or a
// colour.
const CORE_CLASS = /^(?:author-|tag:|list:|start:|may-url:|url:|lineAttribMarker$)/;

function styledBeyondCore(li) {
  for (const el of li.querySelectorAll('*')) {
    if (NOT_MEASURED.has(el.localName)) continue;
    if (el.hasAttribute('style')) return true;
    for (const c of el.classList) if (!CORE_CLASS.test(c)) return true;
  }
  return false;
}

// Writes what measureListItems read.
export function applyListItemStyles(plans) {
  for (const { li, fontSize, color } of plans) {
    li.style.fontSize = fontSize;
    li.style.color = color;
  }
}

export const domline = { createDomLine, addToLineClass, processSpaces };
