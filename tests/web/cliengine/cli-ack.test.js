import assert from 'node:assert/strict';
import { beforeEach, test } from 'node:test';
import { CliAck, ServerMessageTaskQueue } from '../../../src-web/static/cliengine/cli-ack.js';
import { logged } from '../support/page.js';

// Registers a recorder on every list; returns the calls in order.
function recordAll() {
  const calls = [];
  for (const name of Object.keys(CliAck).filter((k) => /^setOn/.test(k) && k !== 'setOnUncHandler')) {
    CliAck[name]((...args) => calls.push([name, ...args]));
  }
  return calls;
}

beforeEach(() => CliAck.resetCallbacks());

test('there are 27 listener registrars and the unc handler', () => {
  const registrars = Object.keys(CliAck).filter((k) => /^setOn/.test(k));
  assert.equal(registrars.length, 28);
  assert.ok(registrars.includes('setOnUpdateNoteRevsAcksAcks'));
});

test('data keys are dispatched in their fixed order, whatever the order of the data', async () => {
  const calls = recordAll();
  const data = {
    curFeedback: 1, feedbacks: 2, aiAnswer: 3, curTopic: 4, topics: 5, noteSlCnt: 6, notebookSlCnt: 7,
    softlinks: 8, notebooks: 9, 's-notebooks': 10, tags: 11, 's-tags': 12, noteCntByTag: 13,
    noteCntByNotebook: 14, noteCntByTrash: 15, noteCntByStar: 16, noteCnt: 17, noteRevs: 18,
    curNote: 19, notes: 20, state: 21, authMeta: 22, remoteCliId: 23,
  };
  const op = { key: 'k', cmd: 'cn', needUpdateUi: true, cbKey: 'cb1' };
  await CliAck.doCliAck({ type: 'CLI_OP_ACK', for: 'cn', ckey: 'k', data }, op);
  assert.deepEqual(calls, [
    ['setOnUpdateRemoteCliIdAcks', 23, op],
    ['setOnUpdateAuthMetaAcks', 22],
    ['setOnUpdateStateAcks', 21],
    ['setOnUpdateNotesAcks', 20, 19, undefined],
    ['setOnUpdateCurNoteAcks', 19, true, true],
    ['setOnUpdateNoteRevsAcksAcks', 18, op],
    ['setOnUpdateNoteCntAcks', 17],
    ['setOnUpdateNoteCntByStarAcks', 16],
    ['setOnUpdateNoteCntByTrashAcks', 15],
    ['setOnUpdateNoteCntByNotebookAcks', 14],
    ['setOnUpdateNoteCntByTagAcks', 13],
    ['setOnUpdateSearchTagsAcks', 12, 11],
    ['setOnUpdateTagsAcks', 11, true, 'cb1', op],
    ['setOnUpdateSearchNotebooksAcks', 10, 9],
    ['setOnUpdateNotebooksAcks', 9, true],
    ['setOnUpdateSoftlinksAcks', 8],
    ['setOnUpdateNotebookSlCntAcks', 7],
    ['setOnUpdateNoteSlCntAcks', 6],
    ['setOnUpdateTopicsAcks', 5],
    ['setOnUpdateCurTopicAcks', 4, op],
    ['setOnUpdateAiAnswerAcks', 3],
    ['setOnUpdateFeedbacksAcks', 2, op],
    ['setOnUpdateCurFeedbackAcks', 1],
  ]);
});

