// Operations carried out over the channel: assistant streams and topics,
// shares, records pushed by "sync", and two devices at work together.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sleep, startServer } from '../testlib/harness.mjs';
import { assertShape } from '../testlib/shapes.mjs';
import { clientReady, op, pushedNote, syncOp } from '../testlib/page.mjs';

async function session(s, identity) {
  const auth = (await s.account(identity)).auth;
  const client = await s.connect(auth.login_t);
  const aiId = async () => (await s.ok('newObjId', { loginT: auth.login_t, idType: 'aiEntry' })).id.toString();
  return { auth, client, aiId };
}

// Every stream message of one answer, up to its error or its last chunk.
async function streamOf(client, n, ms = 5000) {
  const out = [];
  for (let i = 0; i < n; i++) {
    out.push(await client.take((m) => m && (m.type === 'AI_STREAM_ACK' || m.type === 'AI_STREAM_ACK_ERROR'), ms));
  }
  return out;
}

test('assistant: scripted and default streams, errors, topics', async (t) => {
  const s = await startServer();
  t.after(() => s.stop());
  const { auth, client, aiId } = await session(s, 'ivy@example.org');
  const ask = async (q, models, { eid = '', newEid = null } = {}) => {
    const qid = await aiId();
    const { ack } = await op(client, auth, { cmd: 'ce', qid, eid, new_eid: newEid, role: 'user', q, qtype: 'chat', models }, ['topics']);
    return { qid, ack };
  };

  let topicA;
  await t.test('default answer: Markdown naming the role and echoing the question, 8 characters a chunk', async () => {
    topicA = await aiId();
    await ask('Why?', ['文心一言(免费版)'], { newEid: topicA });
    const expected = '**ernie-speed-128k** answers:\n\n> Why?\n';
    const n = Math.ceil(expected.length / 8);
    const msgs = await streamOf(client, n);
    msgs.forEach((m) => assertShape('AI_STREAM_ACK', m));
    assert.deepEqual(msgs.map((m) => m.data.chunk_idx), [...Array(n).keys()]);
    assert.ok(msgs.every((m) => m.data.chunks.length <= 8));
    assert.equal(msgs.map((m) => m.data.chunks).join(''), expected);
  });

  await t.test('script table: text form, empty chunks, failure after k chunks, an unlisted role', async () => {
    const rows = [
      [{ text: 'abcdefghij', chunkSize: 4 }, [[0, 'abcd'], [1, 'efgh'], [2, 'ij']], ['abcd', 'efgh', 'ij'], 'qwen-max'],
      [{ chunks: ['', [], ['x', ''], 'y'] }, [[0, ''], [1, []], [2, ['x', '']], [3, 'y']], ['', 'x', '', 'y'], 'qwen-max'],
      [{ chunks: ['a', 'b', 'c', 'd'], order: [3, 1, 0, 2], failAfter: 2, error: 'quota' }, [[3, 'd'], [1, 'b'], 'quota'], ['b', 'd'], 'qwen-max'],
      [{ chunks: ['plain'], role: 'gpt-x' }, [[0, 'plain']], ['plain'], 'gpt-x'],
    ];
    for (const [script, expected, stored, role] of rows) {
      await s.ctl('/ai', { script });
      await ask('q', ['通义千问Max'], { eid: topicA });
      const msgs = await streamOf(client, expected.length);
      const seen = msgs.map((m) => (m.type === 'AI_STREAM_ACK' ? [m.data.chunk_idx, m.data.chunks] : m.error));
      assert.deepEqual(seen, expected, JSON.stringify(script));
      if (typeof expected.at(-1) === 'string') assert.deepEqual(msgs.at(-1).data, { model: '通义千问Max' });
      else assert.ok(msgs.every((m) => m.data.role === role));
      const fe = await op(client, auth, { cmd: 'fe' }, [{ curTopic: topicA }]);
      const last = fe.ack.data.curTopic.answers.at(-1);
      assert.deepEqual([last.role, last.a], [role, stored]);
    }
  });

  await t.test('an unknown model and an unknown topic each give one error and no stream', async () => {
    await s.ctl('/ai', { script: [{ chunks: ['ok'] }, { chunks: ['never'] }] });
    await ask('q', ['GPT-9', '混元(免费版)'], { eid: topicA });
    const [err, ...rest] = await streamOf(client, 2);
    assertShape('AI_STREAM_ACK_ERROR', err);
    assert.deepEqual(err.data, { model: 'GPT-9' });
    assert.equal(rest[0].data.role, 'hunyuan-pro');

    const before = client.messages.length;
    const { ack } = await ask('lost', ['混元(免费版)'], { eid: '7100000000000000001' });
    assert.equal(ack.data.topics.length, 1);
    const [e] = await streamOf(client, 1);
    assert.equal(e.type, 'AI_STREAM_ACK_ERROR');
    await sleep(100);
    assert.equal(client.messages.length, before + 2, 'acknowledgement and one error only');
    assert.equal((await s.ctl('/state')).aiScriptLeft, 1, 'no answer was made');
    await s.ctl('/ai', { reset: true });
  });

  await t.test('topics: names cut to 50 characters, newest first, search, delete, the open topic', async () => {
    const topicB = await aiId();
    const long = '长'.repeat(60);
    const { ack } = await ask(`${long}\nsecond line`, [], { newEid: topicB });
    assert.deepEqual(ack.data.topics.map((x) => x.eid), [topicB, topicA]);
    assert.equal(ack.data.topics[0].name, '长'.repeat(50));

    const se = await op(client, auth, { cmd: 'se', skey: 'WHY' }, ['topics']);
    assert.deepEqual(se.ack.data.topics.map((x) => x.eid), [topicA]);
    const all = await op(client, auth, { cmd: 'se', skey: ' ' }, ['topics']);
    assert.equal(all.ack.data.topics.length, 2);

    // The page forwards a state change with {curTopic: id}.
    const uus = await op(client, auth, { cmd: 'uus', state: { ai_topic_id: topicB } }, [{ curTopic: topicB }]);
    assert.equal(uus.ack.data.curTopic.eid, topicB);
    clientReady(client, auth);
    assert.equal((await client.takeType('CLIENT_READY_ACK')).data.curTopic.eid, topicB);
    const cur = await op(client, auth, { cmd: 'fe' }, ['curTopic']);
    assert.equal(cur.ack.data.curTopic.eid, topicB);

    const de = await op(client, auth, { cmd: 'de', eids: [topicB] }, ['topics', 'curTopic']);
    assert.deepEqual(de.ack.data.topics.map((x) => x.eid), [topicA]);
    assert.equal(de.ack.data.curTopic, null);
    const gone = await op(client, auth, { cmd: 'fe' }, [{ curTopic: topicB }]);
    assert.equal(gone.ack.data.curTopic, null);
  });

  assert.deepEqual(await s.faultsSeen(), []);
});

