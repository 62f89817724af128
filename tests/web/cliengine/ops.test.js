import assert from 'node:assert/strict';
import { test } from 'node:test';
import { ACK_ITEMS, OP_CODES, newCliOp, newCliOpAck, offlineRefusalText, randomString } from '../../../src-web/static/cliengine/ops.js';
import { UserModel } from '../../../src-web/static/models/user.js';
import { stringifyWithBigInt } from '../../../src-web/static/models/utils.js';

test('keys: 20 characters of the 62 letters and digits (16 for "r-sync")', () => {
  UserModel.auth.identity = 'me';
  const seen = new Set();
  for (let i = 0; i < 2000; i++) {
    const k = newCliOp('dnr').key;
    assert.match(k, /^[0-9A-Za-z]{20}$/);
    for (const c of k) seen.add(c);
  }
  assert.equal(seen.size, 62, 'every character can occur');
  assert.match(newCliOp('r-sync').key, /^[0-9A-Za-z]{16}$/);
  assert.equal(randomString(5).length, 5);
  const dnr = newCliOp('dnr');
  assert.deepEqual(Object.keys(dnr), ['key', 'cmd', 'uid']);
  assert.equal(dnr.uid, 'me');
});

test('acknowledgement items per code', () => {
  const t = 1817085303345672193n;
  const cases = [
    [ACK_ITEMS.cn({ nid: 'n', bid: '0' }), ['notes', { curNote: 'n' }, 'noteCnt']],
    [ACK_ITEMS.cn({ nid: 'n', bid: 5n, tid: t, starred: true }), ['notes', { curNote: 'n' }, 'noteCnt', { noteCntByNotebook: [5n] }, { noteCntByTag: [t] }, 'noteCntByStar']],
    [ACK_ITEMS.tn({ nids: [1], addTids: [t, 2n], delTids: [String(t)] }), [{ noteCntByTag: [String(t), 2n] }, 'notes']],
    // From the batch cover: the open note by its id, never the first listed one.
    [ACK_ITEMS.tn({ nids: [1], addTids: [2], batchOpen: true, curNid: '7' }), [{ noteCntByTag: [2] }, 'notes', { batchOpNotes: [1] }, { curNote: '7' }]],
    [ACK_ITEMS.tn({ nids: [1], addTids: [2], batchOpen: true }), [{ noteCntByTag: [2] }, 'notes', { batchOpNotes: [1] }]],
    [ACK_ITEMS.rn({ nextNid: 9 }).at(-1), { curNote: 9 }],
    [ACK_ITEMS.dn({}).at(-1), 'curNote'],
    [ACK_ITEMS.dnr({ needCurNote: false }), ['notes', 'noteCntByTrash']],
    [ACK_ITEMS.mt(), []],
    [ACK_ITEMS.us({ srctype: 'notebook' }), ['softlinks', 'notebookSlCnt']],
  ];
  for (const [got, want] of cases) assert.deepEqual(got, want);
});

test('vocabulary: local handling, logging, offline refusals, the acknowledgement form', () => {
  assert.deepEqual(OP_CODES.unc, { local: 'awaited', logged: true });
  assert.deepEqual(OP_CODES.lnrev, { local: 'read', logged: false });
  assert.deepEqual(OP_CODES['r-sync'], { local: 'never', logged: true });
  assert.equal(offlineRefusalText('ce'), '本地模式下不允许发送AI请求');
  assert.equal(offlineRefusalText('us'), '本地模式下不允许发送Softlink请求');
  assert.equal(offlineRefusalText('sf'), '本地模式下不允许发送Feedback');
  assert.equal(offlineRefusalText('cn'), null);
  const op = { key: 'K', cmd: 'mt', uid: 'me', siblings: [1817085303345672193n] };
  assert.deepEqual(newCliOpAck(op), { type: 'CLI_OP_ACK', for: 'mt', ckey: 'K', data: {} });
  assert.equal(stringifyWithBigInt(op), '{"key":"K","cmd":"mt","uid":"me","siblings":[1817085303345672193]}');
});
