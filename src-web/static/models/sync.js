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
//
// A note changed here and on the server since the copy this device last
// had from the server (its base, models/sync-base.js) is merged before the
// push, never overwritten: the page installs the merge (`setMerger`). The
// device's own "sync" entries in the server's log are recognised by their
// keys: they confirm the push, are not fetched again and write nothing. The
// remote mark stops before the oldest entry a pass could not apply, so the
// next pass fetches it again.
import { Build } from '../utils/build.js';
import { log } from '../utils/log.js';
import { postApi } from './server.js';
import { SysCodeModel } from './sys-code.js';
import { UserModel } from './user.js';
import { idText, stringifyWithBigInt, toBigId } from './utils.js';
import { sendOverChannel } from './channel.js';
import { CliModel } from './cli.js';
import { NoteModel } from './note.js';
import { NotebookModel } from './notebook.js';
import { TagModel } from './tag.js';
import { SyncBase, noteSnapshot } from './sync-base.js';
import { OPS } from './op-registry.js';
import { getLangTxt } from '../langs/index.js';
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
    const run = passChain.then(() => runPass(clis)).finally(tellSettled);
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
    if (op && typeof op.key === 'string') await SyncBase.confirm(op.key);
    if (op && op.cliId !== undefined && op.cliId !== null) await raiseMark('local_cli_id', op.cliId);
    if (op && typeof op.key === 'string') pushSettled(op.key);
    tellSettled();
  },

  // The merge of a note changed on both sides (the page installs the
  // editor's): {merge(base, local, server, textBase) -> {note, changeset,
  // apool} or null, same(a, b) -> whether two notes hold the same content,
  // bases(newest, server) -> {fields, text}, the copies a server copy merges
  // from, line(base) -> the sums of the copies a note pushed from base
  // descends from}.
  setMerger(m) {
    merger = m && typeof m.merge === 'function' ? m : null;
  },

  // Told after each pass and each acknowledged push.
  setOnSettled(fn) {
    settled = typeof fn === 'function' ? fn : null;
  },

  // Told the ids (decimal text) of the notes a pass changed locally.
  setOnNotesChanged(fn) {
    notesChanged = typeof fn === 'function' ? fn : null;
  },

  // Whether local work waits to be pushed or a push to be confirmed.
  async hasPendingWork() {
    if (inFlight.size > 0) return true;
    const mark = await localMark();
    if (mark === null) return false;
    // The newest row tells in the common cases; the rows after the mark
    // only when it is a pull's or a replay's.
    const latest = await CliModel.findLocalLatestCliAsync();
    if (!latest) return false;
    const id = big(latest.id);
    if (id === null || id <= mark) return false;
    if (isPending(latest)) return true;
    const rows = await rowsAfter(mark);
    return rows !== false && rows.some(isPending);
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

const T = 'tid2cmd2cli';
const B = 'bid2cmd2cli';
const N = 'nid2cmd2cli';
export const CONFLICTS = Object.fromEntries(
  Object.values(OPS).filter((r) => r.conflicts).map(({ code, conflicts }) => [code, conflicts]),
);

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
let merger = null;
let notesChanged = null;
let settled = null;
const tellSettled = () => {
  try {
    settled?.();
  } catch (e) {
    log.error('after a pass or a push:', e);
  }
};
// Push key -> the newest cid among the server entries its pass handled.
const handledByPush = new Map();
// Keys of the pushes sent from this page and not yet acknowledged.
const inFlight = new Set();
const pushSettled = (key) => inFlight.delete(key);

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

// The entries ordered by cid (an entry without one last, in list order).
function byCid(entries) {
  const keyed = entries.map((e, i) => [big(e?.cid), i, e]);
  keyed.sort((x, y) => (x[0] === null || y[0] === null ? (x[0] === null) - (y[0] === null) || x[1] - y[1] : x[0] < y[0] ? -1 : x[0] > y[0] ? 1 : x[1] - y[1]));
  return keyed.map((k) => k[2]);
}

// The newest cid of the entries (in cid order) before the first one held
// back, or null.
function markBefore(entries, heldBack) {
  let top = null;
  for (const e of entries) {
    if (heldBack.has(e)) break;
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
  // The sum a pushed note carries is the pusher's, not the note's.
  [N, (ids) => SyncModel.sendNoteBatchRequests(ids), (recs, dels) => NoteModel.revsSyncNotes(recs.map(({ base_sum: _, ...r }) => r), dels, undefined, { marks: false }), 'nid'],
];

const emptySets = () => ({ [T]: new Set(), [B]: new Set(), [N]: new Set() });

// The server copy as a merge compares it, with the sum of the copy it was
// made from.
const serverSnapshot = (r) => ({ ...noteSnapshot(r, 0), base_sum: Array.isArray(r?.base_sum) ? r.base_sum.filter((x) => typeof x === 'string') : undefined });

// The server records (notes) that overwrote this device's confirmed push
// from a copy made before it (a device that had not seen the push): nid ->
// [record, the bases to merge from].
async function copiesOverOwnPush(recs) {
  const out = new Map();
  if (!merger?.bases || recs.length === 0) return out;
  const pushed = await SyncBase.pushedNids();
  const mine = recs.filter((r) => pushed.has(idKey(r.nid)));
  if (mine.length === 0) return out;
  const known = await SyncBase.getMany(mine.map((r) => r.nid));
  for (const r of mine) {
    const newest = known.get(idKey(r.nid));
    if (!newest?.pushed) continue;
    const bases = merger.bases(newest, serverSnapshot(r));
    if (bases && (bases.fields !== newest || bases.text !== newest)) out.set(idKey(r.nid), [r, bases]);
  }
  return out;
}

// Fetches the current server records of the ids of each kind and stores
// them through the synchronise writers (tags, notebooks, notes, then the
// notebooks the server deleted, once their notes are stored). Ids that
// pending local work after `mark` names (read after each fetch) are held:
// tags and notebooks keep the local record (it is pushed); a held note is
// merged with the server's copy when `ctx` is given (a pass that pushes),
// else it is left for the next pass. Ids the server did not return are
// deleted, except those of a failed batch. {changed, failed, nids}: failed
// the ids by kind that were not applied (their entries are fetched again),
// nids the notes changed locally.
async function fetchAndStore(idsByMap, mark, ctx = null) {
  const failed = emptySets();
  const nids = new Set();
  let changed = false;
  let bookDels = [];
  for (const [map, fetch, write, idField] of KINDS) {
    const ids = [...idsByMap[map]];
    if (ids.length === 0) continue;
    const { records, failedIds } = await fetch(ids);
    if (failedIds.length > 0) {
      log.error(`sync: ${failedIds.length} ${idField} not fetched; they wait for the next pass`);
      for (const k of ids) failed[map].add(k);
      continue;
    }
    const local = await pendingIndex(mark);
    if (local === null) {
      log.error('sync: the local log could not be read; nothing stored');
      for (const k of ids) failed[map].add(k);
      continue;
    }
    const held = (k) => local[map].has(k);
    const returned = new Set();
    let recs = [];
    const heldRecs = [];
    for (const r of records) {
      const k = idKey(r?.[idField]);
      if (k === null || !idsByMap[map].has(k)) continue;
      returned.add(k);
      if (!held(k)) recs.push(r);
      else heldRecs.push(r);
    }
    let dels = ids.filter((k) => !returned.has(k) && !held(k)).map((k) => BigInt(k));
    if (map === B) {
      bookDels = dels;
      dels = [];
    }
    // A server copy written over this device's confirmed push by a device
    // that had not seen it: merged from the base before that push.
    const overOwn = map === N ? await copiesOverOwnPush(recs) : new Map();
    if (overOwn.size > 0) recs = recs.filter((r) => !overOwn.has(idKey(r.nid)));
    if (recs.length > 0 || dels.length > 0) {
      const stored = await write(recs, dels);
      if (stored === false) {
        for (const k of ids) failed[map].add(k);
        continue;
      }
      changed = true;
      if (map === N) {
        for (const r of recs) nids.add(idKey(r.nid));
        for (const d of dels) nids.add(idKey(d));
      }
    }
    if (overOwn.size > 0) {
      const merged = await mergeHeld([...overOwn.values()].map(([r]) => r), ctx ?? { local: getId2cmd2cli([]), rows: [] }, overOwn, false);
      for (const k of merged.failed) failed[N].add(k);
      for (const k of merged.changed) nids.add(k);
      if (merged.changed.size > 0) changed = true;
    }
    if (map === N && heldRecs.length > 0) {
      if (!ctx) {
        for (const r of heldRecs) failed[N].add(idKey(r.nid));
        continue;
      }
      const merged = await mergeHeld(heldRecs, ctx, new Map(), true);
      for (const k of merged.failed) failed[N].add(k);
      for (const k of merged.changed) nids.add(k);
      if (merged.changed.size > 0) changed = true;
    }
  }
  if (bookDels.length > 0) {
    const stored = await NotebookModel.revsSyncNotebooks([], bookDels, undefined, { marks: false });
    if (stored !== false) changed = true;
    // A notebook that still holds a note outside the trash stays: its
    // deletion is fetched again once that note has gone.
    const left = await NotebookModel.findLocalNotebooksByNidsAsync(bookDels, false);
    if (!Array.isArray(left)) for (const d of bookDels) failed[B].add(idKey(d));
    else for (const b of left) failed[B].add(idKey(b.bid));
  }
  return { changed, failed, nids };
}

// The index's ids by kind, as sets of decimal text.
function idsOf(index) {
  const out = {};
  for (const map of KIND_MAPS) out[map] = new Set(index[map].keys());
  return out;
}

// The entries that name an id of `failed`.
function entriesTouching(entries, failed) {
  const out = new Set();
  for (const e of entries) {
    const idx = getId2cmd2cli([e]);
    if (KIND_MAPS.some((map) => [...idx[map].keys()].some((k) => failed[map].has(k)))) out.add(e);
  }
  return out;
}

// A local index of the pending rows after the mark, read now.
async function pendingIndex(mark) {
  const rows = await rowsAfter(mark);
  return rows === false ? null : getId2cmd2cli(rows.filter(isPending));
}

// ---- merges ------------------------------------------------------------

const sortedIds = (v) => [...(Array.isArray(v) ? v : [])].map(String).sort().join(',');
const sameFields = (a, b) =>
  a.title === b.title && a.bid === b.bid && sortedIds(a.tags) === sortedIds(b.tags) && a.starred === b.starred && a.pinned === b.pinned && a.trash === b.trash;
function sameText(a, b) {
  if (a.atext.text !== b.atext.text) return false;
  if (merger?.same) return merger.same(a, b);
  return a.atext.attribs === b.atext.attribs && stringifyWithBigInt(a.pool) === stringifyWithBigInt(b.pool);
}
const sameNote = (a, b) => sameFields(a, b) && sameText(a, b);

// Merges the server copies of notes: those that local work holds (`held`),
// or those written over this device's push (`bases` gives what each merges
// from). {changed, failed}: ids (decimal text). The merged notes are written
// together: their contents, then their log rows in one write, then their
// bases in one. A merge that leaves a held note as it is writes and logs
// nothing: the pending work pushes it.
async function mergeHeld(serverRecs, ctx, bases = new Map(), held = true) {
  const out = { changed: new Set(), failed: new Set() };
  const locals = await NoteModel.findLocalNotesByIdsAsync(serverRecs.map((r) => toBigId(r.nid)), false);
  if (!Array.isArray(locals)) {
    for (const r of serverRecs) out.failed.add(idKey(r.nid));
    return out;
  }
  const byNid = new Map(locals.map((n) => [idKey(n.nid), n]));
  const known = await SyncBase.getMany(serverRecs.map((r) => r.nid));
  const merges = [];
  const taken = [];
  for (const server of serverRecs) {
    const k = idKey(server.nid);
    const local = byNid.get(k);
    // Deleted here meanwhile: the push carries the deletion.
    if (!local) continue;
    try {
      const newest = known.get(k) ?? null;
      const from = bases.get(k)?.[1] ?? (newest && merger?.bases ? merger.bases(newest, serverSnapshot(server)) : newest && { fields: newest, text: newest });
      let plan = planMerge(local, server, from);
      // Written over this device's push with the copy before it: this
      // device's copy goes to the server again.
      if (!held && from && merger && !plan.merged && !plan.takeBase && !plan.conflict) {
        const S = noteSnapshot(server, 0);
        plan = { merged: merger.merge(S, noteSnapshot(local, 0), S) };
      }
      if (plan.merged && held && sameNote(noteSnapshot(plan.merged.note, 0), noteSnapshot(local, 0))) taken.push([local.nid, server]);
      else if (plan.merged) merges.push({ k, local, server, m: plan.merged });
      else if (plan.takeBase) taken.push([local.nid, server]);
      else if (plan.conflict && (await keepConflict(local, server, ctx))) out.changed.add(k);
    } catch (e) {
      log.error('sync: a note could not be merged; it waits for the next pass', k, e);
      out.failed.add(k);
    }
  }
  const stored = await writeMerged(merges, ctx);
  for (const x of merges) (stored.has(x.k) ? out.changed : out.failed).add(x.k);
  await SyncBase.putMany([...taken, ...merges.filter((x) => stored.has(x.k)).map((x) => [x.local.nid, x.server])]);
  return out;
}

// What one note changed here takes from the server's copy, given the bases
// to merge from ({fields, text}, or null when none is known): nothing when
// the server still holds the base, only the server copy as its base
// (`takeBase`) when the contents agree, else the merge of the two
// (`merged`), or a conflict copy (`conflict`) when they cannot merge (no
// base, or a text that does not merge).
function planMerge(local, server, bases) {
  const S = noteSnapshot(server, 0);
  const L = noteSnapshot(local, 0);
  if (bases && bases.fields === bases.text && sameNote(bases.fields, S)) return {};
  if (sameNote(L, S)) return { takeBase: true };
  const merged = bases && merger ? merger.merge(bases.fields, L, S, bases.text) : null;
  if (merged) return { merged };
  if (sameText(L, S)) return { takeBase: true };
  return { conflict: true };
}

// No merge: the note takes the server's copy and this device's text goes
// to a conflict copy (the server's stays everywhere, so no device takes it
// for a copy written over its own); when even that cannot be written, the
// local text stays and the server's goes to the copy. The server copy
// becomes the base. True when the local note changed.
async function keepConflict(local, server, ctx) {
  const taken = merger ? merger.merge(noteSnapshot(local, 0), noteSnapshot(local, 0), noteSnapshot(server, 0)) : null;
  let written = false;
  if (taken) {
    await conflictCopy(local, local, ctx);
    written = (await writeMerged([{ k: idKey(local.nid), local, m: taken }], ctx)).size > 0;
    if (!written) throw new Error('the merged note was not stored');
  } else {
    await conflictCopy(local, server, ctx);
  }
  await SyncBase.put(local.nid, server);
  return written;
}

// The merged notes ({k, local, m}), each stored as one local change and
// logged so that it is pushed; the ids (decimal text) of those stored. The
// contents go to the store together, their log rows in one write.
async function writeMerged(list, ctx) {
  const done = new Set();
  if (list.length === 0) return done;
  const uid = UserModel.auth.identity;
  const ops = list.map(({ local, m }) => ({
    key: randomString(20), cmd: 'unc', uid, nid: toBigId(local.nid), baseRev: local.revhead,
    changeset: m.changeset, apool: m.apool, timestamp: Date.now(), merged: true,
  }));
  const stored = await Promise.all(list.map(({ local, m }, i) => {
    const have = new Set((local.tags ?? []).map((t) => idKey(t)));
    const want = new Set((m.note.tags ?? []).map((t) => idKey(t)));
    const add = [...want].filter((t) => !have.has(t)).map((t) => BigInt(t));
    const del = [...have].filter((t) => !want.has(t)).map((t) => BigInt(t));
    return NoteModel.storeMergedNoteLocal(ops[i], m.note, add, del).catch((e) => {
      log.error('sync: a merged note was not stored', list[i].k, e);
      return false;
    });
  }));
  const logged = ops.filter((_, i) => stored[i]);
  if (logged.length === 0) return done;
  try {
    await logRows(logged, ctx);
  } catch (e) {
    log.error('sync: the merged notes were not logged; they wait for the next pass', e);
    return done;
  }
  list.forEach((x, i) => stored[i] && done.add(x.k));
  return done;
}

// One side's text of a note that cannot be merged (`from`: the local or the
// server record), as a new note in the note's notebook, its title marked.
async function conflictCopy(local, from, ctx) {
  const nid = await UserModel.newRemoteObjId('note');
  if (!nid) throw new Error('no id for the conflict copy');
  const title = `${typeof from.title === 'string' ? from.title : ''} ${getLangTxt('syncConflictSuffix')}`.trim();
  const op = {
    key: randomString(20), cmd: 'cn', uid: UserModel.auth.identity, nid: toBigId(nid), bid: toBigId(local.bid), title,
    text: from.atext?.text ?? '\n', attribs: from.atext?.attribs ?? '', pool: from.pool ?? {}, pinned: false, starred: false,
    trash: false, tags: [], sl_type: 'src', srcuid: '', srcid: '', readonly: false, timestamp: Date.now(), conflictOf: toBigId(local.nid),
  };
  const stored = await NoteModel.insertLocalNote(op);
  if (!stored) throw new Error('the conflict copy was not stored');
  log.warn('sync: a note changed on both sides could not be merged; one text is kept as a copy', idKey(local.nid), idKey(nid));
  await logRows([op], ctx);
}

// Local rows for changes the pass made (one write), counted into its push.
async function logRows(ops, ctx) {
  const uid = UserModel.auth.identity;
  const rows = await CliModel.insertLocalClisAsync(ops.map((cli) => ({ uid, cli })));
  if (!Array.isArray(rows) || rows.length !== ops.length) throw new Error('the changes were not logged');
  ctx.rows.push(...rows);
  const idx = getId2cmd2cli(rows);
  for (const map of KIND_MAPS) {
    for (const [k, byCmd] of idx[map]) {
      if (!ctx.local[map].has(k)) ctx.local[map].set(k, byCmd);
    }
  }
}

// ---- the pass's two ways -----------------------------------------------

// The device's own pushes among the entries: each confirms its push (the
// notes it carried take their pushed copies as bases, the local mark rises
// to its last row) and is neither fetched nor replayed.
async function recogniseOwn(entries) {
  const own = new Set();
  const candidates = entries.filter((e) => e?.cli?.cmd === 'sync' && typeof e.cli.key === 'string');
  if (candidates.length === 0) return own;
  const pushes = await SyncBase.pushes();
  for (const e of candidates) {
    if (!Object.hasOwn(pushes, e.cli.key)) continue;
    own.add(e);
    const confirmed = await SyncBase.confirm(e.cli.key);
    const cliId = confirmed?.cliId ?? e.cli.cliId;
    if (cliId !== undefined && cliId !== null) await raiseMark('local_cli_id', cliId);
    pushSettled(e.cli.key);
  }
  return own;
}

// Pull: the current server records touched by the other devices' entries.
// The remote mark rises to the newest entry before the first one held back;
// the local one, over the pull's own records, only when nothing was held
// back and no pending local row lies after the old mark.
async function pull(entries, foreign, mark) {
  const { changed, failed, nids } = await fetchAndStore(idsOf(getId2cmd2cli(foreign)), mark);
  const heldBack = entriesTouching(foreign, failed);
  if (heldBack.size === 0) {
    const rows = await rowsAfter(mark);
    if (rows !== false && rows.length > 0 && !rows.some(isPending)) {
      await raiseMark('local_cli_id', rows[rows.length - 1].id);
    }
  }
  const top = markBefore(entries, heldBack);
  if (top !== null) await raiseMark('remote_cli_id', top);
  return { changed, nids };
}

// Replays the other devices' entries that the pending local work does not
// override, fetches (and merges) the records of their pushes, then pushes
// the pending local records.
async function replayAndPush(entries, foreign, mark, pendingRows) {
  const local = getId2cmd2cli(pendingRows);
  let changed = false;
  const heldBack = new Set();
  const fetchIds = emptySets();
  for (const entry of foreign) {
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
  const ctx = { local, rows: [] };
  const fetched = await fetchAndStore(fetchIds, mark, ctx);
  changed = changed || fetched.changed;
  for (const e of entriesTouching(foreign, fetched.failed)) heldBack.add(e);
  const top = markBefore(entries, heldBack);
  // The replayed effects are in the local database now, so the same entries
  // are never replayed twice, whatever becomes of the push.
  if (top !== null) await raiseMark('remote_cli_id', top);

  let cliId = big(pendingRows[pendingRows.length - 1].id);
  for (const r of ctx.rows) {
    const id = big(r.id);
    if (id !== null && id > cliId) cliId = id;
  }
  const push = await buildPush(local, cliId);
  if (!push) return { changed, nids: fetched.nids };
  // Every pending record is what the server holds already: nothing to push,
  // and the local rows are in step.
  if (['tags', 'delTids', 'notebooks', 'delBids', 'notes', 'delNids'].every((f) => push[f].length === 0)) {
    await raiseMark('local_cli_id', cliId);
    return { changed, nids: fetched.nids };
  }
  const sent = convertBigIntToStrings(push);
  await SyncBase.addPush(sent.key, cliId, push.notes);
  inFlight.add(sent.key);
  if (sendOverChannel(sent, ['remoteCliId'])) {
    if (top !== null) handledByPush.set(sent.key, top);
  } else {
    inFlight.delete(sent.key);
    log.warn('sync push not sent; the next pass sends it again');
  }
  return { changed, nids: fetched.nids };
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
    const kept = map === N ? await unchangedNotes(found) : { same: new Set(), sums: new Map() };
    for (const k of kept.same) have.add(k);
    out[recs] = found.filter((r) => !kept.same.has(idKey(r[idField]))).map((r) => {
      have.add(idKey(r[idField]));
      const { id, rev_offline, updated_at, created_at, ...rest } = r;
      const sum = kept.sums.get(idKey(r[idField]));
      return { ...rest, updatedAt: updated_at, createdAt: created_at, ...(sum ? { base_sum: sum } : {}) };
    });
    out[ids] = out[recs].map((r) => r[idField]);
    out[dels] = keys.filter((k) => !have.has(k)).map((k) => BigInt(k));
  }
  out.cliId = cliId;
  return out;
}

// Of the local notes about to be pushed: those that hold exactly the copy
// the server is known to hold (and that no unconfirmed push of this device
// carries), which are not pushed, and the sums of the copies each one
// descends from (its base first).
async function unchangedNotes(notes) {
  const out = { same: new Set(), sums: new Map() };
  if (notes.length === 0) return out;
  const [known, pushes] = await Promise.all([SyncBase.getMany(notes.map((n) => n.nid)), SyncBase.pushes()]);
  const unsure = new Set();
  for (const e of Object.values(pushes)) if (!e.done) for (const k of Object.keys(e.notes ?? {})) unsure.add(k);
  for (const n of notes) {
    const k = idKey(n.nid);
    const base = known.get(k);
    if (!base) continue;
    if (merger?.line) out.sums.set(k, merger.line(base));
    if (!unsure.has(k) && sameNote(base, noteSnapshot(n, 0))) out.same.add(k);
  }
  return out;
}

async function runPass(clis) {
  if (!UserModel.auth.identity) return false;
  const entries = byCid(Array.isArray(clis) ? clis.filter((e) => e && typeof e === 'object') : []);
  const own = await recogniseOwn(entries);
  const foreign = entries.filter((e) => !own.has(e));
  const mark = await localMark();
  if (mark === null) return false;
  const rows = await rowsAfter(mark);
  if (rows === false) {
    log.error('sync: the local log could not be read; no pass');
    return false;
  }
  const pending = rows.filter(isPending);
  let result;
  if (pending.length > 0) result = await replayAndPush(entries, foreign, mark, pending);
  else if (entries.length > 0) {
    result = await pull(entries, foreign, mark);
    // A merge of the pull is local work now: pushed by this same pass.
    const after = await rowsAfter(mark);
    const merged = after === false ? [] : after.filter((r) => isPending(r) && r.cli.merged === true);
    if (merged.length > 0) {
      const pushed = await replayAndPush([], [], mark, after.filter(isPending));
      result = { changed: result.changed || pushed.changed, nids: new Set([...result.nids, ...pushed.nids]) };
    }
  } else return false;
  const nids = [...result.nids].filter((k) => k !== null);
  if (nids.length > 0 && notesChanged) {
    try {
      await notesChanged(nids);
    } catch (e) {
      log.error('after the notes a pass changed:', e);
    }
  }
  return result.changed;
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
