// The content collector: reads DOM nodes (edited line elements, pasted
// HTML) into text lines with their attribution, mapping the browser
// selection on the way. It reads the DOM and never writes it; what it
// produces is plain text and attribute strings, never markup.
import * as Changeset from '../model/changeset.js';
import * as attributes from '../model/attributes.js';
import { attribKeys, imageLineAttributes, LINE_MARKER, MAX_LIST_LEVEL } from '../model/constants.js';
import { callAll } from '../pluginfw/hooks.js';
import { log } from '../../utils/log.js';

// Tag names that never produce the unsupported-element warning.
export const supportedElems = new Set([
  'a', 'author', 'b', 'bold', 'br', 'div', 'font', 'i', 'insertorder', 'italic', 'li', 'lmkr', 'ol', 'p', 'pre',
  'strong', 's', 'span', 'u', 'ul',
]);

// Written by the line renderer itself around list item content.
const RENDERER_ELEMENTS = new Set(['left']);

// Elements whose content is not collected.
const OPAQUE_ELEMENTS = new Set(['audio', 'video']);

const BASE_BLOCK_ELEMENTS = ['div', 'p', 'pre', 'li'];

// The longest line kept whole, and the length of the pieces a longer one
// is cut into.
const MAX_LINE = 2010;
const LINE_PIECE = 2000;

// Unicode NFC normalisation.
export const sanitizeUnicode = (s) => String(s).normalize('NFC');

const tagName = (node) => (node.nodeType === 1 ? node.localName.toLowerCase() : '');

// Inline style test: the property (any case, spaces after the colon)
// holding the value.
const styleHas = (styl, prop, value) => {
  if (!styl) return false;
  const re = new RegExp(`(?:^|;)\\s*${prop}\\s*:\\s*${value}\\b`, 'i');
  return re.test(styl);
};

// Outside "pre": line breaks next to a space become that space, the rest
// (and carriage returns and no-break spaces) spaces, tabs eight spaces.
const cleanInlineText = (txt) => txt
  .replace(/\n /g, ' ')
  .replace(/ \n/g, ' ')
  .replace(/[\n\r\u00a0]/g, ' ')
  .replace(/\t/g, '        ');

const cleanPreText = (txt) => txt.replace(/\r/g, '').replace(/\u00a0/g, ' ').replace(/\t/g, '        ');

function freshState() {
  return {
    flags: {},
    localAttribs: null,
    attribs: {},
    attribString: '',
    lineAttributes: {},
    listNesting: 0,
    start: null,
    author: null,
    authorLevel: 0,
    unsupportedElements: new Set(),
  };
}

