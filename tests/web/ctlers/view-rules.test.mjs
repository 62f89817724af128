// The views' pure rules, as tables.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  batchTagChange,
  checkNotebookMove,
  clickSelection,
  menuTargets,
  newChildType,
  nodeTypeClass,
  selectRange,
  tagCounts,
  throttleSearch,
  viewId,
} from '../../../src-web/static/ctlers/view-rules.js';

test('node type class and the type of a new child', () => {
  const classes = [
    ['sl', undefined, 'sl'],
    ['space', 'src', 'space'],
    [undefined, undefined, 'src'],
    [undefined, 'src', 'src'],
    [undefined, 'sl', 'subsl'],
    [undefined, 'subsl', 'subsl'],
    ['', 'space', 'src'],
    // Values no notebook may have are drawn as if absent.
    ['sl x', undefined, 'src'],
    ['sl x', 'sl', 'subsl'],
    ['"><b>', 'src', 'src'],
    ['SRC', undefined, 'src'],
    [{ toString: () => 'sl' }, undefined, 'src'],
    [undefined, 'sl x', 'src'],
  ];
  for (const [type, parent, want] of classes) assert.equal(nodeTypeClass(type, parent), want, `${type} under ${parent}`);

  const ids = [
    ['9007199254740993', '9007199254740993'],
    [9007199254740993n, '9007199254740993'],
    [12, '12'],
    ['1 2', null],
    ["7' onclick='x", null],
    ['x"]', null],
    ['', null],
    [null, null],
    [undefined, null],
    [1.5, null],
    ['123456789012345678901', null],
  ];
  for (const [id, want] of ids) assert.equal(viewId(id), want, String(id));

  const children = [
    ['root', undefined, { sl_type: 'src', readonly: false }],
    ['under src', { sl_type: 'src', readonly: true }, { sl_type: 'src', readonly: false }],
    ['under sl, writable', { sl_type: 'sl', readonly: false }, { sl_type: 'subsl', readonly: false }],
    ['under subsl, read-only', { sl_type: 'subsl', readonly: 1 }, { sl_type: 'subsl', readonly: true }],
    ['under space: src with a warning', { sl_type: 'space' }, { sl_type: 'src', readonly: false, warn: true }],
    ['under an unknown type', { sl_type: 'odd' }, { sl_type: 'src', readonly: false, warn: true }],
  ];
  for (const [name, parent, want] of children) assert.deepEqual(newChildType(parent), want, name);
});

test('notebook moves: sharing types, and never into itself or below itself', () => {
  // r1 (src) > a (src) > a1 (src) > a11 (src); r2 (space); s (sl) > s1 (subsl) > s11 (subsl), s2 (subsl);
  // t (sl) > t1 (subsl); x (no type)
  const rows = [
    ['r1', 0, 'src'],
    ['a', 'r1', 'src'],
    ['a1', 'a', 'src'],
    ['a11', 'a1', 'src'],
    ['r2', 0, 'space'],
    ['s', 0, 'sl'],
    ['s1', 's', 'subsl'],
    ['s11', 's1', 'subsl'],
    ['s2', 's', 'subsl'],
    ['t', 0, 'sl'],
    ['t1', 't', 'subsl'],
    ['x', 0, undefined],
  ];
  const byId = Object.fromEntries(rows.map(([id, pid, sl_type]) => [id, { _id: id, pid, sl_type }]));
  const cases = [
    ['src to the root', 'a', 0, true],
    ['src to the root given as empty text', 'a', '', true],
    ['src under src', 'a1', 'r1', true],
    ['src under space', 'a', 'r2', false],
    ['src under sl', 'a', 's', false],
    ['src under subsl', 'a', 's1', false],
    ['src into itself', 'a', 'a', false],
    ['src into its child', 'a', 'a1', false],
    ['src into its grandchild', 'a', 'a11', false],
    ['root into its own descendant', 'r1', 'a11', false],
    ['src beside itself under its own parent', 'a1', 'a', true],
    ['space to the root', 'r2', 0, true],
    ['space under src', 'r2', 'a11', true],
    ['space under sl', 'r2', 't', false],
    ['subsl under a sibling inside its shared notebook', 's2', 's1', true],
    ['subsl deeper inside its shared notebook', 's2', 's11', true],
    ['subsl directly under its shared notebook itself', 's11', 's', false],
    ['subsl into another shared notebook', 's1', 't1', false],
    ['subsl under src', 's1', 'a', false],
    ['subsl to the root', 's1', 0, false],
    ['subsl into its own child', 's1', 's11', false],
    ['sl anywhere', 's', 'r1', false],
    ['sl to the root', 's', 0, false],
    ['typeless never', 'x', 0, false],
    ['unknown notebook', 'nope', 0, false],
    ['unknown parent', 'a', 'nope', false],
  ];
  for (const [name, moved, parent, ok] of cases) {
    assert.equal(checkNotebookMove(byId, moved, parent).ok, ok, name);
  }
  assert.match(checkNotebookMove(byId, 'a', 'a11').reason, /itself or a descendant/);
});

