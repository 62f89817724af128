// The page's HTTP layer against the stand-in server: every path with the
// form it sends and what the caller gets back, 64-bit ids kept exact both
// ways, the transport/reply split of the token refresh, the batched record
// fetch, refused origins, and no token in the page's log.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { after, before, describe, test } from 'node:test';
import { APIKEY, startServer } from '../../server/testlib/harness.mjs';
import { CosSts } from '../../../src-web/static/models/cos-sts.js';
import { NoteModel } from '../../../src-web/static/models/note.js';
import { ServerConf, usableOrigin, withoutTokens } from '../../../src-web/static/models/server.js';
import { SoftlinkModel } from '../../../src-web/static/models/softlink.js';
import { SyncModel } from '../../../src-web/static/models/sync.js';
import { PollTiming, UserModel } from '../../../src-web/static/models/user.js';
import { setLogSink } from '../../../src-web/static/utils/log.js';

const TWO53 = 2n ** 53n;
const logs = [];
setLogSink((level, args) => logs.push(args.map((a) => (typeof a === 'string' ? a : String(a?.message ?? a))).join(' ')));

const s = await startServer();
after(() => s.stop());
ServerConf.origin = s.api;
ServerConf.apiKey = APIKEY;
PollTiming.LOGINED_CHECK_INTERVAL = 50;
PollTiming.LOGINED_CHECK_COUNT = 5;

// Every token the server handed out here, to look for in the log.
const tokens = new Set();
const signInAs = (auth) => {
  tokens.add(auth.login_t);
  UserModel.auth = { ...UserModel.auth, identity: auth.identity, identity_type: auth.identity_type, login_t: auth.login_t };
};

// The API requests the server saw after sequence `since`.
async function requestsSince(since) {
  const { entries } = await s.ctl(`/journal?since=${since}`);
  return entries.filter((e) => e.via === 'http' && e.method === 'POST');
}
const lastSeq = async () => (await s.ctl('/journal?since=0')).last;

// Runs fn and returns its result with the one request it sent.
async function oneRequest(fn) {
  const since = await lastSeq();
  const result = await fn();
  const sent = await requestsSince(since);
  assert.equal(sent.length, 1, `expected one request, got ${sent.map((e) => e.path).join(', ')}`);
  return { result, sent: sent[0] };
}

// The OAuth state as the page builds it.
async function oauthState() {
  const id = await UserModel.newUniversalId();
  const raw = `${id}_${'A1b2C3d4E5f6G7h8'}`;
  const pub = `${Buffer.from(crypto.createHash('md5').update(raw).digest('hex')).toString('base64')}_APP`;
  return { raw, pub };
}

const reset = () => {
  UserModel.clearUserModel();
  UserModel.handshake = null;
};

let ann;
before(async () => {
  ann = await s.account('ann@example.org');
  tokens.add(ann.login_t);
});

