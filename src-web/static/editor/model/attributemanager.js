// Attribute manager: builds the changesets that set and remove character
// and line attributes on the document (`rep`), creating and removing line
// markers, and answers which attributes a line, a position or the selection
// carries. It changes the document only through the apply callback (the
// surface's document application), so undo and the commit loop see every
// change.
import * as attributes from './attributes.js';
import * as Changeset from './changeset.js';
import { ChangesetUtils } from './changesetutils.js';
import { DEFAULT_LINE_ATTRIBUTES, LINE_MARKER, lineAttributes, markerAttribs } from './constants.js';

const samePos = (a, b) => a[0] === b[0] && a[1] === b[1];

// Whether any character of the line (its marker included) carries a key
// that passes the test.
export function lineCarriesKey(rep, line, test) {
  const aline = rep.alines[line];
  if (typeof aline !== 'string') return false;
  for (const op of Changeset.deserializeOps(aline)) {
    for (const [k] of attributes.attribsFromString(op.attribs, rep.apool)) if (test(k)) return true;
  }
  return false;
}

export class AttributeManager {
  // rep: the document representation; applyChangesetCallback (changeset):
  // applies a changeset to it.
  constructor(rep, applyChangesetCallback) {
    this.rep = rep;
    this.applyChangesetCallback = applyChangesetCallback;
    this.author = '';
  }

  // Applies a builder's or a changeset's text; returns the changeset.
  applyChangeset(changeset) {
    const cs = typeof changeset === 'string' ? changeset : changeset.toString();
    if (this.applyChangesetCallback) this.applyChangesetCallback(cs);
    return cs;
  }

  _builder() {
    return Changeset.builder(this.rep.alltext.length);
  }

  _lineLength(line) {
    const entry = this.rep.lines.atIndex(line);
    return typeof entry.text === 'string' ? entry.text.length : entry.width - 1;
  }

  _firstRunAttribs(line) {
    const aline = this.rep.alines[line];
    if (typeof aline !== 'string') return '';
    for (const op of Changeset.deserializeOps(aline)) return op.attribs;
    return '';
  }

  _markerWidth(line) {
    return this.lineHasMarker(line) ? 1 : 0;
  }

  // Whether the line's first character is a line marker.
  lineHasMarker(line) {
    const a = this._firstRunAttribs(line);
    if (!a) return false;
    return lineAttributes.some((key) => Changeset.attribsAttributeValue(a, key, this.rep.apool) !== '');
  }

  // The value of key on the line's first run (its marker), or ''.
  getAttributeOnLine(line, key) {
    return Changeset.attribsAttributeValue(this._firstRunAttribs(line), key, this.rep.apool);
  }

  // The [key, value] pairs of the line's first run (its marker).
  getAttributesOnLine(line) {
    return [...attributes.attribsFromString(this._firstRunAttribs(line), this.rep.apool)];
  }

  // The columns of one line inside the range start..end: never the marker.
  _columnsOnLine(line, start, end) {
    if (line < start[0] || line > end[0]) throw new Error(`line ${line} not in selection`);
    if (line >= this.rep.lines.length()) throw new Error(`selected line ${line} does not exist`);
    const length = this._lineLength(line);
    if (length < 0) throw new Error(`line ${line} has negative length`);
    const marker = this._markerWidth(line);
    let from = line === start[0] ? start[1] : 0;
    if (from < 0) throw new Error('selection starts at negative column');
    from = Math.max(from, marker);
    if (from > length) throw new Error('selection starts after line end');
    let to = line === end[0] ? end[1] : length;
    if (to < 0) throw new Error('selection ends at negative column');
    to = Math.max(to, marker);
    if (to > length) throw new Error('selection ends after line end');
    if (to < from) throw new Error('selection ends before it starts');
    return [from, to];
  }

  // Sets the attribute pairs (an empty value removes the key) on the
  // characters of start..end, line markers excluded.
  setAttributesOnRange(start, end, attribs) {
    if (start[0] < 0) throw new Error('selection start line number is negative');
    if (start[1] < 0) throw new Error('selection start column number is negative');
    if (end[0] < 0) throw new Error('selection end line number is negative');
    if (end[1] < 0) throw new Error('selection end column number is negative');
    if (start[0] > end[0] || (start[0] === end[0] && start[1] > end[1])) {
      throw new Error('selection ends before it starts');
    }
    const { rep } = this;
    const b = this._builder();
    let at = [0, 0];
    for (let line = start[0]; line <= end[0]; line++) {
      const [from, to] = this._columnsOnLine(line, start, end);
      if (to === from) continue;
      ChangesetUtils.buildKeepRange(rep, b, at, [line, from]);
      ChangesetUtils.buildKeepRange(rep, b, [line, from], [line, to], attribs, rep.apool);
      at = [line, to];
    }
    const cs = b.toString();
    if (!Changeset.isIdentity(cs)) this.applyChangeset(cs);
  }

