// Every operation code has what its kind needs, and the places that handle
// codes read their rows from the registry.
import assert from 'node:assert/strict';
import { test } from 'node:test';

const { OPS, opRow } = await import('../../../src-web/static/models/op-registry.js');
const { APPLY_ENTRIES } = await import('../../../src-web/static/cliengine/local-cli.js');
const { NoteModel } = await import('../../../src-web/static/models/note.js');
const { CONFLICTS } = await import('../../../src-web/static/models/sync.js');
const { ACK_ITEMS, OP_CODES } = await import('../../../src-web/static/cliengine/ops.js');

const LOCAL = new Set(['apply', 'awaited', 'read', 'refused', 'server', 'never']);
const INDEXES = new Set(['tid2cmd2cli', 'bid2cmd2cli', 'nid2cmd2cli']);
const rows = Object.values(OPS);

test('each row names its code, its handling and what that handling needs', () => {
  for (const r of rows) {
    const at = `row ${r.code}`;
    assert.equal(typeof r.code, 'string', at);
    assert.equal(OPS[r.code], r, at);
    assert.ok(typeof r.name === 'string' && r.name.length > 0, `${at}: name`);
    assert.ok(LOCAL.has(r.local), `${at}: local ${r.local}`);
    assert.equal(typeof r.logged, 'boolean', `${at}: logged`);
    const applied = r.local === 'apply' || r.local === 'awaited';
    if (applied) assert.equal(typeof APPLY_ENTRIES[r.apply], 'function', `${at}: apply entry ${r.apply}`);
    else assert.equal(r.apply, undefined, `${at}: an entry on a code that is not applied`);
    if (r.revision) {
      assert.ok(applied, `${at}: a revision writer on a code that is not applied`);
      assert.equal(typeof NoteModel[r.revision.writer], 'function', `${at}: writer ${r.revision.writer}`);
      assert.ok(['rows', 'flag'].includes(r.revision.gives), `${at}: gives`);
    }
    // Only operations the executor can apply are replayed from the server.
    for (const [field, index, codes] of r.conflicts ?? []) {
      assert.ok(applied && r.logged, `${at}: a conflict rule on a code that is not replayed`);
      assert.equal(typeof field, 'string', at);
      assert.ok(INDEXES.has(index), `${at}: index ${index}`);
      for (const c of codes) assert.ok(opRow(c)?.logged, `${at}: conflict code ${c} is not a logged code`);
    }
  }
});

test('every apply entry is named by a row', () => {
  const named = new Set(rows.map((r) => r.apply).filter(Boolean));
  assert.deepEqual(Object.keys(APPLY_ENTRIES).filter((k) => !named.has(k)), []);
});

test('acknowledgement items are names or one-key objects, for any builder context', () => {
  const contexts = [undefined, {}, { nid: '1', bid: '2', tid: '3', starred: true, nids: ['1'], addTids: ['4'], delTids: ['4'], batchOpen: true, curNid: '1', nextNid: '5', needCurNote: true, srctype: 'notebook', topicId: '6' }];
  for (const r of rows.filter((x) => x.ack)) {
    for (const ctx of contexts) {
      const items = r.ack(ctx);
      assert.ok(Array.isArray(items), `row ${r.code}`);
      for (const it of items) {
        assert.ok(typeof it === 'string' || (it && typeof it === 'object' && Object.keys(it).length === 1), `row ${r.code}: ${JSON.stringify(it)}`);
      }
    }
  }
});

test('the tables the engine reads are the registry', () => {
  assert.deepEqual(Object.keys(OP_CODES).sort(), Object.keys(OPS).sort());
  for (const r of rows) {
    assert.deepEqual(OP_CODES[r.code], { local: r.local, logged: r.logged });
    assert.equal(ACK_ITEMS[r.code], r.ack);
    assert.equal(CONFLICTS[r.code], r.conflicts);
  }
  assert.equal(opRow('nope'), null);
  assert.equal(opRow('hasOwnProperty'), null);
});
