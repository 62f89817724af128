// Requests to the notes server's HTTP API: form-encoded POSTs to the API
// base, every value sent as text (structured values as 64-bit-safe JSON),
// replies {code, msg, data} read with the big-integer reader, so ids above
// 2^53 arrive exact. The origin, key and time-out are settings of the page
// (`__bv/settings.js`).
//
// The key and the sign-in token travel only as form fields, so the origin
// must be https, or plain http to this machine; any other origin is refused
// and nothing is sent. Tokens never reach the page's log.
import { secureOrLocal } from '../utils/addresses.js';
import { log } from '../utils/log.js';
import { parseWithBigInt, stringifyWithBigInt } from './utils.js';

export const API_PATH = '/api/1.0.0';
const DEFAULT_TIMEOUT_MS = 15000;

const pageSettings = () => globalThis.__BRISVANE_SETTINGS__ ?? {};
const textSetting = (v) => (typeof v === 'string' ? v : '');

export const ServerConf = {
  origin: textSetting(pageSettings().serverOrigin),
  apiKey: textSetting(pageSettings().apiKey),
  timeoutMs: Number(pageSettings().requestTimeoutMs) > 0 ? Number(pageSettings().requestTimeoutMs) : DEFAULT_TIMEOUT_MS,

  // The origin as a browser writes it ("scheme://host[:port]"), or null
  // (logged) when it is not one the token may be sent to.
  checkedOrigin() {
    const origin = usableOrigin(this.origin);
    if (origin === null) log.error('访问失败: the server origin is not https (or http to this machine):', this.origin);
    return origin;
  },

  apiBase() {
    return (usableOrigin(this.origin) ?? '') + API_PATH;
  },
};

// https://host[:port], or http:// to a loopback host; no path, query or
// credentials. The normalised origin, or null.
export function usableOrigin(text) {
  let u;
  try {
    u = new URL(text);
  } catch {
    return null;
  }
  if (u.username || u.password || u.search || u.hash || u.pathname !== '/') return null;
  return secureOrLocal(u) ? u.origin : null;
}

// Keys whose values are secrets: sign-in tokens and check tokens.
const SECRET_KEYS = /("(?:login_t|loginT|jwt|token|checkT)"\s*:\s*)"(?:[^"\\]|\\.)*"/g;

// A reply's text with every token replaced, fit for the log.
export function withoutTokens(text) {
  return String(text).replace(SECRET_KEYS, '$1"<hidden>"');
}

function formValue(v) {
  if (typeof v === 'string') return v;
  if (typeof v === 'boolean' || typeof v === 'number' || typeof v === 'bigint') return String(v);
  if (v === undefined || v === null) return '';
  return stringifyWithBigInt(v);
}

// The form body: `apikey` first, then the fields in order.
export function formBody(fields) {
  const body = new URLSearchParams();
  body.set('apikey', ServerConf.apiKey);
  for (const [k, v] of Object.entries(fields ?? {})) body.set(k, formValue(v));
  return body.toString();
}

// One request. Resolves (never rejects) with
//   {ok: true, data, reply}             code 0 and, with needData, a truthy data;
//   {ok: false, failure: 'reply', reply} any other reply;
//   {ok: false, failure: 'transport'}   no connection, an HTTP error status, a
//                                       reply that is not JSON, the time-out,
//                                       or an origin that is refused.
// Failures are logged with `transportText` ("访问失败: ", "请求失败: " for the
// sign-in requests) or "请求返回失败: ".
// Listeners told after every request the server answered (the channel
// reconnects at once on hearing that the server is reachable again).
const reachedListeners = new Set();
// Adds a listener told after each answered request; returns its removal.
export function onServerReached(fn) {
  if (typeof fn !== 'function') return () => {};
  reachedListeners.add(fn);
  return () => reachedListeners.delete(fn);
}
function serverReached() {
  for (const fn of [...reachedListeners]) {
    try {
      fn();
    } catch (e) {
      log.error('a listener of the reachable server failed:', e);
    }
  }
}

export async function postApi(path, fields = {}, { needData = true, transportText = '访问失败: ' } = {}) {
  const origin = ServerConf.checkedOrigin();
  if (origin === null) return { ok: false, failure: 'transport' };
  const controller = typeof AbortController === 'function' ? new AbortController() : null;
  const timer = controller ? setTimeout(() => controller.abort(), ServerConf.timeoutMs) : null;
  let text;
  let reply;
  try {
    const res = await fetch(origin + API_PATH + path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded; charset=UTF-8' },
      body: formBody(fields),
      credentials: 'omit',
      signal: controller?.signal,
    });
    if (!res.ok) throw new Error(`HTTP ${res.status}`);
    text = await res.text();
    serverReached();
    reply = parseWithBigInt(text);
  } catch (e) {
    const why = e?.name === 'AbortError' ? `no answer within ${ServerConf.timeoutMs} ms` : e?.message ?? String(e);
    log.error(transportText, path, why);
    return { ok: false, failure: 'transport' };
  } finally {
    if (timer) clearTimeout(timer);
  }
  if (!reply || typeof reply !== 'object' || Array.isArray(reply) || reply.code !== 0 || (needData && !reply.data)) {
    log.error('请求返回失败: ', path, withoutTokens(text));
    return { ok: false, failure: 'reply', reply };
  }
  return { ok: true, data: reply.data, reply };
}
