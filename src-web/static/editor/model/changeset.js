// @ts-check
// Changesets: compact strings that turn one attributed text into another.
//
//   "Z:" oldLen (">" growth | "<" shrink) ops "$" bank
//
// Numbers are base 36. An op is attribs, then "|" lines when it holds
// newlines, then the opcode ('+' insert, '-' remove, '=' keep), then chars.
// '-' and '=' consume characters of the old text, '+' takes characters from
// the bank. Everything produced here is in canonical form (see
// SmartOpAssembler); the stored notes and the server depend on that form.
import { AttributePool } from './attribpool.js';
import * as attributes from './attributes.js';

/** An Error marked as a format error of a changeset or an attribution. */
export const error = (msg) => Object.assign(new Error(msg), { changesetError: true });

const assert = (cond, msg) => {
  if (!cond) throw error(`Failed assertion: ${msg}`);
};

export const parseNum = (str) => parseInt(str, 36);
export const numToString = (num) => num.toString(36).toLowerCase();

export const countNewlines = (str, from = 0, to = str.length) => {
  let n = 0;
  if (to - from < 64) {
    // short spans: do not let indexOf run on past the end
    for (let i = from; i < to; i++) if (str.charCodeAt(i) === 10) n++;
    return n;
  }
  for (let i = str.indexOf('\n', from); i !== -1 && i < to; i = str.indexOf('\n', i + 1)) n++;
  return n;
};

export class Op {
  constructor(opcode = '') {
    this.opcode = opcode;
    this.chars = 0;
    this.lines = 0;
    this.attribs = '';
  }

  toString() {
    if (!this.opcode) throw new TypeError('null op');
    if (typeof this.attribs !== 'string') throw new TypeError('attribs must be a string');
    const l = this.lines ? `|${numToString(this.lines)}` : '';
    return this.attribs + l + this.opcode + numToString(this.chars);
  }
}

/**
 * A piece of a line's attribution cut by LineCursor.take: with its text when
 * the cursor reads text, and whether it ends the line.
 * @typedef {Op & { text?: string, endsLine?: boolean }} Piece
 */

/** @returns {Piece} */
const makeOp = (opcode, chars, lines, attribs) => {
  const op = new Op(opcode);
  op.chars = chars;
  op.lines = lines;
  op.attribs = attribs;
  return op;
};

// Value of a base-36 digit (0-9, a-z), or -1.
const digit36 = (c) => (c >= 48 && c <= 57 ? c - 48 : c >= 97 && c <= 122 ? c - 87 : -1);

// Reads ops one by one up to the "$" (hand-written: this is the hot loop of
// every operation on a long note).
class OpReader {
  constructor(str) {
    if (typeof str !== 'string') throw error(`invalid operation: ${str}`);
    this.str = str;
    this.pos = 0;
  }

  _num(start) {
    const { str } = this;
    let n = 0;
    let d;
    const from = this.pos;
    while ((d = digit36(str.charCodeAt(this.pos))) >= 0) {
      n = n * 36 + d;
      this.pos++;
    }
    if (this.pos === from) throw error(`invalid operation: ${str.slice(start)}`);
    return n;
  }

  // Parses the next op into the reader's fields; false at the end or "$".
  _scan() {
    const { str } = this;
    if (this.pos >= str.length) return false;
    const start = this.pos;
    let c = str.charCodeAt(start);
    if (c === 36) return false; // '$'
    while (c === 42) { // '*'
      this.pos++;
      this._num(start);
      c = str.charCodeAt(this.pos);
    }
    this.attribEnd = this.pos;
    let lines = 0;
    if (c === 124) { // '|'
      this.pos++;
      lines = this._num(start);
      c = str.charCodeAt(this.pos);
    }
    if (c === 43) this.opcode = '+';
    else if (c === 45) this.opcode = '-';
    else if (c === 61) this.opcode = '=';
    else throw error(`invalid operation: ${str.slice(start)}`);
    this.pos++;
    this.opStart = start;
    this.lines = lines;
    this.chars = this._num(start);
    return true;
  }

  next() {
    if (!this._scan()) return null;
    const attribs = this.attribEnd > this.opStart ? this.str.substring(this.opStart, this.attribEnd) : '';
    return makeOp(this.opcode, this.chars, this.lines, attribs);
  }

  // Moves over whole ops while they fit in max characters. Returns what was
  // passed and where the last passed op starts.
  skipWhole(max, opcode) {
    let chars = 0;
    let lines = 0;
    let count = 0;
    let lastStart = this.pos;
    for (;;) {
      const at = this.pos;
      if (!this._scan() || chars + this.chars > max) {
        this.pos = at;
        break;
      }
      assert(this.opcode === opcode, `attribution holds a '${this.opcode}' op: ${this.str}`);
      chars += this.chars;
      lines += this.lines;
      count++;
      lastStart = at;
    }
    return { chars, lines, count, lastStart };
  }

  // For the ops of a changeset that a plain keep of max characters covers:
  // the totals up to the start of the last keep op among them, or null when
  // there is none. Restores the position.
  scanUnderKeep(max) {
    const from = this.pos;
    let used = 0;
    let lines = 0;
    let plus = 0;
    let minus = 0;
    let cut = null;
    for (;;) {
      const at = this.pos;
      if (!this._scan()) break;
      const consumes = this.opcode !== '-';
      if (consumes && used + this.chars > max) break;
      if (this.opcode === '=') cut = { pos: at, used, lines, plus, minus };
      if (consumes) {
        used += this.chars;
        lines += this.lines;
      }
      if (this.opcode === '+') plus += this.chars;
      else if (this.opcode === '-') minus += this.chars;
    }
    this.pos = from;
    return cut;
  }
}

// Lazy: a malformed piece is reported when iteration reaches it.
/** @returns {Generator<Op, void, undefined>} */
export function* deserializeOps(ops) {
  const reader = new OpReader(ops);
  for (let op = reader.next(); op !== null; op = reader.next()) yield op;
}

// ---------------------------------------------------------------------------
// Assemblers

// Merges adjacent ops of one kind and attributes. A run is written as at
// most two ops: the part up to and including its last newline, then the
// rest, so an op that holds newlines always ends with one.
export class MergingOpAssembler {
  constructor() {
    this._pieces = [];
    this._resetRun();
  }