test('sharing: adds, changes, deletions, note lists and counts', async (t) => {
  const s = await startServer();
  t.after(() => s.stop());
  const { auth, client } = await session(s, 'jay@example.org');
  await s.account('kai@example.org');
  await s.account('lia@example.org');
  const us = (srcid, srctype, adds = {}, changes = {}, dels = {}) => op(client, auth, { cmd: 'us', srcid, srctype, adds, changes, dels }, ['softlinks', srctype === 'note' ? 'noteSlCnt' : 'notebookSlCnt']);

  const a = await us('11', 'notebook', { 'kai@example.org': true, 'lia@example.org': false });
  const [kai, lia] = a.ack.data.softlinks['11'];
  assert.deepEqual([kai.uid, kai.readonly, lia.uid, lia.readonly], ['kai@example.org', true, 'lia@example.org', false]);
  assert.notEqual(kai.id, lia.id);

  const b = await us('11', 'notebook', {}, { 'kai@example.org': false }, { 'lia@example.org': 1 });
  assert.deepEqual(b.ack.data.softlinks['11'], [{ ...kai, readonly: false }], 'share ids stay');
  assert.deepEqual(b.ack.data.notebookSlCnt, { 11: 1 });

  const c = await us(['21', '22'], 'note', { 'lia@example.org': true });
  assert.equal(c.ack.data.softlinks['21,22'][0].uid, 'lia@example.org', 'a note list under its comma-joined ids');
  assert.deepEqual(c.ack.data.noteSlCnt, { '21,22': 1 });

  const d = await us('11', 'notebook', {}, {}, { 'kai@example.org': 1 });
  assert.equal(d.ack.data.softlinks['11'], undefined);
  assert.deepEqual(d.ack.data.notebookSlCnt, {});
  assert.deepEqual(await s.faultsSeen(), []);

  const e = await us('12', 'notebook', { 'nobody@example.org': true, 'jay@example.org': true });
  assert.equal(e.ack.data.softlinks['12'], undefined);
  assert.equal((await s.faultsSeen()).length, 2, 'unknown account and oneself are refused');
});

