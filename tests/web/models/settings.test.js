// Settings, state and profile models against the real stores.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { getEditorParts } from '../../../src-web/static/editor/index.js';
import { request } from '../../../src-web/static/models/db.js';
import { StateModel } from '../../../src-web/static/models/state.js';
import { SysCodeModel } from '../../../src-web/static/models/sys-code.js';
import { UserMetaModel } from '../../../src-web/static/models/user-meta.js';
import { UserModel } from '../../../src-web/static/models/user.js';
import { stringifyWithBigInt } from '../../../src-web/static/models/utils.js';
import { bigId, signIn, startPage } from '../support/page.js';

const ipc = await startPage();


async function rows(uid, key) {
  const r = await request('find_sys_codes', {
    filter: stringifyWithBigInt({ $and: { uid: { $eq: uid }, key: { $eq: key } } }),
    pNum: -1,
    pSize: -1,
  });
  return r.data;
}

test('high-water marks rise only, compared as integers, not as text', async () => {
  const uid = signIn();
  const raise = (v) => SysCodeModel.tryUpdateLocalSysCodeAsyncWhenLtVal('remote_cli_id', v);
  const cases = [
    // [raise to, stored afterwards]
    ['9', '9'], // no row yet: inserted
    [10, '10'], // "10" < "9" as text; 10 > 9 as integers
    ['9', '10'], // lower: unchanged
    [1817085303345672193n, '1817085303345672193'],
    ['999999999999999999', '1817085303345672193'], // 18 digits is still smaller
    ['9223372036854775807', '9223372036854775807'],
  ];
  for (const [v, want] of cases) {
    assert.notEqual(await raise(v), false, String(v));
    assert.equal(await SysCodeModel.findLocalSysCodeByKeyAsync('remote_cli_id'), want, `after raising to ${v}`);
  }
  assert.equal(await raise('abc'), false, 'not an integer: refused');
  assert.equal((await rows(uid, 'remote_cli_id')).length, 1);
});

test('raises and upserts started together: one row, the highest value, nothing lost', async () => {
  const uid = signIn();
  const values = [5, 12, 7, 30, 29, 3, 100, 99];
  const results = await Promise.all(values.map((v) => SysCodeModel.tryUpdateLocalSysCodeAsyncWhenLtVal('local_cli_id', v)));
  assert.ok(results.every((r) => r !== false), 'no insert lost to the uniqueness rule');
  assert.equal(await SysCodeModel.findLocalSysCodeByKeyAsync('local_cli_id'), '100');
  assert.equal((await rows(uid, 'local_cli_id')).length, 1);

  const writes = await Promise.all(['a', 'b', 'c'].map((v) => SysCodeModel.tryUpdateLocalSysCodeAsync('note_k', v)));
  assert.ok(writes.every((r) => r !== false));
  assert.equal(await SysCodeModel.findLocalSysCodeByKeyAsync('note_k'), 'c', 'the last upsert wins');
  await SysCodeModel.tryUpdateLocalSysCodeAsync('obj', { a: 1n << 60n });
  assert.equal(await SysCodeModel.findLocalSysCodeByKeyAsync('obj'), '{"a":1152921504606846976}');
});

test('a stored mark that a concurrent writer changes meanwhile is read again', async () => {
  const uid = signIn();
  await SysCodeModel.tryUpdateLocalSysCodeAsyncWhenLtVal('remote_cli_id', 10);
  // Another writer (not going through the chain) raises the mark right
  // after our read: the compare-and-set misses, the raise reads again.
  const { setShell } = await import('../../../src-web/static/models/bridge.js');
  let interfered = false;
  setShell({
    invoke: async (name, args) => {
      const reply = await ipc.invoke(name, args);
      if (name === 'find_sys_codes' && !interfered) {
        interfered = true;
        await ipc.invoke('update_sys_codes', {
          filterWithSet: stringifyWithBigInt({ $and: { uid: { $eq: uid }, key: { $eq: 'remote_cli_id' } }, $set: { value: '50' } }),
        });
      }
      return reply;
    },
  });
  try {
    await SysCodeModel.tryUpdateLocalSysCodeAsyncWhenLtVal('remote_cli_id', 20);
    assert.equal(await SysCodeModel.findLocalSysCodeByKeyAsync('remote_cli_id'), '50', '20 must not overwrite 50');
    await SysCodeModel.tryUpdateLocalSysCodeAsyncWhenLtVal('remote_cli_id', 60);
    assert.equal(await SysCodeModel.findLocalSysCodeByKeyAsync('remote_cli_id'), '60');
  } finally {
    setShell({ invoke: ipc.invoke });
  }
});

