import { test } from 'node:test';
import assert from 'node:assert/strict';
import { flushBeforeClose } from '../../../src-web/static/utils/close-flush.js';
import { configureCommitLoop, createCommitLoop, handlePadUnc, reset } from '../../../src-web/static/editor/commit/index_collab.js';
import { setLogSink } from '../../../src-web/static/utils/log.js';

const logs = [];
setLogSink((level, args) => logs.push(`${level} ${args.map(String).join(' ')}`));

// A clock whose timers run when the test moves time on.
function testClock(start = 10000) {
  let now = start;
  let timers = [];
  return {
    now: () => now,
    setTimeout(fn, ms) {
      timers.push({ at: now + ms, fn });
    },
    // runs every timer due until now + ms, in time order
    advance(ms) {
      const end = now + ms;
      for (;;) {
        timers.sort((a, b) => a.at - b.at);
        if (!timers.length || timers[0].at > end) break;
        const t = timers.shift();
        now = t.at;
        t.fn();
      }
      now = end;
    },
    pending: () => timers.map((t) => t.at - now).sort((a, b) => a - b),
    clear() {
      timers = [];
    },
  };
}

// A stand-in surface: user edits pile up; a prepared changeset is the pile
// so far; the commit acceptance folds it.
function testSurface(clock, loopRef) {
  const s = {
    edits: [],
    prepared: [], // [time, changeset] of every submission prepared
    submitted: null,
    base: [],
    composing: null,
    editable: true,
    incorporated: 0,
    edit(what) {
      s.edits.push(what);
      clock.setTimeout(() => loopRef.loop.handleUserChanges(), 0); // the change notification
    },
    ace_prepareUserChangeset() {
      if (s.submitted) {
        s.submitted = [...s.submitted, ...s.edits];
      } else if (s.edits.length) {
        s.submitted = s.edits;
      } else {
        return { changeset: null, apool: null };
      }
      s.edits = [];
      s.prepared.push([clock.now(), s.submitted.join('+')]);
      return { changeset: s.submitted.join('+'), apool: { numToAttrib: {}, nextNum: 0 } };
    },
    ace_applyPreparedChangesetToBase() {
      if (!s.submitted) throw new Error('applySubmittedChangesToBase: no submitted changes to apply');
      s.base.push(...s.submitted);
      s.submitted = null;
    },
    ace_applyChangesToBase(cs, author) {
      s.base.push(`${author}:${cs}`);
    },
    ace_getInInternationalComposition: () => s.composing,
    ace_callWithAce(fn, name, normalize) {
      if (normalize) s.incorporated++;
      return fn(s);
    },
    ace_setEditable(v) {
      s.editable = v;
    },
  };
  return s;
}

function setup({ online = false, channel = null } = {}) {
  const clock = testClock();
  const ref = {};
  const ace = testSurface(clock, ref);
  const sent = [];
  const user = { onlineMode: online, auth: { identity: 'me' } };
  const failures = [];
  const statuses = [];
  const loop = createCommitLoop({
    clock,
    ace,
    user,
    notebookPath: (bid) => `0-${bid}9-`,
    submit: async (op, items, onlineFlag) => sent.push({ op, items, online: onlineFlag, at: clock.now() }),
    channel: () => channel,
    toolbar: { setSyncStatus: (s) => statuses.push(s) },
    connectionStatus: { disconnected: (why) => statuses.push(`disconnected:${why}`) },
  });
  ref.loop = loop;
  loop.setOnCommitFailed((ack) => failures.push(ack));
  loop.reset(4, { nid: 77n, bid: 5n });
  const ackFor = (op, fields = {}) => ({ type: 'CLI_OP_ACK', for: 'unc', ckey: op.key, data: { curNote: { nid: op.nid, revhead: op.baseRev + 1 } }, ...fields });
  // lets the submission (behind a notebook path look-up) reach `sent`
  const settle = () => new Promise((r) => setImmediate(r));
  return { clock, ace, loop, sent, user, failures, statuses, ackFor, settle };
}