  _resetRun() {
    this._opcode = '';
    this._attribs = '';
    this._nlChars = 0;
    this._nlLines = 0;
    this._tailChars = 0;
  }

  append(op) {
    if (!op.opcode || op.chars <= 0) return;
    if (op.opcode !== this._opcode || op.attribs !== this._attribs) this._startRun(op.opcode, op.attribs);
    this._extendRun(op.chars, op.lines);
  }

  // An op whose attributes stand in source[start, end), where a scanner found
  // them: the string is cut only where a new run starts, so restoring every
  // line of a long note cuts one per run, not one per op.
  appendFrom(opcode, chars, lines, source, start, end) {
    if (!opcode || chars <= 0) return;
    if (opcode !== this._opcode || end - start !== this._attribs.length || !source.startsWith(this._attribs, start)) {
      this._startRun(opcode, source.substring(start, end));
    }
    this._extendRun(chars, lines);
  }

  _startRun(opcode, attribs) {
    this._flushRun(false);
    this._opcode = opcode;
    this._attribs = attribs;
  }

  _extendRun(chars, lines) {
    if (lines > 0) {
      this._nlChars += this._tailChars + chars;
      this._nlLines += lines;
      this._tailChars = 0;
    } else {
      this._tailChars += chars;
    }
  }

  _flushRun(dropPureKeep) {
    if (!this._opcode) return;
    if (!(dropPureKeep && this._opcode === '=' && this._attribs === '')) {
      if (this._nlChars) {
        this._pieces.push(`${this._attribs}|${numToString(this._nlLines)}${this._opcode}${numToString(this._nlChars)}`);
      }
      if (this._tailChars) {
        this._pieces.push(`${this._attribs}${this._opcode}${numToString(this._tailChars)}`);
      }
    }
    this._resetRun();
  }

  isEmpty() {
    return !this._opcode && this._pieces.length === 0;
  }

  // Ops already in canonical form that cannot merge with their neighbours.
  appendRaw(text) {
    if (!text) return;
    this._flushRun(false);
    this._pieces.push(text);
  }

  // Drops a final attribute-less keep: keeping the rest is implied.
  endDocument() {
    this._flushRun(true);
  }

  toString() {
    this._flushRun(false);
    return this._pieces.join('');
  }

  clear() {
    this._pieces = [];
    this._resetRun();
  }
}

// The canonical form: between two keeps all removes come first, then all
// inserts (both merged); there is no attribute-less keep at the end.
export class SmartOpAssembler {
  constructor() {
    this._out = new MergingOpAssembler();
    this._minus = new MergingOpAssembler();
    this._plus = new MergingOpAssembler();
    this._pieces = [];
    this._dirtyKeep = false;
    this.lengthChange = 0;
  }

  _flushKeep() {
    if (this._dirtyKeep) {
      this._pieces.push(this._out.toString());
      this._out.clear();
      this._dirtyKeep = false;
    }
  }

  _flushPlusMinus() {
    if (!this._minus.isEmpty()) {
      this._pieces.push(this._minus.toString());
      this._minus.clear();
    }
    if (!this._plus.isEmpty()) {
      this._pieces.push(this._plus.toString());
      this._plus.clear();
    }
  }

  // The assembler an op of `opcode` goes to, with the ops of other kinds
  // before it written out.
  _target(opcode, chars) {
    switch (opcode) {
      case '-':
        this._flushKeep();
        this.lengthChange -= chars;
        return this._minus;
      case '+':
        this._flushKeep();
        this.lengthChange += chars;
        return this._plus;
      case '=':
        this._flushPlusMinus();
        this._dirtyKeep = true;
        return this._out;
      default:
        throw error(`Failed assertion: Invalid changeset: Unknown opcode: ${JSON.stringify(opcode)}`);
    }
  }

  append(op) {
    if (!op.opcode || op.chars <= 0) return;
    this._target(op.opcode, op.chars).append(op);
  }

  // `MergingOpAssembler.appendFrom`, sorted as `append` sorts.
  appendFrom(opcode, chars, lines, source, start, end) {
    if (!opcode || chars <= 0) return;
    this._target(opcode, chars).appendFrom(opcode, chars, lines, source, start, end);
  }

  // Canonical ops that begin and end next to keeps of their own.
  appendRaw(text, lengthChange) {
    this._flushPlusMinus();
    this._flushKeep();
    this._pieces.push(text);
    this.lengthChange += lengthChange;
  }

  endDocument() {
    this._flushPlusMinus();
    if (this._dirtyKeep) {
      this._out.endDocument();
      this._pieces.push(this._out.toString());
      this._out.clear();
      this._dirtyKeep = false;
    }
  }

  toString() {
    this._flushPlusMinus();
    this._flushKeep();
    return this._pieces.join('');
  }
}

// ---------------------------------------------------------------------------
// Header and body

export const unpack = (cs) => {
  const m = typeof cs === 'string' ? /^Z:([0-9a-z]+)([><])([0-9a-z]+)/.exec(cs) : null;
  if (!m) throw error(`Not a changeset: ${cs}`);
  const oldLen = parseNum(m[1]);
  const sign = m[2] === '>' ? 1 : -1;
  const newLen = oldLen + sign * parseNum(m[3]);
  const opsStart = m[0].length;
  let opsEnd = cs.indexOf('$', opsStart);
  if (opsEnd < 0) opsEnd = cs.length;
  return {
    oldLen,
    newLen,
    ops: cs.substring(opsStart, opsEnd),
    charBank: cs.substring(opsEnd + 1),
  };
};

export const pack = (oldLen, newLen, opsStr, bank) => {
  const diff = newLen - oldLen;
  const lenStr = diff >= 0 ? `>${numToString(diff)}` : `<${numToString(-diff)}`;
  return `Z:${numToString(oldLen)}${lenStr}${opsStr}$${bank}`;
};

export const oldLen = (cs) => unpack(cs).oldLen;
export const newLen = (cs) => unpack(cs).newLen;