describe('the sign-in paths', () => {
  test('"/loginByEmail" then the link poll "/activateStatus" takes the sign-in', async () => {
    reset();
    await s.ctl('/authorise', { provider: 'email' });
    const sent = await oneRequest(
      () => new Promise((resolve) => UserModel.postEmailLogin('jo@example.org', '', resolve, (why) => resolve({ failed: why }))),
    );
    assert.equal(sent.sent.path, '/api/1.0.0/loginByEmail');
    assert.deepEqual(sent.sent.fields, { apikey: '<ok>', email: 'jo@example.org', invideCode: '' });
    assert.equal(typeof sent.result.token, 'string');

    const ticks = [];
    const polled = await oneRequest(() => UserModel.tryInitAuthByInterval(sent.result.token, { tick: (n) => ticks.push(n) }));
    assert.equal(polled.result, 'ok');
    assert.deepEqual(polled.sent.fields, { apikey: '<ok>', checkT: sent.result.token, isWeb: 'false' });
    assert.equal(ticks[0], PollTiming.LINK_COUNTDOWN_S, 'the countdown shows its full length at once');
    assert.equal(UserModel.auth.identity, 'jo@example.org');
    assert.equal(UserModel.auth.identity_type, 'email');
    assert.equal(UserModel.onlineMode, true);
    tokens.add(UserModel.auth.login_t);
  });

  test('a link that is never opened: the poll gives up after its attempts; a cancel ends it at once', async () => {
    reset();
    const { token } = await new Promise((resolve) => UserModel.postEmailLogin('kim@example.org', '', resolve, resolve));
    const since = await lastSeq();
    assert.equal(await UserModel.tryInitAuthByInterval(token), 'exhausted');
    assert.equal((await requestsSince(since)).length, PollTiming.LOGINED_CHECK_COUNT);

    const since2 = await lastSeq();
    const running = UserModel.tryInitAuthByInterval(token);
    UserModel.cancelAuthCheck();
    assert.equal(await running, 'cancelled');
    assert.ok((await requestsSince(since2)).length <= 1, 'nothing is asked after the cancel');
    assert.equal(UserModel.auth.identity, '');
  });

  test('"/loginByWechat" polls with the raw state once the phone confirmed', async () => {
    reset();
    const { raw, pub } = await oauthState();
    const redirect = encodeURIComponent(`${s.api}/api/1.0.0/activateByWechat`);
    await fetch(`${s.oauth}/wx/qrconnect?appid=wx&scope=snsapi_login&redirect_uri=${redirect}&state=${encodeURIComponent(pub)}`);
    await s.ctl('/authorise', { provider: 'wechat', state: pub, identity: 'wx-ann' });
    const { redirect: to } = await (await fetch(`${s.oauth}/wx/poll?state=${encodeURIComponent(pub)}`)).json();
    await fetch(to);
    const r = await oneRequest(() => UserModel.postWechatLogin('', raw));
    assert.equal(r.result, 'ok');
    assert.deepEqual(r.sent.fields, { apikey: '<ok>', invideCode: '', stateStr: raw, isWeb: 'false' });
    assert.equal(UserModel.auth.identity, 'wx-ann');
    tokens.add(UserModel.auth.login_t);
  });

  test('"/loginByAlipay" with an invitation code', async () => {
    reset();
    const { raw } = await oauthState();
    await s.ctl('/authorise', { provider: 'alipay', identity: '2088000000000009' });
    const r = await oneRequest(() => UserModel.postAlipayLogin(String(ann.invide_code), raw));
    assert.equal(r.result, 'ok');
    assert.deepEqual(r.sent.fields, { apikey: '<ok>', invideCode: String(ann.invide_code), stateStr: raw, isWeb: 'false' });
    assert.equal(UserModel.auth.invided_by, ann.invide_code);
    tokens.add(UserModel.auth.login_t);
  });

  test('"/checkInvideCode": true only for a code the server knows', async () => {
    const known = await oneRequest(() => UserModel.checkInvideCode(String(ann.invide_code)));
    assert.equal(known.result, true);
    assert.deepEqual(known.sent.fields, { apikey: '<ok>', code: String(ann.invide_code) });
    assert.equal(await UserModel.checkInvideCode('999999'), false);
    await s.ctl('/faults', { target: 'http:/checkInvideCode', mode: 'http' });
    assert.equal(await UserModel.checkInvideCode(String(ann.invide_code)), false, 'a failed request is no confirmation');
  });
});