test('the operation: one unc for the note loaded, on the revision acknowledged last', async () => {
  const { clock, ace, loop, sent, ackFor, settle } = setup();
  ace.edit('a');
  clock.advance(0);
  await settle();
  assert.equal(sent.length, 1);
  const { op, items, online } = sent[0];
  assert.equal(op.cmd, 'unc');
  assert.match(op.key, /^[0-9A-Za-z]{20}$/);
  assert.deepEqual({ uid: op.uid, nid: op.nid, baseRev: op.baseRev, changeset: op.changeset, path: op.path },
      { uid: 'me', nid: 77n, baseRev: 4, changeset: 'a', path: '0-59-5' });
  assert.deepEqual(op.apool, { numToAttrib: {}, nextNum: 0 });
  assert.deepEqual(items, [{ curNote: 77n }]);
  assert.equal(online, false);
  assert.equal(loop.getCommitting(), true);

  loop.handlePadUnc(ackFor(op));
  assert.equal(loop.getCommitting(), false);
  assert.equal(loop.getRev(), 5);
  assert.deepEqual(ace.base, ['a']);
  clock.advance(600);
  ace.edit('b');
  clock.advance(0);
  await settle();
  assert.equal(sent[1].op.baseRev, 5);
  assert.notEqual(sent[1].op.key, op.key);
});

test('timing: one commit per 500 ms; an edit made during a commit goes right after its acknowledgement', async () => {
  const cases = [
    // [name, script of [time offset, action], expected commit offsets and contents]
    ['two edits 100 ms apart after a commit at T', [[0, 'edit a'], [50, 'ack'], [100, 'edit b'], [200, 'edit c']],
      [[0, 'a'], [500, 'b+c']]],
    ['an edit during a commit, acknowledged after the delay', [[0, 'edit a'], [100, 'edit b'], [800, 'ack']],
      [[0, 'a'], [800, 'b']]],
    ['an edit during a commit, acknowledged before the delay', [[0, 'edit a'], [100, 'edit b'], [200, 'ack']],
      [[0, 'a'], [500, 'b']]],
    ['no edit, no commit', [[0, 'edit a'], [10, 'ack'], [4000, 'noop']], [[0, 'a']]],
  ];
  for (const [name, script, expected] of cases) {
    const { clock, ace, loop, sent, ackFor, settle } = setup();
    const t0 = clock.now();
    for (const [at, action] of script) {
      clock.advance(t0 + at - clock.now());
      if (action.startsWith('edit')) ace.edit(action.slice(5));
      else if (action === 'ack') loop.handlePadUnc(ackFor(sent.at(-1).op));
      clock.advance(0);
      await settle();
    }
    clock.advance(6000);
    await settle();
    assert.deepEqual(ace.prepared.map(([at, cs]) => [at - t0, cs]), expected, name);
    assert.deepEqual(sent.map((x) => x.op.changeset), expected.map(([, cs]) => cs), name);
  }
});

test('a revision the server still owes holds no local commit back; a composition does', async () => {
  const { clock, ace, loop, sent, ackFor, settle } = setup({ online: true });
  loop.setIsPendingRevision(1);
  assert.equal(loop.getIsPendingRevision(), true);
  ace.edit('a');
  clock.advance(0);
  await settle();
  assert.deepEqual(sent.map((x) => x.op.changeset), ['a'], 'stored locally at once');
  loop.handlePadUnc(ackFor(sent[0].op));
  ace.composing = new Promise(() => {});
  ace.edit('b');
  clock.advance(3000);
  await settle();
  assert.equal(sent.length, 1, 'no commit inside a composition');
  assert.deepEqual(clock.pending(), [], 'the end of the composition notifies again');
  ace.composing = null;
  ace.edit('c');
  clock.advance(0);
  await settle();
  assert.deepEqual(sent.map((x) => x.op.changeset), ['a', 'b+c']);
  assert.equal(loop.getIsPendingRevision(), true, 'only the server clears it');
});