export const checkRep = (cs) => {
  const u = unpack(cs);
  const bank = u.charBank;
  const assem = new SmartOpAssembler();
  let oldPos = 0;
  let calcNewLen = 0;
  let bankPos = 0;
  for (const op of deserializeOps(u.ops)) {
    switch (op.opcode) {
      case '=':
        oldPos += op.chars;
        calcNewLen += op.chars;
        assert(oldPos <= u.oldLen, `${oldPos} > ${u.oldLen} in ${cs}`);
        assert(calcNewLen <= u.newLen, `${calcNewLen} > ${u.newLen} in ${cs}`);
        break;
      case '-':
        oldPos += op.chars;
        assert(oldPos <= u.oldLen, `${oldPos} > ${u.oldLen} in ${cs}`);
        break;
      case '+': {
        assert(bank.length - bankPos >= op.chars, 'Invalid changeset: not enough chars in charBank');
        const end = bankPos + op.chars;
        assert(countNewlines(bank, bankPos, end) === op.lines,
            'Invalid changeset: number of newlines in insert op does not match the charBank');
        assert(op.lines === 0 || bank[end - 1] === '\n',
            'Invalid changeset: multiline insert op does not end with a newline');
        bankPos = end;
        calcNewLen += op.chars;
        assert(calcNewLen <= u.newLen, `${calcNewLen} > ${u.newLen} in ${cs}`);
        break;
      }
      default:
        assert(false, `Invalid changeset: Unknown opcode: ${JSON.stringify(op.opcode)}`);
    }
    assem.append(op);
  }
  calcNewLen += u.oldLen - oldPos;
  assert(calcNewLen === u.newLen, 'Invalid changeset: claimed length does not match actual length');
  assert(bankPos === bank.length, 'Invalid changeset: excess characters in the charBank');
  assem.endDocument();
  const normalized = pack(u.oldLen, calcNewLen, assem.toString(), bank);
  assert(normalized === cs, 'Invalid changeset: not in canonical form');
  return cs;
};

export const identity = (n) => pack(n, n, '', '');

export const isIdentity = (cs) => {
  const u = unpack(cs);
  if (u.oldLen !== u.newLen || u.charBank !== '') return false;
  for (const op of deserializeOps(u.ops)) {
    if (op.opcode !== '=' || op.attribs !== '') return false;
  }
  return true;
};

// ---------------------------------------------------------------------------
// Attributes of ops

// attribs: an attribute string, or [key, value] pairs to be put into the pool.
// Keeps keep empty values (they remove the key); inserts and removes drop them.
export const makeAttribsString = (opcode, attribs, pool) => {
  if (!attribs) return '';
  if (typeof attribs === 'string') return attribs;
  if (!pool) throw error('Failed assertion: attribute pairs need a pool');
  const pairs = attributes.sort([...attribs].filter(([, v]) => opcode === '=' || (v != null && v !== '')));
  return attributes.attribsToString(pairs, pool);
};

export const attribsAttributeValue = (attribs, key, pool) => {
  if (!attribs) return '';
  for (const [k, v] of attributes.attribsFromString(attribs, pool)) {
    if (k === key) return v;
  }
  return '';
};

export const opAttributeValue = (op, key, pool) => attribsAttributeValue(op.attribs, key, pool);

// att2 applied after att1. A mutation result keeps pairs with empty values
// (they still remove the key); otherwise an empty value means "absent".
export const composeAttributes = (att1, att2, resultIsMutation, pool) => {
  if (!att1 && resultIsMutation) return att2;
  if (!att2) return att1;
  const map = new Map();
  for (const [k, v] of attributes.attribsFromString(att1, pool)) map.set(k, v);
  for (const [k, v] of attributes.attribsFromString(att2, pool)) map.set(k, v);
  const pairs = [];
  for (const [k, v] of map) {
    if (resultIsMutation || v !== '') pairs.push([k, v]);
  }
  return attributes.attribsToString(attributes.sort(pairs), pool);
};

// The part of att2 (a mutation) that still applies after att1 set its own
// values on the same characters. Where both set one key, the larger value
// (plain string comparison; removal is the empty value, the smallest) wins,
// so both sides of a rebase reach the same value.
export const followAttributes = (att1, att2, pool) => {
  if (!att1 || !att2) return att2;
  const first = new Map(attributes.attribsFromString(att1, pool));
  const kept = [];
  for (const n of attributes.decodeAttribString(att2)) {
    const pair = pool.getAttrib(n);
    if (pair === undefined) throw error(`attribute ${n} does not exist in pool`);
    const v1 = first.get(pair[0]);
    if (v1 !== undefined && v1 >= pair[1]) continue;
    kept.push(n);
  }
  return attributes.encodeAttribString(kept);
};

export const attributeTester = (attribPair, pool) => {
  const never = () => false;
  if (!pool) return never;
  const num = pool.putAttrib(attribPair, true);
  if (num < 0) return never;
  const re = new RegExp(`\\*${numToString(num)}(?![0-9a-z])`);
  return (attribs) => re.test(attribs);
};

// ---------------------------------------------------------------------------
// Builder

function* opsFromText(opcode, text, attribs) {
  const lastNl = text.lastIndexOf('\n');
  if (lastNl >= 0) {
    yield makeOp(opcode, lastNl + 1, countNewlines(text, 0, lastNl + 1), attribs);
    if (lastNl + 1 < text.length) yield makeOp(opcode, text.length - lastNl - 1, 0, attribs);
  } else if (text.length) {
    yield makeOp(opcode, text.length, 0, attribs);
  }
}

export class Builder {
  constructor(oldLen) {
    this.oldLen = oldLen;
    this._assem = new SmartOpAssembler();
    this._bank = [];
  }

  keep(n, lines = 0, attribs = '', pool = null) {
    this._assem.append(makeOp('=', n, lines, makeAttribsString('=', attribs, pool)));
    return this;
  }

  keepText(text, attribs = '', pool = null) {
    const a = makeAttribsString('=', attribs, pool);
    for (const op of opsFromText('=', text, a)) this._assem.append(op);
    return this;
  }

  insert(text, attribs = '', pool = null) {
    const a = makeAttribsString('+', attribs, pool);
    for (const op of opsFromText('+', text, a)) this._assem.append(op);
    this._bank.push(text);
    return this;
  }

