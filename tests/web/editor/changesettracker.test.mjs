import { test } from 'node:test';
import assert from 'node:assert/strict';
import { AttributePool } from '../../../src-web/static/editor/model/attribpool.js';
import * as Changeset from '../../../src-web/static/editor/model/changeset.js';
import { makeChangesetTracker } from '../../../src-web/static/editor/commit/changesettracker.js';
import { UserModel } from '../../../src-web/static/models/user.js';

// A stand-in surface: a document that every applied changeset changes and
// hands to the tracker, as the editing surface does.
function setup() {
  UserModel.auth.identity = 'me';
  const pool = new AttributePool();
  const doc = { atext: Changeset.makeAText('\n') };
  const stacks = [];
  const timers = [];
  let tracker;
  const apply = (cs) => {
    doc.atext = Changeset.applyToAText(cs, doc.atext, pool);
    tracker.composeUserChangeset(cs);
  };
  const callbacks = {
    setDocumentAttributedText(given) {
      // as the surface: an empty text is shown as one empty line
      const atext = given.text === '' ? Changeset.makeAText('\n') : given;
      const b = Changeset.builder(doc.atext.text.length).removeText(doc.atext.text);
      let pos = 0;
      for (const op of Changeset.deserializeOps(atext.attribs)) {
        b.insert(atext.text.substr(pos, op.chars), op.attribs);
        pos += op.chars;
      }
      apply(b.toString());
    },
    applyChangesetToDocument: (cs) => apply(cs),
  };
  const provider = { withCallbacks: (name, fn) => (stacks.push(name), fn(callbacks)) };
  const scheduler = { setTimeout: (fn, ms) => (timers.push({ fn, ms }), timers.length) };
  tracker = makeChangesetTracker(scheduler, pool, provider);
  const edit = (pos, del, text = '', author = 'me') =>
    apply(Changeset.makeSplice(doc.atext.text, pos, del, text, author ? [['author', author]] : [], pool));
  return { pool, doc, tracker, edit, stacks, timers };
}

// A wire changeset applied to a plain text, its authors read through its pool.
const applyWire = ({ changeset, apool }, text) => {
  const pool = new AttributePool().fromJsonable(apool);
  const authors = [];
  for (const op of Changeset.deserializeOps(Changeset.unpack(changeset).ops)) {
    if (op.opcode === '+') authors.push(Changeset.opAttributeValue(op, 'author', pool));
  }
  return { text: Changeset.applyToText(changeset, text), authors };
};

test('the base is set without counting as an edit; its attribution comes from the wire pool', () => {
  const { pool, doc, tracker, stacks, timers } = setup();
  tracker.composeUserChangeset(Changeset.makeSplice('\n', 0, 0, 'x'));
  assert.equal(tracker.isTracking(), false);
  assert.equal(tracker.hasUncommittedChanges(), false, 'nothing counts before the first base text');

  // the stored note numbers bold 0 and the author 1; the surface pool already has other pairs
  pool.putAttrib(['italic', 'true']);
  const apool = { numToAttrib: { 0: ['bold', 'true'], 1: ['author', 'u2'] }, nextNum: 2 };
  tracker.setBaseAttributedText({ text: 'ab\n', attribs: '*0*1+1*1|1+2' }, apool);
  assert.deepEqual(stacks, ['setBaseText']);
  assert.equal(tracker.isTracking(), true);
  assert.equal(tracker.hasUncommittedChanges(), false);
  assert.deepEqual(timers, []);
  assert.equal(doc.atext.text, 'ab\n');
  const runs = [...Changeset.deserializeOps(doc.atext.attribs)].map((op) => [...Changeset.deserializeOps(op.toString())][0])
    .map((op) => [op.chars, Changeset.opAttributeValue(op, 'bold', pool), Changeset.opAttributeValue(op, 'author', pool)]);
  assert.deepEqual(runs, [[1, 'true', 'u2'], [2, '', 'u2']]);
  assert.deepEqual(tracker.prepareUserChangeset(), { changeset: null, apool: null });
});

test('a stored empty text is one empty line for the tracker as for the surface: the first edit commits', () => {
  const { doc, tracker, edit } = setup();
  tracker.setBaseAttributedText({ text: '', attribs: '' }, { numToAttrib: {}, nextNum: 0 });
  assert.equal(doc.atext.text, '\n');
  edit(0, 0, 'hi');
  const submitted = tracker.prepareUserChangeset();
  assert.deepEqual(applyWire(submitted, '\n'), { text: 'hi\n', authors: ['me'] });
  tracker.applyPreparedChangesetToBase();
  assert.equal(tracker.hasUncommittedChanges(), false);
});