// classNameToAuthor: class name -> author id, or null.
export function makeContentCollector(collectStyles, browser, pool, className2Author) {
  const blockElems = new Set(BASE_BLOCK_ELEMENTS);
  const supported = new Set(supportedElems);
  for (const name of callAll('ccRegisterBlockElements')) {
    if (typeof name !== 'string') continue;
    blockElems.add(name.toLowerCase());
    supported.add(name.toLowerCase());
  }
  const isBlock = (node) => blockElems.has(tagName(node));

  // the lines so far; the last one is the line being written
  const texts = [''];
  const assems = [new Changeset.MergingOpAssembler()];
  const lastIndex = () => texts.length - 1;
  const atColumnZero = () => texts[lastIndex()] === '';
  const appendText = (txt, attribString) => {
    if (!txt) return;
    texts[lastIndex()] += txt;
    const op = new Changeset.Op('+');
    op.chars = txt.length;
    op.attribs = attribString;
    assems[lastIndex()].append(op);
  };

  let startPoint = null;
  let endPoint = null;
  let selStart = [-1, -1];
  let selEnd = [-1, -1];

  const here = () => [lastIndex(), texts[lastIndex()].length];
  const markPoint = (point, node, index) => {
    if (!point || point.node !== node || point.index !== index) return;
    if (point === startPoint) selStart = here();
    if (point === endPoint) selEnd = here();
  };

  const recalcAttribString = (state) => {
    const pairs = [];
    for (const [name, count] of Object.entries(state.attribs)) {
      if (!(count > 0)) continue;
      const cut = name.indexOf('::');
      pairs.push(cut >= 0 ? [name.substring(0, cut), name.substring(cut + 2)] : [name, 'true']);
    }
    if (state.authorLevel > 0 && state.author &&
        pool.putAttrib([attribKeys.author, state.author], true) >= 0) {
      pairs.push([attribKeys.author, state.author]);
    }
    state.attribString = attributes.attribsToString(attributes.sort(pairs), pool);
  };

  // The marker that carries the line attributes, as the line's first
  // character.
  const produceLineMarker = (state) => {
    const pairs = [[attribKeys.lmkr, '1'], [attribKeys.insertorder, 'first']];
    for (const [k, v] of Object.entries(state.lineAttributes)) {
      if (v !== undefined && v !== null && v !== '') pairs.push([k, String(v)]);
    }
    appendText(LINE_MARKER, attributes.attribsToString(attributes.sort(pairs), pool));
  };
  const hasLineAttributes = (state) => Object.values(state.lineAttributes)
    .some((v) => v !== undefined && v !== null && v !== '');

  const cc = {
    incrementFlag(state, name) {
      state.flags[name] = (state.flags[name] || 0) + 1;
    },
    decrementFlag(state, name) {
      state.flags[name]--;
    },
    incrementAttrib(state, name) {
      state.attribs[name] = (state.attribs[name] || 0) + 1;
      recalcAttribString(state);
    },
    decrementAttrib(state, name) {
      state.attribs[name]--;
      recalcAttribString(state);
    },
    // Sets an attribute for the element being collected and its content.
    doAttrib(state, name) {
      state.localAttribs = state.localAttribs || [];
      state.localAttribs.push(name);
      cc.incrementAttrib(state, name);
    },
    // Ends the line being written; an empty line with line attributes gets
    // its marker first, so an empty list item stays a list item.
    startNewLine(state) {
      if (state && atColumnZero() && hasLineAttributes(state)) produceLineMarker(state);
      texts.push('');
      assems.push(new Changeset.MergingOpAssembler());
    },
    notifySelection(sel) {
      if (!sel) return;
      startPoint = sel.startPoint ?? null;
      endPoint = sel.endPoint ?? null;
    },
    // The node after the collected ones: a point just before it lies at the
    // end of what was collected.
    notifyNextNode(node) {
      if (!node?.parentNode) return;
      const index = Array.prototype.indexOf.call(node.parentNode.childNodes, node);
      markPoint(startPoint, node.parentNode, index);
      markPoint(endPoint, node.parentNode, index);
    },
    getLines() {
      return texts.slice();
    },
    collectContent(node, inState) {
      const state = inState ?? freshState();
      if (node.nodeType === 3) collectText(node, state);
      else if (node.nodeType === 1) collectElement(node, state);
      return state;
    },
    finish,
  };

  const ensureColumnZero = (state) => {
    if (!atColumnZero()) cc.startNewLine(state);
  };

  function emitText(txt, state) {
    if (!txt) return;
    if (atColumnZero() && hasLineAttributes(state)) produceLineMarker(state);
    appendText(txt, state.attribString);
  }

  // Adds one piece of a text node, cleaned as its mode wants.
  function emitPiece(txt, state, inPre) {
    if (inPre) {
      const parts = cleanPreText(txt).split('\n');
      parts.forEach((part, i) => {
        if (i > 0) cc.startNewLine(state);
        emitText(sanitizeUnicode(part), state);
      });
      return;
    }
    let t = txt;
    if (atColumnZero()) t = t.replace(/^[\r\n]+/, '');
    emitText(sanitizeUnicode(cleanInlineText(t)), state);
  }

  function collectText(node, state) {
    const parent = node.parentNode;
    const ctx = {
      cc,
      state,
      tname: parent ? tagName(parent) : '',
      tcls: parent?.getAttribute?.('class') ?? '',
      node,
      text: node.nodeValue ?? '',
    };
    const original = ctx.text;
    const results = callAll('collectContentLineText', ctx);
    let txt = ctx.text;
    if (txt === original) {
      const s = results.find((r) => typeof r === 'string');
      if (s !== undefined) txt = s;
    }
    const inPre = state.flags.preMode > 0;
    const points = [startPoint, endPoint].filter((p) => p && p.node === node);
    if (!inPre && /^[\r\n]*$/.test(txt)) {
      for (const p of points) markPoint(p, node, p.index);
      return;
    }
    // cut at the selection points so that they land where the text does
    const cuts = [...new Set(points.map((p) => Math.max(0, Math.min(p.index, txt.length))))].sort((a, b) => a - b);
    let from = 0;
    for (const cut of cuts) {
      emitPiece(txt.substring(from, cut), state, inPre);
      for (const p of points) {
        if (Math.max(0, Math.min(p.index, txt.length)) === cut) markPoint(p, node, p.index);
      }
      from = cut;
    }
    emitPiece(txt.substring(from), state, inPre);
  }

  function listTypeOf(tname, cls, state) {
    const m = /(?:^| )list-([a-z]+)([0-9]+)(?: |$)/.exec(cls ?? '');
    if (m) return `${m[1]}${Math.min(MAX_LIST_LEVEL, Number(m[2]))}`;
    const level = Math.min(MAX_LIST_LEVEL, state.listNesting + 1);
    if (tname === 'ol') return `number${level}`;
    return `${(cls ?? '').includes('indent') ? 'indent' : 'bullet'}${level}`;
  }

  function collectElement(node, state) {
    const tname = tagName(node);
    const cls = node.getAttribute('class') ?? '';
    // what a player or a media island holds is never text of the note; the
    // line attributes a media element gives are for its own line only
    const opaque = OPAQUE_ELEMENTS.has(tname) || /(?:^| )media-island(?: |$)/.test(cls);
    const ownLine = opaque || tname === 'img' ? { ...state.lineAttributes } : null;
    if (tname === 'img') {
      callAll('collectContentImage', { cc, state, tname, styl: null, cls: null, node });
    } else {
      for (const k of imageLineAttributes) delete state.lineAttributes[k];
    }
    if (tname === 'br') {
      const answers = callAll('collectContentLineBreak', {
        cc, state, tname, tvalue: node.getAttribute('value'), styl: null, cls: null,
      });
      if (answers.length === 0 || answers[0] !== false) cc.startNewLine(state);
      return;
    }
    if (tname === 'script' || tname === 'style') return;
    if (/(?:^| )(?:Numbering_20_Symbols|Bullet_20_Symbols)(?: |$)/.test(cls)) return;
    if (!supported.has(tname) && !RENDERER_ELEMENTS.has(tname) && tname !== 'img') {
      state.unsupportedElements.add(tname);
    }
    const styl = node.getAttribute('style') ?? '';
    // a picture without a stored file's key (a formula's, a pasted one) is
    // no image line: it stays inline, it breaks no line
    const block = isBlock(node) && !(tname === 'img' && !node.getAttribute('urlKey'));
    const saved = {
      localAttribs: state.localAttribs,
      list: state.lineAttributes.list,
      start: state.start,
      listNesting: state.listNesting,
      author: state.author,
      authorLevel: state.authorLevel,
    };
    state.localAttribs = null;
    let listChanged = false;
    if (tname === 'pre') cc.incrementFlag(state, 'preMode');
    if (collectStyles) {
      callAll('collectContentPre', { cc, state, tname, styl, cls, node });
      if (tname === 'b' || tname === 'strong' || styleHas(styl, 'font-weight', 'bold')) cc.doAttrib(state, 'bold');
      if (tname === 'i' || tname === 'em' || styleHas(styl, 'font-style', 'italic')) cc.doAttrib(state, 'italic');
      if (tname === 'u' || tname === 'ins' || styleHas(styl, 'text-decoration', 'underline')) {
        cc.doAttrib(state, 'underline');
      }
      if (tname === 's' || tname === 'del' || styleHas(styl, 'text-decoration', 'line-through')) {
        cc.doAttrib(state, 'strikethrough');
      }
      if (tname === 'ul' || tname === 'ol') {
        state.lineAttributes.list = listTypeOf(tname, cls, state);
        state.listNesting += 1;
        listChanged = true;
        if (tname === 'ol') {
          const first = Number.parseInt(node.getAttribute('start') ?? '', 10);
          state.start = Number.isInteger(first) && first > 0 ? first : 1;
        } else {
          state.start = null;
        }
      }
      if (tname === 'div' && /(?:^| )ace-line(?: |$)/.test(cls) && !browser?.chrome) {
        delete state.lineAttributes.list;
        delete state.lineAttributes.start;
      }
      if (tname === 'li' && state.start !== null) {
        state.lineAttributes.start = state.start;
        state.start += 1;
      }
      for (const c of cls.split(' ')) {
        const author = c && className2Author ? className2Author(c) : null;
        if (author) {
          state.author = author;
          state.authorLevel += 1;
          recalcAttribString(state);
          break;
        }
      }
    }
    if (block) ensureColumnZero(state);
    const startLine = lastIndex();
    const children = opaque ? [] : node.childNodes;
    for (let i = 0; i < children.length; i++) {
      markPoint(startPoint, node, i);
      markPoint(endPoint, node, i);
      cc.collectContent(children[i], state);
    }
    markPoint(startPoint, node, children.length);
    markPoint(endPoint, node, children.length);
    if (collectStyles) callAll('collectContentPost', { cc, state, tname, styl, cls });
    if (tname === 'pre') cc.decrementFlag(state, 'preMode');
    for (const name of state.localAttribs ?? []) cc.decrementAttrib(state, name);
    if (block) {
      // a block is at least one line of its own
      if (lastIndex() === startLine) cc.startNewLine(state);
      else ensureColumnZero(state);
    }
    if (ownLine) {
      for (const k of Object.keys(state.lineAttributes)) if (!(k in ownLine)) delete state.lineAttributes[k];
      Object.assign(state.lineAttributes, ownLine);
    }
    state.localAttribs = saved.localAttribs;
    if (listChanged) {
      if (saved.list === undefined) delete state.lineAttributes.list;
      else state.lineAttributes.list = saved.list;
      state.start = saved.start;
      state.listNesting = saved.listNesting;
      if (tname === 'ol' || tname === 'ul') delete state.lineAttributes.start;
    }
    if (state.author !== saved.author || state.authorLevel !== saved.authorLevel) {
      state.author = saved.author;
      state.authorLevel = saved.authorLevel;
      recalcAttribString(state);
    }
  }

  // The collected lines (the unfinished last one dropped), lines longer
  // than 2,010 characters cut into pieces of 2,000; the selection points
  // move with their characters. Lines read back from the editor's own
  // elements are left whole ({ wrapLongLines: false }): the user typed
  // them so, and a cut would be a line break nobody typed.
  function finish(state, { wrapLongLines = true } = {}) {
    const unsupported = state?.unsupportedElements ?? new Set();
    if (unsupported.size > 0) {
      log.warn(`Ignoring unsupported elements (you might want to install a plugin): ${[...unsupported].join(', ')}`);
    }
    const lines = [];
    const lineAttribs = [];
    const points = [selStart.slice(), selEnd.slice()];
    const moved = points.map((p) => p.slice());
    let linesWrapped = 0;
    let numLinesAfter = 0;
    for (let i = 0; i < lastIndex(); i++) {
      const text = texts[i];
      const aline = assems[i].toString();
      const out = lines.length;
      const pieces = wrapLongLines && text.length > MAX_LINE ? Math.ceil(text.length / LINE_PIECE) : 1;
      for (let k = 0; k < pieces; k++) {
        const from = k * LINE_PIECE;
        const to = pieces === 1 ? text.length : Math.min(text.length, from + LINE_PIECE);
        lines.push(text.substring(from, to));
        lineAttribs.push(pieces === 1 ? aline : Changeset.subattribution(aline, from, to));
      }
      if (pieces > 1) {
        linesWrapped += 1;
        numLinesAfter += pieces - 1;
      }
      points.forEach((p, j) => {
        if (p[0] !== i) return;
        const k = pieces === 1 ? 0 : Math.min(pieces - 1, Math.floor(p[1] / LINE_PIECE));
        moved[j] = [out + k, p[1] - k * LINE_PIECE];
      });
    }
    return { lines, lineAttribs, selStart: moved[0], selEnd: moved[1], linesWrapped, numLinesAfter };
  }

  return cc;
}


