// All of the server's state, in memory. HTTP, channel, store, sign-in pages
// and the control interface all work on one World.
import { Clock, IdMint } from './ids.js';
import { Journal } from './journal.js';
import { FaultPlan } from './faults.js';
import { clone, idText, isPlainObject, randomToken } from './util.js';

export const PROFILE_KEYS = [
  'avatar', 'fullname', 'mobile', 'alipay_username', 'alipay_userid', 'wechat_username', 'wechat_userid',
];

// The interface state of a new account, key order as the page writes it.
export const STATE_DEFAULTS = [
  ['width', 0], ['height', 0], ['notebook_width', 0], ['notelist_width', 0], ['chat_width', 0],
  ['chat_list_width', 0], ['chat_input_height', 0], ['divide_mode', true], ['chat_show_mode', false],
  ['nav_type', 'latest'], ['nav_notebook_id', 0], ['nav_tag_id', 0], ['nav_view_mode', 'abstr'],
  ['nav_sort_by', 'updated_at'], ['nav_sort_order', '$desc'], ['nav_searching_key', ''], ['cur_note_id', 0],
  ['cur_nav_type', 'latest'], ['cur_notebook_id', 0], ['cur_tag_id', 0], ['cur_sort_by', 'updated_at'],
  ['cur_sort_order', '$desc'], ['cur_searching_key', ''], ['cur_view_mode', 'abstr'], ['last_is_nav', true],
  ['theme', 'theme-JinSe'], ['color_id', -1], ['ai_topic_id', 0], ['ai_always_new_topic', false],
  ['ai_selected_models', []], ['chat_read_head', -1],
];
export const STATE_KEYS = STATE_DEFAULTS.map(([k]) => k);

// Keys a whole-row copy may carry besides the fields; they are not taken over.
const ROW_KEYS = new Set(['id', 'uid', 'revhead', 'rev_offline']);

export const KINDS = ['note', 'notebook', 'tag'];
export const DOMAIN_ID = { note: 'nid', notebook: 'bid', tag: 'tid' };
export const OBJ_ID_TYPES = ['note', 'notebook', 'tag', 'aiEntry', 'feedback'];

// A feedback record in the form the page receives it: `ctx`, `imgs`,
// `updated_at`, `reply`, `reply_at`, `reply_by`, `uid`; the report id the
// page sent and the creation order stay on the server.
export const FEEDBACK_KEYS = ['ctx', 'imgs', 'updated_at', 'reply', 'reply_at', 'reply_by', 'uid'];
export function feedbackShown(rec) {
  return clone(Object.fromEntries(FEEDBACK_KEYS.map((k) => [k, rec[k]])));
}

export const EMAIL_LINK_TTL_MS = 360 * 1000;
export const STS_TTL_S = 1800;
const FIRST_INVIDE_CODE = 100001;

export class World {
  constructor({ apikey, log = () => {} }) {
    this.outageUntil = 0;
    this.apikey = apikey;
    this.log = log;
    this.clock = new Clock();
    this.mint = new IdMint(this.clock);
    this.journal = new Journal(this.clock);
    this.faults = new FaultPlan();
    this.origins = {};
    // Set by the channel: told when a token stops being valid.
    this.onTokenRevoked = () => {};
    this.onReset = () => {};
    this.reset();
  }

  reset() {
    // Sockets are closed first, so their disconnects do not outlive the reset.
    this.onReset();
    this.accounts = new Map();
    this.tokens = new Map();
    this.nextInvideCode = FIRST_INVIDE_CODE;
    this.univIds = new Set();
    this.objects = new Map();
    this.uploads = new Map();
    this.credentials = new Map();
    this.emailSignIns = new Map();
    this.oauthStates = new Map(); // "provider:publicState" -> pending sign-in
    this.oauthCodes = new Map();
    this.nextAuthorisations = { email: [], wechat: [], alipay: [] };
    this.outbox = [];
    this.aiScript = [];
    this.order = 0; // creation order of topics and feedbacks
    this.journal.reset();
    this.faults.reset();
    this.clock.offsetMs = 0;
    this.outageUntil = 0;
  }

  now() {
    return this.clock.now();
  }

  fault(where, what, detail) {
    return this.journal.fault(where, what, detail);
  }

  // ---- accounts and tokens ----

  account(identity) {
    return this.accounts.get(identity) || null;
  }

  accountByInvideCode(code) {
    const n = Number(code);
    if (!Number.isInteger(n)) return null;
    for (const a of this.accounts.values()) if (a.invide_code === n) return a;
    return null;
  }

