// What this device knows to be on the server, per note: the base a merge
// starts from. A note's base is the exact copy this device last stored from
// the server, or last pushed once that push is known to be there (its
// acknowledgement came, or a later pass met its own "sync" entry in the
// server's log). Pushes sent and not yet known to be there are kept with the
// copies they carried, so that a lost acknowledgement never makes an old
// copy count as newer than the server's.
//
// A copy stored from the server by a pull is its note's newest "r-sync"
// revision row (each holds the pulled server version); the others are kept
// in the user's settings (sys_code): "sync_base_<nid>" holds one note's
// copy (a confirmed push, or a server copy a merge took in), "sync_pushes"
// the recent pushes by key. Every copy carries `at`, a
// stamp that only grows, so a push confirmed late never replaces a base
// stored after it was sent. A base that is a confirmed push also keeps the
// base before it (`prev`).
import { log } from '../utils/log.js';
import { request } from './db.js';
import { SysCodeModel } from './sys-code.js';
import { UserModel } from './user.js';
import { idText, parseWithBigInt, stringifyWithBigInt, toBigId } from './utils.js';

const PUSHES = 'sync_pushes';
// Pushes remembered (confirmed ones too, so their entries are still known
// as this device's own when a later pass meets them).
const KEPT_PUSHES = 64;

const baseKey = (nid) => `sync_base_${idText(nid) ?? String(nid)}`;

let lastStamp = 0;
// A stamp later than every earlier one of this page.
export function syncStamp() {
  lastStamp = Math.max(Date.now(), lastStamp + 1);
  return lastStamp;
}

const parse = (text) => {
  if (typeof text !== 'string' || text === '') return null;
  try {
    return parseWithBigInt(text);
  } catch {
    return null;
  }
};

// The parts of a note a merge compares, ids as decimal text.
export function noteSnapshot(rec, at = syncStamp()) {
  return {
    at,
    title: typeof rec?.title === 'string' ? rec.title : '',
    bid: idText(rec?.bid) ?? '0',
    tags: (Array.isArray(rec?.tags) ? rec.tags : []).map((t) => idText(t) ?? String(t)),
    starred: !!rec?.starred,
    pinned: !!rec?.pinned,
    trash: !!rec?.trash,
    updated_at: Number(rec?.updated_at ?? rec?.updatedAt) || 0,
    atext: { text: rec?.atext?.text ?? '\n', attribs: rec?.atext?.attribs ?? '' },
    pool: rec?.pool && typeof rec.pool === 'object' ? rec.pool : { numToAttrib: {}, nextNum: 0 },
    // the copies it descends from, as its push named them
    ...(sumsOf(rec) ? { sums: sumsOf(rec) } : {}),
  };
}

const sumsOf = (rec) => {
  const v = Array.isArray(rec?.sums) ? rec.sums : Array.isArray(rec?.base_sum) ? rec.base_sum : null;
  return v && v.every((x) => typeof x === 'string') ? v : null;
};

// The note's newest "r-sync" revision row as a base (its write time as
// `at`), or null.
async function pulledRevision(nid) {
  const id = toBigId(nid);
  const uid = UserModel.auth?.identity;
  if (id === null || !uid) return null;
  const filter = { $and: { uid: { $eq: uid }, nid: { $eq: id }, cli: { $like: 'r-sync' } }, $sort: [{ id: '$desc' }] };
  const r = await request('find_note_revisions', { filter: stringifyWithBigInt(filter), pNum: 0, pSize: 1 });
  const row = r.code === 0 && Array.isArray(r.data) ? r.data[0] : undefined;
  return row && row.atext ? revisionSnapshot(row) : null;
}

// The newer of a note's kept copy and its pulled revision (the kept one on
// a tie), or null.
const newer = (kept, pulled) => (kept && pulled ? (pulled.at > kept.at ? pulled : kept) : kept ?? pulled ?? null);

const revisionSnapshot = (row) => noteSnapshot({ ...row, updated_at: row.updated, tags: Array.isArray(row.tags) ? row.tags : [] }, Number(row.timestamp) || 0);

// Updates of the push list run one after another.
let pushChain = Promise.resolve();
function withPushes(task) {
  const run = pushChain.then(async () => {
    const map = parse(await SysCodeModel.findLocalSysCodeByKeyAsync(PUSHES)) ?? {};
    const out = await task(map);
    const keys = Object.keys(map);
    for (const k of keys.slice(0, Math.max(0, keys.length - KEPT_PUSHES))) delete map[k];
    if (out?.write !== false) await SysCodeModel.tryUpdateLocalSysCodeAsync(PUSHES, stringifyWithBigInt(map));
    return out?.value;
  });
  pushChain = run.catch(() => {});
  return run;
}