// Stored characters that a drawn line may not give back as they are: the
// page's HTML parser drops NUL, and the web view may read a line separator
// back as a space.
const DROPPED_ON_DRAWING = /\u0000/g;
const READ_BACK_CHARS = /[\u0000\u2028]/;
const sameRead = (stored, read) => stored === read || (stored === '\u2028' && read === ' ');

// Where the text read back from drawn lines (newText) differs from the
// stored text they were drawn from (oldText), a stored character counting
// as unchanged where it is read back as its drawing gives it: { keep,
// drop }, the stored characters kept before and after the change, and
// { from, to }, the part of the new text put in their place. hint: the
// caret's offset in the new text (the change lies before it), or null. So
// a character the user did not touch is kept as stored, whatever its
// drawing gives back.
export function readBackSplice(oldText, newText, hint) {
  const plain = !READ_BACK_CHARS.test(oldText);
  // the stored text as drawn, and where each stored character starts in it
  const form = plain ? oldText : oldText.replace(DROPPED_ON_DRAWING, '');
  const same = plain ? (i, j) => form[i] === newText[j] : (i, j) => sameRead(form[i], newText[j]);
  const max = Math.min(form.length, newText.length);
  const prefix = (limit) => {
    let n = 0;
    while (n < limit && same(n, n)) n++;
    return n;
  };
  const suffix = (limit) => {
    let n = 0;
    while (n < limit && same(form.length - 1 - n, newText.length - 1 - n)) n++;
    return n;
  };
  let p;
  let s;
  if (hint !== null && hint >= 0 && hint <= newText.length) {
    s = suffix(Math.min(max, newText.length - hint));
    p = prefix(max - s);
  } else {
    p = prefix(max);
    s = suffix(max - p);
  }
  if (plain) return { keep: p, drop: s, from: p, to: newText.length - s };
  const at = [];
  let n = 0;
  for (let i = 0; i < oldText.length; i++) {
    at.push(n);
    if (oldText[i] !== '\u0000') n++;
  }
  at.push(n);
  // every stored character within the common prefix is kept (those drawn
  // as nothing at its end too), and likewise at the end
  let keep = 0;
  while (keep < oldText.length && at[keep + 1] <= p) keep++;
  let first = oldText.length;
  while (first > keep && form.length - at[first - 1] <= s) first--;
  return { keep, drop: oldText.length - first, from: at[keep], to: newText.length - (form.length - at[first]) };
}
