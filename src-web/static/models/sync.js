// Synchronisation of the local database with the server's copy. Two
// high-water marks (sys_code "remote_cli_id" and "local_cli_id") say how
// far each log is in step. With nothing local unsent, a pass fetches the
// current server records touched by the server's newer entries and stores
// them; otherwise it replays the server's entries through the executor,
// skipping each one that a pending local operation on the same record
// overrides (local wins), and pushes the current local records of every
// pending operation in one "sync" operation.
//
// Pending local work is the account's log rows after "local_cli_id" that
// are neither "r-sync" records of a pull nor replayed server entries
// (tagged with `replayedCid`), so a push never carries back, and never
// reverts, another device's change. Ids are compared as decimal text or big
// integers, never as doubles.
import { Build } from '../utils/build.js';
import { log } from '../utils/log.js';
import { postApi } from './server.js';
import { SysCodeModel } from './sys-code.js';
import { UserModel } from './user.js';
import { idText, toBigId } from './utils.js';
import { CliModel } from './cli.js';
import { NoteModel } from './note.js';
import { NotebookModel } from './notebook.js';
import { TagModel } from './tag.js';
import { convertBigIntToStrings } from '../utils/page.js';
import { randomString } from '../utils/random.js';

export const SYNC_BATCH_SIZE = 100;

// Consecutive slices of at most `size` elements, in order.
export function splitArrayBatch(array, size) {
  const list = Array.isArray(array) ? array : [];
  const out = [];
  for (let i = 0; i < list.length; i += size) out.push(list.slice(i, i + size));
  return out;
}

export const SyncModel = {
  // The server's operation-log entries after `cid` (else the stored
  // "remote_cli_id", else "0"), oldest first; false when the request fails.
  async getLatestClis(callback, cid) {
    const done = (v) => (typeof callback === 'function' && callback(v), v);
    if (!UserModel.auth.login_t) {
      log.error('登录失败: login token is null');
      return done(false);
    }
    let after = cid;
    if (after === undefined || after === null || after === '') after = await SysCodeModel.findLocalSysCodeByKeyAsync('remote_cli_id');
    const text = after === false || after === undefined || after === null || after === '' ? '0' : idText(after);
    if (text === null) {
      log.error('获取数据失败: the mark is not an id:', after);
      return done(false);
    }
    const r = await postApi('/latestClis', { loginT: UserModel.auth.login_t, cid: text }, { transportText: '获取数据失败，网络错误: ' });
    return done(r.ok ? r.data : false);
  },

  // The server's current records of `ids` (one kind), fetched in batches of
  // 100 sent together: {records, failedIds}. Records of the batches that
  // answered come in batch order; the ids of a batch that failed are listed
  // in failedIds and must not be taken as deleted on the server.
  async sendBatchRequests(ids, path, dataType) {
    const list = Array.isArray(ids) ? ids : [];
    if (list.length === 0 || !UserModel.auth.login_t) return { records: [], failedIds: UserModel.auth.login_t ? [] : list.slice() };
    const batches = splitArrayBatch(list, SYNC_BATCH_SIZE);
    const answers = await Promise.all(
      batches.map((batch) =>
        postApi(`/${path}`, { loginT: UserModel.auth.login_t, dataType, ids: batch.map((id) => idText(id) ?? String(id)) }, { needData: false }),
      ),
    );
    const records = [];
    const failedIds = [];
    answers.forEach((r, i) => {
      if (r.ok && (Array.isArray(r.data) || r.data === null || r.data === undefined)) {
        if (Array.isArray(r.data)) records.push(...r.data);
      } else {
        log.error('sync 获取失败', dataType, batches[i].length);
        failedIds.push(...batches[i]);
      }
    });
    return { records, failedIds };
  },

  // One synchronisation pass with the server's log entries newer than the
  // announced mark (false when they could not be had); passes run one at a
  // time. Settles when the pass has finished (a push sent, not yet
  // acknowledged) with whether local records changed; never rejects.
  handleSyncBetweenLocalAndServer(clis) {
    const run = passChain.then(() => runPass(clis));
    passChain = run.catch(() => {});
    return run.then(
      (changed) => changed,
      (e) => {
        log.error('synchronisation pass failed:', e);
        return false;
      },
    );
  },

  // The acknowledgement of a push: the server entries the pass handled and
  // the local rows it pushed are now in step. A missing value is an error.
  async onPushAcknowledged(remoteCliId, op) {
    if (remoteCliId === undefined || remoteCliId === null || remoteCliId === '') log.error('sync acknowledged without remoteCliId');
    const handled = op && typeof op.key === 'string' ? handledByPush.get(op.key) : undefined;
    if (op && typeof op.key === 'string') handledByPush.delete(op.key);
    if (handled) await raiseMark('remote_cli_id', handled);
    if (op && op.cliId !== undefined && op.cliId !== null) await raiseMark('local_cli_id', op.cliId);
  },

  // The operation executor used to replay server entries (installed by the
  // page: models start no operation themselves). Resolves once the
  // operation has been acknowledged.
  setReplayer(fn) {
    replayer = typeof fn === 'function' ? fn : null;
  },

  sendTagBatchRequests(ids) {
    return this.sendBatchRequests(ids, 'syncData', 'tag');
  },
  sendNoteboookBatchRequests(ids) {
    return this.sendBatchRequests(ids, 'syncData', 'notebook');
  },
  sendNoteBatchRequests(ids) {
    return this.sendBatchRequests(ids, 'syncData', 'note');
  },
};

