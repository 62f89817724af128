// The HTTP API under "/api/1.0.0": form-encoded POSTs answered with
// HTTP 200 and {code, msg, data}. Codes: 0 ok, 1 bad key, 2 bad field,
// 3 token missing/unknown/revoked, 4 sign-in not yet authorised,
// 5 not found or expired, 9 injected.
import { parseBig } from './json.js';
import { BodyTooLarge, readBody, sendJson, sendText } from './http.js';
import { escapeHtml, idText, isDecimal, isPlainObject, publicStateOf, randomToken, sleep } from './util.js';
import { EMAIL_LINK_TTL_MS, KINDS, OBJ_ID_TYPES, STS_TTL_S } from './world.js';

export const API_BASE = '/api/1.0.0';
const FORM_LIMIT = 32 * 1024 * 1024;
const EMAIL_RE = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const STATE_STR_RE = /^(\d{1,20})_[0-9A-Za-z]{16}$/;
const EMPTY_POOL = { numToAttrib: {}, nextNum: 0 };

class ApiError extends Error {
  constructor(code, msg) {
    super(msg);
    this.code = code;
  }
}
const badField = (msg) => new ApiError(2, msg);

function need(f, name, { allowEmpty = false } = {}) {
  const v = f.get(name);
  if (v === null || (!allowEmpty && v === '')) throw badField(`missing field ${name}`);
  return v;
}

function parseCli(text, cmd, payloadKey, account) {
  let cli;
  try {
    cli = parseBig(text);
  } catch {
    throw badField('cli is not JSON');
  }
  if (!isPlainObject(cli) || cli.cmd !== cmd) throw badField(`cli must be a "${cmd}" operation`);
  if (cli.uid !== account.identity) throw badField('cli.uid is not the signed-in identity');
  if (!isPlainObject(cli[payloadKey])) throw badField(`cli.${payloadKey} must be an object`);
  return cli;
}

