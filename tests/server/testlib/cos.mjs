// The storage SDK is a browser build: run it inside a jsdom window whose
// origin is the page's, so the store's CORS answers are really checked.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { JSDOM } from 'jsdom';

const require = createRequire(import.meta.url);
const SDK = fs.readFileSync(require.resolve('cos-js-sdk-v5/dist/cos-js-sdk-v5.min.js'), 'utf8');

export function sdkWindow(pageOrigin) {
  const dom = new JSDOM('<!DOCTYPE html><html><body></body></html>', { url: `${pageOrigin}/index.html`, runScripts: 'outside-only' });
  const { window } = dom;
  // The SDK prints tips when it thinks it runs in node; keep test output clean.
  window.console = { ...console, log() {}, warn() {}, info() {} };
  window.eval(SDK);
  return window;
}

// A client made from the server's temporary credentials, pointed at the store.
export function cosClient(window, sts, storeOrigin) {
  const u = new URL(storeOrigin);
  return new window.COS({
    SecretId: sts.credentials.tmpSecretId,
    SecretKey: sts.credentials.tmpSecretKey,
    SecurityToken: sts.credentials.sessionToken,
    Domain: u.host,
    Protocol: u.protocol,
  });
}

export function uploadFile(window, cos, key, bytes, type = 'application/octet-stream') {
  const body = new window.Blob([bytes], { type });
  return new Promise((resolve, reject) => {
    cos.uploadFile({ Bucket: 'notes-1250000000', Region: 'ap-nanjing', Key: key, Body: body, SliceSize: 5 * 1024 * 1024 },
      (err, data) => (err ? reject(Object.assign(new Error(err.message || 'upload failed'), { detail: err })) : resolve(data)));
  });
}

export function getObjectUrl(cos, key) {
  return new Promise((resolve, reject) => {
    cos.getObjectUrl({ Bucket: 'notes-1250000000', Region: 'ap-nanjing', Key: key }, (err, data) => (err ? reject(err) : resolve(data.Url)));
  });
}
