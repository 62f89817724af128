// The assistant and sharing models against the stand-in (64-bit ids bare on
// its channel): questions in a new or the open topic with their streamed
// chunks, topic search, fetch and delete, share changes and the account
// search; nothing leaves offline. Also the cleaning of answers' Markdown.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { io } from 'socket.io-client';
import { APIKEY, startServer } from '../../server/testlib/harness.mjs';
import { CliAck } from '../../../src-web/static/cliengine/cli-ack.js';
import { getHandshake } from '../../../src-web/static/cliengine/handshake.js';
import { AigcModel } from '../../../src-web/static/models/aigc.js';
import { setChannelSend } from '../../../src-web/static/models/channel.js';
import { ServerConf } from '../../../src-web/static/models/server.js';
import { SoftlinkModel } from '../../../src-web/static/models/softlink.js';
import { UserModel } from '../../../src-web/static/models/user.js';
import { applyToolEnding, topicLabel } from '../../../src-web/static/ctlers/aigc.js';
import { logged, until } from '../support/page.js';
import { installDom } from '../utils/dom-env.mjs';

installDom();
const { renderMarkdown } = await import('../../../src-web/static/utils/markdown.js');

const s = await startServer({ channelIds: 'bare' });
ServerConf.origin = s.api;
ServerConf.apiKey = APIKEY;
const ME = `assist-${process.pid}@example.org`;
const OTHER = `friend-${process.pid}@example.org`;
let hs = null;
const acks = [];
const streamed = [];
const streamErrors = [];

before(async () => {
  const account = await s.account(ME);
  await s.account(OTHER);
  UserModel.auth = { ...UserModel.auth, ...account.auth };
  UserModel.state = { ...account.state };
  UserModel.onlineMode = true;
  hs = getHandshake(s.api, { io, readRemoteCliId: async () => false });
  UserModel.handshake = hs;
  const client = hs.getCollabClient();
  setChannelSend((op, items) => client.sendCliOpMsg(op, items));
  client.addOnCliOpAcks((ack, op) => acks.push({ ack, op }));
  client.setOnAppendAiStreamAcks((m) => {
    streamed.push(m);
    AigcModel.appendAid2msgCache(m);
  });
  client.setOnAppendAiStreamAckErrors((error, data) => streamErrors.push({ error, data }));
  CliAck.resetCallbacks();
  CliAck.setOnUpdateTopicsAcks((v) => AigcModel.setTopics(v, true, false));
  CliAck.setOnUpdateCurTopicAcks((v) => AigcModel.setCurTopic(v, true, false));
  CliAck.setOnUpdateSoftlinksAcks((v) => SoftlinkModel.setSoftlinks(v, false, false));
  CliAck.setOnUpdateNotebookSlCntAcks((v) => SoftlinkModel.setNotebookSlCnt(v, true, false));
  hs.connect(UserModel.auth);
  await until('the channel ready', async () => (await s.ctl('/state')).connections.some((c) => c.identity === ME && c.readyCount > 0));
});
after(async () => {
  hs?.close();
  setChannelSend(null);
  UserModel.clearUserModel();
  await s.stop();
});

const ackOf = (cmd) => until(`the acknowledgement of ${cmd}`, () => acks.findLast((a) => a.op.cmd === cmd));
const serverTopics = async () => (await s.ctl('/state')).accounts[ME].topics;