export const SyncBase = {
  // The note's base, or null when none is known: the newer of its kept
  // copy and its newest pulled revision.
  async get(nid) {
    const [kept, pulled] = await Promise.all([this.kept(nid), pulledRevision(nid)]);
    return newer(kept, pulled);
  },

  // The bases of several notes at once: nid (decimal text) -> base; a note
  // without one is absent.
  async getMany(nids) {
    const uid = UserModel.auth?.identity;
    const out = new Map();
    const list = nids.map((n) => idText(n)).filter((t) => t !== null);
    if (!uid || list.length === 0) return out;
    const keyFilter = { $and: { uid: { $eq: uid }, key: { $in: list.map((t) => baseKey(t)) } } };
    const revFilter = { $and: { uid: { $eq: uid }, nid: { $in: list.map((t) => BigInt(t)) }, cli: { $like: 'r-sync' } }, $sort: [{ id: '$desc' }] };
    const [kept, revs] = await Promise.all([
      request('find_sys_codes', { filter: stringifyWithBigInt(keyFilter), pNum: -1, pSize: -1 }),
      request('find_note_revisions', { filter: stringifyWithBigInt(revFilter), pNum: -1, pSize: -1 }),
    ]);
    if (revs.code === 0 && Array.isArray(revs.data)) {
      for (const row of revs.data) {
        const k = idText(row.nid);
        if (k !== null && !out.has(k) && row.atext) out.set(k, revisionSnapshot(row));
      }
    }
    if (kept.code === 0 && Array.isArray(kept.data)) {
      for (const row of kept.data) {
        const snap = parse(row.value);
        const k = typeof row.key === 'string' ? row.key.slice('sync_base_'.length) : null;
        if (snap && k) out.set(k, newer(snap, out.get(k)));
      }
    }
    return out;
  },

  // The note's kept copy (sys_code), or null.
  async kept(nid) {
    return parse(await SysCodeModel.findLocalSysCodeByKeyAsync(baseKey(nid)));
  },

  // The notes whose kept copy is a confirmed push of this device: ids as
  // decimal text.
  async pushedNids() {
    const map = await this.pushes();
    const out = new Set();
    for (const e of Object.values(map)) for (const nid of e.nids ?? []) out.add(nid);
    return out;
  },

  // Keeps the note's base (a record or a snapshot); a copy kept later than
  // `at` stays.
  async put(nid, rec, at) {
    const snap = rec && typeof rec.at === 'number' && at === undefined ? rec : noteSnapshot(rec, at);
    const held = await this.kept(nid);
    if (held && held.at > snap.at) return false;
    const ok = await SysCodeModel.tryUpdateLocalSysCodeAsync(baseKey(nid), stringifyWithBigInt(snap));
    if (!ok) log.error('the base of a note was not stored', idText(nid));
    return !!ok;
  },

  // put for several notes at once ([nid, record] pairs), in one read and
  // one write where the store allows: as put, a copy kept later stays.
  async putMany(pairs) {
    if (pairs.length === 0) return true;
    const at = syncStamp();
    const snaps = pairs.map(([nid, rec]) => [baseKey(nid), noteSnapshot(rec, at)]);
    const held = await SysCodeModel.findLocalSysCodesByKeysAsync(snaps.map(([k]) => k));
    if (held === false) {
      log.error('the bases of merged notes were not stored: the kept ones cannot be read');
      return false;
    }
    const due = snaps.filter(([k, snap]) => !(parse(held.get(k))?.at > snap.at)).map(([k, snap]) => [k, stringifyWithBigInt(snap)]);
    const ok = await SysCodeModel.tryUpdateLocalSysCodesAsync(due, new Set(held.keys()));
    if (!ok) log.error('the bases of some merged notes were not stored');
    return ok;
  },

  // A push about to be sent: its key, the newest local row it carries and
  // the notes it carries.
  addPush(key, cliId, notes, at = syncStamp()) {
    const copies = {};
    for (const n of notes) copies[idText(n.nid) ?? String(n.nid)] = noteSnapshot(n, at);
    return withPushes((map) => {
      map[key] = { at, cliId: idText(cliId), notes: copies, done: false };
    });
  },

  // The pushes this device sent, by key.
  pushes() {
    return withPushes((map) => ({ value: map, write: false }));
  },

  // The push is on the server: the notes it carried take its copies as
  // their bases. {cliId} of the push, or null for a key not sent from here;
  // `first` false when it was already confirmed.
  async confirm(key) {
    const entry = await withPushes((map) => {
      const e = map[key];
      if (!e) return { value: null, write: false };
      const first = !e.done;
      map[key] = { at: e.at, cliId: e.cliId, notes: {}, nids: first ? Object.keys(e.notes ?? {}) : e.nids ?? [], done: true };
      return { value: { ...e, first } };
    });
    if (!entry) return null;
    if (entry.first) {
      for (const [nid, snap] of Object.entries(entry.notes ?? {})) {
        // The base it replaces goes with it: a copy written over this push
        // by a device that had not seen it merges from there.
        const held = await this.get(nid);
        const prev = held ? { ...held, prev: undefined, pushed: undefined } : undefined;
        if (prev && held.at > snap.at) continue;
        await this.put(nid, { ...snap, pushed: true, prev });
      }
    }
    return { cliId: entry.cliId, first: entry.first };
  },
};
