// Attachments end to end below the editor: files stored in the real
// attachment store (through brisvane-ipc) as parts, replaced only whole,
// resolved locally or fetched from the stand-in's object store, and
// uploaded by the loop through the real storage SDK, with faults injected
// by the stand-in.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { APIKEY, startServer } from '../../server/testlib/harness.mjs';
import { cosClient, sdkWindow, uploadFile } from '../../server/testlib/cos.mjs';
import { changeFileKey2TrueUrl, clearCachedFileKey2TrueUrl, getFileKey2TrueUrl } from '../../../src-web/static/editor/plugins/ep_utils/file-urls.js';
import { AfileModel } from '../../../src-web/static/models/afile.js';
import { setShell } from '../../../src-web/static/models/bridge.js';
import {
  afileSyncLoopRunning,
  getFilePathByUrlLocal,
  getObjectUrlLocal,
  handleFileInUploadingLocal,
  LocalFiles,
  Parts,
  refreshObjectUrlLocal,
  startAfileSyncLoop,
  syncPass,
  SyncTiming,
  uniqueFileKey,
} from '../../../src-web/static/models/cos-local.js';
import { CosSts } from '../../../src-web/static/models/cos-sts.js';
import { getObjectUrlPromise, setStorageSdk, StorageConf } from '../../../src-web/static/models/cos.js';
import { ServerConf } from '../../../src-web/static/models/server.js';
import { UserModel } from '../../../src-web/static/models/user.js';
import { stringifyWithBigInt } from '../../../src-web/static/models/utils.js';
import { logs, startPage, until } from '../support/page.js';

const s = await startServer();
after(() => s.stop());
ServerConf.origin = s.api;
ServerConf.apiKey = APIKEY;
StorageConf.host = new URL(s.store).host;
StorageConf.bucket = 'notes-1250000000';
StorageConf.region = 'ap-nanjing';

// The storage SDK and the page's File and FileReader live in one window.
const win = sdkWindow('http://127.0.0.1:1');
setStorageSdk(win);
globalThis.FileReader = win.FileReader;

const ipc = await startPage();
// Commands pass through here, so a test can make one fail.
let intercept = null;
setShell({
  invoke: (name, args) => (intercept && intercept(name, args)) || ipc.invoke(name, args),
  convertFileSrc: (path) => `bv-asset://localhost/${encodeURIComponent(path)}`,
});
LocalFiles.fetch = async (url) => new Response(readFileSync(getFilePathByUrlLocal(url)));

const bytesOf = (n, seed = 1) => Uint8Array.from({ length: n }, (_, i) => (i * 7 + seed) & 0xff);
const fileOf = (bytes, name = 'f.bin', type = 'application/octet-stream') => new win.File([bytes], name, { type });

const store = (file, key, synced = false) => new Promise((resolve) => {
  handleFileInUploadingLocal(file, key, (url) => resolve({ url }), (error) => resolve({ error }), synced);
});
const resolveKey = (key) => new Promise((resolve) => getObjectUrlLocal(key, (url) => resolve({ url }), (error) => resolve({ error })));
const readUrl = (url) => new Uint8Array(readFileSync(getFilePathByUrlLocal(url)));

const identity = () => UserModel.auth.identity;
const split = (key) => ({ name: key.slice(0, key.lastIndexOf('.')), ext: key.slice(key.lastIndexOf('.') + 1) });

// How many part rows match a filter (an update that changes nothing else).
async function partRows($and) {
  const r = await ipc.invoke('update_afiles', {
    filterWithSet: stringifyWithBigInt({ $and: { uid: { $eq: identity() }, ...$and }, $set: { created_at: 1 } }),
  });
  return JSON.parse(r).data;
}
const partsOf = (key) => partRows({ name: { $eq: split(key).name }, ext: { $eq: split(key).ext } });
const stagedRows = () => partRows({ name: { $like: '.bv-staging-%' } });

async function unsyncedKeys() {
  const r = await AfileModel.listFiles(identity(), false);
  return r.data.map((p) => p.split('/').pop()).sort();
}

const objects = async () => Object.fromEntries((await s.ctl('/state')).objects.map((o) => [o.key, o.size]));
const journalSince = async (since) => (await s.ctl(`/journal?since=${since}`)).entries;
const lastSeq = async () => (await s.ctl('/journal?since=0')).last;

let accounts = 0;
async function signInOnline() {
  accounts += 1;
  const a = await s.account(`att${accounts}-${process.pid}@example.org`);
  UserModel.auth = { ...UserModel.auth, identity: a.identity, identity_type: 'email', login_t: a.login_t };
  UserModel.onlineMode = true;
  CosSts.clear();
  return a;
}

before(() => signInOnline());