test('several settings at once: absent keys in one write, present ones replaced, a key another writer took meanwhile still stored', async () => {
  const uid = signIn();
  await SysCodeModel.tryUpdateLocalSysCodeAsync('had', 'old');
  const present = await SysCodeModel.findLocalSysCodesByKeysAsync(['had', 'new1', 'new2', 'raced']);
  assert.deepEqual([...present.keys()], ['had']);
  // Another writer inserts 'raced' between the read and the write.
  await request('insert_sys_codes', { codesJson: stringifyWithBigInt([{ uid, key: 'raced', value: 'theirs' }]) });
  ipc.calls = [];
  const pairs = [['had', 'v0'], ['new1', 'v1'], ['new2', { n: 1n << 60n }], ['raced', 'mine']];
  assert.equal(await SysCodeModel.tryUpdateLocalSysCodesAsync(pairs, new Set(present.keys())), true);
  assert.equal(ipc.calls.filter((c) => c.name === 'insert_sys_codes').length, 1, 'the absent keys in one insert');
  const after = await SysCodeModel.findLocalSysCodesByKeysAsync(pairs.map(([k]) => k));
  assert.deepEqual(Object.fromEntries(after), { had: 'v0', new1: 'v1', new2: '{"n":1152921504606846976}', raced: 'mine' });
  for (const [k] of pairs) assert.equal((await rows(uid, k)).length, 1, k);
});

test('the bases of several notes at once: each stored, a copy kept later than the batch stays', async () => {
  signIn();
  const { SyncBase } = await import('../../../src-web/static/models/sync-base.js');
  const rec = (title) => ({ title, bid: 0n, tags: [], atext: { text: `${title}\n`, attribs: '|1+2' }, pool: { numToAttrib: {}, nextNum: 0 } });
  const [a, b, c] = [bigId(), bigId(), bigId()];
  await SyncBase.put(b, rec('b-old'));
  await SyncBase.put(c, rec('c-later'), Date.now() + 3600000);
  assert.equal(await SyncBase.putMany([[a, rec('a')], [b, rec('b')], [c, rec('c')]]), true);
  const got = await SyncBase.getMany([a, b, c]);
  assert.deepEqual([a, b, c].map((n) => got.get(String(n))?.title), ['a', 'b', 'c-later']);
});

test('default note settings: stored once, never replaced; the sign-in state is dropped', async () => {
  const uid = signIn();
  await request('insert_sys_codes', { codesJson: stringifyWithBigInt([{ uid, key: 'wechat-state', value: 'x' }, { uid, key: 'default_title', value: 'mine' }]) });
  const parts = getEditorParts();
  SysCodeModel.initLocalSysCode(parts);
  const until = async (fn) => {
    for (let i = 0; i < 100 && !(await fn()); i++) await new Promise((r) => setTimeout(r, 10));
  };
  await until(async () => (await rows(uid, 'default_attribs')).length === 1);
  assert.equal(await SysCodeModel.findLocalSysCodeByKeyAsync('default_title'), 'mine');
  assert.equal(await SysCodeModel.findLocalSysCodeByKeyAsync('default_text'), parts.text);
  assert.equal(await SysCodeModel.findLocalSysCodeByKeyAsync('default_attribs'), parts.attribs);
  assert.deepEqual(JSON.parse(await SysCodeModel.findLocalSysCodeByKeyAsync('default_pool')), parts.pool);
  assert.deepEqual(await rows(uid, 'wechat-state'), []);
  ipc.calls = [];
  SysCodeModel.initLocalSysCode(parts);
  await until(async () => ipc.calls.length >= 5);
  await new Promise((r) => setTimeout(r, 50));
  assert.deepEqual(ipc.calls.map((c) => c.name).sort(), ['delete_sys_codes', 'find_sys_codes', 'find_sys_codes', 'find_sys_codes', 'find_sys_codes']);
});

