// Pasted and dropped content: HTML made inert before the content collector
// reads it (parsed into a document of its own, where nothing loads or
// runs, and cleaned; the markup itself never enters the page), and what is
// collected fitted to where it goes, so that a table row stays whole.
import DOMPurify from '../../vendor/purify.es.mjs';
import * as attributes from '../model/attributes.js';
import * as Changeset from '../model/changeset.js';
import { cleanText } from '../model/cleantext.js';
import { makeContentCollector } from './contentcollector.js';
import { peformTableSeletion } from './cellselection.js';

const FORBIDDEN = ['script', 'style', 'iframe', 'object', 'embed', 'form', 'input', 'textarea', 'select', 'button', 'svg', 'math'];

// Elements whose content is never text of the note. The cleaner takes
// them out together with their content before anything else reads the
// fragment: where the parser put a leading one into the document's head,
// the cleaner's walk there took the body's text with it.
const WITHOUT_TEXT = 'script, style, template, noscript, title, head';

// Readers of pasted inline styles, each (body) -> nothing: a plugin marks
// the elements whose style gives one of its values with the class it
// renders that value as, so that the collector reads it back (a copy
// from a note arrives with the look of its text as inline styles).
const styleReaders = [];

export function addPastedStyleReader(fn) {
  if (typeof fn === 'function') styleReaders.push(fn);
}

// The body of the cleaned HTML, in an inert document.
export function sanitizePastedHtml(html) {
  const text = String(html ?? '');
  const Parser = globalThis.DOMParser ?? globalThis.document.defaultView.DOMParser;
  const parsed = new Parser().parseFromString(text, 'text/html');
  for (const el of [...parsed.querySelectorAll(WITHOUT_TEXT)]) el.remove();
  const inner = parsed.body?.innerHTML ?? '';
  if (DOMPurify.isSupported) {
    const body = DOMPurify.sanitize(inner, { RETURN_DOM: true, FORBID_TAGS: FORBIDDEN });
    if (body) return body;
  }
  return new Parser().parseFromString(inner, 'text/html').body;
}

// Plain text as the collector reads it: one element whose text keeps its
// line breaks.
function plainTextNode(text, doc) {
  const pre = doc.implementation.createHTMLDocument('').createElement('pre');
  pre.textContent = cleanText(text);
  return pre;
}

// The lines ({lines, lineAttribs}) of transferred data (a paste's or a
// drop's: HTML when it holds some, else its plain text). Content that ends
// with a block ends without an empty line; plain text that ends with a
// line break keeps it, as a last empty line.
export function collectTransferred(data, { pool, browser, classNameToAuthor, doc }) {
  const html = data?.getData?.('text/html') ?? '';
  const text = data?.getData?.('text/plain') ?? '';
  const body = html ? sanitizePastedHtml(html) : null;
  if (body) for (const read of styleReaders) read(body);
  const cc = makeContentCollector(true, browser, pool, classNameToAuthor);
  const cstate = cc.collectContent(doc.createTextNode(''));
  for (const node of body ? [...body.childNodes] : [plainTextNode(text, doc)]) cc.collectContent(node, cstate);
  if (cc.getLines().at(-1) !== '') cc.startNewLine(cstate);
  const { lines, lineAttribs } = cc.finish(cstate);
  if (!body && /\n$/.test(cleanText(text))) {
    lines.push('');
    lineAttribs.push('');
    return { lines, lineAttribs };
  }
  while (lines.length > 1 && lines.at(-1) === '') {
    lines.pop();
    lineAttribs.pop();
  }
  return { lines, lineAttribs };
}

// ---------------------------------------------------------------------------
// Table rows

const ROW = /^data-table-row(?::([0-9]+))?$/;
const DELIM = /^delim-td(?::([0-9]+))?$/;
const isTableKey = (k) => k.startsWith('data-table') || DELIM.test(k);
const isMarkerKey = (k) => k === 'lmkr' || k === 'list';

// The characters of a collected line, each with its attribute pairs.
function charsOf(text, aline, pool) {
  const out = [];
  let pos = 0;
  for (const op of Changeset.deserializeOps(aline)) {
    const pairs = [...attributes.attribsFromString(op.attribs, pool)].filter(([, v]) => v);
    for (let i = 0; i < op.chars && pos < text.length; i++) out.push([text[pos++], pairs]);
  }
  while (pos < text.length) out.push([text[pos++], []]);
  return out;
}

