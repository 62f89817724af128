// Which attributes the selection, a caret or a line carries, read from the
// attribution of `rep` through the attribute manager. Line markers never
// count as selected text.
//
// Formatting comes in two key forms: [key, value] as the tool bar sets it
// and [key + ":" + value, "true"] as the content collector reads it back.
// The common-attribute queries treat both as the same formatting and name
// it by the combined key, with "true".
import * as attributes from '../model/attributes.js';
import * as Changeset from '../model/changeset.js';

const samePos = (a, b) => a[0] === b[0] && a[1] === b[1];

// [key, value] -> the combined key ("font-size:16"), or the key itself for
// a "true" value.
export const combinedKey = (key, value) => (value === 'true' ? key : `${key}:${value}`);

// The runs of a line: [{start, end, pairs}], the newline's run included.
function runsOf(rep, line) {
  const runs = [];
  let pos = 0;
  for (const op of Changeset.deserializeOps(rep.alines[line] ?? '')) {
    runs.push({ start: pos, end: pos + op.chars, pairs: [...attributes.attribsFromString(op.attribs, rep.apool)] });
    pos += op.chars;
  }
  return runs;
}

// The combined keys of a run's formatting: no author, no empty value.
function formattingOf(pairs) {
  const keys = new Set();
  for (const [k, v] of pairs) if (k !== 'author' && v !== '') keys.add(combinedKey(k, v));
  return keys;
}

const intersect = (a, b) => new Set([...a].filter((k) => b.has(k)));

const asTrueMap = (keys) => Object.fromEntries([...keys].map((k) => [k, 'true']));

export function makeSelectionQueries(dam) {
  const { rep } = dam;
  const lineLength = (line) => rep.lines.atIndex(line).text.length;
  const markerWidth = (line) => (dam.lineHasMarker(line) ? 1 : 0);

  // The selected columns of every line, markers left out: [line, from, to,
  // inner] where inner says the line lies strictly inside the selection.
  // Yielded one at a time: a query that has its answer at the first lines
  // of a long selection reads no further.
  function* lineParts() {
    const s = rep.selStart;
    const e = rep.selEnd;
    for (let line = s[0]; line <= e[0]; line++) {
      const from = Math.max(line === s[0] ? s[1] : 0, markerWidth(line));
      const to = line === e[0] ? e[1] : lineLength(line);
      yield [line, from, Math.max(from, to), line !== s[0] && line !== e[0]];
    }
  }

  const hasSelection = () => !!rep.selStart && !!rep.selEnd && !samePos(rep.selStart, rep.selEnd);

  // The formatting common to the columns [from, to) of a line: the run
  // holding `from` must carry some, every later run that starts before
  // `to` narrows it; null when nothing is common or the runs end early.
  function commonOnRange(line, from, to) {
    let keys = null;
    let reached = from;
    for (const run of runsOf(rep, line)) {
      if (run.end <= from) continue;
      if (run.start >= to) break;
      const own = formattingOf(run.pairs);
      keys = keys === null ? own : intersect(keys, own);
      if (keys.size === 0) return null;
      reached = run.end;
    }
    return reached >= to ? keys : null;
  }

  return {
    // The formatting common to every selected character; {} when some of
    // it has none (an empty line inside the selection included).
    // Undefined without a selection or for a caret.
    getAttributesOnSelection() {
      if (!hasSelection()) return undefined;
      let common = null;
      for (const [line, from, to, inner] of lineParts()) {
        if (from === to) {
          if (inner) return {};
          continue;
        }
        const keys = commonOnRange(line, from, to);
        if (!keys) return {};
        common = common === null ? keys : intersect(common, keys);
        if (common.size === 0) return {};
      }
      return common ? asTrueMap(common) : {};
    },

    // Every attribute with a value on any selected character, author
    // included; a key met twice keeps the later value. Undefined without
    // a selection or for a caret.
    getAttributesInSelection() {
      if (!hasSelection()) return undefined;
      const found = {};
      for (const [line, from, to] of lineParts()) {
        if (from === to) continue;
        for (const run of runsOf(rep, line)) {
          if (run.end <= from || run.start >= to) continue;
          for (const [k, v] of run.pairs) if (v !== '') found[k] = v;
        }
      }
      return found;
    },

    // Whether every selected character carries [key, value]. A caret
    // answers true unless it lies strictly inside a run without the pair.
    // Undefined without a selection.
    getAttributeOnSelectionBv(key, value) {
      if (!rep.selStart || !rep.selEnd) return undefined;
      const carries = (run) => run.pairs.some(([k, v]) => k === key && v === value);
      if (samePos(rep.selStart, rep.selEnd)) {
        const [line, col] = rep.selStart;
        return !runsOf(rep, line).some((run) => run.start < col && col < run.end && !carries(run));
      }
      for (const [line, from, to] of lineParts()) {
        for (const run of runsOf(rep, line)) {
          if (run.end > from && run.start < to && !carries(run)) return false;
        }
      }
      return true;
    },

    // The formatting common to the line's text after its marker; {} when a
    // part of it has none. Undefined for a line outside the document.
    getAttributesOnLine(line) {
      if (!Number.isInteger(line) || line < 0 || line >= rep.lines.length()) return undefined;
      const from = markerWidth(line);
      const to = lineLength(line);
      if (from >= to) return {};
      const keys = commonOnRange(line, from, to);
      return keys ? asTrueMap(keys) : {};
    },
  };
}