test('per-code arguments and pairings', async () => {
  const cases = [
    // [for, data, op, expected calls]
    ['db', {}, { bid: 5n }, [['setOnDeleteNotebookAcks', 5n]]],
    ['dt', { tags: [] }, { tids: [1n] }, [['setOnDeleteTagsAcks', [1n]], ['setOnUpdateTagsAcks', [], false, null, { tids: [1n] }]]],
    ['ub', { notebooks: [] }, {}, [['setOnUpdateNotebooksAcks', [], false]]],
    ['mb', { notebooks: [] }, {}, [['setOnUpdateNotebooksAcks', [], true]]],
    ['unt', { curNote: false }, {}, [['setOnUpdateCurNoteAcks', false, false, true]]],
    ['tn', { curNote: 1 }, {}, [['setOnUpdateCurNoteAcks', 1, false, false]]],
    ['pn', { notes: [1], batchOpNotes: [2] }, {}, [['setOnUpdateNotesAcks', [1], undefined, [2]]]],
    ['sn', { batchOpNotes: [2] }, {}, [['setOnUpdateBatchOpNotesAcks', [2]]]],
    ['st', { 's-tags': [] }, {}, []],
    ['sn', { notes: undefined }, {}, [['setOnUpdateNotesAcks', undefined, undefined, undefined]]],
  ];
  for (const [forCmd, data, op, want] of cases) {
    CliAck.resetCallbacks();
    const calls = recordAll();
    await CliAck.doCliAck({ type: 'CLI_OP_ACK', for: forCmd, ckey: 'k', data }, op);
    assert.deepEqual(calls, want, `${forCmd} ${JSON.stringify(Object.keys(data))}`);
  }
});

test('without an operation: nothing unless amend, and amend takes the defaults', async () => {
  let calls = recordAll();
  await CliAck.doCliAck({ type: 'CLI_OP_ACK', for: 'db', data: { notebooks: [], tags: [] } }, null);
  assert.deepEqual(calls, []);
  assert.ok(logged('Not exists cli received'));
  CliAck.resetCallbacks();
  calls = recordAll();
  await CliAck.doCliAck({ type: 'CLI_OP_ACK_AMEND', for: 'dt', data: { tags: [1] } }, null, true);
  assert.deepEqual(calls, [['setOnUpdateTagsAcks', [1], false, null, null]]);
});

test('"unc": the model listeners at once, the handler through the task queue', async () => {
  const order = [];
  let release;
  const gate = new Promise((r) => (release = r));
  ServerMessageTaskQueue.enqueue(async () => {
    await gate;
    order.push('earlier task');
  });
  CliAck.setOnUncHandler((ack) => order.push(`handler ${ack.ckey}`));
  CliAck.setOnUpdateCurNoteUncAcks((note) => order.push(`listener ${note}`));
  CliAck.setOnUpdateCurNoteAcks(() => order.push('plain curNote listener'));
  await CliAck.doCliAck({ type: 'CLI_OP_ACK', for: 'unc', ckey: 'u1', data: { curNote: 'n' } }, {});
  assert.deepEqual(order, ['listener n']);
  release();
  await ServerMessageTaskQueue.enqueue(() => {});
  assert.deepEqual(order, ['listener n', 'earlier task', 'handler u1']);
});

test('a failing listener does not keep the others from running', async () => {
  const seen = [];
  CliAck.setOnUpdateNotesAcks(() => {
    throw new Error('view broke');
  });
  CliAck.setOnUpdateNotesAcks((n) => seen.push(n));
  CliAck.setOnUpdateNoteCntAcks((n) => seen.push(n));
  await CliAck.doCliAck({ for: 'rn', data: { notes: 'L', noteCnt: 3 } }, {});
  assert.deepEqual(seen, ['L', 3]);
});

test('the task queue runs tasks one after another; a failure stays with its task', async () => {
  const order = [];
  const a = ServerMessageTaskQueue.enqueue(async () => {
    await new Promise((r) => setTimeout(r, 10));
    order.push('a');
    return 'A';
  });
  const b = ServerMessageTaskQueue.enqueue(() => {
    order.push('b');
    throw new Error('b failed');
  });
  const c = ServerMessageTaskQueue.enqueue(() => order.push('c'));
  assert.equal(await a, 'A');
  await assert.rejects(b, /b failed/);
  await c;
  assert.deepEqual(order, ['a', 'b', 'c']);
});