describe('assistant model', () => {
  let eid = null;

  test('a question in a new topic: the topic is listed, its chunks are cached by index whatever their order', async () => {
    await s.ctl('/ai', { script: { chunks: ['a', '', 'c'], order: [2, 0, 1] } });
    const qid = await AigcModel.newRemoteAiId();
    const newEid = await AigcModel.newRemoteAiId();
    assert.equal(typeof qid, 'bigint');
    assert.ok(AigcModel.createAiQuestion(qid, '', newEid, 'What is a changeset?', ['通义千问Max']));
    await ackOf('ce');
    eid = newEid.toString();
    assert.deepEqual(AigcModel.topics.map((t) => String(t.eid)), [eid]);
    assert.equal(AigcModel.topicId2Idx[eid], 0);
    await until('three chunks', () => streamed.length === 3);
    assert.deepEqual(streamed.map((m) => m.chunk_idx), [2, 0, 1]);
    const aid = String(streamed[0].aid);
    assert.equal(String(streamed[0].eid), eid);
    assert.equal(streamed[0].role, 'qwen-max');
    assert.deepEqual([0, 1, 2].map((i) => AigcModel.takeChunk(aid, i)?.chunks), ['a', '', 'c']);
    assert.equal(AigcModel.takeChunk(aid, 0), null, 'a chunk is taken once');
    const [stored] = await serverTopics();
    assert.equal(stored.prompts[0].q, 'What is a changeset?');
  });

  test('a second question in the open topic joins it; an unknown model answers with a stream error', async () => {
    streamed.length = 0;
    acks.length = 0;
    const qid = await AigcModel.newRemoteAiId();
    assert.ok(AigcModel.createAiQuestion(qid, eid, null, 'And a rebase?', ['豆包Lite128K', 'no such model']));
    const { op } = await ackOf('ce');
    assert.equal(op.new_eid, null);
    assert.equal(op.eid, eid);
    await until('the stream error', () => streamErrors.length === 1);
    assert.deepEqual(streamErrors[0].data, { model: 'no such model' });
    const [topic] = await serverTopics();
    assert.equal(topic.prompts.length, 2);
    assert.equal(AigcModel.topics.length, 1);
  });

  test('search, fetch and delete', async () => {
    acks.length = 0;
    AigcModel.searchTopic('  nothing like it ');
    assert.deepEqual((await ackOf('se')).op.skey, 'nothing like it');
    assert.deepEqual(AigcModel.topics, []);
    AigcModel.searchTopic('rebase');
    await until('found again', () => AigcModel.topics.length === 1);

    assert.equal(AigcModel.refreshTopic(''), false, 'no topic, nothing fetched');
    AigcModel.refreshTopic(eid);
    await ackOf('fe');
    assert.equal(String(AigcModel.curTopic.eid), eid);
    assert.deepEqual(AigcModel.curTopic.prompts.map((p) => p.q), ['What is a changeset?', 'And a rebase?']);
    assert.deepEqual(AigcModel.curTopic.answers[0].a.join(''), 'ac');

    AigcModel.deleteTopics([eid]);
    await ackOf('de');
    assert.deepEqual(AigcModel.topics, []);
    assert.deepEqual(await serverTopics(), []);
  });

  test('stream messages without an answer id or a chunk index are dropped', () => {
    for (const bad of [null, { aid: '', chunk_idx: 0 }, { aid: '7', chunk_idx: -1 }, { aid: '7', chunk_idx: '1' }]) {
      assert.equal(AigcModel.appendAid2msgCache(bad), false);
    }
    assert.equal(AigcModel.aid2cache.has('7'), false);
  });
});

describe('sharing model', () => {
  test('a notebook shared read-only, then made writable, then unshared; the counts follow', async () => {
    const bid = 1817085303345672193n;
    acks.length = 0;
    assert.ok(SoftlinkModel.updateSoftlink(bid, 'notebook', { [OTHER]: true }, {}, {}));
    await ackOf('us');
    const [share] = SoftlinkModel.findSoftlinks(bid);
    assert.equal(share.uid, OTHER);
    assert.equal(share.readonly, true);
    assert.equal(SoftlinkModel.notebookSlCnt[bid.toString()], 1);
    acks.length = 0;
    SoftlinkModel.updateSoftlink(bid, 'notebook', {}, { [OTHER]: false }, {});
    await ackOf('us');
    assert.equal(SoftlinkModel.findSoftlinks(bid)[0].readonly, false);
    acks.length = 0;
    SoftlinkModel.updateSoftlink(bid, 'notebook', {}, {}, { [OTHER]: 1 });
    await ackOf('us');
    assert.deepEqual(SoftlinkModel.findSoftlinks(bid), []);
  });

  test('notes are kept under their comma-joined ids; a falsy share map keeps the shares', () => {
    SoftlinkModel.setSoftlinks({ '11,12': [{ id: '5', uid: OTHER, readonly: true }] }, false, false);
    assert.equal(SoftlinkModel.findSoftlinks(['11', 12n])[0].id, '5');
    SoftlinkModel.setSoftlinks(null, false, false);
    assert.equal(SoftlinkModel.findSoftlinks(['11', '12']).length, 1);
    SoftlinkModel.setNoteSlCnt(null, false, false);
    assert.deepEqual(SoftlinkModel.noteSlCnt, {});
  });

  test('the account search finds the other account, not oneself; nothing found is false', async () => {
    const found = await SoftlinkModel.searchShareUsers('friend');
    assert.deepEqual(found.map((a) => a.uid), [OTHER]);
    assert.equal(await SoftlinkModel.searchShareUsers('assist-'), false);
  });
});