test('acknowledgements of other operations are ignored; a failed one folds nothing and is reported', async () => {
  const { clock, ace, loop, sent, failures, ackFor, settle } = setup();
  ace.edit('a');
  clock.advance(0);
  await settle();
  const { op } = sent[0];
  const foreign = [
    ['another note\'s commit', { ...ackFor(op), ckey: 'someone-elses-key', data: { curNote: { nid: 9n, revhead: 40 } } }],
    ['no key', { ...ackFor(op), ckey: undefined }],
    ['nothing', null],
  ];
  for (const [name, ack] of foreign) {
    loop.handlePadUnc(ack);
    assert.equal(loop.getRev(), 4, name);
    assert.equal(loop.getCommitting(), true, name);
    assert.deepEqual(ace.base, [], name);
  }

  loop.handlePadUnc(ackFor(op, { applyFailed: true, data: { curNote: { nid: 77n, revhead: 4 } } }));
  assert.equal(loop.getCommitting(), false);
  assert.deepEqual(ace.base, [], 'not folded');
  assert.equal(failures.length, 1);
  assert.equal(failures[0].ckey, op.key);
  loop.handlePadUnc(ackFor(op));
  assert.deepEqual(ace.base, [], 'a late copy of the acknowledgement is not waited for any more');

  // the edits stay pending: without a reload they go again with the next commit
  ace.edit('b');
  clock.advance(600);
  await settle();
  assert.equal(sent.at(-1).op.changeset, 'a+b');

  // after a reset for another note the old commit's acknowledgement is foreign too
  loop.reset(10, { nid: 88n, bid: 0 });
  loop.handlePadUnc(ackFor(sent.at(-1).op));
  assert.equal(loop.getRev(), 10);
});

test('a commit the store could not write: kept, not reloaded, the user told once, tried again until stored', async () => {
  const { clock, ace, loop, sent, failures, ackFor, settle } = setup();
  const told = [];
  loop.setOnStorageFailed((kind) => told.push(kind));
  ace.edit('a');
  clock.advance(0);
  await settle();
  loop.handlePadUnc(ackFor(sent[0].op, { applyFailed: true, storageFailure: 'full', data: { curNote: { nid: 77n, revhead: 4 } } }));
  assert.equal(failures.length, 0, 'not the refused-content path: no reload');
  assert.deepEqual(told, ['full']);
  assert.equal(loop.storageTrouble(), 'full');
  assert.deepEqual(ace.base, [], 'nothing folded');
  // typing goes on; the retries carry the first edits and the new ones
  ace.edit('b');
  clock.advance(600);
  await settle();
  assert.equal(sent.length, 2);
  assert.equal(sent[1].op.changeset, 'a+b');
  assert.equal(sent[1].op.baseRev, 4);
  loop.handlePadUnc(ackFor(sent[1].op, { applyFailed: true, storageFailure: 'full', data: { curNote: { nid: 77n, revhead: 4 } } }));
  assert.deepEqual(told, ['full'], 'told once while it lasts');
  // without any edit the loop tries again by itself
  clock.advance(3000);
  await settle();
  assert.equal(sent.length, 3);
  assert.equal(sent[2].op.changeset, 'a+b');
  loop.handlePadUnc(ackFor(sent[2].op));
  assert.deepEqual(ace.base, ['a', 'b']);
  assert.equal(loop.storageTrouble(), null);
  assert.equal(loop.getCommitting(), false);
  // a later failure is told again
  ace.edit('c');
  clock.advance(600);
  await settle();
  loop.handlePadUnc(ackFor(sent.at(-1).op, { applyFailed: true, storageFailure: 'io', data: { curNote: { nid: 77n, revhead: 5 } } }));
  assert.deepEqual(told, ['full', 'io']);
});

