// A small hand-built document representation, as the surface keeps it, and
// a readable rendering of its lines for comparisons.
import { AttributePool } from '../../../src-web/static/editor/model/attribpool.js';
import * as attributes from '../../../src-web/static/editor/model/attributes.js';
import * as Changeset from '../../../src-web/static/editor/model/changeset.js';
import { SkipList } from '../../../src-web/static/editor/model/skiplist.js';

export const ME = 'me';

// Lines as [text, attribute pairs] runs; a run's pairs use ['k', v].
// build([[['*', MARKER_BULLET], ['item', BOLD]], [['plain', AUTHOR]]]) and
// each line gets its newline with the attributes of its last run.
export function buildAText(lines, pool = new AttributePool()) {
  const b = Changeset.builder(0);
  for (const runs of lines) {
    runs.forEach(([text, pairs], i) => {
      b.insert(i === runs.length - 1 ? `${text}\n` : text, pairs, pool);
    });
  }
  const atext = Changeset.applyToAText(b.toString(), { text: '', attribs: '' }, pool);
  return { atext, pool };
}

// rep over an attributed text; apply(cs) changes it as the surface would.
export function makeRep({ atext, pool }) {
  const rep = { lines: new SkipList(), alltext: '', alines: [], apool: pool, selStart: null, selEnd: null };
  const load = (a) => {
    rep.alltext = a.text;
    rep.alines = Changeset.splitAttributionLines(a.attribs, a.text);
    const entries = Changeset.splitTextLines(a.text).map((t, i) => ({ key: `L${i}`, text: t.slice(0, -1), width: t.length }));
    rep.lines.clear();
    rep.lines.splice(0, 0, entries);
  };
  load(atext);
  const applied = [];
  const apply = (cs) => {
    applied.push(cs);
    const a = { text: rep.alltext, attribs: Changeset.joinAttributionLines(rep.alines) };
    load(Changeset.applyToAText(cs, a, pool));
  };
  return { rep, apply, applied };
}

// One text per line: each run as its text followed by its attributes in
// braces ("true" values shown as the bare key), the newline left out.
export function render(rep) {
  return rep.alines.map((aline, i) => {
    const text = rep.lines.atIndex(i).text + '\n';
    let pos = 0;
    let out = '';
    for (const op of Changeset.deserializeOps(aline)) {
      const piece = text.substr(pos, op.chars).replace('\n', '');
      pos += op.chars;
      const attrs = [...attributes.attribsFromString(op.attribs, rep.apool)]
        .map(([k, v]) => (v === 'true' ? k : `${k}=${v}`)).join(',');
      if (piece !== '' || attrs !== '') out += `${piece}{${attrs}}`;
    }
    return out;
  });
}