test('search throttle: 2000 ms between accepted searches, clearing always passes', () => {
  // [text, now, last, accept, last after]
  const cases = [
    ['first search', 'a', 10000, null, true, 10000],
    ['1500 ms later', 'b', 11500, 10000, false, 10000],
    ['exactly 2000 ms later', 'b', 12000, 10000, false, 10000],
    ['2001 ms later', 'b', 12001, 10000, true, 12001],
    ['clearing 10 ms later', '', 10010, 10000, true, 10000],
    ['clearing before any search', '', 5, null, true, null],
  ];
  for (const [name, text, now, last, accept, after] of cases) {
    assert.deepEqual(throttleSearch(text, now, last), { accept, last: after }, name);
  }
  // A run of presses: the ignored ones do not restart the span.
  let last = null;
  const accepted = [];
  for (const t of [0, 1500, 2001, 3000, 4001, 4002]) {
    const r = throttleSearch('k', t, last);
    last = r.last;
    if (r.accept) accepted.push(t);
  }
  assert.deepEqual(accepted, [0, 2001, 4002]);
});

test('selection ranges and clicks', () => {
  assert.deepEqual(selectRange(1, 4), [1, 2, 3, 4]);
  assert.deepEqual(selectRange(4, 1), [1, 2, 3, 4]);
  assert.deepEqual(selectRange(2, 2), [2]);

  // [name, selected, anchor, clicked, mods, selection after, anchor after, on another note]
  const cases = [
    ['plain click selects only the clicked', [0], 0, 3, {}, [3], 3, true],
    ['plain click on the only selected changes nothing', [2], 2, 2, {}, [2], 2, false],
    ['plain click on one of several keeps only it', [1, 2, 3], 1, 2, {}, [2], 2, true],
    ['shift from the anchor down', [1], 1, 4, { shift: true }, [1, 2, 3, 4], 1, true],
    ['shift upwards', [4], 4, 1, { shift: true }, [1, 2, 3, 4], 4, true],
    ['shift replaces the earlier range', [1, 2, 3, 4], 1, 2, { shift: true }, [1, 2], 1, true],
    ['shift without a selection selects the clicked', [], null, 3, { shift: true }, [3], 3, true],
    ['ctrl adds an item and anchors it', [1, 2, 3, 4], 1, 5, { ctrl: true }, [1, 2, 3, 4, 5], 5, true],
    ['ctrl on one of two deselects it', [1, 2], 1, 2, { ctrl: true }, [1], 1, true],
    ['ctrl on the only selected keeps it', [2], 2, 2, { ctrl: true }, [2], 2, false],
    ['no anchor yet: the selection is the anchor', [3], null, 3, {}, [3], 3, false],
  ];
  for (const [name, selected, anchor, clicked, mods, want, wantAnchor, another] of cases) {
    assert.deepEqual(clickSelection(selected, anchor, clicked, mods), { selected: want, anchor: wantAnchor, another }, name);
  }
});

test('batch tags: counts, what is added, removed and created', () => {
  const notes = [{ tags: [1n, 2n] }, { tags: [2n, 3n] }, { tags: [] }, {}];
  assert.deepEqual([...tagCounts(notes)], [['1', 1], ['2', 2], ['3', 1]]);

  const known = (t) => ['1', '2', '3'].includes(t);
  const cases = [
    ['nothing changed', ['1', '2', '3'], { addTids: ['1', '2', '3'], delTids: [], newTids: [] }],
    ['one chip removed', ['1', '3'], { addTids: ['1', '3'], delTids: ['2'], newTids: [] }],
    ['all removed', [], { addTids: [], delTids: ['1', '2', '3'], newTids: [] }],
    ['two new tags', ['2', '8', '9'], { addTids: ['2', '8', '9'], delTids: ['1', '3'], newTids: ['8', '9'] }],
    ['repeated chip counted once', ['2', '2'], { addTids: ['2'], delTids: ['1', '3'], newTids: [] }],
  ];
  for (const [name, wanted, want] of cases) assert.deepEqual(batchTagChange(wanted, notes, known), want, name);
});

test('note-list menu targets', () => {
  const cases = [
    ['an unselected note while three are selected', '9', ['1', '2', '3'], ['9']],
    ['one of three selected', '2', ['1', '2', '3'], ['1', '2', '3']],
    ['nothing selected', 5n, [], ['5']],
    ['big ids compare as text', 1817085303345672193n, ['1817085303345672193'], ['1817085303345672193']],
  ];
  for (const [name, clicked, selected, want] of cases) assert.deepEqual(menuTargets(clicked, selected), want, name);
});