describe('storing a file', () => {
  test('a file is cut into parts of the part size, stored in order', async () => {
    assert.equal(Parts.size, 62914560);
    Parts.size = 8;
    try {
      for (const [n, parts] of [[1, 1], [8, 1], [9, 2], [17, 3]]) {
        const key = `7_parts${n}.bin`;
        const bytes = bytesOf(n, n);
        const { url, error } = await store(fileOf(bytes), key);
        assert.equal(error, undefined, `${n} bytes`);
        assert.equal(await partsOf(key), parts, `parts of ${n} bytes`);
        assert.deepEqual(readUrl(url), bytes, `${n} bytes read back`);
      }
    } finally {
      Parts.size = 62914560;
    }
  });

  test('a store cut short, or of an empty file, keeps the file stored before', async () => {
    Parts.size = 4;
    try {
      const key = '7_kept.bin';
      const old = bytesOf(10, 3);
      assert.ok((await store(fileOf(old), key)).url);
      let inserts = 0;
      intercept = (name) => {
        if (name !== 'insert_afile' || ++inserts !== 2) return null;
        return Promise.resolve(JSON.stringify({ code: 2, msg: 'Ok Num: 0, Err Num: 1, Exists Num: 0', data: [] }));
      };
      const cut = await store(fileOf(bytesOf(12, 9)), key);
      intercept = null;
      assert.equal(cut.error, '上传file失败：code=2, err=Ok Num: 0, Err Num: 1, Exists Num: 0');
      const empty = await store(fileOf(new Uint8Array(0)), key);
      assert.equal(empty.error, '获取file失败：code=0, err=Not Found');
      assert.equal(await stagedRows(), 0, 'nothing staged is left');
      assert.equal(await partsOf(key), 3);
      const found = await AfileModel.findFile(identity(), '7_kept', 'bin', true);
      assert.deepEqual(new Uint8Array(readFileSync(found.data[0])), old);
    } finally {
      intercept = null;
      Parts.size = 62914560;
    }
  });

  test('keys that cannot name a file are refused before anything is stored', async () => {
    const rows = [
      // key, storing, resolving
      ['', 'fileKey或file不能为空', 'fileKey不能为空'],
      ['7_noext', 'fileKey格式不正确', 'fileKey格式不正确'],
      ['7_../../escape.png', 'fileKey格式不正确', 'fileKey格式不正确'],
      ['7_a\u0001.png', 'fileKey格式不正确', 'fileKey格式不正确'],
      ['.bv-staging-x.png', 'fileKey格式不正确', 'fileKey格式不正确'],
      ['https://example.org/7_a.png', 'fileKey格式不正确', 'fileKey应该是文件名，不能是url'],
    ];
    const calls = ipc.calls.length;
    for (const [key, storing, resolving] of rows) {
      assert.equal((await store(fileOf(bytesOf(3)), key)).error, storing, `storing ${JSON.stringify(key)}`);
      assert.equal((await resolveKey(key)).error, resolving, `resolving ${JSON.stringify(key)}`);
    }
    assert.equal(ipc.calls.length, calls, 'no command was sent');
  });

  test('a new key is free in the note (raw and encoded) and in the store', async () => {
    const note = win.document.createElement('div');
    note.innerHTML = '<img urlKey="8_a%20b.png"><a class="attachment">c&amp;d.txt</a><span>8_c&amp;d.txt</span>';
    assert.ok((await store(fileOf(bytesOf(5)), '8_stored.png')).url);
    const rows = [['a b.png', true], ['c&d.txt', true], ['stored.png', true], ['fresh.png', false]];
    for (const [name, taken] of rows) {
      const key = await uniqueFileKey(8, name, note);
      if (taken) assert.match(key, new RegExp(`^8\\+\\d+_${name.replace(/[.+]/g, '\\$&')}$`), name);
      else assert.equal(key, `8_${name}`);
    }
  });
});

describe('resolving a key', () => {
  test('a key stored locally never asks the server, online or offline', async () => {
    const stored = await store(fileOf(bytesOf(6)), '9_local.png');
    for (const online of [true, false]) {
      UserModel.onlineMode = online;
      const since = await lastSeq();
      assert.equal((await resolveKey('9_local.png')).url, stored.url);
      assert.deepEqual(await journalSince(since), [], `online ${online}`);
    }
    UserModel.onlineMode = true;
  });

  test('a missing key: offline it fails; online it comes from the cloud once, stored as uploaded', async () => {
    const key = '9_cloud.png';
    const bytes = bytesOf(300, 5);
    const cos = cosClient(win, await s.ok('cosSts', { loginT: UserModel.auth.login_t }), s.store);
    await uploadFile(win, cos, `${identity()}/${key}`, bytes, 'image/png');

    UserModel.onlineMode = false;
    const offline = await resolveKey(key);
    assert.match(offline.error, /^file没找到，当前为离线模式: Not Found, data=}$/);
    UserModel.onlineMode = true;

    const since = await lastSeq();
    const [a, b] = await Promise.all([resolveKey(key), resolveKey(key)]);
    assert.equal(a.url, b.url);
    assert.deepEqual(readUrl(a.url), bytes);
    const gets = (await journalSince(since)).filter((e) => e.via === 'store' && e.method === 'GET');
    assert.equal(gets.length, 1, 'one download for two callers');
    assert.ok(!(await unsyncedKeys()).includes(key), 'a downloaded file is never uploaded again');

    const missing = await resolveKey('9_nowhere.png');
    assert.match(missing.error, /^从云端获取file失败：HTTP 404$/);
  });

  test('refreshing an old address gives the stored file\'s address, or its path for a copy', async () => {
    const { url } = await store(fileOf(bytesOf(4)), '9_refresh.txt');
    const fresh = await new Promise((resolve, reject) => refreshObjectUrlLocal(url, resolve, reject));
    const path = await new Promise((resolve, reject) => refreshObjectUrlLocal(url, resolve, reject, true));
    assert.equal(fresh, url);
    assert.equal(path, getFilePathByUrlLocal(url));
  });

  test('the signed address asks for a download', async () => {
    const url = await getObjectUrlPromise('9_local.png');
    assert.match(url, /\?q-sign-algorithm=.*&response-content-disposition=attachment$/);
  });
});