test('state: two updates in one command, rev_offline from revhead, ids as integers', async () => {
  const uid = signIn();
  const notebook = bigId();
  UserModel.state = { width: 800, nav_type: 'notebook', nav_notebook_id: String(notebook), revhead: 7, theme: 'theme-dark' };
  ipc.calls = [];
  assert.equal(await StateModel.updateLocalStateAsync(true, true), false, 'no row: false');
  assert.deepEqual(ipc.calls.map((c) => c.name), ['update_states_together']);

  const base = {
    uid, width: 0, height: 0, notebook_width: 0, notelist_width: 0, chat_width: 0, chat_list_width: 0, chat_input_height: 0,
    divide_mode: true, chat_show_mode: false, nav_type: 'latest', nav_notebook_id: 0, nav_tag_id: 0, nav_view_mode: 'abstr',
    nav_sort_by: 'updated_at', nav_sort_order: '$desc', nav_searching_key: '', cur_note_id: 0, cur_nav_type: 'latest',
    cur_notebook_id: 0, cur_tag_id: 0, cur_sort_by: 'updated_at', cur_sort_order: '$desc', cur_searching_key: '',
    cur_view_mode: 'abstr', last_is_nav: true, theme: 'theme-JinSe', color_id: -1, ai_topic_id: 0, ai_always_new_topic: false,
    ai_selected_models: [], chat_read_head: -1,
  };
  assert.ok(await StateModel.insertLocalStatesAsync([base]));
  let seen;
  const data = await StateModel.updateLocalStateAsync(true, true, (v) => (seen = v));
  assert.equal(data, 1);
  assert.equal(seen, 1);
  assert.equal(ipc.calls.at(-1).name, 'update_states_together', 'one command for both groups');
  const [row] = await StateModel.findLocalStatesAsync({ $and: { uid: { $eq: uid } } }, 0, 1);
  assert.equal(row.width, 800);
  assert.equal(row.nav_notebook_id, notebook);
  assert.equal(row.revhead, 7);
  assert.equal(row.rev_offline, 7);
  assert.equal(row.theme, 'theme-dark');

  const s = StateModel.getAllStringState(row);
  assert.equal(Object.keys(s).length, 31);
  assert.equal(s.nav_notebook_id, String(notebook));
  assert.equal(s.cur_note_id, '0');
  assert.equal(StateModel.getAllStringState().width, 800, 'no argument: the in-memory state');
});

test('profile: one update of the seven keys', async () => {
  const uid = signIn();
  const empty = { mobile: '', alipay_username: '', alipay_userid: '', wechat_username: '', wechat_userid: '' };
  await UserMetaModel.insertLocalUserMetasAsync([{ uid, fullname: 'local-user', ...empty }]);
  UserModel.authMeta = { avatar: 'data:image/png;base64,AA', fullname: '名字', ...empty, revhead: 3 };
  assert.equal(await UserMetaModel.updateLocalUserMetaAsync(false, true), 1);
  const [row] = await UserMetaModel.findLocalUserMetasAsync({ $and: { uid: { $eq: uid } } }, 0, 1);
  assert.equal(row.fullname, '名字');
  assert.equal(row.rev_offline, 3);
  assert.deepEqual(Object.keys(UserMetaModel.getAllStringAuthMeta()), ['avatar', 'fullname', 'mobile', 'alipay_username', 'alipay_userid', 'wechat_username', 'wechat_userid']);
  signIn();
  assert.equal(await UserMetaModel.updateLocalUserMetaAsync(), false, 'no row: false');
});
