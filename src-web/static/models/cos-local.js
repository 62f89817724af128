// The page's side of attachments: a picked file is stored in the local
// attachment store as base64 parts of 60 MiB, shown through the asset
// scheme's address of its written-out copy, fetched from cloud storage when
// it is missing locally and the account is online, and uploaded by a loop
// every 6 s while online until the cloud holds it.
//
// Addresses of written-out files ("local-file URLs") are the asset
// scheme's: its origin, "/" and the URI-encoded path. The file key is the
// last path segment.
import { getUniqueFileKeyWithinDom } from '../utils/dom.js';
import { log } from '../utils/log.js';
import { AfileModel } from './afile.js';
import { convertFileSrc } from './bridge.js';
import { getObjectUrl, handleFileInUploading, sdkFile } from './cos.js';
import { displayNameOfKey, fileKeyProblem, lastSegment, safeDecode, splitFileKey } from './file-keys.js';
import { signedInIdentity, UserModel } from './user.js';

// File bytes per stored part (62,914,560); a test may lower it.
export const Parts = { size: 60 * 1024 * 1024 };

// Between two passes of the upload loop; a test may shorten it.
export const SyncTiming = { intervalMs: 6000 };

// How the page reads a written-out file; a test may read it otherwise.
export const LocalFiles = { fetch: (url) => globalThis.fetch(url) };

const call = (fn, ...args) => typeof fn === 'function' && fn(...args);

// --- local-file URLs ---------------------------------------------------

// The decoded address, or '' for an empty one or a malformed %-sequence.
function decodedUrl(url) {
  if (!url) return '';
  return safeDecode(url) ?? '';
}

// The path on disk: the decoded text after the first "localhost/".
export function getFilePathByUrlLocal(url) {
  const text = String(url ?? '');
  const at = text.indexOf('localhost/');
  if (at < 0) return '';
  return safeDecode(text.slice(at + 'localhost/'.length)) ?? '';
}

// The file key: the last segment of the decoded address ("/" or "\").
export function getFileKeyByUrlLocal(url) {
  return lastSegment(decodedUrl(url));
}

// The lower-cased text after the last "." of the decoded address.
export function getFileExtByUrlLocal(url) {
  const decoded = decodedUrl(url);
  const dot = decoded.lastIndexOf('.');
  return dot < 0 ? '' : decoded.slice(dot + 1).toLowerCase();
}

export function getFilenameByUrlLocal(url) {
  return displayNameOfKey(getFileKeyByUrlLocal(url));
}

const urlOfPath = (path) => convertFileSrc(path) ?? '';

// --- storing -------------------------------------------------------------

// The base64 text of a slice of a file.
async function base64Of(blob) {
  if (typeof globalThis.FileReader === 'function') {
    return new Promise((resolve, reject) => {
      const reader = new globalThis.FileReader();
      reader.onload = () => {
        const text = String(reader.result);
        resolve(text.slice(text.indexOf(',') + 1));
      };
      reader.onerror = () => reject(reader.error ?? new Error('the file could not be read'));
      reader.readAsDataURL(blob);
    });
  }
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return globalThis.btoa(bin);
}

