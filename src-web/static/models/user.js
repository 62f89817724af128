// The signed-in account in memory: identity (`auth`), profile (`authMeta`),
// interface state (`state`) and the online mode, with their listeners; the
// server's sign-in requests and polls, token refresh and revocation, new
// server ids, the profile and state merge, and the local user rows.
// The sign-in box that drives the flows lives in the sign-in module.
import { log } from '../utils/log.js';
import { randomString } from '../utils/random.js';
import { request } from './db.js';
import { postApi } from './server.js';
import { stringifyWithBigInt } from './utils.js';

// The sign-in polls: at most LOGINED_CHECK_COUNT requests, the next one
// LOGINED_CHECK_INTERVAL ms after each unsuccessful answer; the e-mail
// link's countdown runs for LINK_COUNTDOWN_S seconds. A test may shorten them.
export const PollTiming = {
  LOGINED_CHECK_COUNT: 36,
  LOGINED_CHECK_INTERVAL: 10000,
  LINK_COUNTDOWN_S: 360,
};

const SIGN_IN = { transportText: '请求失败: ' };
const NO_TOKEN = '登录失败: login token is null';

// A sign-in, poll or refresh reply that can be taken: an account with an
// identity and a token, and a profile and state to merge.
function isLoginResult(data) {
  const obj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  return (
    obj(data) &&
    obj(data.auth) &&
    typeof data.auth.identity === 'string' &&
    data.auth.identity !== '' &&
    typeof data.auth.login_t === 'string' &&
    data.auth.login_t !== '' &&
    obj(data.authMeta) &&
    obj(data.state)
  );
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const call = (fn, ...args) => (typeof fn === 'function' ? fn(...args) : undefined);

const initialAuth = () => ({
  identity: '',
  identity_type: '',
  login_t: null,
  last_login_at: 0,
  login_try_cnt: 0,
  invide_code: -1,
  invided_by: -1,
  updated_at: -1,
  created_at: -1,
});

function callAll(list, args) {
  for (const fn of list.slice()) {
    try {
      fn(...args);
    } catch (e) {
      log.error('listener failed:', e);
    }
  }
}

function register(model, name, fn, model2uiOrNot) {
  if (typeof fn !== 'function') return;
  (model2uiOrNot ? model[`model2ui${name}Callbacks`] : model[`ui2model${name}Callbacks`]).push(fn);
}

// Copies changed keys of `from` into `to` (loose comparison); returns the
// map of the keys that changed.
function mergeChanged(to, from, accept) {
  const changed = {};
  if (!from || typeof from !== 'object') return changed;
  for (const k of Object.keys(from)) {
    if (!accept(k)) continue;
    // Loose on purpose: 5 and "5", or 5n and 5, are the same value here.
    // eslint-disable-next-line eqeqeq
    if (!Object.prototype.hasOwnProperty.call(to, k) || to[k] != from[k]) {
      to[k] = from[k];
      changed[k] = from[k];
    }
  }
  return changed;
}

export const UserModel = {
  onlineMode: false,
  auth: initialAuth(),
  authMeta: {},
  state: {},
  handshake: null,

  model2uiAuthCallbacks: [],
  ui2modelAuthCallbacks: [],
  model2uiAuthMetaCallbacks: [],
  ui2modelAuthMetaCallbacks: [],
  model2uiStateCallbacks: [],
  ui2modelStateCallbacks: [],
  onlineModeCallbacks: [],

  addAfterSetAuthCallbacks(fn, model2uiOrNot) {
    register(this, 'Auth', fn, model2uiOrNot);
  },
  addAfterSetAuthMetaCallbacks(fn, model2uiOrNot) {
    register(this, 'AuthMeta', fn, model2uiOrNot);
  },
  addAfterSetStateCallbacks(fn, model2uiOrNot) {
    register(this, 'State', fn, model2uiOrNot);
  },
  addAfterSetOnlineModeCallbacks(fn) {
    if (typeof fn === 'function') this.onlineModeCallbacks.push(fn);
  },

  // Only keys the record already has are taken.
  setAuth(auth, notifyModel2ui, notifyUi2model, forceNotify = false, needUpdateDatas = []) {
    const changed = mergeChanged(this.auth, auth, (k) => Object.prototype.hasOwnProperty.call(this.auth, k));
    if (Object.keys(changed).length === 0 && !forceNotify) return;
    if (notifyModel2ui) callAll(this.model2uiAuthCallbacks, [needUpdateDatas]);
    if (notifyUi2model) callAll(this.ui2modelAuthCallbacks, [needUpdateDatas]);
  },

  // Every key but rev_offline, which only the reconciliation writes.
  setAuthMeta(authMeta, notifyModel2ui, notifyUi2model, forceNotify = false, needUpdateDatas = [], isSyncBetween = false) {
    const changed = mergeChanged(this.authMeta, authMeta, (k) => k !== 'rev_offline');
    if (Object.keys(changed).length === 0 && !forceNotify) return;
    const args = [needUpdateDatas, changed, isSyncBetween];
    if (notifyModel2ui) callAll(this.model2uiAuthMetaCallbacks, args);
    if (notifyUi2model) callAll(this.ui2modelAuthMetaCallbacks, args);
  },

  setState(
    state,
    notifyModel2ui,
    notifyUi2model,
    forceNotify = false,
    needUpdateDatas = [],
    isSyncBetween = false,
    isLocalReady = false,
  ) {
    const changed = mergeChanged(this.state, state, (k) => k !== 'rev_offline');
    if (Object.keys(changed).length === 0 && !forceNotify) return;
    const args = [needUpdateDatas, changed, isSyncBetween, isLocalReady];
    if (notifyModel2ui) callAll(this.model2uiStateCallbacks, args);
    if (notifyUi2model) callAll(this.ui2modelStateCallbacks, args);
  },

  setOnlineMode(onlineMode) {
    this.onlineMode = onlineMode;
    callAll(this.onlineModeCallbacks, [onlineMode]);
  },

  clearUserModel() {
    this.setOnlineMode(false);
    this.auth = initialAuth();
    this.authMeta = {};
    this.state = {};
  },

  // --- taking a sign-in ------------------------------------------------

  // Online, then the account (both lists, forced: the write-through and
  // the box), then the profile and the state for reconciliation.
  takeLoginResult(result) {
    this.setOnlineMode(true);
    this.setAuth(result.auth, true, true, true);
    this.setAuthMeta(result.authMeta, true, false, false, [], true);
    this.setState(result.state, true, false, false, [], true);
  },

  // --- the sign-in polls ------------------------------------------------

  // The running poll of each flow; a poll goes on only while it is still
  // the one stored here, so a cancel (or a newer poll of the same flow)
  // ends it at its next step.
  polls: { email: null, wechat: null, alipay: null },

  startPoll(kind) {
    const mine = Symbol(kind);
    this.polls[kind] = mine;
    return mine;
  },

  // Stops every poll (and the e-mail countdown with it).
  cancelAuthCheck() {
    for (const kind of Object.keys(this.polls)) this.polls[kind] = null;
  },

  // Requests at once, then LOGINED_CHECK_INTERVAL ms after each unsuccessful
  // answer, until a sign-in result arrives (taken here), the attempts are
  // used up or the poll is cancelled: "ok", "exhausted" or "cancelled".
  async pollLogin(kind, mine, ask) {
    const count = PollTiming.LOGINED_CHECK_COUNT;
    for (let i = 0; i < count; i++) {
      if (this.polls[kind] !== mine) break;
      const r = await ask();
      if (this.polls[kind] !== mine) break;
      if (r.ok && isLoginResult(r.data)) {
        this.polls[kind] = null;
        this.takeLoginResult(r.data);
        return 'ok';
      }
      if (i + 1 < count) await sleep(PollTiming.LOGINED_CHECK_INTERVAL);
    }
    if (this.polls[kind] !== mine) {
      log.info('abort check login status');
      return 'cancelled';
    }
    this.polls[kind] = null;
    return 'exhausted';
  },

  // "/loginByEmail": `onSuccess` gets the reply's data (its `token` checks
  // the link), `onFail` a text. Sent once.
  async postEmailLogin(email, invideCode, onSuccess, onFail) {
    const r = await postApi('/loginByEmail', { email, invideCode: invideCode ?? '' }, SIGN_IN);
    if (r.ok && typeof r.data.token === 'string' && r.data.token !== '') return call(onSuccess, r.data);
    if (r.ok) log.error('发送登录链接成功，但未获得identity');
    return call(onFail, r.ok ? 'no token' : r.failure);
  },

  // The link poll ("/activateStatus") with its countdown: `show.tick`
  // gets the seconds left, at once and then every second; `show.expired`
  // runs when they reach zero, which also ends the poll. The countdown
  // stops silently once the poll has ended. Resolves with the poll's outcome.
  async tryInitAuthByInterval(checkT, show = {}) {
    const mine = this.startPoll('email');
    let left = PollTiming.LINK_COUNTDOWN_S;
    let ended = false;
    call(show.tick, left);
    const timer = setInterval(() => {
      if (ended || this.polls.email !== mine) {
        clearInterval(timer);
        return;
      }
      left -= 1;
      call(show.tick, left);
      if (left <= 0) {
        clearInterval(timer);
        this.polls.email = null;
        call(show.expired);
      }
    }, 1000);
    try {
      return await this.pollLogin('email', mine, () => postApi('/activateStatus', { checkT, isWeb: false }, SIGN_IN));
    } finally {
      ended = true;
    }
  },

  // The OAuth polls: "/loginByWechat" and "/loginByAlipay" with the raw
  // state string; the outcome as pollLogin's.
  postWechatLogin(invideCode, stateStr) {
    const mine = this.startPoll('wechat');
    return this.pollLogin('wechat', mine, () =>
      postApi('/loginByWechat', { invideCode: invideCode ?? '', stateStr, isWeb: false }, SIGN_IN),
    );
  },

  postAlipayLogin(invideCode, stateStr) {
    const mine = this.startPoll('alipay');
    return this.pollLogin('alipay', mine, () =>
      postApi('/loginByAlipay', { invideCode: invideCode ?? '', stateStr, isWeb: false }, SIGN_IN),
    );
  },

  // --- token refresh and revocation -------------------------------------

  // "/refreshAuth" with the token in `auth`: the sign-in result, or
  // "LoginFailure" (no token, or the server refused it) or "NetworkError"
  // (the server could not be reached).
  async refreshAuth() {
    if (!this.auth.login_t) {
      log.error(NO_TOKEN);
      return 'LoginFailure';
    }
    const r = await postApi('/refreshAuth', { isWeb: false, loginT: this.auth.login_t }, SIGN_IN);
    if (r.ok) return isLoginResult(r.data) ? r.data : 'LoginFailure';
    return r.failure === 'transport' ? 'NetworkError' : 'LoginFailure';
  },

  // Closes the channel, then revokes the token on the server; the
  // completion gets true once it is revoked, else false.
  async logoutRemoteAuth(done) {
    const finish = (v) => (call(done, v), v);
    try {
      this.handshake?.disconnectSocket?.();
    } catch (e) {
      log.error('closing the channel failed:', e);
    }
    const token = this.auth.login_t;
    if (!token) {
      log.error(NO_TOKEN);
      return finish(false);
    }
    const r = await postApi('/logoutAuth', { loginT: token }, { needData: false });
    return finish(r.ok);
  },

  // --- small server requests ---------------------------------------------

  // "/checkInvideCode": the completion gets true when the code names an
  // existing account, else false.
  async checkInvideCode(code, done) {
    const r = await postApi('/checkInvideCode', { code }, { needData: false });
    const ok = r.ok && !!r.reply.data;
    call(done, ok);
    return ok;
  },

  // "/loginNewUnivId": a new 64-bit server id (BigInt) for an OAuth state,
  // or false.
  async newUniversalId(done) {
    const r = await postApi('/loginNewUnivId', {});
    const id = r.ok ? r.data.id : undefined;
    const out = id === undefined || id === null ? false : id;
    call(done, out);
    return out;
  },

  // A request that needs the token: {ok: false} at once (logged) without one.
  withToken(path, fields, options) {
    if (!this.auth.login_t) {
      log.error(NO_TOKEN);
      return Promise.resolve({ ok: false, failure: 'token' });
    }
    return postApi(path, { loginT: this.auth.login_t, ...fields }, options);
  },

  // A new server id of a kind ("note", "notebook", "tag", "aiEntry",
  // "feedback"); the completion gets the id (exact beyond 2^53) or false.
  async newRemoteObjId(idType, done) {
    const r = await this.withToken('/newObjId', { idType });
    const id = r.ok ? r.data.id : undefined;
    const out = id === undefined || id === null ? false : id;
    call(done, out);
    return out;
  },

  // The operation that carries a whole profile ("uua") or state ("uus").
  wholeCopyOp(cmd, field, value) {
    return { key: randomString(20), cmd, uid: this.auth.identity, [field]: value };
  },

  // "/updateAuthMeta" with the whole profile: the completion gets the
  // profile as the server now holds it, or false.
  async updateAuthMetaByPost(authMeta, done) {
    const r = await this.withToken('/updateAuthMeta', { cli: this.wholeCopyOp('uua', 'authMeta', authMeta) });
    const out = r.ok ? r.data : false;
    call(done, out);
    return out;
  },

  // "/updateState" with the whole interface state: the completion gets the
  // state as the server now holds it, or false.
  async updateStateByPost(state, done) {
    const r = await this.withToken('/updateState', { cli: this.wholeCopyOp('uus', 'state', state) });
    const out = r.ok ? r.data : false;
    call(done, out);
    return out;
  },

  // --- the local user rows ------------------------------------------------

  // Stores the account as the active user row: the row of its identity is
  // updated (new token, signed in now, active), or inserted. The
  // command's data, or false (logged).
  async updateUserIfNotExistThenNewAsync(user) {
    const byIdentity = { $and: { identity: { $eq: user.identity } } };
    const found = await request('find_users', { filter: stringifyWithBigInt(byIdentity), pNum: 0, pSize: 1 });
    if (found.code !== 0 || !Array.isArray(found.data)) return false;
    if (found.data.length > 0) {
      const $set = { last_login_at: Date.now(), active: true, login_t: user.login_t ?? '' };
      const r = await request('update_users', { filterWithSet: stringifyWithBigInt({ $and: byIdentity.$and, $set }) });
      return r.code === 0 && typeof r.data === 'number' && r.data > 0 ? r.data : false;
    }
    const r = await request('insert_users', { usersJson: stringifyWithBigInt([user]) });
    return r.code === 0 && Array.isArray(r.data) && r.data.length > 0 ? r.data : false;
  },

  // Marks every user row inactive: nobody is signed in at the next start.
  async logoutLocalAsync() {
    const r = await request('update_users', { filterWithSet: stringifyWithBigInt({ $set: { active: false } }) });
    if (r.code === 0 && typeof r.data === 'number' && r.data >= 0) return true;
    log.error('logoutLocalAsync: the user rows were not marked inactive:', r.msg);
    return false;
  },
};

// The signed-in identity, or null (logged) when there is none: a filter
// scoped by an undefined uid would select every account's rows.
export function signedInIdentity(what) {
  const uid = UserModel.auth.identity;
  if (typeof uid === 'string' && uid !== '') return uid;
  log.error(`${what}: no signed-in identity, nothing sent`);
  return null;
}

// The filter with the user scope in its "$and", or null when there is no
// identity or the filter has an "$or" (the store would prefer it and drop
// the scope).
export function withUserScope(filter, what) {
  const uid = signedInIdentity(what);
  if (uid === null) return null;
  const f = filter && typeof filter === 'object' ? { ...filter } : {};
  if (Object.prototype.hasOwnProperty.call(f, '$or')) {
    log.error(`${what}: a scoped filter cannot use "$or", nothing sent`);
    return null;
  }
  f.$and = { ...(f.$and && typeof f.$and === 'object' ? f.$and : {}), uid: { $eq: uid } };
  return f;
}

export function authorName() {
  const n = UserModel.authMeta?.fullname;
  return typeof n === 'string' ? n : '';
}