test('a commit that is never acknowledged: warnings after 5 s and 20 s, then the loop waits for the next edit', async () => {
  const { clock, ace, sent, settle } = setup();
  logs.length = 0;
  ace.edit('a');
  clock.advance(0);
  await settle();
  clock.advance(2000);
  ace.edit('b');
  clock.advance(4000);
  assert.ok(logs.some((l) => l === 'warn slow-commit, please check'));
  clock.advance(15000);
  assert.deepEqual(clock.pending(), [], 'after 5 s only the next edit runs the step');
  assert.ok(!logs.some((l) => l === 'warn slow-slow-slow-commit, please check'));
  ace.edit('c');
  clock.advance(0);
  assert.ok(logs.some((l) => l === 'warn slow-slow-slow-commit, please check'));
  assert.deepEqual(clock.pending(), []);
  assert.equal(sent.length, 1);
});

test('signed in: commits go to the local executor whatever the channel does; the channel hears about them', async () => {
  const calls = [];
  const client = {
    state: 'CONNECTING',
    connectStartTime: 0,
    getChannelState() {
      return this.state;
    },
    setChannelState(s, why) {
      calls.push(`state ${s} ${why}`);
      this.state = s;
    },
    setStateIdle: () => calls.push('idle'),
    triggerOnInternalActions: (a) => calls.push(`action ${a}`),
    triggerOnConnectionTrouble: (t) => calls.push(`trouble ${t}`),
  };
  const { clock, ace, loop, sent, ackFor, settle } = setup({ online: true, channel: client });
  client.connectStartTime = clock.now() - 20001;
  ace.edit('a');
  clock.advance(0);
  await settle();
  assert.equal(sent.length, 1, 'committed although the channel never connected');
  assert.equal(sent[0].online, true);
  assert.deepEqual(calls, ['state DISCONNECTED initsocketfail', 'action commitPerformed']);
  calls.length = 0;
  clock.advance(6000);
  assert.deepEqual(calls, ['trouble SLOW']);
  calls.length = 0;
  loop.handlePadUnc(ackFor(sent[0].op));
  assert.deepEqual(calls, ['idle', 'action commitAcceptedByServer', 'trouble OK']);
});

test('flush: pending edits are incorporated and committed at once, resolving on the acknowledgement', async () => {
  const cases = [
    ['nothing to commit', [], true, 0],
    ['an edit, acknowledged', ['ack'], true, 1],
    ['a commit in flight, then the rest', ['in flight', 'ack', 'ack'], true, 2],
    ['a failed acknowledgement', ['fail'], false, 1],
    ['no acknowledgement at all', ['silence'], false, 1],
  ];
  for (const [name, script, result, commits] of cases) {
    const { clock, ace, loop, sent, ackFor, settle } = setup();
    loop.setIsPendingRevision(true); // a flush does not wait for the server
    if (script.includes('in flight')) {
      loop.setIsPendingRevision(false);
      ace.edit('x');
      clock.advance(0);
      await settle();
      loop.setIsPendingRevision(true);
    }
    if (script.length) ace.edits.push('typed');
    const done = loop.flush(3000);
    for (const step of script.filter((s) => s !== 'in flight')) {
      await settle();
      const { op } = sent.at(-1);
      if (step === 'ack') loop.handlePadUnc(ackFor(op));
      if (step === 'fail') loop.handlePadUnc(ackFor(op, { applyFailed: true }));
      if (step === 'silence') clock.advance(3000);
    }
    assert.equal(await done, result, name);
    assert.equal(sent.length, commits, name);
    assert.equal(ace.incorporated, 1, `${name}: incorporated first`);
    if (result && commits) assert.deepEqual(ace.edits, [], `${name}: everything sent`);
  }
});

