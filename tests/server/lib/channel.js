// The Socket.IO channel: path "/socket.io", namespace "/", the sign-in token
// in the query `jwt`, every message one "message" event carrying one object.
// With `ids: "text"` (the default) the stock parser is plain JSON and minted
// ids go out as decimal text; with `ids: "bare"` the packets' JSON keeps
// 64-bit integers exact both ways and minted ids go out as bare integers.
import { Server } from 'socket.io';
import { toPlainJson, unsafeNumbers } from './json.js';
import { BigIdParser } from './sio-parser.js';
import { clone, idText, isPlainObject, sleep } from './util.js';
import { DOMAIN_ID, feedbackShown } from './world.js';

// Model names the page offers -> the role that answers.
export const MODEL_ROLES = {
  '通义千问(免费版)': 'qwen2-72b-instruct',
  '通义千问Max': 'qwen-max',
  '月之暗面(免费版)': 'moonshot-v1-128k',
  '混元(免费版)': 'hunyuan-pro',
  '文心一言(免费版)': 'ernie-speed-128k',
  '文心一言(收费版)': 'ernie-shoufei',
  '豆包Pro128K': 'doubao-pro-128k',
  '豆包Lite128K': 'doubao-lite-128k',
};

const PAGE_CODES = new Set(['sync', 'uua', 'uus', 'ce', 'se', 'fe', 'de', 'us', 'cf', 'sf']);
const REDO_CODES = new Set(['uua', 'uus']);
// Acknowledgement items that only the page's own executor can answer.
const LOCAL_ITEMS = new Set([
  'notes', 'noteCnt', 'noteCntByStar', 'noteCntByTrash', 'noteCntByNotebook', 'noteCntByTag', 'batchOpNotes',
  'curNote', 'noteRevs', 'tags', 's-tags', 'notebooks', 's-notebooks',
]);
const SYNC_RECORD_LISTS = [['tags', 'tag'], ['notebooks', 'notebook'], ['notes', 'note']];
const SYNC_ID_LISTS = ['tids', 'delTids', 'bids', 'delBids', 'nids', 'delNids'];
const CHUNK_CHARS = 8;
const MAX_CHUNKS = 10000;

const chars = (s) => Array.from(String(s));

function defaultAnswer(role, q) {
  return `**${role}** answers:\n\n> ${String(q).split('\n').join('\n> ')}\n`;
}

// One answer's stream, from a test's script entry or the default text.
function streamPlan(script, role, q) {
  const s = isPlainObject(script) ? script : {};
  let chunks;
  if (Array.isArray(s.chunks)) {
    chunks = s.chunks.slice(0, MAX_CHUNKS).map((c) => (Array.isArray(c) ? c.map(String) : String(c ?? '')));
  } else {
    const size = Number.isInteger(s.chunkSize) && s.chunkSize > 0 ? s.chunkSize : CHUNK_CHARS;
    const all = chars(typeof s.text === 'string' ? s.text : defaultAnswer(s.role || role, q));
    chunks = [];
    for (let i = 0; i < all.length && chunks.length < MAX_CHUNKS; i += size) chunks.push(all.slice(i, i + size).join(''));
  }
  const order = Array.isArray(s.order)
    ? s.order.filter((i) => Number.isInteger(i) && i >= 0 && i < chunks.length)
    : chunks.map((_, i) => i);
  const failAfter = Number.isInteger(s.failAfter) && s.failAfter >= 0 ? Math.min(s.failAfter, order.length) : null;
  return {
    role: typeof s.role === 'string' && s.role ? s.role : role,
    chunks,
    order,
    failAfter,
    error: typeof s.error === 'string' ? s.error : 'model stream failed',
    delayMs: Number.isFinite(s.delayMs) ? Math.min(Math.max(s.delayMs, 0), 10000) : 0,
  };
}

function flatten(chunkList) {
  return chunkList.flatMap((c) => (Array.isArray(c) ? c : [c]));
}