// Stores a file under a key: callback(local-file URL of its written-out
// copy) or errCallback(text). The parts are staged and replace an older
// file of the key only once all are stored.
export async function handleFileInUploadingLocal(file, fileKey, callback, errCallback, synced = false) {
  const fail = (text) => call(errCallback, text);
  if (!file || !fileKey) return fail('fileKey或file不能为空');
  const key = splitFileKey(fileKey);
  if (!key) return fail('fileKey格式不正确');
  const uid = signedInIdentity('handleFileInUploadingLocal');
  if (uid === null) return fail('fileKey或file不能为空');
  try {
    // nothing to store: the file as stored so far stays
    if (!(file.size > 0)) return fail('获取file失败：code=0, err=Not Found');
    const staging = AfileModel.stagingName();
    let parts = 0;
    for (let from = 0; from < file.size; from += Parts.size) {
      const part = await base64Of(file.slice(from, Math.min(file.size, from + Parts.size)));
      const meta = { uid, name: staging, ext: key.ext, synced: !!synced, idx: parts };
      const r = await AfileModel.insertPart(meta, part);
      if (r.code !== 0) {
        await AfileModel.dropStaged(uid, staging, key.ext);
        return fail(`上传file失败：code=${r.code}, err=${r.msg}`);
      }
      parts += 1;
    }
    const committed = await AfileModel.commitStaged(uid, staging, key.name, key.ext, parts);
    if (!committed.ok) return fail(`上传file失败：code=${committed.code}, err=${committed.msg}`);
    const found = await AfileModel.findFile(uid, key.name, key.ext, true);
    const path = Array.isArray(found.data) ? found.data[0] : undefined;
    if (typeof path !== 'string') return fail(`获取file失败：code=${found.code}, err=${found.msg}`);
    return call(callback, urlOfPath(path));
  } catch (e) {
    return fail(`分解并上传file失败：error=${e}`);
  }
}

// Whether the store holds anything under a key (complete or not).
export async function isKeyStored(fileKey) {
  const key = splitFileKey(fileKey);
  const uid = UserModel.auth.identity;
  if (!key || !uid) return false;
  const r = await AfileModel.findFile(uid, key.name, key.ext, false);
  return (Array.isArray(r.data) && r.data.length > 0) || String(r.msg ?? '').startsWith('Incomplete');
}

// A key for a new file of a note: not in the element's markup (raw or
// URI-encoded) and not stored yet, so a second file of the same name never
// replaces the first, locally or in the cloud.
export async function uniqueFileKey(prefix, fileName, element) {
  const tried = new Set();
  for (;;) {
    const key = getUniqueFileKeyWithinDom(prefix, fileName, element, (k) => tried.has(k));
    if (!(await isKeyStored(key))) return key;
    tried.add(key);
  }
}

// --- resolving -----------------------------------------------------------

// Downloads of missing keys under way, so that one key is fetched once.
const downloads = new Map();

// Fetches a key missing locally from cloud storage and stores it as
// uploaded; resolves with its local-file URL, rejects with a text.
function download(fileKey) {
  if (downloads.has(fileKey)) return downloads.get(fileKey);
  const p = (async () => {
    const url = await new Promise((resolve, reject) => getObjectUrl(fileKey, resolve, (e) => reject(e)));
    const res = await globalThis.fetch(url, { credentials: 'omit' });
    if (!res.ok) throw new Error(`HTTP ${res.status}`);
    const bytes = await res.arrayBuffer();
    const type = res.headers.get('Content-Type') ?? '';
    const file = await sdkFile(bytes, displayNameOfKey(fileKey), type);
    return new Promise((resolve, reject) => handleFileInUploadingLocal(file, fileKey, resolve, reject, true));
  })().finally(() => downloads.delete(fileKey));
  downloads.set(fileKey, p);
  return p;
}

const errorText = (e) => (typeof e === 'string' ? e : e?.message ?? JSON.stringify(e));