// Pushed changes are real changesets (the loop stores them); the stand-in
// surface records what joined its base.
const ins = (oldLen, text) => `Z:${oldLen.toString(36)}>${text.length.toString(36)}+${text.length.toString(36)}$${text}`;
const authorPool = (author) => ({ numToAttrib: { 0: ['author', author] }, nextNum: 1 });
const insBy = (oldLen, text) => `Z:${oldLen.toString(36)}>${text.length.toString(36)}*0+${text.length.toString(36)}$${text}`;

test('a pushed change for the open note: in revision order only, shown, then stored ahead of the user\'s next commit', async () => {
  const { clock, ace, loop, sent, ackFor, settle } = setup({ online: true });
  logs.length = 0;
  await loop.handleNewChanges({ newRev: 7, changeset: ins(1, 'x'), author: 'u2' });
  assert.ok(logs.includes('warn bad message revision on NEW_CHANGES: 7 not 5'));
  const bad = [
    ['no changeset', { newRev: 5 }],
    ['not a changeset', { newRev: 5, changeset: 'x' }],
    ['a pool that is no object', { newRev: 5, changeset: ins(1, 'x'), apool: [] }],
  ];
  for (const [what, msg] of bad) {
    await loop.handleNewChanges(msg);
    assert.deepEqual(ace.base, [], what);
    assert.equal(loop.getRev(), 4, what);
  }

  ace.edit('typing');
  await loop.handleNewChanges({ newRev: 5, changeset: insBy(1, 'x'), author: 'u2', apool: authorPool('u2') });
  await loop.handleNewChanges({ newRev: 6, changeset: insBy(2, 'yz'), author: 'u2', apool: authorPool('u2') });
  assert.deepEqual(ace.base, [`u2:${insBy(1, 'x')}`, `u2:${insBy(2, 'yz')}`], 'shown at once');
  assert.equal(loop.getRev(), 6);
  clock.advance(0);
  await settle();
  assert.equal(sent.length, 1, 'the pushes go first, together');
  const stored = sent[0].op;
  assert.deepEqual({ baseRev: stored.baseRev, changeset: stored.changeset, apool: stored.apool },
      { baseRev: 4, changeset: 'Z:1>3*0+3$yzx', apool: authorPool('me') }, 'written by the signed-in user');
  assert.deepEqual(ace.prepared, [], 'the typing waits');
  loop.handlePadUnc(ackFor(stored));
  assert.equal(loop.getRev(), 5);
  assert.deepEqual(ace.base.length, 2, 'nothing folded for a stored push');
  clock.advance(600);
  await settle();
  assert.deepEqual(sent.map((x) => [x.op.baseRev, x.op.changeset]), [[4, 'Z:1>3*0+3$yzx'], [5, 'typing']]);
});

test('a push while a commit is in flight is stored after it, against the revision before it', async () => {
  const { clock, ace, loop, sent, ackFor, settle } = setup();
  ace.edit('mine');
  clock.advance(0);
  await settle();
  await loop.handleNewChanges({ newRev: 5, changeset: ins(1, 'x'), author: 'me' });
  const more = loop.handleNewChanges({ newRev: 6, changeset: ins(2, 'y'), author: 'me' });
  await more;
  assert.equal(sent.length, 1, 'one operation in flight at a time');
  loop.handlePadUnc({ ...ackFor(sent[0].op), data: { curNote: { revhead: 5 } } });
  clock.advance(600);
  await settle();
  assert.deepEqual(sent.map((x) => [x.op.baseRev, x.op.changeset]), [[4, 'mine'], [4, 'Z:1>2+2$yx']]);
  // a push arriving while the stored push is in flight follows it
  await loop.handleNewChanges({ newRev: 6, changeset: ins(3, 'w'), author: 'me' });
  loop.handlePadUnc({ ...ackFor(sent[1].op), data: { curNote: { revhead: 6 } } });
  clock.advance(600);
  await settle();
  assert.deepEqual(sent.map((x) => x.op.baseRev), [4, 4, 6]);
  assert.equal(sent[2].op.changeset, ins(3, 'w'));

  // closing the window stores a push not yet stored
  loop.handlePadUnc({ ...ackFor(sent[2].op), data: { curNote: { revhead: 7 } } });
  await loop.handleNewChanges({ newRev: 8, changeset: ins(4, 'v'), author: 'me' });
  const done = loop.flush(1000);
  await settle();
  assert.equal(sent.at(-1).op.changeset, ins(4, 'v'));
  loop.handlePadUnc({ ...ackFor(sent.at(-1).op), data: { curNote: { revhead: 8 } } });
  assert.equal(await done, true);
});