  remove(n, lines = 0) {
    this._assem.append(makeOp('-', n, lines, ''));
    return this;
  }

  // Removes the characters of text, split like keepText.
  removeText(text) {
    for (const op of opsFromText('-', text, '')) this._assem.append(op);
    return this;
  }

  toString() {
    this._assem.endDocument();
    const newLen = this.oldLen + this._assem.lengthChange;
    return pack(this.oldLen, newLen, this._assem.toString(), this._bank.join(''));
  }
}

export const builder = (oldLen) => new Builder(oldLen);

export const makeSplice = (text, start, ndel, ins = '', attribs = '', pool = null) => {
  start = Math.max(0, Math.min(start, text.length));
  ndel = Math.max(0, Math.min(ndel, text.length - start));
  const b = builder(text.length);
  b.keepText(text.substring(0, start));
  b.removeText(text.substring(start, start + ndel));
  b.insert(ins, attribs, pool);
  return b.toString();
};

// ---------------------------------------------------------------------------
// Attributed text

const defaultAttribution = (text) => {
  const assem = new MergingOpAssembler();
  for (const op of opsFromText('+', text, '')) assem.append(op);
  return assem.toString();
};

export const makeAText = (text, attribs) => ({
  text,
  attribs: attribs === undefined || attribs === null ? defaultAttribution(text) : attribs,
});

export const cloneAText = (atext) => ({ text: `${atext.text}`, attribs: `${atext.attribs}` });

export const copyAText = (from, to) => {
  to.text = from.text;
  to.attribs = from.attribs;
};

// The '+' ops of an attribution.
export function* opsFromAText(atext) {
  for (const op of deserializeOps(atext.attribs)) {
    assert(op.opcode === '+', `attribution holds a '${op.opcode}' op: ${atext.attribs}`);
    yield op;
  }
}

export const applyToText = (cs, str) => {
  const u = unpack(cs);
  assert(typeof str === 'string', `mismatched apply: ${str} is not a text`);
  assert(str.length === u.oldLen, `mismatched apply: ${str.length} / ${u.oldLen}`);
  const bank = u.charBank;
  const out = [];
  let pos = 0;
  let bankPos = 0;
  for (const op of deserializeOps(u.ops)) {
    if (op.opcode === '+') {
      const end = bankPos + op.chars;
      assert(end <= bank.length, 'Invalid changeset: not enough chars in charBank');
      assert(countNewlines(bank, bankPos, end) === op.lines,
          'Invalid changeset: number of newlines in insert op does not match the charBank');
      out.push(bank.substring(bankPos, end));
      bankPos = end;
    } else {
      const end = pos + op.chars;
      assert(end <= str.length, `${end} > ${str.length} in ${cs}`);
      assert(countNewlines(str, pos, end) === op.lines && (op.lines === 0 || str[end - 1] === '\n'),
          `${op.opcode} of ${op.chars} chars with ${op.lines} newlines does not match the text at ${pos}`);
      if (op.opcode === '=') out.push(str.substring(pos, end));
      pos = end;
    }
  }
  out.push(str.substring(pos));
  const result = out.join('');
  assert(result.length === u.newLen, 'Invalid changeset: claimed length does not match actual length');
  return result;
};

// Walks cs1 and cs2 together; a side that has run out keeps everything that
// is left. Where one op is split against a shorter one, the shorter one says
// how many newlines the common part holds: both describe the same characters.
const composeOps = (ops1, bank1, ops2, bank2, pool, assem, bankOut) => {
  let b1 = 0;
  let b2 = 0;
  let op1 = ops1.next();
  let op2 = ops2.next();
  while (op1 || op2) {
    // Where cs2 only keeps, cs1 passes unchanged: copy its ops from one of
    // its keeps up to its last keep in that stretch as they stand.
    if (op1 && op1.opcode === '=' &&
        (!op2 || (op2.opcode === '=' && op2.attribs === '' && op1.chars <= op2.chars))) {
      assem.append(op1);
      if (op2) {
        op2.chars -= op1.chars;
        op2.lines -= op1.lines;
      }
      const cut = ops1.scanUnderKeep(op2 ? op2.chars : Infinity);
      if (cut && cut.pos > ops1.pos) {
        assem.appendRaw(ops1.str.substring(ops1.pos, cut.pos), cut.plus - cut.minus);
        if (bankOut) bankOut.push(bank1.substr(b1, cut.plus));
        b1 += cut.plus;
        if (op2) {
          op2.chars -= cut.used;
          op2.lines -= cut.lines;
        }
        ops1.pos = cut.pos;
      }
      op1 = ops1.next();
      if (op2 && op2.chars === 0) op2 = ops2.next();
      continue;
    }
    if (op1 && op1.opcode === '-') {
      assem.append(op1);
      op1 = ops1.next();
      continue;
    }
    if (op2 && op2.opcode === '+') {
      assem.append(op2);
      if (bankOut) bankOut.push(bank2.substr(b2, op2.chars));
      b2 += op2.chars;
      op2 = ops2.next();
      continue;
    }
    if (!op2) {
      assem.append(op1);
      if (op1.opcode === '+') {
        if (bankOut) bankOut.push(bank1.substr(b1, op1.chars));
        b1 += op1.chars;
      }
      op1 = ops1.next();
      continue;
    }
    if (!op1) {
      assem.append(op2);
      op2 = ops2.next();
      continue;
    }
    const n = Math.min(op1.chars, op2.chars);
    let lines;
    if (op1.chars < op2.chars) lines = op1.lines;
    else if (op2.chars < op1.chars) lines = op2.lines;
    else lines = op1.opcode === '+' ? op1.lines : op2.lines;
    if (op2.opcode === '-') {
      if (op1.opcode === '+') b1 += n; // inserted, then removed
      else assem.append(makeOp('-', n, lines, op2.attribs));
    } else if (op1.opcode === '+') {
      assem.append(makeOp('+', n, lines, composeAttributes(op1.attribs, op2.attribs, false, pool)));
      if (bankOut) bankOut.push(bank1.substr(b1, n));
      b1 += n;
    } else {
      assem.append(makeOp('=', n, lines, composeAttributes(op1.attribs, op2.attribs, true, pool)));
    }
    op1.chars -= n;
    op1.lines -= lines;
    op2.chars -= n;
    op2.lines -= lines;
    assert(op1.lines >= 0 && op2.lines >= 0, 'newline counts of the two sides do not agree');
    if (op1.chars === 0) op1 = ops1.next();
    if (op2.chars === 0) op2 = ops2.next();
  }
};