  createAccount(identity, identityType, { invideCode, profile, state } = {}) {
    const now = this.now();
    const inviter = invideCode ? this.accountByInvideCode(invideCode) : null;
    const a = {
      identity,
      identity_type: identityType,
      invide_code: this.nextInvideCode++,
      invided_by: inviter ? inviter.invide_code : -1,
      last_login_at: now,
      login_try_cnt: 0,
      updated_at: now,
      created_at: now,
      profile: {
        avatar: '', fullname: String(identity).split('@')[0], mobile: '', alipay_username: '', alipay_userid: '',
        wechat_username: '', wechat_userid: '', revhead: 0,
      },
      state: { ...Object.fromEntries(clone(STATE_DEFAULTS)), revhead: 0 },
      log: [],
      records: { note: new Map(), notebook: new Map(), tag: new Map() },
      issued: Object.fromEntries(OBJ_ID_TYPES.map((k) => [k, new Set()])),
      cids: new Set(),
      processed: new Map(),
      topics: new Map(),
      softlinks: new Map(), // item key -> { srctype, shares: [{id, uid, readonly}] }
      feedbacks: [],
      exports: [],
    };
    this.accounts.set(identity, a);
    if (profile) this.mergeProfile(a, profile, 'control');
    if (state) this.mergeState(a, state, 'control');
    return a;
  }

  ensureAccount(identity, identityType, opts) {
    return this.account(identity) || this.createAccount(identity, identityType, opts);
  }

  issueToken(account) {
    const token = 'lt' + randomToken(24);
    this.tokens.set(token, { identity: account.identity, issuedAt: this.now(), revokedAt: null });
    account.last_login_at = this.now();
    return token;
  }

  // The account of a live token, or null.
  tokenAccount(token) {
    if (typeof token !== 'string' || !token) return null;
    const t = this.tokens.get(token);
    if (!t || t.revokedAt !== null) return null;
    return this.account(t.identity);
  }

  revokeToken(token, reason) {
    const t = this.tokens.get(token);
    if (!t || t.revokedAt !== null) return false;
    t.revokedAt = this.now();
    this.onTokenRevoked(token, reason);
    return true;
  }

  liveTokens(account) {
    return [...this.tokens.entries()]
      .filter(([, t]) => t.identity === account.identity && t.revokedAt === null)
      .map(([k]) => k);
  }

  authOf(account, token) {
    return {
      identity: account.identity,
      identity_type: account.identity_type,
      login_t: token,
      last_login_at: account.last_login_at,
      login_try_cnt: account.login_try_cnt,
      invide_code: account.invide_code,
      invided_by: account.invided_by,
      updated_at: account.updated_at,
      created_at: account.created_at,
    };
  }

  loginResult(account, token) {
    return { auth: this.authOf(account, token), authMeta: clone(account.profile), state: clone(account.state) };
  }

  // A sign-in of an identity: its account (created on the first one) and a new token.
  signIn(identity, identityType, invideCode) {
    const a = this.ensureAccount(identity, identityType, { invideCode });
    const token = this.issueToken(a);
    return this.loginResult(a, token);
  }

  // ---- profile and state ----

  mergeProfile(account, fields, where) {
    this.mergeInto(account.profile, fields, PROFILE_KEYS, where, 'profile');
    account.profile.revhead += 1;
    return clone(account.profile);
  }

  mergeState(account, fields, where) {
    this.mergeInto(account.state, fields, STATE_KEYS, where, 'state');
    account.state.revhead += 1;
    return clone(account.state);
  }

  // Only known keys are taken; a part copy (a forwarded change) keeps the rest.
  mergeInto(target, fields, keys, where, what) {
    const unknown = [];
    for (const k of Object.keys(fields)) {
      if (keys.includes(k)) target[k] = clone(fields[k]);
      else if (!ROW_KEYS.has(k)) unknown.push(k);
    }
    if (unknown.length) this.fault(where, `unknown ${what} keys ignored`, { keys: unknown });
  }

  // ---- ids ----

  mintCid(account) {
    const cid = this.mint.next();
    account.cids.add(cid.toString());
    return cid;
  }

  mintObjId(account, kind) {
    const id = this.mint.next();
    account.issued[kind].add(id.toString());
    return id;
  }

  issuedObjId(account, kind, v) {
    const t = idText(v);
    return t !== null && account.issued[kind].has(t);
  }

  // Whether a network outage is on (real time, not the server's clock).
  inOutage() {
    return Date.now() < this.outageUntil;
  }

  // ---- operation log ----

  logEntry(account, cli, updatedAt) {
    const entry = { cid: this.mintCid(account), cli: clone(cli), updated_at: updatedAt ?? this.now() };
    account.log.push(entry);
    return entry;
  }

  entriesAfter(account, cidText) {
    if (cidText === null) return account.log.slice();
    const c = BigInt(cidText);
    return account.log.filter((e) => e.cid > c);
  }

  // ---- records ----

