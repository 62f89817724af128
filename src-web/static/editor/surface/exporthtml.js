// A stored note (or revision) as an HTML fragment, without the editor: the
// revision viewer and the print preview set it as markup. Character
// attributes become nested inline elements, list lines nested ul/ol, other
// lines end with "<br>"; the export hooks add tags and rewrite each line.
//
// Note content comes from the server, from shared notes and from imports,
// so nothing in it becomes markup unchecked: text and attribute values are
// escaped, a data attribute is written only under a plain name, a link only
// with an address of the editor's rule, a list start only as a number; the
// finished fragment is cleaned once more before anyone sets it.
import DOMPurify from '../../vendor/purify.es.mjs';
import { AttributePool } from '../model/attribpool.js';
import * as Changeset from '../model/changeset.js';
import * as attributes from '../model/attributes.js';
import { processSpaces, safeHref } from './domline.js';
import { aCallAll } from '../pluginfw/hooks.js';

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#x27;', '/': '&#x2F;' };

// Text (and attribute values) as markup that shows exactly these characters.
export const escapeText = (s) => String(s ?? '').replace(/[&<>"'/]/g, (c) => ESCAPES[c]);

// Tab, line feed, vertical tab, form feed, carriage return, space and the
// Unicode spaces.
const WHITESPACE = /[\t\n\v\f\r \u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]/;

// Every character that is neither printable ASCII nor whitespace as a
// numeric character reference of its code point.
export function _encodeWhitespace(text) {
  let out = '';
  for (const ch of String(text)) {
    const cp = ch.codePointAt(0);
    out += (cp >= 0x21 && cp <= 0x7e) || WHITESPACE.test(ch) ? ch : `&#${cp};`;
  }
  return out;
}

// The value of `key` among the attributes of an attribute string; numbers
// the pool lacks are passed over.
function attribValue(attribs, key, pool) {
  for (const n of attributes.decodeAttribString(attribs ?? '')) {
    const pair = pool.getAttrib(n);
    if (pair && pair[0] === key) return pair[1];
  }
  return '';
}

const LIST_VALUE = /^([A-Za-z]+)([0-9]+)$/;

// One line as the renderer sees it: a list line ("bullet2": type and level
// from its first run's `list`) loses its marker from text and attribution.
export function _analyzeLine(text, aline, pool) {
  const line = { listLevel: 0, listTypeName: '', text, aline };
  const first = aline ? Changeset.deserializeOps(aline).next().value : undefined;
  if (!first) return line;
  const m = LIST_VALUE.exec(attribValue(first.attribs, 'list', pool));
  if (!m) return line;
  line.listTypeName = m[1];
  line.listLevel = Number(m[2]);
  line.text = text.substring(1);
  line.aline = Changeset.subattribution(aline, 1);
  const start = attribValue(first.attribs, 'start', pool);
  if (start) line.start = start;
  return line;
}

// Data attribute names the renderer writes: letters first, then letters,
// digits, "-", "_" and ":" ("font-size:12").
const PLAIN_NAME = /^[A-Za-z][A-Za-z0-9_:-]*$/;
const LINK_KEYS = new Set(['url', 'attachUrl']);

// An attachment's key is no address: its anchor points nowhere unless the
// stored value is a web address.
const linkTarget = (key, value) => (key === 'url' ? safeHref(value) : /^https?:\/\//i.test(value) ? value : '#');

// The tag table: base tags, then what the export hooks ask for. Each entry
// is {open, close, prop} where prop is a name (the attribute [name, "true"])
// or a [key, value] pair of the pool.
async function tagTable(pad, pool) {
  const table = [
    ['h1', 'heading1'], ['h2', 'heading2'], ['strong', 'bold'], ['em', 'italic'], ['u', 'underline'], ['s', 'strikethrough'],
  ].map(([tag, prop]) => ({ open: `<${tag}>`, close: `</${tag}>`, prop }));
  const [named, withData, urls] = await Promise.all([
    aCallAll('exportHtmlAdditionalTags', pad),
    aCallAll('exportHtmlAdditionalTagsWithData', pool),
    aCallAll('exportHtmlUrlWithData', pool),
  ]);
  for (const name of named) {
    if (typeof name === 'string' && /^[a-z][a-z0-9]*$/.test(name)) table.push({ open: `<${name}>`, close: `</${name}>`, prop: name });
  }
  const isPair = (p) => Array.isArray(p) && typeof p[0] === 'string' && typeof p[1] === 'string' && PLAIN_NAME.test(p[0]);
  for (const pair of withData.filter(isPair)) {
    table.push({ open: `<span data-${escapeText(pair[0])}="${escapeText(pair[1])}">`, close: '</span>', prop: pair });
  }
  for (const pair of urls.filter((p) => isPair(p) && LINK_KEYS.has(p[0]))) {
    const target = linkTarget(pair[0], pair[1]);
    if (target === null) continue;
    table.push({ open: `<a data-${pair[0]}="${escapeText(target)}">`, close: '</a>', prop: pair });
  }
  return table;
}

// Pool number -> index in the tag table, for the props the pool holds.
function attributeMap(table, pool) {
  const map = new Map();
  table.forEach(({ prop }, i) => {
    const pair = typeof prop === 'string' ? [prop, 'true'] : prop;
    const n = pool.putAttrib(pair, true);
    if (n >= 0 && !map.has(n)) map.set(n, i);
  });
  return map;
}

// The HTML of one analysed line's content: runs as nested tags, closed and
// reopened where a tag ends inside another.
function lineContentHTML(text, aline, table, map) {
  const out = [];
  // open tag indexes, innermost first
  let open = [];
  let pos = 0;
  for (const op of Changeset.deserializeOps(aline ?? '')) {
    const used = [];
    for (const n of attributes.decodeAttribString(op.attribs)) {
      const i = map.get(n);
      if (i !== undefined && !used.includes(i)) used.push(i);
    }
    let outer = -1;
    for (let j = open.length - 1; j >= 0; j--) {
      if (!used.includes(open[j])) {
        outer = j;
        break;
      }
    }
    if (outer >= 0) {
      for (let j = 0; j <= outer; j++) out.push(table[open[j]].close);
      open = open.slice(outer + 1);
    }
    for (const i of used) {
      if (open.includes(i)) continue;
      out.push(table[i].open);
      open.unshift(i);
    }
    const take = op.lines > 0 ? op.chars - 1 : op.chars;
    const chars = text.substring(pos, pos + take).replace(/\f/g, '');
    pos += op.chars;
    out.push(_encodeWhitespace(escapeText(chars)));
  }
  for (const i of open) out.push(table[i].close);
  return processSpaces(out.join(''), true);
}

const startsWithAny = (piece, prefixes) => typeof piece === 'string' && prefixes.some((p) => piece.startsWith(p));
const isEmptyNumberLine = (l) => l.listLevel > 0 && l.listTypeName === 'number' && l.text === '';

function listOpenTag(line) {
  if (line.listTypeName !== 'number') return `<ul class="${line.listTypeName}">`;
  return /^[0-9]+$/.test(line.start ?? '') ? `<ol start="${Number(line.start)}" class="number">` : '<ol class="number">';
}

// The lines and their attributions; an attribution that does not cover the
// text line by line fails with the line where it stops fitting.
function splitPad(atext) {
  const text = atext?.text;
  const attribs = atext?.attribs;
  if (typeof text !== 'string' || typeof attribs !== 'string') throw new Error('the note has no text or no attribution');
  // a note stored without any content
  if (text === '' && attribs === '') return { lines: [], alines: [] };
  if (!text.endsWith('\n')) throw new Error('the text does not end with a line break');
  const lines = text.slice(0, -1).split('\n');
  const alines = Changeset.splitAttributionLines(attribs, text);
  if (alines.length !== lines.length) {
    throw new Error(`the attribution has ${alines.length} lines for a text of ${lines.length}`);
  }
  alines.forEach((aline, i) => {
    let chars = 0;
    let breaks = 0;
    for (const op of Changeset.deserializeOps(aline)) {
      chars += op.chars;
      breaks += op.lines;
    }
    if (chars !== lines[i].length + 1 || breaks !== 1) {
      throw new Error(`line ${i} has ${lines[i].length + 1} characters and one line break, its attribution ${chars} and ${breaks}`);
    }
  });
  return { lines, alines };
}

// The pad's pool as a pool object ({} and a pool without its number map
// hold no attributes).
function poolOf(pad) {
  let json = pad?.pool ?? {};
  if (typeof json === 'string') json = json === '' ? {} : JSON.parse(json);
  if (!json || typeof json !== 'object') json = {};
  if (!json.numToAttrib || typeof json.numToAttrib !== 'object') json = { ...json, numToAttrib: {} };
  return new AttributePool().fromJsonable(json);
}

// The fragment as the rendering rules write it, before it is cleaned.
export async function getPadHTML(pad) {
  const pool = poolOf(pad);
  const { lines, alines } = splitPad(pad.atext);
  const table = await tagTable(pad, pool);
  const map = attributeMap(table, pool);
  const analysed = lines.map((text, i) => _analyzeLine(text, alines[i], pool));
  const pieces = [];
  let openLists = [];
  const noLine = { listLevel: 0, listTypeName: '', text: '' };
  for (let i = 0; i < lines.length; i++) {
    const line = analysed[i];
    const context = {
      line,
      lineContent: lineContentHTML(line.text, line.aline, table, map),
      apool: pool,
      attribLine: alines[i],
      text: line.text,
      padId: pad.nid,
      // the neighbours' attributions (undefined past either end), for a
      // plugin whose element spans several lines
      prevAttribLine: alines[i - 1],
      nextAttribLine: alines[i + 1],
      // what ends a line that is not a list line; a block a plugin renders
      // ends itself
      lineBreak: '<br>',
      // The HTML of the characters [start, end) of `text` with their
      // formatting, for a plugin that lays a line out itself.
      contentOf: (start, end) => lineContentHTML(
        line.text.substring(start, end),
        Changeset.subattribution(line.aline, start, end),
        table,
        map,
      ),
    };
    if (line.listLevel > 0) {
      const prev = i > 0 ? analysed[i - 1] : null;
      const next = i + 1 < lines.length ? analysed[i + 1] : noLine;
      await aCallAll('getLineHTMLForExport', context);
      const content = context.lineContent;
      const sameAsPrev = prev && prev.listLevel === line.listLevel && prev.listTypeName === line.listTypeName;
      const recorded = openLists.some((l) => l.level === line.listLevel && l.type === line.listTypeName);
      if (!sameAsPrev && !recorded) {
        const from = prev && prev.listLevel > 0 && prev.listTypeName === line.listTypeName ? prev.listLevel : 0;
        for (let level = from; level < line.listLevel; level++) {
          openLists.push({ level, type: line.listTypeName });
          if (startsWithAny(pieces.at(-1), ['<ul', '<ol', '</li>']) && !isEmptyNumberLine(next)) pieces.push('<li>');
          pieces.push(listOpenTag(line));
        }
      }
      if (content) pieces.push('<li>', content);
      const nextSame = next.listLevel === line.listLevel && next.listTypeName === line.listTypeName;
      if (nextSame && content && !isEmptyNumberLine(next)) pieces.push('</li>');
      if (next.listLevel === 0 || next.listLevel < line.listLevel || next.listTypeName !== line.listTypeName) {
        const from = next.listTypeName === line.listTypeName ? next.listLevel : 0;
        for (let level = from; level < line.listLevel; level++) {
          openLists = openLists.filter((l) => l.level !== level && l.type !== line.listTypeName);
          if (startsWithAny(pieces.at(-1), ['</ul', '</ol'])) pieces.push('</li>');
          pieces.push(line.listTypeName === 'number' ? '</ol>' : '</ul>');
        }
      }
    } else {
      await aCallAll('getLineHTMLForExport', context);
      pieces.push(context.lineContent, context.lineBreak === '' ? '' : '<br>');
    }
  }
  return pieces.join('');
}

// What the fragment may hold once cleaned: the formats, lists, the
// plugins' pictures, tables and file names. A picture's address is a stored
// file's (the asset scheme), a data: picture, the page's own placeholder or
// a web address; a link's is one of the editor's link schemes.
const LINK_URI = /^(?:https?:|mailto:|tel:|geo:|about:|#)/i;
const PICTURE_URI = /^(?:https?:|bv-asset:\/\/|\/img\/[A-Za-z0-9_-]+\.png$)/i;
const CLEAN = {
  ALLOWED_TAGS: ['h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'code', 'p', 'br', 'strong', 'em', 'u', 's', 'sub', 'sup', 'span', 'a', 'ul', 'ol', 'li',
    'img', 'table', 'tbody', 'tr', 'td', 'i'],
  ALLOWED_ATTR: ['class', 'style', 'href', 'start', 'src', 'alt'],
  ALLOW_DATA_ATTR: false,
  // checked against the address rule below unless marked safe
  ADD_URI_SAFE_ATTR: ['start'],
  ALLOWED_URI_REGEXP: new RegExp(`${LINK_URI.source}|${PICTURE_URI.source}`, 'i'),
};

// An address passes the cleaner's rule for what it is: a link's may not
// point at a stored file or a page asset, a picture's only at pictures.
function checkAddress(node, data) {
  if (data.attrName === 'href' && !LINK_URI.test(data.attrValue)) data.keepAttr = false;
  if (data.attrName === 'src' && !(PICTURE_URI.test(data.attrValue) || /^data:image\/(?:png|jpe?g|gif|webp);/i.test(data.attrValue))) {
    data.keepAttr = false;
  }
}

let purifier = null;
let purifierWindow = null;

// This module's own cleaner over the page's window (the address check is
// a hook of the cleaner, which must not reach other users of it).
function cleaner() {
  const win = globalThis.window;
  if (!win) return null;
  if (purifierWindow !== win) {
    purifier = DOMPurify(win);
    purifierWindow = win;
    if (purifier.isSupported) purifier.addHook('uponSanitizeAttribute', checkAddress);
  }
  return purifier.isSupported ? purifier : null;
}

// The note as a cleaned HTML fragment. Author colours are not used in this
// system: `authorColors` is accepted and ignored. Rejects when the content
// does not hold together, or when there is no document to clean it in.
export async function getHTMLFromPad(pad, authorColors) {
  void authorColors;
  const html = await getPadHTML(pad);
  const purify = cleaner();
  if (!purify) throw new Error('no document to clean the note\'s HTML in');
  return purify.sanitize(html, CLEAN);
}

// The note as plain text: a list line as (2 x level - 1) spaces, "* " and
// its text; every line followed by "\n". `pad.pool` is a pool object.
export function getPadPlainText(pad, revNum) {
  void revNum;
  const { lines, alines } = splitPad(pad.atext);
  return lines.map((text, i) => {
    const line = _analyzeLine(text, alines[i], pad.pool);
    const shown = line.listLevel > 0 ? `${' '.repeat(2 * line.listLevel - 1)}* ${line.text}` : line.text;
    return `${shown}\n`;
  }).join('');
}