// ---------------------------------------------------------------------------
// The operation index.

const KIND_MAPS = ['tid2cmd2cli', 'bid2cmd2cli', 'nid2cmd2cli'];

// Which fields of an operation name records of each kind.
const INDEX_FIELDS = {
  tid2cmd2cli: (op) => [op.tid, op.tids, op.cmd === 'mt' ? op.siblings : undefined, op.addTids, op.delTids],
  bid2cmd2cli: (op) => [op.bid, op.pid, op.bids, op.cmd === 'mb' ? op.siblings : undefined, op.delBids],
  // Copies (`newNids`) and the notes a "dnr" emptied (`delNids`) are
  // recorded by the executor, so they are pushed like any other note.
  nid2cmd2cli: (op) => [op.nid, op.nids, op.delNids, op.newNids],
};

// Decimal text of an id, or null for one missing, 0 or empty.
function idKey(v) {
  if (v === undefined || v === null || v === '') return null;
  const t = idText(v);
  return t === null || t === '0' || t === '-0' ? null : t;
}

const idList = (v) => (Array.isArray(v) ? v : v === undefined ? [] : [v]);

// From log entries ({cli: operation, ...}) three maps: record id (decimal
// text) -> operation code -> operations.
export function getId2cmd2cli(entries) {
  const index = { tid2cmd2cli: new Map(), bid2cmd2cli: new Map(), nid2cmd2cli: new Map() };
  for (const e of Array.isArray(entries) ? entries : []) {
    const op = e && typeof e.cli === 'object' ? e.cli : null;
    if (!op || typeof op.cmd !== 'string') continue;
    for (const map of KIND_MAPS) {
      for (const field of INDEX_FIELDS[map](op)) {
        for (const v of idList(field)) {
          const k = idKey(v);
          if (k === null) continue;
          let byCmd = index[map].get(k);
          if (!byCmd) index[map].set(k, (byCmd = new Map()));
          if (!byCmd.has(op.cmd)) byCmd.set(op.cmd, []);
          const list = byCmd.get(op.cmd);
          if (!list.includes(op)) list.push(op);
        }
      }
    }
  }
  return index;
}

// ---------------------------------------------------------------------------
// The conflict table of the replay: a server operation is skipped when a
// pending local operation of one of the listed codes names one of the ids
// in the listed field.