describe('the key cache of rendered elements', () => {
  test('data addresses stand, stored keys resolve, malformed keys stay unresolved', async () => {
    const { url } = await store(fileOf(bytesOf(7)), '10_a b.png');
    const img = (key) => {
      const el = win.document.createElement('img');
      el.setAttribute('urlKey', key);
      el.setAttribute('src', '/img/image-1-line.png');
      return el;
    };
    const data = img('data:image/png;base64,iVBORw0KGgo=');
    const stored = img(encodeURIComponent('10_a b.png'));
    const broken = img('10_a%E0%A4%A.png');
    const before = logs.length;
    changeFileKey2TrueUrl([data, stored, broken], 'src', 'urlKey');
    assert.equal(data.getAttribute('src'), 'data:image/png;base64,iVBORw0KGgo=');
    await until('the stored key to resolve', () => stored.getAttribute('src') === url);
    assert.equal(getFileKey2TrueUrl(encodeURIComponent('10_a b.png')), url);
    assert.equal(broken.getAttribute('src'), '/img/image-1-line.png');
    assert.ok(logs.slice(before).some((l) => l.text.includes('not valid URI encoding')));

    // an answer that arrives after the cache was emptied is not kept
    const late = img(encodeURIComponent('10_a b.png'));
    changeFileKey2TrueUrl([late], 'src', 'urlKey');
    clearCachedFileKey2TrueUrl();
    await until('the late answer', () => late.getAttribute('src') === url);
    assert.equal(getFileKey2TrueUrl(encodeURIComponent('10_a b.png')), undefined);
  });
});

describe('the upload loop', () => {
  test('every file not in the cloud goes up and is marked; the loop ends once offline', async () => {
    await signInOnline();
    const files = { '11_one.png': bytesOf(20, 1), '11_two words.pdf': bytesOf(6 * 1024 * 1024 + 3, 2) };
    for (const [key, bytes] of Object.entries(files)) assert.ok((await store(fileOf(bytes), key)).url, key);
    assert.deepEqual(await unsyncedKeys(), Object.keys(files).sort());

    SyncTiming.intervalMs = 30;
    startAfileSyncLoop();
    startAfileSyncLoop();
    await until('both files uploaded and marked', async () => (await unsyncedKeys()).length === 0);
    const held = await objects();
    for (const [key, bytes] of Object.entries(files)) assert.equal(held[`${identity()}/${key}`], bytes.length, key);

    UserModel.onlineMode = false;
    await until('the loop to end', () => !afileSyncLoopRunning());
    UserModel.onlineMode = true;
    SyncTiming.intervalMs = 6000;
  });

  test('a failed upload is never marked and goes up at a later pass', async () => {
    await signInOnline();
    const key = '12_retry.png';
    await store(fileOf(bytesOf(50)), key);
    await s.ctl('/faults', { target: 'store:PUT', count: 50, mode: 'http' });
    await syncPass();
    assert.deepEqual(await unsyncedKeys(), [key]);
    assert.equal((await objects())[`${identity()}/${key}`], undefined);
    await s.ctl('/faults', undefined, { method: 'DELETE' });
    await syncPass();
    assert.deepEqual(await unsyncedKeys(), []);
    assert.equal((await objects())[`${identity()}/${key}`], 50);
  });

  test('a file stored again while its older copy was going up is uploaded again', async () => {
    await signInOnline();
    const key = '13_changed.png';
    await store(fileOf(bytesOf(10, 1)), key);
    await s.ctl('/faults', { target: 'store:PUT', count: 1, mode: 'delay', ms: 600 });
    const pass = syncPass();
    await new Promise((r) => setTimeout(r, 200));
    await store(fileOf(bytesOf(30, 2)), key);
    await pass;
    assert.deepEqual(await unsyncedKeys(), [key], 'the newer copy is still to go');
    await syncPass();
    assert.deepEqual(await unsyncedKeys(), []);
    assert.equal((await objects())[`${identity()}/${key}`], 30);
  });

  test('a file with a part missing is never uploaded', async () => {
    await signInOnline();
    for (const idx of [0, 2]) {
      await AfileModel.insertPart({ uid: identity(), name: '14_gap', ext: 'bin', synced: false, idx }, 'AAAA');
    }
    await syncPass();
    assert.equal((await objects())[`${identity()}/14_gap.bin`], undefined);
    assert.equal(await partsOf('14_gap.bin'), 2, 'and left unmarked');
  });
});