test('the replay after a reconnection: in revision order only; the own commit is accepted, another\'s change stored', async () => {
  const { clock, ace, loop, sent, settle } = setup();
  logs.length = 0;
  ace.edit('mine');
  clock.advance(0);
  await settle();
  assert.equal(loop.getCommitting(), true);
  loop.setIsPendingRevision(true);
  loop.handleClientReconnect({ headRev: 9, newRev: 8, changeset: ins(1, 'y'), author: 'u2' });
  assert.ok(logs.includes('warn bad message revision on CLIENT_RECONNECT: 8 not 5'));
  loop.handleClientReconnect({ headRev: 6, newRev: 5, changeset: ins(1, 'y'), author: 'u2' });
  assert.deepEqual(ace.base, [`u2:${ins(1, 'y')}`]);
  assert.equal(loop.getIsPendingRevision(), true, 'headRev not reached');
  loop.handleClientReconnect({ headRev: 6, newRev: 6, changeset: 'mine', author: 'me' });
  assert.deepEqual(ace.base, [`u2:${ins(1, 'y')}`, 'mine'], 'the own commit folded');
  assert.equal(loop.getCommitting(), false);
  assert.equal(loop.getIsPendingRevision(), false, 'headRev reached');
  clock.advance(600);
  await settle();
  assert.deepEqual(sent.map((x) => x.op.changeset), ['mine', ins(1, 'y')], "another's change is stored");
  loop.setIsPendingRevision(true);
  loop.handleClientReconnect({ noChanges: true });
  assert.equal(loop.getIsPendingRevision(), false);
});

test('channel reports: sync status follows commit and idle; a forced disconnect makes the surface read-only', () => {
  const { ace, loop, statuses } = setup();
  loop.handleCollabAction('commitPerformed');
  loop.handleCollabAction('newlyIdle');
  loop.handleCollabAction('commitAcceptedByServer');
  loop.handleChannelStateChange('CONNECTED');
  loop.handleSocketAccessHandleCb('ok');
  loop.handleSocketDisconnectHandlerCb('kicked');
  assert.deepEqual(statuses, ['syncing', 'done', 'disconnected:kicked']);
  assert.equal(ace.editable, false);
});

test('closing the window commits the page\'s edits and waits for their acknowledgement', async () => {
  const clock = { now: () => Date.now(), setTimeout: (fn, ms) => setTimeout(fn, ms) };
  const ace = testSurface(clock, { loop: { handleUserChanges() {} } });
  const order = [];
  configureCommitLoop({
    clock,
    ace,
    user: { onlineMode: false, auth: { identity: 'me' } },
    notebookPath: () => '',
    submit: async (op) => {
      order.push(`sent ${op.changeset}`);
      setTimeout(() => {
        order.push('acknowledged');
        handlePadUnc({ ckey: op.key, data: { curNote: { revhead: 1 } } });
      }, 50);
    },
  });
  reset(0, { nid: 1n, bid: 0 });
  ace.edits.push('typed just before closing');
  await flushBeforeClose();
  order.push('closed');
  assert.deepEqual(order, ['sent typed just before closing', 'acknowledged', 'closed']);
  assert.deepEqual(ace.base, ['typed just before closing']);
});