  // Stores a record in the page's form: `id` equals the domain id, `atext`,
  // a `pool` object and a `tags` list for notes.
  putRecord(account, kind, rec) {
    const key = DOMAIN_ID[kind];
    const idt = idText(rec[key]);
    if (idt === null) return null;
    const r = clone(rec);
    r.id = r[key];
    // Every record is the account's, as a record the page pushed says.
    if (r.uid === undefined || r.uid === null || r.uid === '') r.uid = account.identity;
    if (kind === 'note') {
      if (!isPlainObject(r.atext)) {
        r.atext = { text: typeof r.text === 'string' ? r.text : '\n', attribs: typeof r.attribs === 'string' ? r.attribs : '' };
        delete r.text;
        delete r.attribs;
      }
      if (typeof r.pool === 'string') {
        try { r.pool = JSON.parse(r.pool); } catch { r.pool = { numToAttrib: {}, nextNum: 0 }; }
      }
      if (!isPlainObject(r.pool)) r.pool = { numToAttrib: {}, nextNum: 0 };
      if (!Array.isArray(r.tags)) r.tags = [];
    }
    delete r.rev_offline;
    account.records[kind].set(idt, r);
    return r;
  }

  deleteRecord(account, kind, id) {
    const t = idText(id);
    return t !== null && account.records[kind].delete(t);
  }

  getRecord(account, kind, id) {
    const t = idText(id);
    return t === null ? null : account.records[kind].get(t) || null;
  }

  // "0-", then each ancestor notebook id and "-", root first.
  notebookPath(account, bid) {
    const chain = [];
    let cur = this.getRecord(account, 'notebook', bid);
    for (let i = 0; cur && i < 64; i++) {
      const pid = idText(cur.pid);
      if (pid === null || pid === '0') break;
      chain.unshift(pid);
      cur = this.getRecord(account, 'notebook', pid);
    }
    return '0-' + chain.map((x) => x + '-').join('');
  }

  // ---- topics, shares, feedback ----

  topicSummaries(account) {
    return [...account.topics.values()]
      .sort((a, b) => b.updated_at - a.updated_at || (b.seq - a.seq))
      .map((t) => ({ eid: t.eid, name: t.name, updated_at: t.updated_at }));
  }

  topicView(account, eid) {
    const t = idText(eid) === null ? null : account.topics.get(idText(eid));
    if (!t) return null;
    return { eid: t.eid, name: t.name, updated_at: t.updated_at, prompts: clone(t.prompts), answers: clone(t.answers) };
  }

  curTopic(account) {
    const id = idText(account.state.ai_topic_id);
    return id === null || id === '0' ? null : this.topicView(account, id);
  }

  softlinkMap(account) {
    const out = {};
    for (const [k, v] of account.softlinks) out[k] = clone(v.shares);
    return out;
  }

  slCounts(account, srctype) {
    const out = {};
    for (const [k, v] of account.softlinks) if (v.srctype === srctype) out[k] = v.shares.length;
    return out;
  }

  // The account's reports, newest first, with their ids (for the control
  // interface).
  feedbackRecords(account) {
    return account.feedbacks.slice().sort((a, b) => b.updated_at - a.updated_at || b.seq - a.seq)
      .map(({ seq, ...f }) => clone(f));
  }

  // The list as the page receives it: the records without the server's own
  // keys (the report id and the creation order).
  feedbackList(account) {
    return this.feedbackRecords(account).map((f) => feedbackShown(f));
  }

  // ---- sign-ins in progress ----

  nextAuthorisation(provider) {
    return this.nextAuthorisations[provider].shift() || null;
  }

  // ---- snapshot for tests ----

  snapshot(connections) {
    const accounts = {};
    for (const a of this.accounts.values()) {
      accounts[a.identity] = {
        auth: this.authOf(a, null),
        tokens: this.liveTokens(a),
        authMeta: clone(a.profile),
        state: clone(a.state),
        log: clone(a.log),
        records: Object.fromEntries(KINDS.map((k) => [k, Object.fromEntries([...a.records[k]].map(([i, r]) => [i, clone(r)]))])),
        issued: Object.fromEntries(OBJ_ID_TYPES.map((k) => [k, [...a.issued[k]]])),
        processedKeys: [...a.processed.keys()],
        topics: [...a.topics.keys()].map((eid) => this.topicView(a, eid)),
        softlinks: this.softlinkMap(a),
        feedbacks: this.feedbackRecords(a),
      };
    }
    return {
      now: this.now(),
      clockOffsetMs: this.clock.offsetMs,
      accounts,
      objects: [...this.objects.entries()].map(([key, o]) => ({ key, size: o.body.length, etag: o.etag, contentType: o.contentType })),
      uploads: [...this.uploads.entries()].map(([id, u]) => ({ uploadId: id, key: u.key, parts: [...u.parts.keys()] })),
      credentials: [...this.credentials.values()].map((c) => ({ tmpSecretId: c.tmpSecretId, identity: c.identity, startTime: c.startTime, expiredTime: c.expiredTime })),
      emailSignIns: [...this.emailSignIns.entries()].map(([checkT, s]) => ({ checkT, email: s.email, requestedAt: s.requestedAt, authorised: !!s.authorisedAt })),
      oauthStates: [...this.oauthStates.values()].map((s) => ({ provider: s.provider, state: s.state, identity: s.identity || null, authorised: !!s.authorisedAt })),
      outbox: clone(this.outbox),
      connections,
      faultsArmed: this.faults.list(),
      aiScriptLeft: this.aiScript.length,
    };
  }
}
