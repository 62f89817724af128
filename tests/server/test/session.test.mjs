// One scripted session, start to sign-out, the way the page drives the server.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseBig } from '../lib/json.js';
import { startServer } from '../testlib/harness.mjs';
import { assertShape } from '../testlib/shapes.mjs';
import { clientReady, op, pushedNote, syncOp } from '../testlib/page.mjs';
import { cosClient, getObjectUrl, sdkWindow, uploadFile } from '../testlib/cos.mjs';

// Local ids of the page (data-centre 0), none of them exact as a double.
const TID = '7100000000000000001';
const BID = '7100000000000000011';
const NID1 = '7100000000000000021';
const NID2 = '7100000000000000022';
const CLI_ID = '7100000000000000901';
const OTHER_NID = 7100000000000000777n;

test('a whole session through HTTP, the channel, the object store and the file paths', async (t) => {
  const s = await startServer();
  t.after(() => s.stop());
  const email = 'ana@example.org';
  let auth;
  let client;
  let remoteCliId;

  await t.test('e-mail sign-in: poll before the link is opened, open it, poll again', async () => {
    const { token } = assertShape('/loginByEmail', await s.ok('loginByEmail', { email, invideCode: '' }));
    const early = await s.post('activateStatus', { checkT: token, isWeb: 'false' });
    assert.equal(early.status, 200);
    assert.equal(early.json.code, 4);

    const { mails } = await s.ctl('/outbox');
    assert.equal(mails.length, 1);
    assert.equal(mails[0].to, email);
    assert.equal(mails[0].token, token);
    assert.ok(mails[0].link.startsWith(`${s.api}/api/1.0.0/activateByEmail?checkT=`));
    assert.equal((await fetch(mails[0].link)).status, 200);

    const result = assertShape('/activateStatus', await s.ok('activateStatus', { checkT: token, isWeb: 'false' }));
    assert.equal(result.auth.identity, email);
    assert.equal(result.auth.identity_type, 'email');
    assert.equal(result.auth.login_try_cnt, 0);
    assert.equal(result.auth.invided_by, -1);
    assert.ok(result.auth.invide_code >= 100001);
    assert.equal(result.authMeta.fullname, 'ana');
    assert.equal(result.state.theme, 'theme-JinSe');
    assert.equal(result.state.revhead, 0);
    const again = await s.ok('activateStatus', { checkT: token, isWeb: 'false' });
    assert.equal(again.auth.login_t, result.auth.login_t, 'the same result while the link is valid');
    auth = result.auth;
  });

  await t.test('refresh rotates the token and revokes the old one', async () => {
    const fresh = assertShape('/refreshAuth', await s.ok('refreshAuth', { isWeb: 'false', loginT: auth.login_t }));
    assert.notEqual(fresh.auth.login_t, auth.login_t);
    const old = await s.post('newObjId', { loginT: auth.login_t, idType: 'note' });
    assert.equal(old.status, 200);
    assert.equal(old.json.code, 3);
    auth = fresh.auth;
  });

  await t.test('connect with the token; CLIENT_READY is acknowledged', async () => {
    client = await s.connect(auth.login_t);
    clientReady(client, auth, 'IS_APP');
    const ack = assertShape('CLIENT_READY_ACK', await client.takeType('CLIENT_READY_ACK'));
    assert.deepEqual(ack.data, { clis: [], topics: [], curTopic: null, softlinks: {} });
    assert.equal(client.all((m) => m.type === 'CLIENT_RECONNECT').length, 0, 'a first connection gets no CLIENT_RECONNECT');
  });

  await t.test('a "uus" push replaces the state and raises revhead', async () => {
    const { state } = (await s.ctl('/state')).accounts[email];
    const whole = { ...state, theme: 'theme-dark', cur_note_id: NID1 };
    delete whole.revhead;
    const { ack } = await op(client, auth, { cmd: 'uus', state: whole }, ['state']);
    assertShape('CLI_OP_ACK', ack);
    assert.equal(ack.for, 'uus');
    assert.equal(ack.data.state.theme, 'theme-dark');
    assert.equal(ack.data.state.cur_note_id, NID1, 'stored in the form received');
    assert.equal(ack.data.state.revhead, 1);
  });

  await t.test('"sync" of a tag, a notebook and two notes with ids above 2^53', async () => {
    const tag = { uid: email, tid: TID, rank: 0, tag: 'work', revhead: 1, updatedAt: 1700000000000, createdAt: 1700000000000 };
    const nb = { uid: email, bid: BID, pid: '0', rank: 0, title: 'Projects', sl_type: 'src', srcuid: '', srcid: '', readonly: false, revhead: 1, updatedAt: 1700000000000, createdAt: 1700000000000 };
    const n1 = pushedNote(email, NID1, BID, 'First', 'hello\n', { tags: [TID], updatedAt: 1700000000100 });
    const n2 = pushedNote(email, NID2, BID, 'Second', 'world\n', { updatedAt: 1700000000200 });
    const { ack } = await op(client, auth, syncOp({ tags: [tag], notebooks: [nb], notes: [n1, n2], cliId: CLI_ID }), ['remoteCliId']);
    assert.equal(ack.for, 'sync');
    assert.match(ack.data.remoteCliId, /^\d{19}$/);
    remoteCliId = ack.data.remoteCliId;
  });

  await t.test('"/latestClis" from "0" and from that cid', async () => {
    const all = assertShape('/latestClis', await s.ok('latestClis', { loginT: auth.login_t, cid: '0' }));
    assert.equal(all.length, 1);
    assert.equal(all[0].cid, BigInt(remoteCliId), 'the cid read back exactly');
    assert.equal(all[0].cli.cmd, 'sync');
    assert.equal(all[0].cli.cliId, CLI_ID);
    assert.deepEqual(await s.ok('latestClis', { loginT: auth.login_t, cid: remoteCliId }), []);
  });

  await t.test('"/syncData" of pushed and unknown ids', async () => {
    const notes = assertShape('/syncData', await s.ok('syncData', { loginT: auth.login_t, dataType: 'note', ids: JSON.stringify([NID2, '7100000000000000099', NID1]) }));
    assert.deepEqual(notes.map((n) => n.nid), [NID2, NID1], 'request order, unknown id left out');
    assert.equal(notes[0].id, NID2, 'id equals the domain id');
    assert.equal(notes[1].updated_at, 1700000000100, 'updatedAt is back to updated_at');
    assert.equal(notes[1].updatedAt, undefined);
    assert.deepEqual(notes[1].atext, { text: 'hello\n', attribs: '|1+6' });
    assert.deepEqual(notes[1].tags, [TID]);
    const [tag] = await s.ok('syncData', { loginT: auth.login_t, dataType: 'tag', ids: JSON.stringify([TID]) });
    assert.equal(tag.tag, 'work');
    const [nb] = await s.ok('syncData', { loginT: auth.login_t, dataType: 'notebook', ids: `[${BID}]` });
    assert.equal(nb.title, 'Projects', 'bare 64-bit ids in the request are read exactly');
  });

  await t.test('another device\'s entries and records reach HTTP and the channel', async () => {
    const device = await s.ctl('/device', {
      identity: email,
      entries: [{ cli: { cmd: 'cn', nid: OTHER_NID, bid: BID, title: 'From the phone' }, updated_at: 1700000001000 }],
      records: { notes: [{ ...pushedNote(email, OTHER_NID, BigInt(BID), 'From the phone', 'phone\n'), updated_at: 1700000001000 }] },
    });
    assert.equal(device.cids.length, 1);
    assert.equal(typeof device.cids[0], 'bigint');
    const later = await s.ok('latestClis', { loginT: auth.login_t, cid: remoteCliId });
    assert.equal(later.length, 1);
    assert.equal(later[0].cid, device.cids[0]);
    assert.equal(later[0].cli.nid, OTHER_NID, 'an injected 64-bit id reads back exactly');
    const [rec] = await s.ok('syncData', { loginT: auth.login_t, dataType: 'note', ids: JSON.stringify([OTHER_NID.toString()]) });
    assert.equal(rec.nid, OTHER_NID);
    assert.equal(rec.id, OTHER_NID);

    clientReady(client, auth, remoteCliId);
    const ack = await client.takeType('CLIENT_READY_ACK');
    assert.equal(ack.data.clis.length, 1);
    assert.equal(ack.data.clis[0].cid, device.cids[0].toString(), 'decimal text on the channel');
    assert.equal(ack.data.clis[0].cli.nid, OTHER_NID.toString());
  });

  await t.test('"ce" with two models, chunks sent 2, 0, 1; "fe" returns the stored answers', async () => {
    const qid = (await s.ok('newObjId', { loginT: auth.login_t, idType: 'aiEntry' })).id.toString();
    const eid = (await s.ok('newObjId', { loginT: auth.login_t, idType: 'aiEntry' })).id.toString();
    await s.ctl('/ai', { script: [{ chunks: ['Al', 'pha', ' one'], order: [2, 0, 1] }, { chunks: ['Be', ['ta', ' two'], ''], order: [2, 0, 1] }] });
    const { ack } = await op(client, auth, {
      cmd: 'ce', qid, eid: '', new_eid: eid, role: 'user', q: 'Summarise this note\nplease', qtype: 'chat', models: ['通义千问Max', '豆包Lite128K'],
    }, ['topics']);
    assert.equal(ack.for, 'ce');
    assert.deepEqual(ack.data.topics.map((x) => [x.eid, x.name]), [[eid, 'Summarise this note']]);

    const chunks = [];
    for (let i = 0; i < 6; i++) chunks.push(assertShape('AI_STREAM_ACK', await client.takeType('AI_STREAM_ACK')).data);
    const ackIdx = client.messages.indexOf(ack);
    assert.ok(client.messages.findIndex((m) => m.type === 'AI_STREAM_ACK') > ackIdx, 'the stream follows the acknowledgement');
    const byAnswer = new Map();
    for (const c of chunks) byAnswer.set(c.aid, [...(byAnswer.get(c.aid) || []), c]);
    assert.equal(byAnswer.size, 2);
    const roles = [];
    for (const list of byAnswer.values()) {
      assert.deepEqual(list.map((c) => c.chunk_idx), [2, 0, 1], 'sent in the scripted order, each once');
      assert.ok(list.every((c) => c.eid === eid && c.qid === qid));
      roles.push(list[0].role);
    }
    assert.deepEqual(roles, ['qwen-max', 'doubao-lite-128k']);

    const fe = await op(client, auth, { cmd: 'fe' }, [{ curTopic: eid }]);
    const topic = assertShape('Topic', fe.ack.data.curTopic);
    assert.deepEqual(topic.prompts, [{ qid, eid, q: 'Summarise this note\nplease', role: 'user' }]);
    assert.deepEqual(topic.answers.map((a) => [a.role, a.a]), [['qwen-max', ['Al', 'pha', ' one']], ['doubao-lite-128k', ['Be', 'ta', ' two', '']]]);
    assert.deepEqual(topic.answers.map((a) => a.aid), [...byAnswer.keys()]);
  });

  await t.test('"/searchUser" finds another account; "us" shares a notebook with it', async () => {
    await s.account('bob@example.org');
    const found = assertShape('/searchUser', await s.ok('searchUser', { loginT: auth.login_t, searchKey: 'BOB' }));
    assert.deepEqual(found, [{ id: 'new', uid: 'bob@example.org', readonly: true }]);
    assert.deepEqual(await s.ok('searchUser', { loginT: auth.login_t, searchKey: 'ana' }), [], 'never oneself');

    const { ack } = await op(client, auth, { cmd: 'us', srcid: BID, srctype: 'notebook', adds: { 'bob@example.org': true }, changes: {}, dels: {} }, ['softlinks', 'notebookSlCnt']);
    const shares = ack.data.softlinks[BID];
    assert.equal(shares.length, 1);
    assertShape('Share', shares[0]);
    assert.equal(shares[0].uid, 'bob@example.org');
    assert.equal(shares[0].readonly, true);
    assert.deepEqual(ack.data.notebookSlCnt, { [BID]: 1 });
  });

  await t.test('"cf" then "sf" list the feedback, with the service\'s reply', async () => {
    const fid = (await s.ok('newObjId', { loginT: auth.login_t, idType: 'feedback' })).id.toString();
    const cf = await op(client, auth, { cmd: 'cf', fid, ctx: 'The export is slow', imgs: [] }, ['feedbacks']);
    assert.equal(cf.ack.data.feedbacks.length, 1);
    const fb = assertShape('Feedback', cf.ack.data.feedbacks[0]);
    // the record's own keys and no more (the report id stays on the server)
    assert.deepEqual({ ...fb, updated_at: 0 }, { ctx: 'The export is slow', imgs: [], updated_at: 0, reply: '', reply_at: 0, reply_by: '', uid: email });
    await s.ctl('/feedback-reply', { identity: email, fid, reply: 'Fixed', reply_by: 'Support' });
    const sf = await op(client, auth, { cmd: 'sf' }, ['feedbacks']);
    assert.equal(sf.ack.data.feedbacks[0].reply, 'Fixed');
    assert.equal(sf.ack.data.feedbacks[0].reply_by, 'Support');
    assert.ok(sf.ack.data.feedbacks[0].reply_at > 0);
  });

  await t.test('object store through the real SDK: credentials, small and multipart upload, signed GET', async () => {
    const sts = assertShape('/cosSts', await s.ok('cosSts', { loginT: auth.login_t }));
    assert.equal(sts.expiredTime - sts.startTime, 1800);
    const win = sdkWindow('http://127.0.0.1:1420');
    const cos = cosClient(win, sts, s.store);

    const small = Buffer.from(Array.from({ length: 1024 }, (_, i) => i % 256));
    const put = await uploadFile(win, cos, `${email}/${NID1}_a.png`, small, 'image/png');
    assert.equal(put.statusCode, 200);
    assert.match(put.ETag, /^"[0-9a-f]{32}"$/);

    const big = Buffer.alloc(6 * 1024 * 1024);
    for (let i = 0; i < big.length; i++) big[i] = (i * 7) % 253;
    const multi = await uploadFile(win, cos, `${email}/${NID1}_movie.bin`, big);
    assert.equal(multi.statusCode, 200);
    const journal = (await s.ctl('/journal')).entries.filter((e) => e.via === 'store' && e.path.endsWith('movie.bin'));
    assert.deepEqual(journal.map((e) => `${e.method} ${e.query.join('&')}`), ['POST uploads', 'PUT partNumber&uploadId', 'PUT partNumber&uploadId', 'POST uploadId']);

    for (const [key, bytes] of [[`${NID1}_a.png`, small], [`${NID1}_movie.bin`, big]]) {
      const url = await getObjectUrl(cos, `${email}/${key}`);
      const res = await fetch(`${url}&response-content-disposition=attachment;filename=${key}`);
      assert.equal(res.status, 200);
      assert.equal(res.headers.get('content-disposition'), `attachment;filename=${key}`);
      assert.ok(Buffer.from(await res.arrayBuffer()).equals(bytes), `${key} byte-equal`);
    }
    assert.equal((await fetch(await getObjectUrl(cos, `${email}/missing.png`))).status, 404);

    const foreign = await getObjectUrl(cos, 'bob@example.org/x.png');
    assert.equal((await fetch(foreign)).status, 403, 'a key of another identity');
    await assert.rejects(uploadFile(win, cos, 'bob@example.org/x.png', small), 'no upload under another identity');

    const url = await getObjectUrl(cos, `${email}/${NID1}_a.png`);
    await s.ctl('/clock', { advanceMs: 1801 * 1000 });
    assert.equal((await fetch(url)).status, 403, 'the credential expired after 1800 s');
    await s.ctl('/clock', { advanceMs: -1801 * 1000 });
    win.close();
  });

  await t.test('notebook export listing and a txt export', async () => {
    const res = await fetch(`${s.api}/b/${BID}/export/txt/${auth.login_t}`);
    assert.equal(res.status, 200);
    const ids = parseBig(await res.text());
    assert.deepEqual(ids, [OTHER_NID, BigInt(NID2), BigInt(NID1)], 'newest first, exact 64-bit ids');
    const txt = await fetch(`${s.api}/p/${NID1}/export/txt/${auth.login_t}`);
    assert.equal(txt.status, 200);
    assert.equal(await txt.text(), 'hello\n');
    assert.match(txt.headers.get('content-disposition'), /filename="First\.txt"/);
  });

  await t.test('an import shows in "/latestClis" and "/syncData"', async () => {
    const newId = (await s.ok('newObjId', { loginT: auth.login_t, idType: 'note' })).id;
    const form = new FormData();
    form.append('file', new Blob(['Agenda\r\nItem one'], { type: 'text/plain' }), 'Meeting 会议.txt');
    const res = await fetch(`${s.api}/b/${BID}/p/${newId}/import/${auth.login_t}`, { method: 'POST', body: form });
    assert.equal(res.status, 200);
    const reply = parseBig(await res.text());
    assert.equal(reply.code, 0);
    assertShape('import', reply.data);
    assert.equal(reply.data.padId, newId);

    const entries = await s.ok('latestClis', { loginT: auth.login_t, cid: remoteCliId });
    const cn = entries.at(-1).cli;
    assert.equal(cn.cmd, 'cn');
    assert.equal(cn.nid, newId.toString());
    assert.equal(cn.path, `0-${BID}-`);
    assert.equal(cn.uid, email);
    assert.match(cn.key, /^[0-9A-Za-z]{20}$/);
    const [note] = await s.ok('syncData', { loginT: auth.login_t, dataType: 'note', ids: JSON.stringify([newId.toString()]) });
    assert.equal(note.title, 'Meeting 会议');
    assert.deepEqual(note.atext, { text: 'Agenda\nItem one\n', attribs: '|2+g' });
    assert.deepEqual(note.pool, { numToAttrib: {}, nextNum: 0 });
  });

  await t.test('sign-out revokes the token and tells its sockets', async () => {
    const r = await s.post('logoutAuth', { loginT: auth.login_t });
    assert.equal(r.json.code, 0);
    assert.equal(r.json.data, null);
    assert.deepEqual(await client.take((m) => m.accessStatus), { accessStatus: 'deny' });
    assert.deepEqual(await client.take((m) => m.disconnect), { disconnect: 'logout' });
    assert.equal((await s.post('cosSts', { loginT: auth.login_t })).json.code, 3);
  });

  await t.test('the page side committed no protocol fault', async () => {
    assert.deepEqual(await s.faultsSeen(), []);
  });
});