const numberIn = (re, pairs) => {
  for (const [k, v] of pairs) {
    const m = re.exec(k);
    if (m) return Number(m[1] ?? v);
  }
  return null;
};

// Whether a collected line is a whole table row: its marker gives the
// column count, its delimiters are numbered 0..N-1, every other character
// carries its cell's key and nothing follows the last delimiter.
function isWholeRow(chars) {
  if (chars.length === 0 || chars[0][0] !== '*') return false;
  const count = numberIn(ROW, chars[0][1]);
  if (!(count > 0)) return false;
  let delims = 0;
  for (let c = 1; c < chars.length; c++) {
    const [ch, pairs] = chars[c];
    const d = numberIn(DELIM, pairs);
    if (d !== null) {
      if (ch !== ',' || d !== delims) return false;
      delims++;
    } else if (!pairs.some(([k]) => k === `data-table-col:${delims}`)) return false;
  }
  return delims === count && (chars.at(-1)?.[1] ?? []).some(([k]) => DELIM.test(k));
}

// A line as plain text of a cell or paragraph: no marker, no table keys,
// delimiters as spaces; `extra` pairs added to every character.
function flatten(chars, extra) {
  const out = [];
  chars.forEach(([ch, pairs], c) => {
    if (c === 0 && pairs.some(([k]) => isMarkerKey(k))) return;
    if (pairs.some(([k]) => DELIM.test(k))) {
      out.push([' ', extra]);
      return;
    }
    out.push([ch, [...pairs.filter(([k]) => !isTableKey(k)), ...extra]]);
  });
  return out;
}

function toLine(chars, pool) {
  const assem = new Changeset.MergingOpAssembler();
  let text = '';
  for (const [ch, pairs] of chars) {
    const op = new Changeset.Op('+');
    op.chars = 1;
    op.attribs = attributes.attribsToString(attributes.sort(pairs.map((p) => [...p])), pool);
    assem.append(op);
    text += ch;
  }
  return [text, assem.toString()];
}

// Fits collected lines to where they go in place of rep's selection, so
// that no table row breaks: the selection is narrowed as the plugins'
// inserts narrow it (never over a row's marker, a delimiter or the line
// break beside a row); inside a cell the lines become one line of that
// cell's text, carrying its key; elsewhere a line that is not a whole row
// loses its table keys, and a whole row as the last line ends a line of
// its own. Changes rep's selection; answers {lines, lineAttribs}.
export function fitToTable(rep, collected) {
  const pool = rep.apool;
  const { tableCell } = peformTableSeletion(rep);
  if (tableCell) {
    const lines = collected.lines.map((t, i) => charsOf(t, collected.lineAttribs[i] ?? '', pool));
    const cellPair = [tableCell, 'true'];
    const chars = [];
    lines.forEach((l, i) => {
      if (i > 0) chars.push([' ', [cellPair]]);
      chars.push(...flatten(l, [cellPair]));
    });
    const [text, aline] = toLine(chars, pool);
    return { lines: [text], lineAttribs: [aline] };
  }
  const fitted = { lines: [], lineAttribs: [] };
  let lastIsRow = false;
  // (a line without table keys goes as it is, unread: a long plain paste
  // is thousands of such lines)
  const tableKeyed = new Map();
  const hasTableKey = (attribs) => {
    if (!tableKeyed.has(attribs)) tableKeyed.set(attribs, [...attributes.attribsFromString(attribs, pool)].some(([k, v]) => v && isTableKey(k)));
    return tableKeyed.get(attribs);
  };
  collected.lines.forEach((t, i) => {
    const given = collected.lineAttribs[i] ?? '';
    const keyed = [...Changeset.deserializeOps(given)].some((op) => hasTableKey(op.attribs));
    const l = keyed ? charsOf(t, given, pool) : null;
    lastIsRow = keyed && isWholeRow(l);
    if (!keyed || lastIsRow) {
      fitted.lines.push(t);
      fitted.lineAttribs.push(given);
      return;
    }
    const [text, aline] = toLine(flatten(l, []), pool);
    fitted.lines.push(text);
    fitted.lineAttribs.push(aline);
  });
  if (lastIsRow) {
    fitted.lines.push('');
    fitted.lineAttribs.push('');
  }
  return fitted;
}