// Untouched stretches of the attribution are copied as they stand, so an
// edit costs little more than a scan of the attribution. (Those stretches
// stay as canonical as the attribution was.)
export const applyToAttribution = (cs, astr, pool) => {
  const u = unpack(cs);
  const attr = new OpReader(astr);
  const out = new MergingOpAssembler();
  let attrLen = 0;
  const mismatch = () => `mismatched apply: attribution of ${attrLen} chars / ${u.oldLen}`;
  const readAttr = () => {
    const op = attr.next();
    assert(op !== null, mismatch());
    assert(op.opcode === '+', `attribution holds a '${op.opcode}' op: ${astr}`);
    attrLen += op.chars;
    return op;
  };
  // Copies the whole attribution ops that fit in max characters. The first
  // and the last go through the assembler to merge with their neighbours.
  const copyWhole = (max) => {
    const from = attr.pos;
    const run = attr.skipWhole(max, '+');
    attr.pos = from;
    if (run.count === 0) return run;
    out.append(attr.next());
    if (run.count > 1) {
      if (attr.pos < run.lastStart) {
        out.appendRaw(astr.substring(attr.pos, run.lastStart));
        attr.pos = run.lastStart;
      }
      out.append(attr.next());
    }
    attrLen += run.chars;
    return run;
  };
  let cur = null; // attribution op under way
  const csr = new OpReader(u.ops);
  for (let op = csr.next(); op !== null; op = csr.next()) {
    if (op.opcode === '+') {
      out.append(op);
      continue;
    }
    let n = op.chars;
    let lines = op.lines;
    while (n > 0) {
      if (cur === null && op.opcode === '=' && op.attribs === '') {
        const run = copyWhole(n);
        n -= run.chars;
        lines -= run.lines;
        if (n === 0) break;
      }
      if (cur === null) cur = readAttr();
      // the shorter of the two says how many newlines the common part holds
      const m = Math.min(n, cur.chars);
      const l = cur.chars <= n ? cur.lines : lines;
      if (op.opcode === '=') {
        const attribs = op.attribs ? composeAttributes(cur.attribs, op.attribs, false, pool) : cur.attribs;
        out.append(makeOp('+', m, l, attribs));
      }
      cur.chars -= m;
      cur.lines -= l;
      n -= m;
      lines -= l;
      assert(cur.lines >= 0 && lines >= 0, 'newline counts of the two sides do not agree');
      if (cur.chars === 0) cur = null;
    }
  }
  if (cur !== null) out.append(cur);
  copyWhole(Infinity);
  assert(attr.next() === null && attrLen === u.oldLen, mismatch());
  return out.toString();
};

export const applyToAText = (cs, atext, pool) => ({
  text: applyToText(cs, atext.text),
  attribs: applyToAttribution(cs, atext.attribs, pool),
});

export const compose = (cs1, cs2, pool) => {
  const u1 = unpack(cs1);
  const u2 = unpack(cs2);
  assert(u1.newLen === u2.oldLen,
      `mismatched composition of two changesets: ${u1.newLen} / ${u2.oldLen}`);
  const assem = new SmartOpAssembler();
  const bank = [];
  composeOps(new OpReader(u1.ops), u1.charBank, new OpReader(u2.ops), u2.charBank,
      pool, assem, bank);
  assem.endDocument();
  return pack(u1.oldLen, u2.newLen, assem.toString(), bank.join(''));
};

// Rebases cs2 so that it applies after cs1 (both made against one text).
// Two insertions at one place: the one carrying ["insertorder", "first"]
// goes first; else one that starts with a newline goes after one that does
// not; else cs1's goes first unless reverseInsertOrder. The rules are
// symmetric, so follow(a, b, false) after a and follow(b, a, true) after b
// give the same text.
export const follow = (cs1, cs2, reverseInsertOrder, pool) => {
  const u1 = unpack(cs1);
  const u2 = unpack(cs2);
  assert(u1.oldLen === u2.oldLen,
      `mismatched follow - cannot transform cs1 on top of cs2: ${u1.oldLen} / ${u2.oldLen}`);
  const hasFirst = attributeTester(['insertorder', 'first'], pool);
  const bank1 = u1.charBank;
  const bank2 = u2.charBank;
  const ops1 = new OpReader(u1.ops);
  const ops2 = new OpReader(u2.ops);
  const assem = new SmartOpAssembler();
  const bank = [];
  let b1 = 0;
  let b2 = 0;
  let op1 = ops1.next();
  let op2 = ops2.next();
  const keepFirst = () => {
    assem.append(makeOp('=', op1.chars, op1.lines, ''));
    b1 += op1.chars;
    op1 = ops1.next();
  };
  const insertSecond = () => {
    assem.append(makeOp('+', op2.chars, op2.lines, op2.attribs));
    bank.push(bank2.substr(b2, op2.chars));
    b2 += op2.chars;
    op2 = ops2.next();
  };
  while (op1 || op2) {
    const ins1 = op1 && op1.opcode === '+';
    const ins2 = op2 && op2.opcode === '+';
    if (ins1 && ins2) {
      let firstGoesFirst;
      const f1 = hasFirst(op1.attribs);
      const f2 = hasFirst(op2.attribs);
      const nl1 = bank1[b1] === '\n';
      const nl2 = bank2[b2] === '\n';
      if (f1 !== f2) firstGoesFirst = f1;
      else if (nl1 !== nl2) firstGoesFirst = nl2;
      else firstGoesFirst = !reverseInsertOrder;
      if (firstGoesFirst) keepFirst();
      else insertSecond();
      continue;
    }
    if (ins1) {
      keepFirst();
      continue;
    }
    if (ins2) {
      insertSecond();
      continue;
    }
    if (!op1) {
      assem.append(op2);
      op2 = ops2.next();
      continue;
    }
    if (!op2) {
      if (op1.opcode === '=') assem.append(makeOp('=', op1.chars, op1.lines, ''));
      op1 = ops1.next();
      continue;
    }
    const n = Math.min(op1.chars, op2.chars);
    let lines;
    if (op1.chars < op2.chars) lines = op1.lines;
    else lines = op2.lines;
    if (op1.opcode === '=') {
      if (op2.opcode === '-') {
        assem.append(makeOp('-', n, lines, op2.attribs));
      } else {
        assem.append(makeOp('=', n, lines, followAttributes(op1.attribs, op2.attribs, pool)));
      }
    } // removed by cs1: whatever cs2 does to those characters is moot
    op1.chars -= n;
    op1.lines -= lines;
    op2.chars -= n;
    op2.lines -= lines;
    assert(op1.lines >= 0 && op2.lines >= 0, 'newline counts of the two sides do not agree');
    if (op1.chars === 0) op1 = ops1.next();
    if (op2.chars === 0) op2 = ops2.next();
  }
  assem.endDocument();
  return pack(u1.newLen, u1.newLen + assem.lengthChange, assem.toString(), bank.join(''));
};