test('the journal lists the pushes received after a mark, and only those', async (t) => {
  const s = await startServer();
  t.after(() => s.stop());
  const { auth, client } = await session(s, 'kim@example.org');
  const uid = auth.identity;
  await op(client, auth, syncOp({ notes: [pushedNote(uid, '7100000000000000031', '0', 'v2', 'b\n')], cliId: '7100000000000000902' }), ['remoteCliId']);
    const { seq } = await s.ctl('/journal/mark', { label: 'v2 pushed' });
    const marked = (await s.ctl(`/journal?since=${seq - 1}`)).entries[0];
    assert.deepEqual([marked.via, marked.label], ['mark', 'v2 pushed']);
    assert.deepEqual((await s.ctl(`/journal/pushes?since=${seq}`)).pushes, []);
    const { sent: third } = await op(client, auth, syncOp({ notes: [pushedNote(uid, '7100000000000000031', '0', 'v3', 'c\n')], cliId: '7100000000000000905' }), ['remoteCliId']);
    await op(client, auth, { cmd: 'uus', state: { theme: 'theme-dark' } });
    assert.deepEqual((await s.ctl(`/journal/pushes?since=${seq}`)).pushes.map((p) => [p.key, p.identity, p.nids]), [[third.key, uid, ['7100000000000000031']]]);
});

test('records: last push wins, deletions, two devices with pending work', async (t) => {
  const s = await startServer();
  t.after(() => s.stop());
  const { auth, client } = await session(s, 'kim@example.org');
  const uid = auth.identity;
  const syncData = (ids) => s.ok('syncData', { loginT: auth.login_t, dataType: 'note', ids: JSON.stringify(ids) });

  await t.test('a later push replaces the record; deletions remove it', async () => {
    await op(client, auth, syncOp({ notes: [pushedNote(uid, '7100000000000000031', '0', 'v1', 'a\n')], cliId: '7100000000000000901' }), ['remoteCliId']);
    await op(client, auth, syncOp({ notes: [pushedNote(uid, '7100000000000000031', '0', 'v2', 'b\n')], cliId: '7100000000000000902' }), ['remoteCliId']);
    assert.equal((await syncData(['7100000000000000031']))[0].title, 'v2');
    await op(client, auth, syncOp({ delNids: ['7100000000000000031'], cliId: '7100000000000000903' }), ['remoteCliId']);
    assert.deepEqual(await syncData(['7100000000000000031']), []);
  });

  await t.test('another device\'s entries arrive while this one pushes', async () => {
    const start = (await s.ok('latestClis', { loginT: auth.login_t, cid: '0' })).at(-1).cid;
    // The other device logs two operations and its records, then profile and state change.
    const other = await s.ctl('/device', {
      identity: uid,
      entries: [
        { cli: { cmd: 'cn', nid: '7100000000000000041', bid: '0', title: 'phone', path: '0-' } },
        { cli: syncOp({ notes: [], cliId: '7200000000000000001' }) },
      ],
      records: { notes: [{ ...pushedNote(uid, '7100000000000000041', '0', 'phone', 'p\n'), updated_at: 5 }] },
      profile: { fullname: 'Kim on the phone' },
      state: { theme: 'theme-MoLv' },
    });
    assert.equal(other.authMeta.fullname, 'Kim on the phone');
    assert.equal(other.state.theme, 'theme-MoLv');
    // This device still has its own unpushed work, pushed now.
    const { ack } = await op(client, auth, syncOp({ notes: [pushedNote(uid, '7100000000000000042', '0', 'desk', 'd\n')], cliId: '7100000000000000904' }), ['remoteCliId']);
    const entries = await s.ok('latestClis', { loginT: auth.login_t, cid: start.toString() });
    assert.deepEqual(entries.map((e) => e.cid), [...other.cids, BigInt(ack.data.remoteCliId)], 'strictly ascending, in arrival order');
    assert.deepEqual((await syncData(['7100000000000000041', '7100000000000000042'])).map((n) => n.title), ['phone', 'desk']);
    const { accounts } = await s.ctl('/state');
    assert.equal(accounts[uid].state.revhead, 1);
  });

  assert.deepEqual(await s.faultsSeen(), []);

  await t.test('a "sync" missing its lists stores nothing and carries no remoteCliId', async () => {
    const { ack } = await op(client, auth, { cmd: 'sync', notes: [], cliId: '1' }, ['remoteCliId']);
    assert.equal(ack.data.remoteCliId, undefined);
    assert.equal((await s.faultsSeen()).length, 1);
  });
});