export function createChannel(world, httpServer, { ids = 'text' } = {}) {
  const bare = ids === 'bare';
  const io = new Server(httpServer, {
    path: '/socket.io',
    serveClient: false,
    cors: { origin: true, credentials: false },
    maxHttpBufferSize: 64 * 1024 * 1024,
    ...(bare ? { parser: BigIdParser } : {}),
    // No connection during a network outage.
    allowRequest: (req, cb) => (world.inOutage() ? cb('outage', false) : cb(null, true)),
  });
  const conns = new Map();

  function typeOf(msg) {
    if (!isPlainObject(msg)) return typeof msg;
    if (msg.type) return msg.type;
    if (msg.accessStatus) return 'accessStatus';
    if (msg.disconnect) return 'disconnect';
    return 'message';
  }

  function emit(conn, msg) {
    const plain = bare ? clone(msg) : toPlainJson(msg);
    world.journal.add({ via: 'channel', dir: 'out', socket: conn.id, identity: conn.identity, type: typeOf(plain), message: plain });
    conn.socket.emit('message', plain);
  }

  function deny(conn, what, detail, asFault = true) {
    if (asFault) world.fault(`channel:${detail && detail.type ? detail.type : 'message'}`, what, detail);
    emit(conn, { accessStatus: 'deny' });
  }

  // Sends an answer, disturbed as the armed fault says. Resolves once the
  // answer is out (or dropped), so a stream can follow it.
  async function deliver(conn, fault, msgs) {
    if (!fault) {
      msgs.forEach((m) => emit(conn, m));
      return;
    }
    world.journal.add({ via: 'channel', dir: 'fault', socket: conn.id, identity: conn.identity, target: fault.target, mode: fault.mode });
    switch (fault.mode) {
      case 'drop':
        return;
      case 'duplicate':
        msgs.forEach((m) => emit(conn, m));
        msgs.forEach((m) => emit(conn, m));
        return;
      case 'delay':
        await sleep(fault.ms);
        if (conn.socket.connected) msgs.forEach((m) => emit(conn, m));
        return;
      case 'nodata':
        msgs.forEach((m) => { const { data, ...rest } = m; emit(conn, rest); });
        return;
      case 'code':
        msgs.forEach((m) => emit(conn, { ...m, data: {} }));
        return;
      case 'garbage':
        world.journal.add({ via: 'channel', dir: 'out', socket: conn.id, identity: conn.identity, type: 'garbage', message: 'not an object {' });
        conn.socket.emit('message', 'not an object {');
        return;
      case 'reset':
        conn.socket.conn.close();
        return;
      default:
        msgs.forEach((m) => emit(conn, m));
    }
  }

  // ---- acknowledgement items ----

  function answerItems(account, items, ctx) {
    const data = {};
    for (const item of items) {
      if (typeof item === 'string') {
        switch (item) {
          case 'topics': data.topics = ctx.topics || world.topicSummaries(account); break;
          case 'curTopic': data.curTopic = world.curTopic(account); break;
          case 'softlinks': data.softlinks = world.softlinkMap(account); break;
          case 'noteSlCnt': data.noteSlCnt = world.slCounts(account, 'note'); break;
          case 'notebookSlCnt': data.notebookSlCnt = world.slCounts(account, 'notebook'); break;
          case 'feedbacks': data.feedbacks = world.feedbackList(account); break;
          case 'curFeedback': data.curFeedback = ctx.curFeedback || null; break;
          case 'aiAnswer': data.aiAnswer = null; break;
          case 'authMeta': data.authMeta = clone(account.profile); break;
          case 'state': data.state = clone(account.state); break;
          case 'remoteCliId': {
            // A "sync" answers with its own entry (none when refused); any other
            // operation with the newest entry of the log.
            const last = account.log.length ? account.log[account.log.length - 1].cid : null;
            const v = ctx.cmd === 'sync' ? ctx.remoteCliId ?? null : last;
            if (v !== null) data.remoteCliId = v;
            break;
          }
          default:
            world.fault('channel:CLI_OP', LOCAL_ITEMS.has(item) ? 'asked the server for a local-only item' : 'unknown acknowledgement item', { item });
        }
      } else if (isPlainObject(item) && Object.keys(item).length === 1) {
        const [k] = Object.keys(item);
        if (k === 'curTopic') data.curTopic = world.topicView(account, item.curTopic);
        else world.fault('channel:CLI_OP', LOCAL_ITEMS.has(k) ? 'asked the server for a local-only item' : 'unknown acknowledgement item', { item });
      } else {
        world.fault('channel:CLI_OP', 'acknowledgement item is neither a name nor a one-key object', { item });
      }
    }
    return data;
  }

  // ---- operations ----

  const ops = {
    sync(account, cli, ctx) {
      const bad = [];
      for (const [list] of SYNC_RECORD_LISTS) if (!Array.isArray(cli[list]) || !cli[list].every(isPlainObject)) bad.push(list);
      for (const list of SYNC_ID_LISTS) if (!Array.isArray(cli[list])) bad.push(list);
      if (idText(cli.cliId) === null) bad.push('cliId');
      if (bad.length) return world.fault('channel:CLI_OP:sync', 'sync lacks fields; nothing stored', { fields: bad });
      // All or nothing: one unusable record refuses the whole push.
      for (const [list, kind] of SYNC_RECORD_LISTS) {
        for (const rec of cli[list]) {
          if (idText(rec[DOMAIN_ID[kind]]) === null) return world.fault('channel:CLI_OP:sync', `a pushed ${kind} has no id; nothing stored`, { record: rec });
          if (kind === 'note' && rec.atext !== undefined && !(isPlainObject(rec.atext) && typeof rec.atext.text === 'string')) {
            return world.fault('channel:CLI_OP:sync', 'a pushed note has an unusable atext; nothing stored', { nid: rec.nid });
          }
        }
      }
      for (const list of ['delTids', 'delBids', 'delNids']) {
        if (cli[list].some((id) => idText(id) === null)) return world.fault('channel:CLI_OP:sync', `${list} holds a non-id; nothing stored`);
      }
      for (const [list, kind] of SYNC_RECORD_LISTS) {
        for (const rec of cli[list]) {
          const r = { ...rec };
          if ('updatedAt' in r) { r.updated_at = r.updatedAt; delete r.updatedAt; }
          if ('createdAt' in r) { r.created_at = r.createdAt; delete r.createdAt; }
          world.putRecord(account, kind, r);
        }
      }
      for (const [list, kind] of [['delTids', 'tag'], ['delBids', 'notebook'], ['delNids', 'note']]) {
        for (const id of cli[list]) world.deleteRecord(account, kind, id);
      }
      ctx.remoteCliId = world.logEntry(account, cli).cid;
    },

    uua(account, cli) {
      if (!isPlainObject(cli.authMeta)) return world.fault('channel:CLI_OP:uua', 'uua without an authMeta object');
      world.mergeProfile(account, cli.authMeta, 'channel:CLI_OP:uua');
    },

    uus(account, cli) {
      if (!isPlainObject(cli.state)) return world.fault('channel:CLI_OP:uus', 'uus without a state object');
      world.mergeState(account, cli.state, 'channel:CLI_OP:uus');
    },

    ce(account, cli, ctx, conn) {
      const where = 'channel:CLI_OP:ce';
      const qid = idText(cli.qid);
      if (qid === null || typeof cli.q !== 'string' || !Array.isArray(cli.models)) {
        return world.fault(where, 'ce needs qid, q and models');
      }
      if (!account.issued.aiEntry.has(qid)) world.fault(where, 'qid was never issued as an aiEntry id (rounded?)', { qid });
      const now = world.now();
      let topic;
      const eid = idText(cli.eid);
      if (eid !== null && eid !== '' && eid !== '0') {
        topic = account.topics.get(eid);
        if (!topic) {
          ctx.after = () => emit(conn, { type: 'AI_STREAM_ACK_ERROR', error: 'topic not found', data: { eid } });
          return;
        }
      } else {
        const newEid = idText(cli.new_eid);
        if (newEid === null) return world.fault(where, 'ce has neither eid nor new_eid');
        if (!account.issued.aiEntry.has(newEid)) world.fault(where, 'new_eid was never issued as an aiEntry id (rounded?)', { new_eid: newEid });
        topic = account.topics.get(newEid);
        if (!topic) {
          topic = { eid: newEid, name: chars(cli.q.split('\n')[0]).slice(0, 50).join(''), created_at: now, updated_at: now, seq: ++world.order, prompts: [], answers: [] };
          account.topics.set(newEid, topic);
        }
      }
      topic.updated_at = now;
      topic.seq = ++world.order;
      topic.prompts.push({ qid, eid: topic.eid, q: cli.q, role: 'user' });
      const streams = [];
      for (const model of cli.models) {
        const role = MODEL_ROLES[model];
        if (!role) {
          streams.push({ error: { type: 'AI_STREAM_ACK_ERROR', error: `unknown model ${model}`, data: { model } } });
          continue;
        }
        const plan = streamPlan(world.aiScript.shift(), role, cli.q);
        const aid = world.mint.next().toString();
        const sent = (plan.failAfter === null ? plan.order : plan.order.slice(0, plan.failAfter)).slice().sort((a, b) => a - b);
        topic.answers.push({ aid, eid: topic.eid, qid, role: plan.role, a: flatten(sent.map((i) => plan.chunks[i])) });
        streams.push({ plan, aid, model });
      }
      ctx.after = async () => {
        for (const s of streams) {
          if (s.error) { emit(conn, s.error); continue; }
          const { plan } = s;
          for (let n = 0; n < plan.order.length; n++) {
            if (!conn.socket.connected) return;
            if (plan.failAfter !== null && n >= plan.failAfter) {
              emit(conn, { type: 'AI_STREAM_ACK_ERROR', error: plan.error, data: { model: s.model } });
              break;
            }
            if (plan.delayMs) await sleep(plan.delayMs);
            const i = plan.order[n];
            emit(conn, { type: 'AI_STREAM_ACK', data: { aid: s.aid, eid: topic.eid, qid, role: plan.role, chunk_idx: i, chunks: plan.chunks[i] } });
          }
        }
      };
    },

    se(account, cli, ctx) {
      const key = String(cli.skey ?? '').trim().toLowerCase();
      ctx.topics = world.topicSummaries(account).filter((t) => {
        if (!key) return true;
        const topic = account.topics.get(t.eid);
        return t.name.toLowerCase().includes(key) || topic.prompts.some((p) => String(p.q).toLowerCase().includes(key));
      });
    },

    fe() {},

    de(account, cli) {
      if (!Array.isArray(cli.eids)) return world.fault('channel:CLI_OP:de', 'de needs an eids list');
      for (const e of cli.eids) {
        const t = idText(e);
        if (t !== null) account.topics.delete(t);
      }
    },

    us(account, cli) {
      const where = 'channel:CLI_OP:us';
      const key = Array.isArray(cli.srcid) ? cli.srcid.map((x) => idText(x) ?? String(x)).join(',') : idText(cli.srcid);
      if (!key || !['note', 'notebook'].includes(cli.srctype)) return world.fault(where, 'us needs srcid and srctype "note" or "notebook"');
      const maps = ['adds', 'changes', 'dels'].map((k) => (cli[k] === undefined ? {} : cli[k]));
      if (!maps.every(isPlainObject)) return world.fault(where, 'adds, changes and dels must be objects');
      const [adds, changes, dels] = maps;
      const entry = account.softlinks.get(key) || { srctype: cli.srctype, shares: [] };
      for (const [uid, ro] of Object.entries(adds)) {
        if (uid === account.identity) { world.fault(where, 'share with oneself ignored', { uid }); continue; }
        if (!world.account(uid)) { world.fault(where, 'share with an unknown account ignored', { uid }); continue; }
        const have = entry.shares.find((s) => s.uid === uid);
        if (have) have.readonly = !!ro;
        else entry.shares.push({ id: world.mint.next().toString(), uid, readonly: !!ro });
      }
      for (const [uid, ro] of Object.entries(changes)) {
        const have = entry.shares.find((s) => s.uid === uid);
        if (have) have.readonly = !!ro;
        else world.fault(where, 'change of a share that does not exist', { uid });
      }
      entry.shares = entry.shares.filter((s) => !Object.hasOwn(dels, s.uid));
      if (entry.shares.length) account.softlinks.set(key, entry);
      else account.softlinks.delete(key);
    },

    cf(account, cli, ctx) {
      const where = 'channel:CLI_OP:cf';
      const fid = idText(cli.fid);
      if (fid === null || typeof cli.ctx !== 'string') return world.fault(where, 'cf needs fid and ctx');
      if (!account.issued.feedback.has(fid)) world.fault(where, 'fid was never issued as a feedback id (rounded?)', { fid });
      const imgs = Array.isArray(cli.imgs) ? cli.imgs.map(String) : [];
      const rec = { fid: cli.fid, ctx: cli.ctx, imgs, updated_at: world.now(), reply: '', reply_at: 0, reply_by: '', uid: account.identity, seq: ++world.order };
      account.feedbacks.push(rec);
      ctx.curFeedback = feedbackShown(rec);
    },

    sf() {},
  };

  // ---- inbound ----

  async function onReady(conn, msg, account) {
    const latest = isPlainObject(msg.data) ? msg.data.latestCliId : undefined;
    let after = null;
    if (latest === 'IS_APP') {
      after = null;
    } else if (typeof latest === 'string' && /^\d{1,20}$/.test(latest)) {
      if (!account.cids.has(latest)) world.fault('channel:CLIENT_READY', 'latestCliId was never issued (rounded?)', { latestCliId: latest });
      after = latest;
    } else {
      world.fault('channel:CLIENT_READY', 'latestCliId is neither "IS_APP" nor a decimal cid', { latestCliId: latest ?? null });
    }
    conn.readyCount += 1;
    const msgs = [{
      type: 'CLIENT_READY_ACK',
      data: {
        clis: world.entriesAfter(account, after),
        topics: world.topicSummaries(account),
        curTopic: world.curTopic(account),
        softlinks: world.softlinkMap(account),
      },
    }];
    // Only this clears the editor's pending revision set after a reconnect:
    // the server holds no open note, so there is never anything to replay.
    if (msg.reconnect === true) msgs.push({ type: 'CLIENT_RECONNECT', data: { noChanges: true } });
    later(deliver(conn, world.faults.take('channel:CLIENT_READY'), msgs));
  }

  // Messages are carried out one at a time, but a delayed answer must not
  // hold back the answers to later messages.
  function later(promise) {
    promise.catch((e) => world.log(`[channel] delivery failed: ${e.stack || e}`));
  }

  async function onCliOp(conn, msg, account) {
    const { cli } = msg;
    const items = msg.needAckDatas === undefined ? [] : msg.needAckDatas;
    const where = `channel:CLI_OP:${cli.cmd}`;
    const prior = account.processed.get(cli.key);
    if (prior && !REDO_CODES.has(cli.cmd)) {
      world.fault(where, 'operation key already processed; first acknowledgement sent again', { key: cli.key });
      emit(conn, prior);
      return;
    }
    const ctx = { cmd: cli.cmd };
    if (Object.hasOwn(ops, cli.cmd) && PAGE_CODES.has(cli.cmd)) {
      ops[cli.cmd](account, cli, ctx, conn);
    } else {
      world.fault(where, 'operation the desktop page never sends to the server', { cmd: cli.cmd });
    }
    const ack = { type: 'CLI_OP_ACK', for: cli.cmd, ckey: cli.key, data: answerItems(account, items, ctx) };
    if (!prior) account.processed.set(cli.key, bare ? clone(ack) : toPlainJson(ack));
    later(deliver(conn, world.faults.take(`channel:CLI_OP:${cli.cmd}`, 'channel:CLI_OP'), [ack])
      .then(() => ctx.after && ctx.after()));
  }

  async function onMessage(conn, msg) {
    world.journal.add({ via: 'channel', dir: 'in', socket: conn.id, identity: conn.identity, type: typeOf(msg), message: msg });
    if (!isPlainObject(msg)) return deny(conn, 'message is not an object', { type: typeof msg });
    const type = typeof msg.type === 'string' ? msg.type : '';
    const unsafe = unsafeNumbers(msg);
    if (unsafe.length) return deny(conn, 'number beyond 2^53 on the channel (rounded id?)', { type, paths: unsafe });
    const account = world.tokenAccount(conn.token);
    // A message racing the deny of a dead token is no fault of the page.
    if (!account || account.identity !== conn.identity) return deny(conn, 'token no longer valid', { type }, false);
    if (msg.component !== 'all') return deny(conn, 'component is not "all"', { type });
    if (msg.identity !== conn.identity) return deny(conn, 'identity is not the connection\'s account', { type, identity: msg.identity ?? null });
    if (msg.jwt !== conn.token) return deny(conn, 'jwt is not the connection\'s token', { type });
    if (type === 'CLIENT_READY') return onReady(conn, msg, account);
    if (type === 'CLI_OP') {
      const { cli } = msg;
      if (!isPlainObject(cli) || typeof cli.key !== 'string' || !cli.key || typeof cli.cmd !== 'string') {
        return deny(conn, 'CLI_OP needs cli with key and cmd', { type });
      }
      if (cli.uid !== conn.identity) return deny(conn, 'cli.uid is not the connection\'s account', { type, uid: cli.uid ?? null });
      if (msg.needAckDatas !== undefined && !Array.isArray(msg.needAckDatas)) return deny(conn, 'needAckDatas is not a list', { type });
      return onCliOp(conn, msg, account);
    }
    return deny(conn, 'message type the page never sends', { type });
  }

  io.on('connection', (socket) => {
    const token = typeof socket.handshake.query.jwt === 'string' ? socket.handshake.query.jwt : '';
    const account = world.tokenAccount(token);
    const conn = { id: socket.id, socket, token, identity: account ? account.identity : null, connectedAt: world.now(), readyCount: 0 };
    conns.set(socket.id, conn);
    world.journal.add({ via: 'channel', dir: 'connect', socket: socket.id, identity: conn.identity, transport: socket.conn.transport.name, tokenOk: !!account });
    world.log(`[channel] connect ${socket.id} ${conn.identity || '(bad token)'}`);
    // Accepted all the same: the page closes the socket on {disconnect}.
    if (!account) {
      emit(conn, { accessStatus: 'deny' });
      emit(conn, { disconnect: 'invalid token' });
    }
    // One message at a time per socket, in arrival order.
    let chain = Promise.resolve();
    socket.on('message', (msg) => {
      chain = chain.then(() => onMessage(conn, msg)).catch((e) => world.log(`[channel] message failed: ${e.stack || e}`));
    });
    socket.on('disconnect', (reason) => {
      conns.delete(socket.id);
      world.journal.add({ via: 'channel', dir: 'disconnect', socket: socket.id, identity: conn.identity, reason });
      world.log(`[channel] disconnect ${socket.id} ${reason}`);
    });
  });

  world.onTokenRevoked = (token, reason) => {
    for (const c of conns.values()) {
      if (c.token === token) {
        emit(c, { accessStatus: 'deny' });
        emit(c, { disconnect: reason });
      }
    }
  };
  world.onReset = () => {
    for (const c of conns.values()) c.socket.disconnect(true);
  };

  function targets({ identity, socket }) {
    if (socket) return conns.has(socket) ? [conns.get(socket)] : [];
    return [...conns.values()].filter((c) => c.identity === identity);
  }

  return {
    io,
    send(who, message) {
      const list = targets(who);
      list.forEach((c) => emit(c, message));
      return list.map((c) => c.id);
    },
    disconnect(who, mode, value = 'server') {
      const list = targets(who);
      for (const c of list) {
        if (mode === 'message') emit(c, { disconnect: value });
        else if (mode === 'server') c.socket.disconnect(true);
        else if (mode === 'transport') c.socket.conn.close();
      }
      return list.map((c) => c.id);
    },
    // Closes every socket's transport (a network outage); their count.
    dropAll() {
      const list = [...conns.values()];
      for (const c of list) c.socket.conn.close();
      return list.length;
    },
    connections() {
      return [...conns.values()].map((c) => ({ socket: c.id, identity: c.identity, connectedAt: c.connectedAt, readyCount: c.readyCount, transport: c.socket.conn.transport.name }));
    },
    close() {
      io.close();
    },
  };
}