// ---------------------------------------------------------------------------
// Pools

// Renumbers the attributes of a changeset or an attribution into toPool.
// A number that fromPool lacks is dropped; the result is then re-assembled
// so that it stays canonical.
export const moveOpsToNewPool = (cs, fromPool, toPool) => {
  let dollar = cs.indexOf('$');
  if (dollar < 0) dollar = cs.length;
  let dropped = false;
  // A long text repeats a few attributes many times: each is looked up once.
  const seen = new Map();
  const moved = cs.substring(0, dollar).replace(/\*([0-9a-z]+)/g, (_, a) => {
    let to = seen.get(a);
    if (to === undefined) {
      const pair = fromPool.getAttrib(parseNum(a));
      to = pair === undefined ? '' : `*${numToString(toPool.putAttrib(pair))}`;
      seen.set(a, to);
    }
    if (to === '') dropped = true;
    return to;
  });
  const result = moved + cs.substring(dollar);
  if (!dropped) return result;
  if (result.startsWith('Z:')) {
    const u = unpack(result);
    const assem = new SmartOpAssembler();
    for (const op of deserializeOps(u.ops)) assem.append(op);
    assem.endDocument();
    return pack(u.oldLen, u.newLen, assem.toString(), u.charBank);
  }
  const assem = new MergingOpAssembler();
  for (const op of deserializeOps(result)) assem.append(op);
  return assem.toString();
};

// The changeset in its own compact pool, numbered in order of first use.
export const prepareForWire = (cs, pool) => {
  const wirePool = new AttributePool();
  return { translated: moveOpsToNewPool(cs, pool, wirePool), pool: wirePool };
};

// ---------------------------------------------------------------------------
// Lines

export const splitTextLines = (text) => {
  const lines = [];
  let start = 0;
  for (let i = text.indexOf('\n'); i !== -1; i = text.indexOf('\n', start)) {
    lines.push(text.substring(start, i + 1));
    start = i + 1;
  }
  if (start < text.length) lines.push(text.substring(start));
  return lines;
};

// One attribution string per line of text.
export const splitAttributionLines = (attrOps, text) => {
  const lines = [];
  let assem = new MergingOpAssembler();
  let pos = 0;
  for (const op of deserializeOps(attrOps)) {
    if (op.lines === 0) {
      assem.append(op);
      pos += op.chars;
      continue;
    }
    let left = op.chars;
    let linesLeft = op.lines;
    while (left > 0) {
      const nl = linesLeft > 0 ? text.indexOf('\n', pos) : -1;
      if (nl < 0 || nl >= pos + left) {
        assem.append(makeOp(op.opcode, left, 0, op.attribs));
        pos += left;
        left = 0;
      } else {
        const len = nl + 1 - pos;
        assem.append(makeOp(op.opcode, len, 1, op.attribs));
        lines.push(assem.toString());
        assem = new MergingOpAssembler();
        pos += len;
        left -= len;
        linesLeft--;
      }
    }
  }
  if (!assem.isEmpty()) lines.push(assem.toString());
  return lines;
};

export const joinAttributionLines = (theAlines) => {
  const assem = new MergingOpAssembler();
  for (const aline of theAlines) {
    for (const op of deserializeOps(aline)) assem.append(op);
  }
  return assem.toString();
};

const lineGetter = (lines) => (Array.isArray(lines) || typeof lines.get !== 'function'
  ? (i) => lines[i] : (i) => lines.get(i));

// Reads pieces of attribution lines (and, when given, the text lines) from a
// position. A piece never crosses an op or a line; a piece that ends a line
// moves the cursor to the start of the next one.
class LineCursor {
  constructor(alines, textLines = null) {
    this.getA = lineGetter(alines);
    this.countA = () => alines.length;
    this.getT = textLines ? lineGetter(textLines) : null;
    this.li = 0;
    this.off = 0;
    this._opsLine = -1;
  }

  moveTo(li, off) {
    this.li = li;
    this.off = off;
  }

  _load() {
    if (this._opsLine === this.li && this._opsOff === this.off) return;
    assert(this.li < this.countA(), 'changeset runs past the end of the lines');
    this._ops = [...deserializeOps(this.getA(this.li))];
    assert(this._ops.every((op) => op.lines <= 1), 'an attribution line holds more than one line');
    this._idx = 0;
    this._opOff = 0;
    let k = this.off;
    while (k > 0) {
      assert(this._idx < this._ops.length, 'changeset runs past the end of a line');
      const avail = this._ops[this._idx].chars;
      if (k < avail) {
        this._opOff = k;
        k = 0;
      } else {
        k -= avail;
        this._idx++;
      }
    }
    this._opsLine = this.li;
    this._opsOff = this.off;
  }