// The local-file URL of a stored key, fetched from cloud storage first
// when it is missing and the account is online.
export async function getObjectUrlLocal(fileKey, callback, errCallback) {
  const fail = (text) => call(errCallback, text);
  if (!fileKey) return fail('fileKey不能为空');
  if (/^(?:https?|asset|bv-asset):\/\//i.test(fileKey)) return fail('fileKey应该是文件名，不能是url');
  const key = splitFileKey(fileKey);
  if (!key) return fail('fileKey格式不正确');
  const uid = UserModel.auth.identity;
  if (!uid) return fail('fileKey格式不正确');
  const found = await AfileModel.findFile(uid, key.name, key.ext, false);
  if (found.code !== 0) return fail(`获取file失败：code=${found.code}, err=${found.msg}`);
  const path = Array.isArray(found.data) ? found.data[0] : undefined;
  if (typeof path === 'string') return call(callback, urlOfPath(path));
  if (!UserModel.onlineMode) return fail(`file没找到，当前为离线模式: ${found.msg}, data=${found.data}}`);
  try {
    return call(callback, await download(fileKey));
  } catch (e) {
    return fail(`从云端获取file失败：${errorText(e)}`);
  }
}

export function getObjectUrlPromiseLocal(fileKey) {
  return new Promise((resolve, reject) => getObjectUrlLocal(fileKey, resolve, reject));
}

// As getObjectUrlLocal, the key taken from an old local-file URL; with
// isCopy the callback gets the file's path instead.
export function refreshObjectUrlLocal(oldUrl, callback, errCallback, isCopy = false) {
  if (!oldUrl) return call(errCallback, 'oldUrl不能为空');
  return getObjectUrlLocal(getFileKeyByUrlLocal(oldUrl), (url) => call(callback, isCopy ? getFilePathByUrlLocal(url) : url), errCallback);
}

// --- the upload loop ---------------------------------------------------------

const loop = { timer: null, running: false };

// One upload: resolves with the key when the cloud took the file whole.
async function uploadOne(fileKey, url) {
  const res = await LocalFiles.fetch(url);
  if (!res.ok) throw new Error(`reading ${fileKey} failed: ${res.status}`);
  const file = await sdkFile(await res.arrayBuffer(), displayNameOfKey(fileKey), res.headers?.get?.('Content-Type') ?? '');
  return new Promise((resolve, reject) => {
    handleFileInUploading(file, fileKey, (data) => {
      if (data && data.statusCode === 200) resolve(fileKey);
      else reject(new Error(`upload of ${fileKey} answered ${data && data.statusCode}`));
    }, null, reject);
  });
}

// One pass: every complete file not yet in the cloud is uploaded; each one
// the cloud took is marked, unless it was stored again meanwhile.
export async function syncPass() {
  const uid = UserModel.auth.identity;
  if (!uid) return;
  const started = Date.now();
  const listed = await AfileModel.listFiles(uid, false);
  const paths = listed.code === 0 && Array.isArray(listed.data) ? listed.data : [];
  // staged parts of a file being stored are no file of their own
  const keys = paths.map((path) => [lastSegment(path), path]).filter(([k]) => fileKeyProblem(k) === '');
  const uploads = keys.map(([fileKey, path]) => uploadOne(fileKey, urlOfPath(path)));
  const settled = await Promise.allSettled(uploads);
  for (const s of settled) {
    if (s.status === 'rejected') {
      log.warn('an attachment upload failed; it is tried again:', errorText(s.reason));
      continue;
    }
    const key = splitFileKey(s.value);
    const r = await AfileModel.markSynced(uid, key.name, key.ext, started);
    if (r.code !== 0 || r.data < 0) log.error('an uploaded attachment was not marked:', s.value, r.msg);
  }
}

function schedule() {
  loop.timer = setTimeout(async () => {
    loop.timer = null;
    if (!UserModel.onlineMode) {
      loop.running = false;
      return;
    }
    try {
      await syncPass();
    } catch (e) {
      log.error('the attachment upload pass failed:', e);
    }
    if (UserModel.onlineMode) schedule();
    else loop.running = false;
  }, SyncTiming.intervalMs);
  loop.timer?.unref?.(); // a loop that never holds a test process open
}

// Starts the upload loop; a start while it runs leaves the one loop.
export function startAfileSyncLoop() {
  if (loop.running) return;
  loop.running = true;
  schedule();
}

// Whether a loop is running (it ends at its first pass while offline).
export const afileSyncLoopRunning = () => loop.running;

// Removes the written-out plain copies; true when the store did so.
export const deleteCachedAfilesLocal = () => AfileModel.deleteCachedAfilesLocal();
