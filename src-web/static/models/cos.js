// The cloud object storage client: uploads under "<identity>/<file key>"
// and signed download addresses, through the storage SDK (a classic script
// the page loads once) with the server's temporary credentials (cos-sts).
// Bucket, region and host are settings of the page; the first storage host
// is the one requests go to, over https (plain http only to this machine,
// as in tests).
import { log } from '../utils/log.js';
import { CosSts } from './cos-sts.js';
import { cloudObjectKey, displayNameOfKey, safeDecode } from './file-keys.js';
import { UserModel } from './user.js';

export const SLICE_SIZE = 5 * 1024 * 1024;

const pageSettings = () => globalThis.__BRISVANE_SETTINGS__ ?? {};
const LOOPBACK = /^(?:127\.0\.0\.1|localhost)(?::\d+)?$/;

function firstHost() {
  const hosts = pageSettings().storageHosts;
  return Array.isArray(hosts) && typeof hosts[0] === 'string' ? hosts[0] : '';
}

export const StorageConf = {
  bucket: String(pageSettings().storageBucket ?? ''),
  region: String(pageSettings().storageRegion ?? ''),
  host: firstHost(),
  get protocol() {
    return LOOPBACK.test(this.host) ? 'http:' : 'https:';
  },
};

// The SDK's window: COS, File. The page's own, unless a test gives one.
let sdkWindow = null;
let loading = null;

export function setStorageSdk(win) {
  sdkWindow = win ?? null;
  loading = null;
}

function loadInPage() {
  return new Promise((resolve, reject) => {
    const el = globalThis.document.createElement('script');
    el.src = new URL('../vendor/cos-js-sdk-v5.min.js', import.meta.url).href;
    el.onload = () => (globalThis.COS ? resolve(globalThis) : reject(new Error('the storage SDK defined nothing')));
    el.onerror = () => reject(new Error('the storage SDK could not be loaded'));
    globalThis.document.head.appendChild(el);
  });
}

function sdk() {
  if (sdkWindow) return Promise.resolve(sdkWindow);
  if (globalThis.COS) return Promise.resolve(globalThis);
  if (!loading) {
    loading = loadInPage().catch((e) => {
      loading = null;
      throw e;
    });
  }
  return loading;
}

// A client of the credentials, or null when there are none.
async function client() {
  const sts = await CosSts.newCosStsAsync();
  const c = sts && sts.credentials;
  if (!c || !c.tmpSecretId || !c.tmpSecretKey || !c.sessionToken) return null;
  const win = await sdk();
  return new win.COS({
    SecretId: c.tmpSecretId,
    SecretKey: c.tmpSecretKey,
    SecurityToken: c.sessionToken,
    Domain: StorageConf.host,
    Protocol: StorageConf.protocol,
  });
}

// A file for the SDK, made in its window (bytes: ArrayBuffer or view).
export async function sdkFile(bytes, name, type) {
  const win = await sdk();
  return new win.File([bytes], name, { type: type || 'application/octet-stream' });
}

const isUrl = (key) => /^https?:\/\//i.test(key);

// "filename*" of RFC 5987: UTF-8, every byte outside the attribute
// characters %-encoded; with a plain ASCII fallback before it.
export function contentDisposition(name) {
  const utf8 = encodeURIComponent(name).replace(/['()*!]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);
  const ascii = name.replace(/[^\x20-\x7e]|["\\]/g, '_');
  return `attachment; filename="${ascii}"; filename*=UTF-8''${utf8}`;
}

// The SDK client, or null once `fail` has been told there is none.
async function clientOr(fail) {
  try {
    const cos = await client();
    if (cos) return cos;
  } catch (e) {
    log.error('the storage SDK failed:', e);
  }
  fail('sts获取失败');
  return null;
}

// Uploads a file (File or Blob) under the account's key. callback(data)
// with the SDK's result, errCallback(error) otherwise.
export async function handleFileInUploading(file, fileKey, callback, progressCallback, errCallback) {
  const fail = (e) => typeof errCallback === 'function' && errCallback(e);
  if (!fileKey) return fail('fileKey不能为空');
  const cos = await clientOr(fail);
  if (!cos) return;
  cos.uploadFile({
    Bucket: StorageConf.bucket,
    Region: StorageConf.region,
    Key: cloudObjectKey(UserModel.auth.identity, fileKey),
    Body: file,
    SliceSize: SLICE_SIZE,
    onProgress: (p) => typeof progressCallback === 'function' && progressCallback(p),
  }, (err, data) => {
    if (err) fail(err);
    else if (typeof callback === 'function') callback(data);
  });
}

// A signed download address of a key; with `myname` the download is
// offered under that name.
export async function getObjectUrl(fileKey, callback, errCallback, myname) {
  const fail = (e) => typeof errCallback === 'function' && errCallback(e);
  if (!fileKey) return fail('fileKey不能为空');
  if (isUrl(fileKey)) return fail('fileKey应该是文件名，不能是url');
  const cos = await clientOr(fail);
  if (!cos) return;
  cos.getObjectUrl({
    Bucket: StorageConf.bucket,
    Region: StorageConf.region,
    Key: cloudObjectKey(UserModel.auth.identity, fileKey),
    Sign: true,
  }, (err, data) => {
    if (err || !data || typeof data.Url !== 'string') return fail(err || 'no address');
    let url = `${data.Url}${data.Url.includes('?') ? '&' : '?'}response-content-disposition=`;
    url += encodeURIComponent(myname ? contentDisposition(String(myname)) : 'attachment');
    if (typeof callback === 'function') callback(url);
  });
}

export function getObjectUrlPromise(fileKey) {
  return new Promise((resolve, reject) => getObjectUrl(fileKey, resolve, reject));
}

// The file key inside a cloud address: the path after the storage host up
// to the query, decoded, without "<identity>/"; a text without the host
// that holds "_" is a key itself; '' otherwise.
export function getFileKeyByUrl(url) {
  const text = String(url ?? '');
  const host = StorageConf.host;
  const at = host ? text.indexOf(`${host}/`) : -1;
  if (at < 0) return text.includes('_') ? text : '';
  const path = text.slice(at + host.length + 1).split(/[?#]/)[0];
  const decoded = safeDecode(path);
  if (decoded === null) return '';
  const prefix = `${UserModel.auth.identity}/`;
  return decoded.startsWith(prefix) ? decoded.slice(prefix.length) : decoded;
}

export function getFilenameByUrl(url) {
  return displayNameOfKey(getFileKeyByUrl(url));
}

// A new signed address for the key inside an old one.
export function refreshObjectUrl(oldUrl, callback, errCallback) {
  if (!oldUrl) return typeof errCallback === 'function' && errCallback('oldUrl不能为空');
  const key = getFileKeyByUrl(oldUrl);
  if (!key) return typeof errCallback === 'function' && errCallback('没匹配到oldUrl中的文件名');
  return getObjectUrl(key, callback, errCallback);
}

// callback(valid, url): whether the address still answers with success.
export async function verifyObjectUrl(url, callback) {
  const done = (ok) => typeof callback === 'function' && callback(ok, url);
  if (typeof url !== 'string' || !/^https?:\/\//i.test(url)) return done(false);
  try {
    const res = await fetch(url, { credentials: 'omit' });
    return done(res.ok);
  } catch {
    return done(false);
  }
}