describe('the paths of a signed-in account', () => {
  before(async () => {
    reset();
    signInAs((await s.account('bo@example.org')).auth);
    UserModel.onlineMode = true;
  });

  test('"/loginNewUnivId" and "/newObjId": 19-digit ids above 2^53, exact', async () => {
    const univ = await oneRequest(() => UserModel.newUniversalId());
    assert.deepEqual(univ.sent.fields, { apikey: '<ok>' });
    const obj = await oneRequest(() => new Promise((resolve) => UserModel.newRemoteObjId('tag', resolve)));
    assert.deepEqual(obj.sent.fields, { apikey: '<ok>', loginT: UserModel.auth.login_t, idType: 'tag' });
    for (const id of [univ.result, obj.result]) {
      assert.equal(typeof id, 'bigint');
      assert.ok(id > TWO53);
    }
    const issued = (await s.ctl('/state')).accounts['bo@example.org'].issued.tag;
    assert.ok(issued.map(String).includes(obj.result.toString()), 'the id the server issued, not a rounded one');
  });

  test('"/newDefaultPad": a new note of the server', async () => {
    const r = await oneRequest(() => NoteModel.newNoteInitAsync());
    assert.deepEqual(r.sent.fields, { apikey: '<ok>', loginT: UserModel.auth.login_t });
    assert.ok(typeof r.result.id === 'bigint' && r.result.id > TWO53);
    assert.equal(typeof r.result.pool, 'string');
  });

  test('"/updateAuthMeta" and "/updateState": the whole copy goes out as one operation; ids beyond 2^53 round-trip', async () => {
    const profile = { avatar: '', fullname: 'Bo B', mobile: '1', alipay_username: '', alipay_userid: '', wechat_username: '', wechat_userid: '' };
    const meta = await oneRequest(() => UserModel.updateAuthMetaByPost(profile));
    const cli = JSON.parse(meta.sent.fields.cli);
    assert.deepEqual(Object.keys(meta.sent.fields), ['apikey', 'loginT', 'cli']);
    assert.equal(cli.cmd, 'uua');
    assert.equal(cli.uid, 'bo@example.org');
    assert.match(cli.key, /^[0-9A-Za-z]{20}$/);
    assert.deepEqual(cli.authMeta, profile);
    assert.equal(meta.result.fullname, 'Bo B');

    const big = 1817085303345672193n;
    const state = await oneRequest(() => UserModel.updateStateByPost({ theme: 'theme-dark', cur_note_id: big }));
    assert.match(state.sent.fields.cli, /"cur_note_id":1817085303345672193\b/, 'sent as bare digits');
    assert.equal(JSON.parse(state.sent.fields.cli).cmd, 'uus');
    assert.equal(state.result.theme, 'theme-dark');
    assert.equal(state.result.cur_note_id, big, 'read back exact');
  });

  test('"/searchUser": angle brackets go out escaped; no match is false', async () => {
    await s.account('carla@example.org');
    const none = await oneRequest(() => SoftlinkModel.searchShareUsers('<b>carla'));
    assert.deepEqual(none.sent.fields, { apikey: '<ok>', loginT: UserModel.auth.login_t, searchKey: '&lt;b&gt;carla' });
    assert.equal(none.result, false);
    const found = await SoftlinkModel.searchShareUsers('carla');
    assert.deepEqual(found.map((u) => u.uid), ['carla@example.org']);
  });

  test('"/latestClis": the entries after a 64-bit mark', async () => {
    const { cids } = await s.ctl('/device', {
      identity: 'bo@example.org',
      entries: [{ cli: { cmd: 'ct', tid: 1817085303345672201n, tag: 'a' } }, { cli: { cmd: 'ct', tid: 1817085303345672202n, tag: 'b' } }],
    });
    const all = await oneRequest(() => new Promise((resolve) => SyncModel.getLatestClis(resolve, '0')));
    assert.deepEqual(all.sent.fields, { apikey: '<ok>', loginT: UserModel.auth.login_t, cid: '0' });
    assert.deepEqual(all.result.map((e) => e.cid), cids);
    const after = await SyncModel.getLatestClis(undefined, all.result[0].cid);
    assert.deepEqual(after.map((e) => e.cli.tag), ['b']);
    assert.equal(after[0].cli.tid, 1817085303345672202n);
  });

  test('"/syncData": 250 ids go out as 100, 100 and 50 together; records come in batch order; a failed batch is reported', async () => {
    const base = 1817085303345672300n;
    const ids = Array.from({ length: 250 }, (_, i) => base + BigInt(i));
    const kept = ids.filter((_, i) => i % 50 === 7);
    await s.ctl('/device', {
      identity: 'bo@example.org',
      records: { tags: kept.map((tid) => ({ tid, tag: `t${tid}`, rank: 0, revhead: 1 })) },
    });
    const since = await lastSeq();
    const got = await SyncModel.sendTagBatchRequests(ids);
    const sent = await requestsSince(since);
    assert.deepEqual(sent.map((e) => JSON.parse(e.fields.ids).length).sort((a, b) => b - a), [100, 100, 50]);
    assert.ok(sent.every((e) => e.fields.dataType === 'tag' && e.fields.loginT === UserModel.auth.login_t));
    assert.deepEqual(JSON.parse(sent.find((e) => JSON.parse(e.fields.ids).length === 50).fields.ids), ids.slice(200).map(String));
    assert.deepEqual(got.records.map((t) => BigInt(t.tid)), kept);
    assert.deepEqual(got.failedIds, []);

    await s.ctl('/faults', { target: 'http:/syncData', mode: 'code' });
    const partial = await SyncModel.sendTagBatchRequests(ids.slice(0, 150));
    // Whichever batch the fault hit: its ids are reported, not taken as deleted.
    const firstFailed = partial.failedIds.length === 100;
    assert.deepEqual(partial.failedIds, firstFailed ? ids.slice(0, 100) : ids.slice(100, 150));
    assert.deepEqual(partial.records.map((t) => BigInt(t.tid)), kept.filter((id) => id < base + 150n && (id >= base + 100n) === firstFailed));
    assert.deepEqual(await SyncModel.sendTagBatchRequests([]), { records: [], failedIds: [] });
  });

  test('"/cosSts": fetched once for callers that ask together', async () => {
    CosSts.clear();
    const since = await lastSeq();
    const [a, b] = await Promise.all([CosSts.newCosStsAsync(), CosSts.newCosStsAsync()]);
    assert.equal(typeof a.credentials.sessionToken, 'string');
    assert.equal(a, b);
    const sent = await requestsSince(since);
    assert.deepEqual(sent.map((e) => [e.path, e.fields]), [['/api/1.0.0/cosSts', { apikey: '<ok>', loginT: UserModel.auth.login_t }]]);
  });

  test('"/refreshAuth" gives a fresh token; "/logoutAuth" revokes it and the next refresh is refused', async () => {
    const old = UserModel.auth.login_t;
    const fresh = await oneRequest(() => UserModel.refreshAuth());
    assert.deepEqual(fresh.sent.fields, { apikey: '<ok>', isWeb: 'false', loginT: old });
    assert.notEqual(fresh.result.auth.login_t, old);
    signInAs(fresh.result.auth);
    UserModel.handshake = { closed: 0, disconnectSocket() { this.closed += 1; } };
    const out = await oneRequest(() => UserModel.logoutRemoteAuth());
    assert.equal(out.result, true);
    assert.deepEqual(out.sent.fields, { apikey: '<ok>', loginT: fresh.result.auth.login_t });
    assert.equal(UserModel.handshake.closed, 1, 'the channel is closed first');
    assert.equal(await UserModel.refreshAuth(), 'LoginFailure');
  });
});