test('commit cycle: edits gather, a submission is folded on acknowledgement, the next one starts from there', () => {
  const { doc, tracker, edit, timers } = setup();
  tracker.setBaseText('hello\n');
  let notified = 0;
  tracker.setUserChangeNotificationCallback(() => {
    notified++;
    throw new Error('a failing listener is not the tracker\'s problem');
  });
  edit(5, 0, ' world');
  edit(0, 1, 'H');
  assert.equal(timers.length, 1, 'one pending notification for both edits');
  assert.equal(timers[0].ms, 0);
  timers[0].fn();
  assert.equal(notified, 1);
  edit(11, 0, '!');
  assert.equal(timers.length, 2, 'a new notification once the last one ran');

  const first = tracker.prepareUserChangeset();
  assert.deepEqual(applyWire(first, 'hello\n'), { text: 'Hello world!\n', authors: ['me', 'me'] });
  assert.equal(tracker.hasUncommittedChanges(), true, 'in flight');

  edit(0, 0, '>'); // typed while the commit is in flight
  tracker.applyPreparedChangesetToBase();
  assert.equal(tracker.hasUncommittedChanges(), true, 'the later edit is still to send');
  const second = tracker.prepareUserChangeset();
  assert.deepEqual(applyWire(second, 'Hello world!\n'), { text: '>Hello world!\n', authors: ['me'] });
  tracker.applyPreparedChangesetToBase();
  assert.equal(tracker.hasUncommittedChanges(), false);
  assert.equal(doc.atext.text, '>Hello world!\n');
  assert.throws(() => tracker.applyPreparedChangesetToBase(),
      { message: 'applySubmittedChangesToBase: no submitted changes to apply' });
});

test('preparing twice without an acknowledgement submits both edits against the old base', () => {
  const { tracker, edit } = setup();
  tracker.setBaseText('abc\n');
  edit(3, 0, 'd');
  const first = tracker.prepareUserChangeset();
  edit(0, 1);
  const again = tracker.prepareUserChangeset();
  assert.equal(Changeset.oldLen(again.changeset), 4);
  assert.deepEqual(applyWire(again, 'abc\n'), { text: 'bcd\n', authors: ['me'] });
  assert.notEqual(again.changeset, first.changeset);
  const third = tracker.prepareUserChangeset();
  assert.equal(third.changeset, again.changeset, 'unchanged, it is sent again');
  tracker.applyPreparedChangesetToBase();
  assert.equal(tracker.hasUncommittedChanges(), false);
});

test('pasted text of other authors is submitted as the signed-in user\'s; text without an author stays so', () => {
  const { tracker, edit } = setup();
  tracker.setBaseText('x\n');
  edit(0, 0, 'from u2 ', 'u2');
  edit(8, 0, 'mine ', 'me');
  edit(13, 0, 'plain', null);
  const wire = tracker.prepareUserChangeset();
  assert.deepEqual(applyWire(wire, 'x\n'), { text: 'from u2 mine plainx\n', authors: ['me', ''] });
  assert.equal(Changeset.checkRep(wire.changeset), wire.changeset);

  // also when an earlier submission is still pending
  edit(0, 0, 'more ', 'u3');
  const again = tracker.prepareUserChangeset();
  assert.deepEqual(applyWire(again, 'x\n').authors, ['me', '']);
});

test('a change from elsewhere is rebased over the submission and the user\'s edits', () => {
  const { pool, doc, tracker, edit, stacks } = setup();
  tracker.setBaseText('one two\n');
  edit(3, 0, ' A'); // submitted: "one A two"
  tracker.prepareUserChangeset();
  edit(9, 0, ' B'); // still the user's: "one A two B"

  // another user's insertion at the start, numbered in its own pool
  const other = new AttributePool();
  other.putAttrib(['bold', 'true']);
  const outside = Changeset.makeSplice('one two\n', 0, 0, 'Z ', [['author', 'u2']], other);
  tracker.applyChangesToBase(outside, 'u2', other.toJsonable());
  assert.equal(stacks.at(-1), 'applyChangesToBase');
  assert.equal(doc.atext.text, 'Z one A two B\n');
  const z = [...Changeset.deserializeOps(doc.atext.attribs)][0];
  assert.equal(Changeset.opAttributeValue(z, 'author', pool), 'u2', 'translated into the surface pool');
  assert.equal(tracker.hasUncommittedChanges(), true);

  tracker.applyPreparedChangesetToBase();
  const rest = tracker.prepareUserChangeset();
  assert.deepEqual(applyWire(rest, 'Z one A two\n'), { text: 'Z one A two B\n', authors: ['me'] });
  tracker.applyPreparedChangesetToBase();
  // base and document agree: a further outside change fits both
  tracker.applyChangesToBase(Changeset.makeSplice(doc.atext.text, 0, 2, ''), 'u2', null);
  assert.equal(doc.atext.text, 'one A two B\n');
  assert.equal(tracker.hasUncommittedChanges(), false);
});

test('the base moved to the stored text: pending edits, a submission never stored among them, are rebased and submitted against it', () => {
  const { doc, tracker, edit } = setup();
  tracker.setBaseAttributedText(Changeset.makeAText('ab\n'), null);
  edit(0, 0, 'x');
  tracker.prepareUserChangeset(); // submitted, then refused by a full disk: never stored
  edit(3, 0, 'y');
  assert.equal(doc.atext.text, 'xaby\n');
  // the store's copy changed behind the editor
  tracker.rebaseOnto(Changeset.makeAText('aZb\n'), null);
  assert.equal(doc.atext.text, 'xaZby\n');
  const next = tracker.prepareUserChangeset();
  assert.deepEqual(applyWire(next, 'aZb\n'), { text: 'xaZby\n', authors: ['me', 'me'] });
});
