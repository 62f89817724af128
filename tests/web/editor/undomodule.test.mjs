import { test } from 'node:test';
import assert from 'node:assert/strict';
import { AttributePool } from '../../../src-web/static/editor/model/attribpool.js';
import * as Changeset from '../../../src-web/static/editor/model/changeset.js';
import { makeUndoModule } from '../../../src-web/static/editor/surface/undomodule.js';

// A document with undo wired as the surface wires it: every edit reports
// its inverse; undo and redo apply a backset and answer the event.
function setup(text = 'base\n') {
  const pool = new AttributePool();
  const undo = makeUndoModule();
  undo.apool = pool;
  let atext = Changeset.makeAText(text);
  const applyWithInverse = (cs) => {
    const back = Changeset.inverse(cs, Changeset.splitTextLines(atext.text),
        Changeset.splitAttributionLines(atext.attribs, atext.text), pool);
    atext = Changeset.applyToAText(cs, atext, pool);
    return back;
  };
  const splice = (pos, del, ins = '', attribs = [['author', 'me']]) =>
    Changeset.makeSplice(atext.text, pos, del, ins, attribs, pool);
  const h = {
    pool,
    undo,
    text: () => atext.text,
    // a user edit of a call stack of that type; the selection after it
    edit(type, pos, del, ins, sel = pos + (ins ?? '').length) {
      const backset = applyWithInverse(splice(pos, del, ins));
      undo.reportEvent({ eventType: type, backset, selStart: sel, selEnd: sel, selFocusAtStart: false });
    },
    typed: (pos, ins) => h.edit('idleWorkTimer', pos, 0, ins),
    deleted: (pos, n) => h.edit('idleWorkTimer', pos, n, ''),
    external(pos, del, ins) {
      const cs = splice(pos, del, ins, [['author', 'other']]);
      applyWithInverse(cs);
      undo.reportExternalChange(cs);
    },
    // one undo (or redo); the selection it restores, or 'nothing'
    // (the surface's event may come back without a selection of its own)
    step(which, answerSelection = true) {
      let restored = 'nothing';
      const f = (backset, sel) => {
        if (!backset) return undefined;
        const back = applyWithInverse(backset);
        restored = sel ? sel.selStart : null;
        return { eventType: which, backset: back, ...(answerSelection ? sel : {}) };
      };
      if (which === 'undo') undo.performUndo(f);
      else undo.performRedo(f);
      return restored;
    },
  };
  return h;
}

test('merge rule: one undo per run of typing or deleting, two when the kind or the place changes', () => {
  const cases = [
    // [name, edits, texts after each undo until nothing is left to undo]
    ['two characters typed one after the other', (h) => { h.typed(4, 'x'); h.typed(5, 'y'); }, ['base\n']],
    ['typing then deleting', (h) => { h.typed(4, 'x'); h.deleted(4, 1); }, ['basex\n', 'base\n']],
    ['backspacing twice', (h) => { h.deleted(3, 1); h.deleted(2, 1); }, ['base\n']],
    ['typing in two places', (h) => { h.typed(0, 'x'); h.typed(5, 'y'); }, ['xbase\n', 'base\n']],
    ['same place, other call stack', (h) => { h.typed(4, 'x'); h.edit('paste', 5, 0, 'y'); }, ['basex\n', 'base\n']],
    ['replacing a selection is not a single insert', (h) => { h.typed(4, 'x'); h.edit('idleWorkTimer', 0, 2, 'BA'); },
      ['basex\n', 'base\n']],
  ];
  for (const [name, edits, texts] of cases) {
    const h = setup();
    edits(h);
    const seen = [];
    while (h.step('undo') !== 'nothing') seen.push(h.text());
    assert.deepEqual(seen, texts, name);
  }
});

test('"clearauthorship" is never pushed; a selection-only event moves the selection the next undo restores', () => {
  const h = setup();
  h.typed(4, 'xy');
  const keep = Changeset.builder(7).keep(6, 1, [['author', '']], h.pool).toString();
  h.undo.reportEvent({ eventType: 'clearauthorship', backset: keep, selStart: 0, selEnd: 0 });
  h.undo.reportEvent({ eventType: 'select', backset: null, selStart: 1, selEnd: 3, selFocusAtStart: true });
  h.typed(0, 'q');
  assert.equal(h.step('undo'), 1, 'the selection after the event below');
  assert.equal(h.text(), 'basexy\n');
  assert.equal(h.step('undo'), null, 'the bottom has no selection');
  assert.equal(h.text(), 'base\n');
  assert.equal(h.step('undo'), 'nothing');
});

test('an undo recorded without a selection keeps the one it restored', () => {
  const h = setup();
  h.typed(0, 'a');
  h.typed(5, 'z');
  assert.equal(h.step('undo', false), 1);
  h.typed(0, 'q');
  assert.equal(h.step('undo'), 1, 'the selection after the undo');
  assert.equal(h.text(), 'abase\n');
});

test('undo and redo walk the history both ways; a new edit ends redo; clearing forgets everything', () => {
  const h = setup();
  h.typed(4, 'x');
  h.deleted(0, 1);
  h.step('undo');
  h.step('undo');
  assert.equal(h.text(), 'base\n');
  assert.equal(h.step('redo'), 5);
  assert.equal(h.text(), 'basex\n');
  h.step('redo');
  assert.equal(h.text(), 'asex\n');
  assert.equal(h.step('redo'), 'nothing');

  h.step('undo');
  h.typed(0, 'Z');
  assert.equal(h.step('redo'), 'nothing', 'a new edit after an undo ends redo');
  h.step('undo');
  assert.equal(h.text(), 'basex\n');
  h.step('undo');
  assert.equal(h.text(), 'asex\n', 'undoing the undo');

  h.undo.clearHistory();
  assert.equal(h.step('undo'), 'nothing', 'after a document load');
  assert.equal(h.step('redo'), 'nothing');
});

test('changes made elsewhere stay when the user\'s edits around them are undone and redone', () => {
  const cases = [
    // [name, actions, text after undoing everything, text after redoing everything]
    ['an insertion before the typed text', (h) => { h.typed(4, 'XY'); h.external(0, 0, '>'); }, '>base\n', '>baseXY\n'],
    ['two changes between two edits', (h) => { h.typed(4, 'XY'); h.external(0, 1, ''); h.external(0, 0, '#'); h.typed(0, '!'); },
      '#ase\n', '!#aseXY\n'],
    ['a removal of the typed text', (h) => { h.typed(0, 'ab'); h.external(0, 1, ''); }, 'base\n', 'bbase\n'],
    ['a change between an undo and its redo', (h) => { h.typed(4, 'XY'); h.step('undo'); h.external(1, 2, '+'); },
      'b+e\n', 'b+eXY\n'],
  ];
  for (const [name, actions, undone, redone] of cases) {
    const h = setup();
    actions(h);
    while (h.step('undo') !== 'nothing');
    assert.equal(h.text(), undone, `${name}: undone`);
    while (h.step('redo') !== 'nothing');
    assert.equal(h.text(), redone, `${name}: redone`);
  }
});

test('a failure while recording switches undo off; off, nothing is recorded or undone', () => {
  const h = setup();
  h.typed(4, 'x');
  assert.throws(() => h.undo.reportEvent({ eventType: 'idleWorkTimer', backset: 'not a changeset' }));
  assert.equal(h.undo.enabled, false);
  h.typed(0, 'y');
  assert.equal(h.step('undo'), 'nothing');
  assert.equal(h.text(), 'ybasex\n');
});
