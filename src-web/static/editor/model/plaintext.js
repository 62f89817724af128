// A note's text as a reader sees it, for summaries: without the line
// markers, a table row as its cells' text joined by spaces.
import * as attributes from './attributes.js';
import * as Changeset from './changeset.js';

// Keys only a line's marker carries.
const MARKER_KEYS = new Set(['lmkr', 'list', 'start', 'heading', 'align', 'img', 'audio', 'video', 'mathjax']);
const isMarkerKey = (k) => MARKER_KEYS.has(k) || k.startsWith('data-table-row');
const isDelimKey = (k) => k === 'delim-td' || k.startsWith('delim-td:');

function pairsOf(attribs, numToAttrib) {
  const pairs = [];
  for (const n of attributes.decodeAttribString(attribs)) {
    const pair = numToAttrib[n];
    if (Array.isArray(pair) && typeof pair[0] === 'string' && pair[1]) pairs.push(pair);
  }
  return pairs;
}

// The text of `atext` ({text, attribs}) without line markers and table
// delimiters, lines still ending with "\n"; it stops once it holds at least
// `max` characters. `pool` is the note's pool in its stored form. Without
// an attribution that fits, the text is given as it stands.
export function readableText(atext, pool, max = Infinity) {
  const text = typeof atext?.text === 'string' ? atext.text : '';
  const attribs = atext?.attribs;
  const numToAttrib = pool?.numToAttrib;
  if (typeof attribs !== 'string' || !numToAttrib || typeof numToAttrib !== 'object') return text;
  let out = '';
  let line = '';
  let row = false;
  let pos = 0;
  let lineStart = true;
  try {
    for (const op of Changeset.deserializeOps(attribs)) {
      const pairs = pairsOf(op.attribs, numToAttrib);
      const delim = pairs.some(([k]) => isDelimKey(k));
      const marker = pairs.some(([k]) => isMarkerKey(k));
      for (let i = 0; i < op.chars && pos < text.length; i++, pos++) {
        const ch = text[pos];
        if (ch === '\n') {
          out += `${row ? line.trimEnd() : line}\n`;
          line = '';
          row = false;
          lineStart = true;
          if (out.length >= max) return out;
          continue;
        }
        const first = lineStart;
        lineStart = false;
        if (first && ch === '*' && marker) {
          row = pairs.some(([k]) => k.startsWith('data-table-row'));
          continue;
        }
        line += delim && ch === ',' ? ' ' : ch;
      }
    }
  } catch {
    return text;
  }
  // text the attribution does not reach is kept as it stands
  return out + line + text.slice(pos);
}
