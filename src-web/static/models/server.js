// Requests to the notes server's HTTP API: form-encoded POSTs to the API
// base, every value sent as text (structured values as 64-bit-safe JSON),
// replies {code, msg, data}. The origin and key are settings of the page.
import { log } from '../utils/log.js';
import { parseWithBigInt, stringifyWithBigInt } from './utils.js';

export const ServerConf = {
  origin: 'http://127.0.0.1:9001',
  apiKey: '',
  apiBase() {
    return this.origin + '/api/1.0.0';
  },
};

function formValue(v) {
  if (typeof v === 'string') return v;
  if (typeof v === 'boolean' || typeof v === 'number' || typeof v === 'bigint') return String(v);
  if (v === undefined || v === null) return '';
  return stringifyWithBigInt(v);
}

// {ok, data, reply}: ok when the reply has code 0 and, with needData, a
// truthy data. Transport failures and bad replies are logged, never thrown.
export async function postApi(path, fields = {}, { big = true, needData = true } = {}) {
  const body = new URLSearchParams();
  body.set('apikey', ServerConf.apiKey);
  for (const [k, v] of Object.entries(fields)) body.set(k, formValue(v));
  let text;
  let reply;
  try {
    const res = await fetch(ServerConf.apiBase() + path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded; charset=UTF-8' },
      body: body.toString(),
    });
    if (!res.ok) throw new Error(`HTTP ${res.status}`);
    text = await res.text();
    reply = big ? parseWithBigInt(text) : JSON.parse(text);
  } catch (e) {
    log.error('访问失败: ', path, e?.message ?? e);
    return { ok: false };
  }
  if (!reply || typeof reply !== 'object' || reply.code !== 0 || (needData && !reply.data)) {
    log.error('请求返回失败: ', text);
    return { ok: false, reply };
  }
  return { ok: true, data: reply.data, reply };
}
