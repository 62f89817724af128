// Test-control interface on its own loopback origin. JSON both ways, read
// and written with exact 64-bit integers.
import { parseBig } from './json.js';
import { BodyTooLarge, readBody, sendJson } from './http.js';
import { clone, isPlainObject, randomKey, randomToken } from './util.js';
import { EMAIL_LINK_TTL_MS, KINDS } from './world.js';
import { authoriseOAuth, recordOAuthState } from './api.js';

const LIMIT = 64 * 1024 * 1024;
const IDENTITY_TYPES = ['email', 'wechat', 'alipay'];

class Bad extends Error {}
const bad = (msg) => { throw new Bad(msg); };

// Records and deletes may be keyed "notes" or "note", and so on.
function byKind(obj, name) {
  if (obj === undefined) return {};
  if (!isPlainObject(obj)) bad(`${name} must be an object keyed by notes, notebooks, tags`);
  const out = {};
  for (const kind of KINDS) {
    const v = obj[`${kind}s`] ?? obj[kind];
    if (v === undefined) continue;
    if (!Array.isArray(v)) bad(`${name}.${kind}s must be a list`);
    out[kind] = v;
  }
  return out;
}

export function createControl(world, channel) {
  function accountOf(body) {
    const a = world.account(body.identity);
    if (!a) bad(`no account ${body.identity}`);
    return a;
  }

  const routes = {
    'POST /reset': () => {
      world.reset();
      return { ok: true };
    },

    'POST /accounts': (b) => {
      if (typeof b.identity !== 'string' || !b.identity) bad('identity required');
      const type = b.identity_type ?? (b.identity.includes('@') ? 'email' : 'wechat');
      if (!IDENTITY_TYPES.includes(type)) bad(`identity_type must be one of ${IDENTITY_TYPES.join(', ')}`);
      if (b.profile !== undefined && !isPlainObject(b.profile)) bad('profile must be an object');
      if (b.state !== undefined && !isPlainObject(b.state)) bad('state must be an object');
      let a = world.account(b.identity);
      if (a) {
        if (b.profile) world.mergeProfile(a, b.profile, 'control');
        if (b.state) world.mergeState(a, b.state, 'control');
      } else {
        a = world.createAccount(b.identity, type, { invideCode: b.invideCode, profile: b.profile, state: b.state });
      }
      const token = world.issueToken(a);
      return { identity: a.identity, login_t: token, invide_code: a.invide_code, ...world.loginResult(a, token) };
    },

    'POST /tokens': (b) => {
      if (typeof b.revoke === 'string') return { revoked: world.revokeToken(b.revoke, b.reason || 'logout') };
      const a = accountOf(b);
      return { login_t: world.issueToken(a) };
    },

    'POST /device': (b) => {
      const a = accountOf(b);
      const entries = b.entries ?? [];
      if (!Array.isArray(entries)) bad('entries must be a list');
      const records = byKind(b.records, 'records');
      const deletes = byKind(b.deletes, 'deletes');
      for (const e of entries) if (!isPlainObject(e) || !isPlainObject(e.cli)) bad('each entry needs a cli object');
      const cids = entries.map((e) => {
        const cli = { key: randomKey(20), uid: a.identity, ...clone(e.cli) };
        return world.logEntry(a, cli, e.updated_at).cid;
      });
      for (const [kind, list] of Object.entries(records)) {
        for (const r of list) if (!world.putRecord(a, kind, r)) bad(`a ${kind} record lacks its id`);
      }
      for (const [kind, list] of Object.entries(deletes)) for (const id of list) world.deleteRecord(a, kind, id);
      const out = { cids };
      if (b.profile !== undefined) {
        if (!isPlainObject(b.profile)) bad('profile must be an object');
        out.authMeta = world.mergeProfile(a, b.profile, 'control');
      }
      if (b.state !== undefined) {
        if (!isPlainObject(b.state)) bad('state must be an object');
        out.state = world.mergeState(a, b.state, 'control');
      }
      return out;
    },

    'POST /faults': (b) => {
      try {
        world.faults.add(b);
      } catch (e) {
        bad(e.message);
      }
      return { armed: world.faults.list() };
    },

    'DELETE /faults': () => {
      world.faults.reset();
      return { armed: [] };
    },

    'POST /channel/send': (b) => {
      if (!isPlainObject(b.message)) bad('message must be an object');
      if (!b.identity && !b.socket) bad('identity or socket required');
      return { sockets: channel.send(b, b.message) };
    },

    'POST /channel/disconnect': (b) => {
      if (!['message', 'server', 'transport'].includes(b.mode)) bad('mode must be message, server or transport');
      if (!b.identity && !b.socket) bad('identity or socket required');
      return { sockets: channel.disconnect(b, b.mode, b.value ?? 'server') };
    },

    // A network outage of `ms`: every socket is closed, and until it ends
    // the API and the channel answer nothing (connections are dropped).
    'POST /outage': (b) => {
      const ms = Number(b.ms);
      if (!Number.isFinite(ms) || ms < 0 || ms > 3600000) bad('ms must be 0..3600000');
      world.outageUntil = Date.now() + ms;
      return { until: world.outageUntil, sockets: ms > 0 ? channel.dropAll() : 0 };
    },
    'DELETE /outage': () => {
      world.outageUntil = 0;
      return { ok: true };
    },

    'POST /ai': (b) => {
      if (b.reset) world.aiScript = [];
      const s = b.script === undefined ? [] : Array.isArray(b.script) ? b.script : [b.script];
      if (!s.every(isPlainObject)) bad('script entries must be objects');
      world.aiScript.push(...clone(s));
      return { queued: world.aiScript.length };
    },

    'POST /authorise': (b) => {
      const provider = b.provider;
      if (provider === 'email') {
        const which = b.checkT ?? b.state ?? 'next';
        let s;
        if (which === 'next') {
          const open = [...world.emailSignIns.values()]
            .filter((x) => !x.authorisedAt && world.now() <= x.requestedAt + EMAIL_LINK_TTL_MS);
          s = open[open.length - 1];
          if (!s) {
            world.nextAuthorisations.email.push({});
            return { provider, queued: true };
          }
        } else {
          s = world.emailSignIns.get(which);
          if (!s) bad(`no e-mail sign-in ${which}`);
        }
        s.authorisedAt = s.authorisedAt || world.now();
        return { provider, identity: s.email, queued: false };
      }
      if (provider !== 'wechat' && provider !== 'alipay') bad('provider must be email, wechat or alipay');
      const identity = typeof b.identity === 'string' && b.identity ? b.identity : `${provider === 'wechat' ? 'wx' : 'ali'}-${randomToken(4)}`;
      const forge = b.forge === undefined || b.forge === false ? undefined : b.forge;
      const which = b.state ?? 'next';
      let st;
      if (which === 'next') {
        const open = [...world.oauthStates.values()].filter((x) => x.provider === provider && !x.code && !x.authorisedAt);
        st = open[open.length - 1];
        if (!st) {
          world.nextAuthorisations[provider].push(forge === undefined ? { identity } : { forge });
          return { provider, identity: forge === undefined ? identity : null, queued: true };
        }
      } else {
        st = recordOAuthState(world, provider, String(which), {}, { takeNext: false });
      }
      if (forge !== undefined) {
        st.forge.push(forge === true ? st.state.replace(/_APP$/, '') : String(forge));
        return { provider, state: st.state, forged: true, queued: false };
      }
      const code = authoriseOAuth(world, st, identity);
      return { provider, state: st.state, identity, code, queued: false };
    },

    'POST /feedback-reply': (b) => {
      const a = accountOf(b);
      const f = a.feedbacks.find((x) => String(x.fid) === String(b.fid));
      if (!f) bad(`no feedback ${b.fid}`);
      f.reply = String(b.reply ?? '');
      f.reply_by = String(b.reply_by ?? 'service');
      f.reply_at = world.now();
      const { seq, ...shown } = f;
      return shown;
    },

    'POST /clock': (b) => {
      const ms = Number(b.advanceMs ?? 0);
      if (!Number.isFinite(ms)) bad('advanceMs must be a number');
      world.clock.advance(ms);
      return { now: world.now(), offsetMs: world.clock.offsetMs };
    },

    'GET /state': () => world.snapshot(channel.connections()),
    'GET /journal': (b, url) => {
      const since = Number(url.searchParams.get('since') || 0);
      return { entries: world.journal.since(Number.isFinite(since) ? since : 0), last: world.journal.seq };
    },
    'POST /journal/mark': (b) => {
      if (typeof b.label !== 'string' || b.label === '') bad('label must be a non-empty text');
      return { seq: world.journal.add({ via: 'mark', label: b.label }).seq };
    },
    // The "sync" pushes the channel received after sequence n (after a mark).
    'GET /journal/pushes': (b, url) => {
      const since = Number(url.searchParams.get('since') || 0);
      const pushes = world.journal.since(Number.isFinite(since) ? since : 0)
        .filter((e) => e.via === 'channel' && e.dir === 'in' && e.message?.type === 'CLI_OP' && e.message?.cli?.cmd === 'sync')
        .map((e) => ({ seq: e.seq, identity: e.identity, key: e.message.cli.key, nids: (e.message.cli.nids ?? []).map(String) }));
      return { pushes, last: world.journal.seq };
    },
    'GET /faults-seen': () => ({ faults: world.journal.faults }),
    'GET /outbox': () => ({ mails: world.outbox }),
  };

  return async function control(req, res, url) {
    const route = routes[`${req.method} ${url.pathname}`];
    if (!route) return sendJson(res, 404, { error: `no route ${req.method} ${url.pathname}` });
    let body = {};
    if (req.method === 'POST') {
      try {
        const raw = (await readBody(req, LIMIT)).toString('utf8');
        body = raw.trim() ? parseBig(raw) : {};
      } catch (e) {
        return sendJson(res, e instanceof BodyTooLarge ? 413 : 400, { error: `body is not JSON: ${e.message || e}` });
      }
      if (!isPlainObject(body)) return sendJson(res, 400, { error: 'body must be a JSON object' });
    }
    try {
      sendJson(res, 200, route(body, url));
    } catch (e) {
      if (e instanceof Bad) return sendJson(res, 400, { error: e.message });
      world.log(`[control] ${url.pathname} failed: ${e.stack || e}`);
      sendJson(res, 500, { error: String(e.message || e) });
    }
  };
}
