// The renderer of one line element: takes the (text, classes) pieces of a
// line and writes the element's HTML. Every text is escaped; every class
// list and attribute value is escaped as an attribute; only known tag names
// become elements and only safe addresses become links.
import { lineAttributeMarker } from './linestylefilter.js';
import { callAll } from './pluginfw/hooks.js';
import { escapeHTML, escapeHTMLAttribute } from './security.js';

// Elements a "tag:<t>" class may become.
const SIMPLE_TAGS = new Set(['b', 'i', 'u', 's', 'sub', 'sup']);

// Elements of an alignment wrapper below a list item.
const ALIGN_WRAPPERS = new Set(['left', 'center', 'right', 'justify']);
const NOT_MEASURED = new Set(['h1', 'h2', 'h3', 'h4', 'h5', 'h6', ...ALIGN_WRAPPERS]);
const LIST_ITEM_WRAPPER_STYLE = 'width:100%;margin:0 auto;list-style-position:inside;display:block;text-align:left';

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
  const parts = html.split(/(<[^>]*>)/);
  // text positions: [part, index] of every character outside tags
  const chars = [];
  parts.forEach((p, pi) => {
    if (pi % 2 === 1) return;
    for (let i = 0; i < p.length; i++) chars.push([pi, i, p[i]]);
  });
  const nbsp = new Set();
  for (let k = 0; k < chars.length; k++) {
    if (chars[k][2] !== ' ') continue;
    const atEnds = k === 0 || k === chars.length - 1;
    const nextIsSpace = k + 1 < chars.length && chars[k + 1][2] === ' ';
    if (!doesWrap || atEnds || nextIsSpace) nbsp.add(k);
  }
  if (nbsp.size === 0) return html;
  const out = parts.map((p) => p.split(''));
  for (const k of nbsp) {
    const [pi, i] = chars[k];
    out[pi][i] = '&nbsp;';
  }
  return out.map((a) => a.join('')).join('');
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
    applyListItemStyles(measureListItems(n ?? node));
    callAll('aceDomLinePostInsert2Document', { lineNum, node: n ?? node });
  };
  return result;
}

// Reads what the list items of an inserted line need: the one font size
// and colour of their content (or "inherit" when it varies), and whether
// the content needs its wrapper. Reads only, so many lines can be read
// before any is written.
export function measureListItems(lineNode) {
  const view = lineNode.ownerDocument?.defaultView;
  const plans = [];
  for (const li of lineNode.querySelectorAll('li')) {
    const sizes = new Set();
    const colors = new Set();
    for (const el of li.querySelectorAll('*')) {
      if (NOT_MEASURED.has(el.localName)) continue;
      const cs = view?.getComputedStyle(el);
      if (!cs) continue;
      sizes.add(cs.fontSize);
      colors.add(cs.color);
    }
    const only = li.children.length === 1 && ALIGN_WRAPPERS.has(li.children[0].localName);
    plans.push({
      li,
      fontSize: sizes.size === 1 ? [...sizes][0] : 'inherit',
      color: colors.size === 1 ? [...colors][0] : 'inherit',
      wrap: !only,
    });
  }
  return plans;
}

// Writes what measureListItems read.
export function applyListItemStyles(plans) {
  for (const { li, fontSize, color, wrap } of plans) {
    li.style.fontSize = fontSize;
    li.style.color = color;
    if (!wrap) continue;
    const wrapper = li.ownerDocument.createElement('left');
    wrapper.setAttribute('style', LIST_ITEM_WRAPPER_STYLE);
    while (li.firstChild) wrapper.appendChild(li.firstChild);
    li.appendChild(wrapper);
  }
}

export const domline = { createDomLine, addToLineClass, processSpaces };