const NOTE_ANY = ['cn', 'tn', 'sn', 'pn', 'rn', 'dn', 'cpn', 'unt', 'unc', 'mn', 'cpn2', 'r2nrev', 'dnr'];
const T = 'tid2cmd2cli';
const B = 'bid2cmd2cli';
const N = 'nid2cmd2cli';
export const CONFLICTS = {
  ct: [['tid', T, ['ct', 'ut', 'mt', 'dt', 'cn', 'tn']]],
  ut: [['tid', T, ['ct', 'ut', 'dt']]],
  mt: [['siblings', T, ['ct', 'mt', 'dt']]],
  dt: [['tids', T, ['ct', 'ut', 'mt', 'dt', 'cn', 'tn']]],
  cb: [['bid', B, ['cb', 'ub', 'mb', 'db', 'cn', 'mn', 'cpn2']], ['pid', B, ['cb', 'db']]],
  ub: [['bid', B, ['cb', 'ub', 'db']]],
  mb: [['bid', B, ['cb', 'mb', 'db']], ['pid', B, ['cb', 'db']], ['siblings', B, ['cb', 'mb', 'db']]],
  db: [['bid', B, ['cb', 'ub', 'mb', 'db', 'cn', 'mn', 'cpn2']]],
  cn: [['nid', N, NOTE_ANY], ['bid', B, ['cb', 'db']], ['tags', T, ['ct', 'dt']]],
  tn: [['nids', N, ['cn', 'tn', 'rn', 'dn', 'dnr']], ['addTids', T, ['ct', 'dt']], ['delTids', T, ['ct', 'dt']]],
  sn: [['nids', N, ['cn', 'sn', 'rn', 'dn', 'dnr']]],
  pn: [['nids', N, ['cn', 'pn', 'rn', 'dn', 'dnr']]],
  rn: [['nids', N, NOTE_ANY]],
  dn: [['nids', N, NOTE_ANY]],
  cpn: [['nids', N, ['cn', 'rn', 'dn', 'cpn', 'mn', 'dnr']]],
  cpn2: [['nids', N, ['cn', 'rn', 'dn', 'mn', 'cpn2', 'dnr']], ['bid', B, ['cb', 'db']]],
  mn: [['nids', N, ['cn', 'rn', 'dn', 'cpn', 'mn', 'dnr']], ['bid', B, ['cb', 'db']]],
  unt: [['nid', N, ['cn', 'rn', 'dn', 'unt', 'r2nrev', 'dnr']]],
  unc: [['nid', N, ['cn', 'rn', 'dn', 'unc', 'r2nrev', 'dnr']]],
};

// Entries that are not replayed but name records whose current server copy
// is fetched, as a pull would, for the ids no pending local operation holds:
// another device's pushes, an emptied trash, a restored revision.
const FETCHED = new Set(['sync', 'dnr', 'r2nrev']);