  take(n) {
    this._load();
    assert(this._idx < this._ops.length, 'changeset runs past the end of a line');
    const op = this._ops[this._idx];
    const avail = op.chars - this._opOff;
    const m = Math.min(n, avail);
    const piece = makeOp('+', m, m === avail ? op.lines : 0, op.attribs);
    if (this.getT) {
      const line = this.getT(this.li);
      piece.text = line.substr(this.off, m);
      assert(piece.text.length === m && countNewlines(piece.text) === piece.lines,
          'attribution lines do not match the text lines');
    }
    this._opOff += m;
    this.off += m;
    if (this._opOff === op.chars) {
      this._idx++;
      this._opOff = 0;
    }
    // a line without a newline (the last one) keeps the cursor at its end
    piece.endsLine = piece.lines > 0;
    if (piece.endsLine) {
      this.li++;
      this.off = 0;
      this._opsLine = -1;
    }
    this._opsOff = this.off;
    return piece;
  }

  atEndOfLine() {
    this._load();
    return this._idx >= this._ops.length;
  }
}

// Applies a changeset to an array of text lines in place.
export const mutateTextLines = (cs, lines) => {
  const u = unpack(cs);
  let total = 0;
  for (let i = 0; i < lines.length; i++) total += lines[i].length;
  assert(total === u.oldLen, `mismatched apply: ${total} / ${u.oldLen}`);
  const bank = u.charBank;
  let bankPos = 0;
  let li = 0;
  let off = 0;
  let region = -1; // first old line that is being replaced
  let fresh = []; // finished new lines of the region
  let pending = ''; // new line under construction
  const open = () => {
    if (region >= 0) return;
    region = li;
    pending = li < lines.length ? lines[li].substring(0, off) : '';
  };
  const closeIfAtLineStart = () => {
    if (region < 0 || pending !== '' || off !== 0) return;
    lines.splice(region, li - region, ...fresh);
    li = region + fresh.length;
    region = -1;
    fresh = [];
  };
  // Moves over n old characters, copying them into the region when asked.
  const consume = (n, copy) => {
    while (n > 0) {
      assert(li < lines.length, 'changeset runs past the end of the lines');
      const line = lines[li];
      const rest = line.length - off;
      if (n < rest || (n === rest && !line.endsWith('\n'))) {
        // a last line without a newline: stay on it
        if (copy) pending += line.substr(off, n);
        off += n;
        n = 0;
      } else {
        if (copy) pending += line.substring(off);
        n -= rest;
        li++;
        off = 0;
        if (pending.endsWith('\n')) {
          fresh.push(pending);
          pending = '';
        }
        if (copy) closeIfAtLineStart();
      }
      if (region < 0) copy = false;
    }
  };
  for (const op of deserializeOps(u.ops)) {
    if (op.opcode === '=') {
      consume(op.chars, region >= 0);
      closeIfAtLineStart();
    } else if (op.opcode === '-') {
      open();
      consume(op.chars, false);
      closeIfAtLineStart();
    } else {
      open();
      const text = bank.substr(bankPos, op.chars);
      bankPos += op.chars;
      let start = 0;
      for (let i = text.indexOf('\n'); i !== -1; i = text.indexOf('\n', start)) {
        fresh.push(pending + text.substring(start, i + 1));
        pending = '';
        start = i + 1;
      }
      pending += text.substring(start);
      closeIfAtLineStart();
    }
  }
  if (region >= 0) {
    if (li < lines.length) {
      pending += lines[li].substring(off);
      li++;
      off = 0;
    }
    if (pending !== '') fresh.push(pending);
    pending = '';
    closeIfAtLineStart();
  }
};

// Applies a changeset to an array of attribution lines in place.
export const mutateAttributionLines = (cs, lines, pool) => {
  const u = unpack(cs);
  const bank = u.charBank;
  let bankPos = 0;
  const cur = new LineCursor(lines);
  let region = -1;
  let fresh = [];
  /** @type {MergingOpAssembler} */
  let pending = null;
  const open = () => {
    if (region >= 0) return;
    region = cur.li;
    pending = new MergingOpAssembler();
    const { li, off } = cur;
    cur.moveTo(li, 0);
    let k = off;
    while (k > 0) {
      const piece = cur.take(k);
      pending.append(piece);
      k -= piece.chars;
    }
    cur.moveTo(li, off);
  };
  const endLine = () => {
    fresh.push(pending.toString());
    pending = new MergingOpAssembler();
  };
  const closeIfAtLineStart = () => {
    if (region < 0 || !pending.isEmpty() || cur.off !== 0) return;
    lines.splice(region, cur.li - region, ...fresh);
    cur.moveTo(region + fresh.length, 0);
    region = -1;
    fresh = [];
  };
  for (const op of deserializeOps(u.ops)) {
    if (op.opcode === '=' && op.attribs === '' && region < 0) {
      // Untouched: an op that holds newlines ends with one.
      if (op.lines > 0) cur.moveTo(cur.li + op.lines, 0);
      else cur.moveTo(cur.li, cur.off + op.chars);
      continue;
    }
    if (op.opcode === '+') {
      open();
      const text = bank.substr(bankPos, op.chars);
      bankPos += op.chars;
      // one op per line: a line's attribution ends at its newline
      let start = 0;
      for (let i = text.indexOf('\n'); i !== -1; i = text.indexOf('\n', start)) {
        pending.append(makeOp('+', i + 1 - start, 1, op.attribs));
        endLine();
        start = i + 1;
      }
      if (start < text.length) pending.append(makeOp('+', text.length - start, 0, op.attribs));
      closeIfAtLineStart();
      continue;
    }
    open();
    if (op.opcode === '-' && op.lines > 0) {
      // removed lines leave nothing (an op that holds newlines ends with
      // one): the cursor goes past them without reading them
      cur.moveTo(cur.li + op.lines, 0);
      closeIfAtLineStart();
      continue;
    }
    let n = op.chars;
    let linesLeft = op.lines;
    while (n > 0) {
      const piece = cur.take(n);
      n -= piece.chars;
      linesLeft -= piece.lines;
      if (op.opcode === '=') {
        if (op.attribs) piece.attribs = composeAttributes(piece.attribs, op.attribs, false, pool);
        pending.append(piece);
        if (piece.endsLine) endLine();
      }
      if (op.opcode === '=' && op.attribs === '') {
        closeIfAtLineStart();
        if (region < 0 && n > 0) {
          if (linesLeft > 0) cur.moveTo(cur.li + linesLeft, 0);
          else cur.moveTo(cur.li, cur.off + n);
          n = 0;
        }
      }
    }
    closeIfAtLineStart();
  }
  if (region >= 0) {
    // the rest of the current line belongs to the last new line
    let endLi = cur.li;
    if (cur.li < lines.length) {
      while (!cur.atEndOfLine()) {
        const piece = cur.take(Infinity);
        pending.append(piece);
        if (piece.endsLine) break;
      }
      endLi = cur.off > 0 ? cur.li + 1 : cur.li;
    }
    if (!pending.isEmpty()) endLine();
    lines.splice(region, endLi - region, ...fresh);
  }
};