  // Sets key = value on the line's marker, inserting one when there is none.
  setAttributeOnLine(line, key, value) {
    const { rep } = this;
    const b = this._builder();
    ChangesetUtils.buildKeepToStartOfRange(rep, b, [line, 0]);
    if (this.lineHasMarker(line)) b.keep(1, 0, [[key, value]], rep.apool);
    else b.insert(LINE_MARKER, [...markerAttribs(this.author), [key, value]], rep.apool);
    return this.applyChangeset(b);
  }

  // Removes key from the line's marker; a marker left with default
  // attributes only is removed itself. Nothing happens when the line has
  // no marker or the marker lacks the key.
  removeAttributeOnLine(line, key, value) {
    if (!this.lineHasMarker(line)) return;
    const pairs = this.getAttributesOnLine(line);
    if (!pairs.some(([k]) => k === key)) return;
    const { rep } = this;
    const left = pairs.filter(([k, v]) => k !== key && v !== '');
    const b = this._builder();
    ChangesetUtils.buildKeepToStartOfRange(rep, b, [line, 0]);
    if (left.every(([k]) => DEFAULT_LINE_ATTRIBUTES.includes(k))) {
      b.remove(1, 0);
    } else {
      const change = [[key, '']];
      if (this.author) change.push(['author', this.author]);
      b.keep(1, 0, change, rep.apool);
    }
    return this.applyChangeset(b);
  }

  // Removes key when the line carries it (with any value), else sets it.
  toggleAttributeOnLine(line, key, value) {
    if (this.getAttributeOnLine(line, key)) return this.removeAttributeOnLine(line, key, value);
    return this.setAttributeOnLine(line, key, value);
  }

  // Whether every character of the selection (markers excluded, on every
  // line) carries [key, "true"]. With a caret and prevChar, the selection
  // start first moves one column left (not past the line start or its
  // marker). Undefined without a selection; false for a collapsed one.
  getAttributeOnSelection(key, prevChar) {
    const { rep } = this;
    if (!rep.selStart || !rep.selEnd) return undefined;
    if (prevChar && samePos(rep.selStart, rep.selEnd)) {
      const [line, col] = rep.selStart;
      if (col > this._markerWidth(line)) rep.selStart = [line, col - 1];
    }
    const start = rep.selStart;
    const end = rep.selEnd;
    if (samePos(start, end)) return false;
    const has = Changeset.attributeTester([key, 'true'], rep.apool);
    let seen = false;
    for (let line = start[0]; line <= end[0]; line++) {
      const from = Math.max(line === start[0] ? start[1] : 0, this._markerWidth(line));
      const to = line === end[0] ? end[1] : this._lineLength(line);
      if (to <= from) continue;
      seen = true;
      let pos = 0;
      for (const op of Changeset.deserializeOps(rep.alines[line])) {
        const opEnd = pos + op.chars;
        if (opEnd > from && pos < to && !has(op.attribs)) return false;
        pos = opEnd;
        if (pos >= to) break;
      }
    }
    return seen;
  }

  // The [key, value] pairs of the character a caret at (line, column)
  // follows; at the line start (or just after its marker), of the first
  // character after the marker.
  getAttributesOnPosition(line, column) {
    const aline = this.rep.alines[line];
    if (typeof aline !== 'string') return [];
    const at = Math.max(column - 1, this._markerWidth(line));
    let pos = 0;
    let last = '';
    for (const op of Changeset.deserializeOps(aline)) {
      last = op.attribs;
      if (at < pos + op.chars) break;
      pos += op.chars;
    }
    return [...attributes.attribsFromString(last, this.rep.apool)];
  }

  // The pairs at the selection start.
  getAttributesOnCaret() {
    const s = this.rep.selStart;
    return s ? this.getAttributesOnPosition(s[0], s[1]) : [];
  }

  // With a selection: whether all of it carries [key, "true"]; with a
  // caret: whether key occurs (as a key or as a value) at the caret.
  hasAttributeOnSelectionOrCaretPosition(key) {
    const { rep } = this;
    if (!rep.selStart || !rep.selEnd) return false;
    if (!samePos(rep.selStart, rep.selEnd)) return this.getAttributeOnSelection(key) === true;
    return this.getAttributesOnCaret().some(([k, v]) => k === key || v === key);
  }
}
