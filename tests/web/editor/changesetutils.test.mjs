import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as Changeset from '../../../src-web/static/editor/model/changeset.js';
import { ChangesetUtils } from '../../../src-web/static/editor/model/changesetutils.js';
import { buildAText, makeRep } from './rep.mjs';

const A = [['author', 'me']];

test('removals and keeps between [line, column] positions are canonical and land where they should', () => {
  const { rep } = makeRep(buildAText([[['ab', A]], [['', A]], [['cdef', A]], [['g', A]]]));
  const text = rep.alltext; // "ab\n\ncdef\ng\n"
  const cases = [
    // [start, end, first character, characters]
    [[0, 1], [0, 2], 1, 1],
    [[0, 0], [2, 0], 0, 4],
    [[0, 2], [2, 3], 2, 5],
    [[1, 0], [3, 1], 3, 7],
    [[2, 2], [2, 2], 6, 0],
  ];
  for (const [start, end, at, n] of cases) {
    const removal = Changeset.builder(text.length);
    ChangesetUtils.buildKeepToStartOfRange(rep, removal, start);
    ChangesetUtils.buildRemoveRange(rep, removal, start, end);
    const cs = removal.toString();
    assert.equal(Changeset.checkRep(cs), cs);
    assert.equal(cs, Changeset.makeSplice(text, at, n, ''), `remove ${start}..${end}`);

    const keep = Changeset.builder(text.length);
    ChangesetUtils.buildKeepToStartOfRange(rep, keep, start);
    ChangesetUtils.buildKeepRange(rep, keep, start, end, [['bold', 'true']], rep.apool);
    const kept = keep.toString();
    assert.equal(Changeset.checkRep(kept), kept);
    const after = Changeset.applyToAText(kept, { text, attribs: Changeset.joinAttributionLines(rep.alines) }, rep.apool);
    const bold = Changeset.attributeTester(['bold', 'true'], rep.apool);
    let pos = 0;
    for (const op of Changeset.deserializeOps(after.attribs)) {
      for (let i = pos; i < pos + op.chars; i++) {
        assert.equal(bold(op.attribs), i >= at && i < at + n, `keep ${start}..${end}: character ${i}`);
      }
      pos += op.chars;
    }
  }
  assert.equal(rep.alltext, text);
});