// Whether a pending local operation overrides the server operation.
export function isBlocked(op, localIndex) {
  const rules = CONFLICTS[op.cmd] ?? [];
  for (const [field, map, codes] of rules) {
    for (const v of idList(op[field])) {
      const k = idKey(v);
      const byCmd = k === null ? null : localIndex[map].get(k);
      if (byCmd && codes.some((c) => byCmd.has(c))) return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// The pass.

let passChain = Promise.resolve();
let replayer = null;
// Push key -> the newest cid among the server entries its pass handled.
const handledByPush = new Map();

const big = (v) => {
  const b = toBigId(v);
  return b === null ? null : b;
};

function raiseMark(key, value) {
  const b = big(value);
  if (b === null) {
    log.error(`${key} not raised: not an id:`, value);
    return Promise.resolve(false);
  }
  return SysCodeModel.tryUpdateLocalSysCodeAsyncWhenLtVal(key, b);
}

// The newest cid of the entries (compared as big integers), or null.
function newestCid(entries) {
  let top = null;
  for (const e of entries) {
    const c = big(e?.cid);
    if (c !== null && (top === null || c > top)) top = c;
  }
  return top;
}

const isPending = (row) => row && row.cli && row.cli.cmd !== 'r-sync' && (row.cli.replayedCid === undefined || row.cli.replayedCid === null);

// The local mark as a big integer (0 when absent); null when unreadable.
async function localMark() {
  const v = await SysCodeModel.findLocalSysCodeByKeyAsync('local_cli_id');
  if (v === false || v === undefined || v === null || v === '') return 0n;
  const b = big(v);
  if (b === null) log.error('local_cli_id holds no id:', v);
  return b;
}

// The account's rows after the mark, oldest first; false when the read
// failed.
async function rowsAfter(mark) {
  const rows = await CliModel.findLocalGtCliAsync(mark);
  return Array.isArray(rows) ? rows : false;
}

const KINDS = [
  // [map, fetch, writer, domain id]
  [T, (ids) => SyncModel.sendTagBatchRequests(ids), (recs, dels) => TagModel.revsSyncTags(recs, dels, undefined, { marks: false }), 'tid'],
  [B, (ids) => SyncModel.sendNoteboookBatchRequests(ids), (recs, dels) => NotebookModel.revsSyncNotebooks(recs, dels, undefined, { marks: false }), 'bid'],
  [N, (ids) => SyncModel.sendNoteBatchRequests(ids), (recs, dels) => NoteModel.revsSyncNotes(recs, dels, undefined, { marks: false }), 'nid'],
];

// Fetches the current server records of the ids of each kind and stores
// them through the synchronise writers (tags, notebooks, notes), leaving out
// the ids that pending local work after `mark` names, read after each fetch
// (local work wins, also one logged while the pass runs: the next pass
// pushes it). Ids the server did not return are deleted, except those of a
// failed batch: then that kind is skipped. {ok, changed}: ok false when a
// kind was skipped or a writer failed.
async function fetchAndStore(idsByMap, mark) {
  let ok = true;
  let changed = false;
  for (const [map, fetch, write, idField] of KINDS) {
    const ids = [...idsByMap[map]];
    if (ids.length === 0) continue;
    const { records, failedIds } = await fetch(ids);
    if (failedIds.length > 0) {
      log.error(`sync: ${failedIds.length} ${idField} not fetched; that kind waits for the next pass`);
      ok = false;
      continue;
    }
    const local = await pendingIndex(mark);
    if (local === null) {
      log.error('sync: the local log could not be read; nothing stored');
      ok = false;
      continue;
    }
    const held = (k) => local[map].has(k);
    const returned = new Set();
    const recs = [];
    for (const r of records) {
      const k = idKey(r?.[idField]);
      if (k === null || !idsByMap[map].has(k)) continue;
      returned.add(k);
      if (!held(k)) recs.push(r);
    }
    const dels = ids.filter((k) => !returned.has(k) && !held(k)).map((k) => BigInt(k));
    if (recs.length === 0 && dels.length === 0) continue;
    const stored = await write(recs, dels);
    if (stored === false) {
      ok = false;
      continue;
    }
    changed = true;
  }
  return { ok, changed };
}

// The index's ids by kind, as sets of decimal text.
function idsOf(index) {
  const out = {};
  for (const map of KIND_MAPS) out[map] = new Set(index[map].keys());
  return out;
}

// A local index of the pending rows after the mark, read now.
async function pendingIndex(mark) {
  const rows = await rowsAfter(mark);
  return rows === false ? null : getId2cmd2cli(rows.filter(isPending));
}

// Pull: the current server records touched by the entries. The marks are
// raised once, after every kind was stored; the local one only when no
// pending local row lies after the old mark.
async function pull(clis, mark) {
  const { ok, changed } = await fetchAndStore(idsOf(getId2cmd2cli(clis)), mark);
  if (!ok) return changed;
  const top = newestCid(clis);
  const rows = await rowsAfter(mark);
  if (rows !== false && rows.length > 0 && !rows.some(isPending)) {
    await raiseMark('local_cli_id', rows[rows.length - 1].id);
  }
  if (top !== null) await raiseMark('remote_cli_id', top);
  return changed;
}

// Replays the server entries the pending local work does not override,
// fetches the records of the pushes among them, then pushes the pending
// local records.
async function replayAndPush(clis, mark, pendingRows) {
  const local = getId2cmd2cli(pendingRows);
  let changed = false;
  let handledAll = true;
  const fetchIds = { [T]: new Set(), [B]: new Set(), [N]: new Set() };
  for (const entry of clis) {
    const op = entry && typeof entry.cli === 'object' ? entry.cli : null;
    try {
      if (!op || typeof op.cmd !== 'string') throw new Error('entry without operation');
      if (FETCHED.has(op.cmd)) {
        const idx = idsOf(getId2cmd2cli([entry]));
        for (const map of KIND_MAPS) for (const k of idx[map]) fetchIds[map].add(k);
        continue;
      }
      if (!Object.prototype.hasOwnProperty.call(CONFLICTS, op.cmd)) {
        log.error('unknown cmd，不应该记录的操作', op.cmd);
        continue;
      }
      if (isBlocked(op, local)) continue;
      if (op.timestamp === undefined || op.timestamp === null) op.timestamp = entry.updated_at;
      // Tagged in the local log: never pending local work.
      op.replayedCid = idText(entry.cid) ?? String(entry.cid);
      if (!replayer) throw new Error('no executor installed');
      await replayer(op);
      changed = true;
    } catch (e) {
      log.error('运行命令出错，就跳过', entry, e);
    }
  }
  const fetched = await fetchAndStore(fetchIds, mark);
  changed = changed || fetched.changed;
  if (!fetched.ok) handledAll = false;
  const top = handledAll ? newestCid(Array.isArray(clis) ? clis : []) : null;
  // The replayed effects are in the local database now, so the same entries
  // are never replayed twice, whatever becomes of the push.
  if (top !== null) await raiseMark('remote_cli_id', top);

  const cliId = pendingRows[pendingRows.length - 1].id;
  const push = await buildPush(local, cliId);
  if (!push) return changed;
  const client = channelClient();
  const sent = convertBigIntToStrings(push);
  if (client && client.sendCliOpMsg(sent, ['remoteCliId'])) {
    if (top !== null) handledByPush.set(sent.key, top);
  } else {
    log.warn('sync push not sent; the next pass sends it again');
  }
  return changed;
}

// The local records the pending work touched, in the push's form; null
// when a local read failed (ids missing from a failed read are never sent
// as deleted).
async function buildPush(local, cliId) {
  const out = { key: randomString(20), cmd: 'sync', uid: UserModel.auth.identity };
  const reads = [
    [T, (ids) => TagModel.findLocalTagsByTidsAsync(ids, false), 'tid', 'tags', 'tids', 'delTids'],
    [B, (ids) => NotebookModel.findLocalNotebooksByNidsAsync(ids, false), 'bid', 'notebooks', 'bids', 'delBids'],
    [N, (ids) => NoteModel.findLocalNotesByIdsAsync(ids, false), 'nid', 'notes', 'nids', 'delNids'],
  ];
  for (const [map, read, idField, recs, ids, dels] of reads) {
    const keys = [...local[map].keys()];
    const found = keys.length === 0 ? [] : await read(keys.map((k) => BigInt(k)));
    if (!Array.isArray(found)) {
      log.error(`sync push: the local ${recs} could not be read; nothing pushed`);
      return null;
    }
    const have = new Set();
    out[recs] = found.map((r) => {
      have.add(idKey(r[idField]));
      const { id, rev_offline, updated_at, created_at, ...rest } = r;
      return { ...rest, updatedAt: updated_at, createdAt: created_at };
    });
    out[ids] = found.map((r) => r[idField]);
    out[dels] = keys.filter((k) => !have.has(k)).map((k) => BigInt(k));
  }
  out.cliId = cliId;
  return out;
}

function channelClient() {
  const handshake = UserModel.handshake;
  return handshake && typeof handshake.getCollabClient === 'function' ? handshake.getCollabClient() : null;
}

async function runPass(clis) {
  if (!UserModel.auth.identity) return false;
  const entries = Array.isArray(clis) ? clis : [];
  const mark = await localMark();
  if (mark === null) return false;
  const rows = await rowsAfter(mark);
  if (rows === false) {
    log.error('sync: the local log could not be read; no pass');
    return false;
  }
  const pending = rows.filter(isPending);
  if (pending.length === 0) return entries.length > 0 ? pull(entries, mark) : false;
  return replayAndPush(entries, mark, pending);
}

// ---------------------------------------------------------------------------
// The loop: a pass 60 s after the previous one finished, while online.

export const SyncTiming = { intervalMs: 60000 };

let loopTimer = null;
let loopPassing = false;

// Starts the loop (not in a browser build); a start while its timer is
// armed or its pass runs starts nothing new. `afterPass(changed)` is told
// after each pass.
export function startCliSyncLoop(afterPass) {
  if (Build.IS_WEB || loopTimer !== null || loopPassing) return;
  const arm = () => {
    loopTimer = setTimeout(async () => {
      loopTimer = null;
      loopPassing = true;
      let changed = false;
      try {
        const clis = await SyncModel.getLatestClis();
        changed = await SyncModel.handleSyncBetweenLocalAndServer(clis);
      } catch (e) {
        log.error('synchronisation loop:', e);
      } finally {
        loopPassing = false;
      }
      if (typeof afterPass === 'function') {
        try {
          await afterPass(changed);
        } catch (e) {
          log.error('after the synchronisation pass:', e);
        }
      }
      if (UserModel.onlineMode) arm();
    }, SyncTiming.intervalMs);
  };
  arm();
}

// Whether the loop's timer is armed or its pass runs.
export const cliSyncLoopRunning = () => loopTimer !== null || loopPassing;