test('offline nothing leaves, and each kind says why', async () => {
  const before = (await s.ctl('/journal')).last;
  UserModel.onlineMode = false;
  try {
    assert.equal(AigcModel.createAiQuestion('1', '', '2', 'q', ['通义千问Max']), false);
    assert.equal(AigcModel.searchTopic('x'), false);
    assert.equal(AigcModel.deleteTopics(['1']), false);
    assert.equal(SoftlinkModel.updateSoftlink('1', 'notebook', { [OTHER]: true }, {}, {}), false);
  } finally {
    UserModel.onlineMode = true;
  }
  assert.ok(logged('本地模式下不允许发送AI请求'));
  assert.ok(logged('本地模式下不允许发送Softlink请求'));
  const { entries } = await s.ctl(`/journal?since=${before}`);
  assert.deepEqual(entries.filter((e) => e.via === 'channel' && e.dir === 'in'), []);
});

describe('the question box and the topic list', () => {
  test('a tool ending is appended once and taken off by a second click', () => {
    const q = 'Notes on merging';
    const once = applyToolEnding(q, 'summary', false);
    assert.equal(once, `${q}\n基于以上文字写出总结。`);
    assert.equal(applyToolEnding(once, 'summary', true), q);
    assert.equal(applyToolEnding(once, 'outline', false), `${q}\n基于以上文字生成大纲。`, 'another tool replaces the ending');
    assert.equal(applyToolEnding('', 'outline', false), '', 'an empty question takes no ending');
  });

  test('topic labels are cut after 20 characters', () => {
    for (const [name, label] of [
      ['a'.repeat(20), 'a'.repeat(20)],
      ['b'.repeat(21), `${'b'.repeat(20)}...`],
      ['话'.repeat(21), `${'话'.repeat(20)}...`],
      [null, ''],
    ]) {
      assert.equal(topicLabel(name), label);
    }
  });
});

describe('answer Markdown', () => {
  test('hostile markup is removed; code is highlighted, an unknown language as plain text', () => {
    const html = renderMarkdown(
      'Hi <img src="x.png" onerror="alert(1)"> <script>alert(2)</script>\n\n[a](javascript:alert(3)) [b](https://example.org) [c](mailto:x@example.org)\n\n```js\nlet a = 1;\n```\n\n```nosuch\n<b>x</b>\n```\n',
    );
    const doc = document.createElement('div');
    doc.innerHTML = html;
    assert.equal(doc.querySelector('script'), null);
    assert.equal(doc.querySelector('[onerror]'), null);
    const links = [...doc.querySelectorAll('a')];
    assert.deepEqual(links.map((a) => a.getAttribute('href')), [null, 'https://example.org', 'mailto:x@example.org']);
    assert.ok(links.slice(1).every((a) => a.target === '_blank' && a.rel.includes('noopener')));
    assert.ok(doc.querySelector('code.hljs .hljs-keyword'));
    assert.equal(doc.querySelectorAll('pre code')[1].textContent, '<b>x</b>\n');
  });
});