// ---------------------------------------------------------------------------
// Inverse and helpers

// The changeset that undoes cs, given the lines and attribution lines of the
// text cs applies to.
export const inverse = (cs, lines, alines, pool) => {
  const u = unpack(cs);
  const getT = lineGetter(lines);
  const cur = new LineCursor(alines, lines);
  const assem = new SmartOpAssembler();
  const bank = [];
  // Moves over a kept run without reading attributes.
  const skip = (n) => {
    let { li, off } = cur;
    while (n > 0) {
      const line = getT(li);
      assert(line !== undefined, 'changeset runs past the end of the lines');
      const rest = line.length - off;
      if (n < rest || (n === rest && !line.endsWith('\n'))) {
        off += n;
        n = 0;
      } else {
        n -= rest;
        li++;
        off = 0;
      }
    }
    cur.moveTo(li, off);
  };
  // The insert that restores a whole line, from its attribution line;
  // false when the two do not agree (the piecewise path then checks why).
  // (read twice with the scanner, once to check and once to append, with
  // no op made: a removal of all of a long note restores every line this way)
  const getA = lineGetter(alines);
  const restoreLine = (li, line) => {
    const aline = getA(li) ?? '';
    const reader = new OpReader(aline);
    let chars = 0;
    let ends = false;
    while (reader._scan()) {
      if (ends || reader.opcode !== '+' || reader.lines > 1) return false;
      ends = reader.lines === 1;
      chars += reader.chars;
    }
    if (!ends || chars !== line.length) return false;
    reader.pos = 0;
    while (reader._scan()) assem.appendFrom('+', reader.chars, reader.lines, aline, reader.opStart, reader.attribEnd);
    bank.push(line);
    return true;
  };
  for (const op of deserializeOps(u.ops)) {
    if (op.opcode === '+') {
      assem.append(makeOp('-', op.chars, op.lines, ''));
    } else if (op.opcode === '=' && op.attribs === '') {
      // an op that holds newlines ends with one: no need to walk its lines
      if (op.lines > 0) cur.moveTo(cur.li + op.lines, 0);
      else skip(op.chars);
      assem.append(makeOp('=', op.chars, op.lines, ''));
    } else {
      const keys = op.opcode === '=' ? [...attributes.attribsFromString(op.attribs, pool)].map(([k]) => k) : null;
      let n = op.chars;
      while (n > 0) {
        // a removal of whole lines gives them back as they are
        if (op.opcode === '-' && cur.off === 0) {
          const line = getT(cur.li);
          if (line !== undefined && line.length <= n && line.endsWith('\n') && restoreLine(cur.li, line)) {
            n -= line.length;
            cur.moveTo(cur.li + 1, 0);
            continue;
          }
        }
        const piece = cur.take(n);
        n -= piece.chars;
        if (op.opcode === '-') {
          assem.append(makeOp('+', piece.chars, piece.lines, piece.attribs));
          bank.push(piece.text);
        } else {
          const old = new Map(attributes.attribsFromString(piece.attribs, pool));
          const undo = attributes.sort(keys.map((k) => [k, old.has(k) ? old.get(k) : '']));
          assem.append(makeOp('=', piece.chars, piece.lines, attributes.attribsToString(undo, pool)));
        }
      }
    }
  }
  assem.endDocument();
  return pack(u.newLen, u.oldLen, assem.toString(), bank.join(''));
};

// The attribution of the characters [start, end). Splitting an op that holds
// more than one newline needs the text to count them.
export const subattribution = (astr, start, optEnd, text) => {
  const assem = new MergingOpAssembler();
  let pos = 0;
  const end = optEnd === undefined ? Infinity : optEnd;
  for (const op of deserializeOps(astr)) {
    const opStart = pos;
    const opEnd = pos + op.chars;
    pos = opEnd;
    const s = Math.max(start, opStart);
    const e = Math.min(end, opEnd);
    if (e <= s) {
      if (opStart >= end) break;
      continue;
    }
    let lines;
    if (s === opStart && e === opEnd) lines = op.lines;
    else if (op.lines === 0) lines = 0;
    else if (text !== undefined) lines = countNewlines(text, s, e);
    else if (op.lines === 1) lines = e === opEnd ? 1 : 0;
    else throw error('Failed assertion: subattribution needs the text to split an op of several lines');
    assem.append(makeOp(op.opcode, e - s, lines, op.attribs));
  }
  return assem.toString();
};

// Where the range [startChar, endChar) lands after cs. With insertionsAfter
// an insertion exactly at a boundary stays after it.
export const characterRangeFollow = (cs, startChar, endChar, insertionsAfter) => {
  const u = unpack(cs);
  // Each boundary keeps an anchor in old positions: a removal around it
  // moves the anchor to the removal's end, where a replacement is inserted.
  const points = [{ anchor: startChar, pos: startChar }, { anchor: endChar, pos: endChar }];
  let oldPos = 0;
  for (const op of deserializeOps(u.ops)) {
    if (op.opcode === '+') {
      for (const p of points) {
        if (oldPos < p.anchor || (oldPos === p.anchor && !insertionsAfter)) p.pos += op.chars;
      }
    } else if (op.opcode === '-') {
      const to = oldPos + op.chars;
      for (const p of points) {
        if (p.anchor > to) {
          p.pos -= op.chars;
        } else if (p.anchor >= oldPos) {
          p.pos -= p.anchor - oldPos;
          p.anchor = to;
        }
      }
      oldPos = to;
    } else {
      oldPos += op.chars;
    }
  }
  return [points[0].pos, points[1].pos];
};
