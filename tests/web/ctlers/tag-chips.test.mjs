// The tag-chip input that the current note's tags and the batch cover's
// share: the selection walked over the chips by the arrows from the ends
// of the text, and the removal of the selected chips.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { installTreeDom, key } from './tree-dom.mjs';

installTreeDom('<!doctype html><html><body><ul id="chips"><li id="1_t"><span>a</span></li><li id="2_t"><span>b</span></li><li id="3_t"><span>c</span></li><li><input id="in"></li></ul></body></html>');
const { TagChipInput } = await import('../../../src-web/static/ctlers/tag-chips.js');

const chipsOf = () => globalThis.document.getElementById('chips');
const input = new TagChipInput({ input: 'in', list: chipsOf, suffix: 't', selected: 'sel', name: 'test' });
const field = () => globalThis.document.getElementById('in');
const selected = () => input.chips().filter((c) => c.classList.contains('sel')).map((c) => c.id);

// text and caret, the chip selected before, keys -> the chip selected after
const ARROWS = [
  ['empty, ← from none takes the last', '', 0, null, [37], ['3_t']],
  ['empty, → from none takes the first', '', 0, null, [39], ['1_t']],
  ['← walks to the left', '', 0, '3_t', [37, 37], ['1_t']],
  ['← past the first lets go, and the next takes the last', '', 0, '2_t', [37, 37, 37], ['3_t']],
  ['→ past the last lets go', '', 0, '3_t', [39], []],
  ['text, caret at its start: ← takes the last', 'xy', 0, null, [37], ['3_t']],
  ['text, caret at its start: → does not start a selection', 'xy', 0, null, [39], []],
  ['text, caret inside: the arrows let go', 'xy', 1, '2_t', [37], []],
  ['text, caret at its end: → takes the first', 'xy', 2, null, [39], ['1_t']],
];

test('the arrows walk the chips from the ends of the text', () => {
  for (const [name, text, caret, before, keys, after] of ARROWS) {
    input.clearSelection();
    if (before) globalThis.document.getElementById(before).classList.add('sel');
    field().value = text;
    field().setSelectionRange(caret, caret);
    for (const k of keys) assert.deepEqual(input.onKey({ target: field(), keyCode: k, key: '', preventDefault() {} }), [], name);
    assert.deepEqual(selected(), after, name);
  }
});

test('Backspace and Delete remove the selected chips and select a neighbour; a modifier keeps the selection', () => {
  const ids = (list) => input.chips().map((c) => c.id).filter((id) => list.includes(id));
  const chip = (id) => globalThis.document.getElementById(id);
  // a modifier alone changes nothing
  input.clearSelection();
  chip('2_t').classList.add('sel');
  assert.equal(input.onKey({ target: field(), keyCode: 16, key: 'Shift', preventDefault() {} }), null);
  assert.deepEqual(selected(), ['2_t']);
  // Delete: the chip after is selected; Backspace: the one before
  let prevented = 0;
  const e = (keyCode) => ({ target: field(), keyCode, key: '', preventDefault: () => { prevented += 1; } });
  assert.deepEqual(input.onKey(e(46)), ['2']);
  assert.deepEqual(selected(), ['3_t']);
  assert.deepEqual(input.onKey(e(8)), ['3']);
  assert.deepEqual(selected(), ['1_t']);
  assert.equal(prevented, 2);
  // with no neighbour left the input takes the focus; with none selected
  // the key is the input's own
  assert.deepEqual(input.onKey(e(8)), ['1']);
  assert.equal(globalThis.document.activeElement, field());
  assert.deepEqual(input.onKey(e(8)), []);
  assert.equal(prevented, 3);
  assert.deepEqual(ids(['1_t', '2_t', '3_t']), []);
  // any other key lets go of a selection
  chipsOf().insertBefore(Object.assign(globalThis.document.createElement('li'), { id: '4_t', className: 'sel' }), chipsOf().lastElementChild);
  assert.deepEqual(input.onKey(e(65)), []);
  assert.deepEqual(selected(), []);
});