describe('failures', () => {
  test('the token refresh tells a refused token from an unreachable server', async () => {
    const account = await s.account('dee@example.org');
    const cases = [
      ['a known token', null, 'ok'],
      ['code other than 0', 'code', 'LoginFailure'],
      ['code 0 without data', 'nodata', 'LoginFailure'],
      ['HTTP 500', 'http', 'NetworkError'],
      ['a body that is not JSON', 'garbage', 'NetworkError'],
      ['the connection closed unanswered', 'reset', 'NetworkError'],
    ];
    for (const [what, mode, expected] of cases) {
      reset();
      signInAs((await s.account('dee@example.org')).auth);
      if (mode) await s.ctl('/faults', { target: 'http:/refreshAuth', mode });
      const got = await UserModel.refreshAuth();
      assert.equal(typeof got === 'string' ? got : 'ok', expected, what);
    }
    reset();
    assert.equal(await UserModel.refreshAuth(), 'LoginFailure', 'no token at all');
    signInAs(account.auth);
    ServerConf.origin = 'http://127.0.0.1:9';
    try {
      assert.equal(await UserModel.refreshAuth(), 'NetworkError', 'nothing listening');
    } finally {
      ServerConf.origin = s.api;
    }
  });

  test('the server origin: https, or http only to this machine; anything else sends nothing', async () => {
    const origins = [
      ['https://notes.example', 'https://notes.example'],
      ['https://NOTES.example:8443', 'https://notes.example:8443'],
      ['http://127.0.0.1:9001', 'http://127.0.0.1:9001'],
      ['http://localhost:9001', 'http://localhost:9001'],
      ['http://notes.example', null],
      ['http://127.0.0.1.notes.example', null],
      ['https://notes.example/api', null],
      ['https://user:pw@notes.example', null],
      ['ws://127.0.0.1:9001', null],
      ['', null],
    ];
    for (const [origin, expected] of origins) assert.equal(usableOrigin(origin), expected, origin);

    signInAs(ann.auth);
    const since = await lastSeq();
    ServerConf.origin = s.api.replace('127.0.0.1', '127.0.0.1.nip.example');
    try {
      assert.equal(await UserModel.refreshAuth(), 'NetworkError');
      assert.equal(await UserModel.newUniversalId(), false);
    } finally {
      ServerConf.origin = s.api;
    }
    assert.deepEqual(await requestsSince(since), []);
  });

  test('without a token the token paths send nothing and complete with false', async () => {
    reset();
    const since = await lastSeq();
    const results = await Promise.all([
      UserModel.newRemoteObjId('note'),
      UserModel.updateAuthMetaByPost({ fullname: 'x' }),
      UserModel.updateStateByPost({ theme: 'theme-dark' }),
      UserModel.logoutRemoteAuth(),
      SoftlinkModel.searchShareUsers('ann'),
      SyncModel.getLatestClis(undefined, '0'),
    ]);
    assert.deepEqual(results, [false, false, false, false, false, false]);
    assert.deepEqual(await requestsSince(since), []);
    assert.deepEqual((await SyncModel.sendNoteBatchRequests([1n, 2n])).records, []);
  });

  test('no token ever reaches the page log, and the stand-in saw no protocol fault', async () => {
    assert.equal(withoutTokens('{"code":3,"data":{"auth":{"login_t":"abc\\"d"},"token":"t1"}}'), '{"code":3,"data":{"auth":{"login_t":"<hidden>"},"token":"<hidden>"}}');
    // A failed reply that carries a token is logged without it.
    signInAs(ann.auth);
    await s.ctl('/faults', { target: 'http:/newObjId', mode: 'nodata' });
    await UserModel.newRemoteObjId('note');
    for (const t of tokens) assert.ok(!logs.some((l) => l.includes(t)), 'a token was logged');
    assert.ok(logs.some((l) => l.startsWith('请求返回失败: ')), 'failed replies are logged');
    assert.deepEqual(await s.faultsSeen(), []);
  });
});