export function createApi(world) {
  const apiOrigin = () => world.origins.api;

  function oauthPoll(provider, f) {
    const stateStr = need(f, 'stateStr');
    const m = STATE_STR_RE.exec(stateStr);
    if (!m) throw badField('stateStr is not an id, "_" and 16 letters or digits');
    if (!world.univIds.has(m[1])) {
      world.fault(`http:/loginBy${provider === 'wechat' ? 'Wechat' : 'Alipay'}`, 'stateStr holds an id this server never issued', { id: m[1] });
    }
    const pub = publicStateOf(stateStr);
    const key = `${provider}:${pub}`;
    let st = world.oauthStates.get(key);
    if (!st && provider === 'alipay') {
      // The Alipay window is not visible to desktop tests: a poll is the first
      // the server hears of the state.
      st = recordOAuthState(world, provider, pub, {});
    }
    if (!st || !st.authorisedAt) throw new ApiError(4, 'not yet authorised');
    if (!st.result) st.result = world.signIn(st.identity, provider, f.get('invideCode') || '');
    return st.result;
  }

  const handlers = {
    loginByEmail(f) {
      const email = need(f, 'email').trim();
      if (!EMAIL_RE.test(email)) throw badField('email is not an address');
      const checkT = 'ck' + randomToken(16);
      const s = { email, invideCode: f.get('invideCode') || '', requestedAt: world.now(), authorisedAt: null, result: null };
      world.emailSignIns.set(checkT, s);
      const link = `${apiOrigin()}${API_BASE}/activateByEmail?checkT=${checkT}`;
      world.outbox.push({ to: email, link, token: checkT, at: world.now() });
      if (world.nextAuthorisation('email')) s.authorisedAt = world.now();
      return { token: checkT };
    },

    activateStatus(f) {
      const s = world.emailSignIns.get(need(f, 'checkT'));
      if (!s || world.now() > s.requestedAt + EMAIL_LINK_TTL_MS) throw new ApiError(5, 'unknown or expired');
      if (!s.authorisedAt) throw new ApiError(4, 'link not opened yet');
      if (!s.result) s.result = world.signIn(s.email, 'email', s.invideCode);
      return s.result;
    },

    loginByWechat: (f) => oauthPoll('wechat', f),
    loginByAlipay: (f) => oauthPoll('alipay', f),

    refreshAuth(f, account, token) {
      const fresh = world.issueToken(account);
      world.revokeToken(token, 'logout');
      return world.loginResult(account, fresh);
    },

    logoutAuth(f, account, token) {
      world.revokeToken(token, 'logout');
      return null;
    },

    checkInvideCode(f) {
      const code = need(f, 'code').trim();
      return /^\d+$/.test(code) && world.accountByInvideCode(code) !== null;
    },

    loginNewUnivId() {
      const id = world.mint.next();
      world.univIds.add(id.toString());
      return { id };
    },

    newObjId(f, account) {
      const kind = need(f, 'idType');
      if (!OBJ_ID_TYPES.includes(kind)) throw badField(`idType must be one of ${OBJ_ID_TYPES.join(', ')}`);
      return { id: world.mintObjId(account, kind) };
    },

    updateAuthMeta(f, account) {
      const cli = parseCli(need(f, 'cli'), 'uua', 'authMeta', account);
      return world.mergeProfile(account, cli.authMeta, 'http:/updateAuthMeta');
    },

    updateState(f, account) {
      const cli = parseCli(need(f, 'cli'), 'uus', 'state', account);
      return world.mergeState(account, cli.state, 'http:/updateState');
    },

    newDefaultPad(f, account) {
      return {
        id: world.mintObjId(account, 'note'),
        title: 'Untitled',
        text: '\n',
        pool: JSON.stringify(EMPTY_POOL),
        attribs: '|1+1',
      };
    },

    searchUser(f, account) {
      const key = need(f, 'searchKey', { allowEmpty: true }).trim().toLowerCase();
      if (!key) return [];
      return [...world.accounts.values()]
        .filter((a) => a !== account)
        .filter((a) => a.identity.toLowerCase().includes(key) || String(a.profile.fullname).toLowerCase().includes(key))
        .sort((a, b) => (a.identity < b.identity ? -1 : 1))
        .slice(0, 20)
        .map((a) => ({ id: 'new', uid: a.identity, readonly: true }));
    },

    latestClis(f, account) {
      const cid = need(f, 'cid').trim();
      if (!isDecimal(cid)) throw badField('cid must be decimal text');
      if (cid !== '0' && !account.cids.has(cid)) {
        world.fault('http:/latestClis', 'cid was never issued (rounded?)', { cid });
      }
      return world.entriesAfter(account, cid === '0' ? null : cid);
    },

    syncData(f, account) {
      const kind = need(f, 'dataType');
      if (!KINDS.includes(kind)) throw badField('dataType must be note, notebook or tag');
      let ids;
      try {
        ids = parseBig(need(f, 'ids'));
      } catch {
        throw badField('ids is not JSON');
      }
      if (!Array.isArray(ids)) throw badField('ids must be a JSON array');
      if (ids.length > 100) throw badField('at most 100 ids');
      const texts = ids.map(idText);
      if (texts.some((t) => t === null)) throw badField('ids must be decimal ids');
      return texts.map((t) => account.records[kind].get(t)).filter(Boolean);
    },

    cosSts(f, account) {
      const startTime = Math.floor(world.now() / 1000);
      const c = {
        tmpSecretId: 'AKID' + randomToken(16),
        tmpSecretKey: randomToken(20),
        sessionToken: randomToken(32),
        identity: account.identity,
        startTime,
        expiredTime: startTime + STS_TTL_S,
      };
      world.credentials.set(c.tmpSecretId, c);
      return {
        credentials: { tmpSecretId: c.tmpSecretId, tmpSecretKey: c.tmpSecretKey, sessionToken: c.sessionToken },
        startTime: c.startTime,
        expiredTime: c.expiredTime,
      };
    },
  };

  const NO_TOKEN = new Set(['loginByEmail', 'activateStatus', 'loginByWechat', 'loginByAlipay', 'checkInvideCode', 'loginNewUnivId']);

  function journal(req, name, fields, status, code) {
    const shown = { ...fields };
    if ('apikey' in shown) shown.apikey = shown.apikey === world.apikey ? '<ok>' : '<wrong>';
    world.journal.add({ via: 'http', method: req.method, path: `${API_BASE}/${name}`, fields: shown, status, code });
  }

  async function handlePost(req, res, name) {
    let raw;
    try {
      raw = await readBody(req, FORM_LIMIT);
    } catch (e) {
      if (e instanceof BodyTooLarge) return sendJson(res, 413, { code: 2, msg: e.message, data: null });
      return;
    }
    const f = new URLSearchParams(raw.toString('utf8'));
    const fields = Object.fromEntries(f.entries());

    const fault = world.faults.take(`http:/${name}`);
    if (fault) {
      journal(req, name, fields, null, `fault:${fault.mode}`);
      switch (fault.mode) {
        case 'code': return sendJson(res, 200, { code: 9, msg: 'injected', data: null });
        case 'nodata': return sendJson(res, 200, { code: 0, msg: 'ok', data: null });
        case 'http': return sendText(res, 500, 'injected server error');
        case 'garbage': return sendText(res, 200, '<html>not json {', 'application/json; charset=utf-8');
        case 'reset': req.socket.destroy(); return;
        case 'delay': await sleep(fault.ms); break;
        default: break;
      }
    }

    const handler = Object.hasOwn(handlers, name) ? handlers[name] : null;
    let reply;
    try {
      if (!handler) {
        world.fault(`http:${API_BASE}/${name}`, 'unknown API path');
        journal(req, name, fields, 404, null);
        return sendJson(res, 404, { code: 2, msg: 'unknown path', data: null });
      }
      if (f.get('apikey') !== world.apikey) throw new ApiError(1, 'bad apikey');
      let account = null;
      let token = null;
      if (!NO_TOKEN.has(name)) {
        token = f.get('loginT') || '';
        account = world.tokenAccount(token);
        if (!account) throw new ApiError(3, token ? 'token unknown or revoked' : 'token missing');
      }
      reply = { code: 0, msg: 'ok', data: handler(f, account, token) };
    } catch (e) {
      if (!(e instanceof ApiError)) {
        world.log(`[api] ${name} failed: ${e.stack || e}`);
        e.code = 2;
      }
      if (e.code === 1 || e.code === 2) world.fault(`http:/${name}`, e.message, { fields: Object.keys(fields) });
      reply = { code: e.code, msg: e.message, data: null };
    }
    journal(req, name, fields, 200, reply.code);
    world.log(`[api] POST /${name} -> ${reply.code}`);
    sendJson(res, 200, reply);
  }

  function page(res, status, title, body, script = '') {
    const html = `<!DOCTYPE html><html><head><meta charset="utf-8"><title>${escapeHtml(title)}</title></head>`
      + `<body><p>${escapeHtml(body)}</p>${script ? `<script>${script}</script>` : ''}</body></html>`;
    sendText(res, status, html, 'text/html; charset=utf-8');
  }

  // Sign-in redirect targets, opened by a browser, not by the page's code.
  function handleGet(req, res, name, url) {
    const q = url.searchParams;
    const record = (status) => world.journal.add({ via: 'http', method: 'GET', path: `${API_BASE}/${name}`, fields: Object.fromEntries(q), status });
    if (name === 'activateByEmail') {
      const s = world.emailSignIns.get(q.get('checkT') || '');
      if (!s || world.now() > s.requestedAt + EMAIL_LINK_TTL_MS) {
        record(404);
        return page(res, 404, 'Link expired', 'This sign-in link is unknown or has expired.');
      }
      s.authorisedAt = s.authorisedAt || world.now();
      record(200);
      return page(res, 200, 'Signed in', 'You are signed in. Return to the application.');
    }
    if (name === 'activateByWechat' || name === 'activateByAlipay') {
      const provider = name === 'activateByWechat' ? 'wechat' : 'alipay';
      const code = q.get(provider === 'wechat' ? 'code' : 'auth_code') || '';
      const state = q.get('state') || '';
      const c = world.oauthCodes.get(code);
      if (!c || c.provider !== provider || c.state !== state) {
        record(400);
        return page(res, 400, 'Sign-in failed', 'Unknown authorisation code.');
      }
      activateOAuth(world, provider, state, c.identity);
      record(200);
      if (provider === 'wechat') {
        // The QR frame tells the page that the phone confirmed the sign-in.
        const msg = JSON.stringify({ loginSuccess: state.replace(/_APP$/, '') });
        return page(res, 200, 'Signed in', 'Signed in.', `window.parent.postMessage(${msg}, "*");`);
      }
      return page(res, 200, 'Signed in', 'Authorised. Return to the application.');
    }
    record(405);
    world.fault(`http:${API_BASE}/${name}`, 'GET on a POST path');
    return sendJson(res, 405, { code: 2, msg: 'use POST', data: null });
  }

  return async function api(req, res, url) {
    const name = url.pathname.slice(API_BASE.length + 1);
    if (req.method === 'POST') return handlePost(req, res, name);
    if (req.method === 'GET') return handleGet(req, res, name, url);
    sendJson(res, 405, { code: 2, msg: 'method not allowed', data: null });
  };
}

