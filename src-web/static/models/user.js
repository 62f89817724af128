// The signed-in account in memory: identity (`auth`), profile (`authMeta`),
// interface state (`state`) and the online mode, with their listeners.
// The sign-in flows that fill it live in the sign-in module.
import { log } from '../utils/log.js';
import { postApi } from './server.js';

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

  // A new server id of a kind ("note", "notebook", "tag", "aiEntry",
  // "feedback"); the completion gets the id (exact beyond 2^53) or false.
  async newRemoteObjId(idType, done) {
    const finish = typeof done === 'function' ? done : () => {};
    if (!this.auth.login_t) {
      log.error('登录失败: login token is null');
      finish(false);
      return false;
    }
    const r = await postApi('/newObjId', { loginT: this.auth.login_t, idType });
    const id = r.ok ? r.data.id : undefined;
    const out = id === undefined || id === null ? false : id;
    finish(out);
    return out;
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