// A state seen for the first time; a waiting "next" authorisation takes it.
export function recordOAuthState(world, provider, state, extra, { takeNext = true } = {}) {
  const key = `${provider}:${state}`;
  let st = world.oauthStates.get(key);
  if (!st) {
    const redirectUri = `${world.origins.api}${API_BASE}/${provider === 'wechat' ? 'activateByWechat' : 'activateByAlipay'}`;
    st = { provider, state, redirectUri, recordedAt: world.now(), identity: null, code: null, authorisedAt: null, result: null, forge: [], ...extra };
    world.oauthStates.set(key, st);
    const next = takeNext ? world.nextAuthorisation(provider) : null;
    if (next) {
      if (next.forge !== undefined) st.forge.push(next.forge === true ? state.replace(/_APP$/, '') : String(next.forge));
      else authoriseOAuth(world, st, next.identity);
    }
  } else {
    Object.assign(st, extra);
  }
  return st;
}

// The user confirmed on the phone (WeChat: the QR frame will redirect with a
// code) or in the Alipay window (done at once: tests cannot see that window).
export function authoriseOAuth(world, st, identity) {
  const code = (st.provider === 'wechat' ? 'wx' : 'ali') + randomToken(8);
  world.oauthCodes.set(code, { provider: st.provider, identity, state: st.state });
  st.code = code;
  st.identity = identity;
  if (st.provider === 'alipay') {
    activateOAuth(world, 'alipay', st.state, identity);
    world.journal.add({ via: 'oauth', method: 'GET', path: `${API_BASE}/activateByAlipay`, fields: { auth_code: code, state: st.state }, status: 200, internal: true });
  }
  return code;
}

export function activateOAuth(world, provider, state, identity) {
  const st = recordOAuthState(world, provider, state, {}, { takeNext: false });
  st.identity = identity;
  st.authorisedAt = st.authorisedAt || world.now();
}
