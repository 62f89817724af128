// The merge of a note changed on this device and on the server since the
// copy this device last had from the server (its base, sync-base.js). The
// page installs the editor's merge (`setMerger`); without one a note that
// changed on both sides keeps one text and puts the other in a conflict
// copy. What a merge changes is stored as local work, logged so that the
// pass pushes it.
import { getLangTxt } from '../langs/index.js';
import { log } from '../utils/log.js';
import { randomString } from '../utils/random.js';
import { NoteModel } from './note.js';
import { SyncBase, noteSnapshot } from './sync-base.js';
import { idKey } from './sync-index.js';
import { logRows } from './sync-marks.js';
import { UserModel } from './user.js';
import { stringifyWithBigInt, toBigId } from './utils.js';

let merger = null;

// Installs the merge: {merge(base, local, server, textBase) -> {note,
// changeset, apool} or null, same(a, b) -> whether two notes hold the same
// content, bases(newest, server) -> {fields, text}, the copies a server copy
// merges from, line(base) -> the sums of the copies a note pushed from base
// descends from}.
export function setMerger(m) {
  merger = m && typeof m.merge === 'function' ? m : null;
}

// The server copy as a merge compares it, with the sum of the copy it was
// made from.
const serverSnapshot = (r) => ({ ...noteSnapshot(r, 0), base_sum: Array.isArray(r?.base_sum) ? r.base_sum.filter((x) => typeof x === 'string') : undefined });

// The server records (notes) that overwrote this device's confirmed push
// from a copy made before it (a device that had not seen the push): nid ->
// [record, the bases to merge from].
export async function copiesOverOwnPush(recs) {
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

// Whether two note snapshots agree: their fields, and their texts (as the
// installed merge compares them, else exactly).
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
export async function mergeHeld(serverRecs, ctx, bases = new Map(), held = true) {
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

// Of the local notes about to be pushed: those that hold exactly the copy
// the server is known to hold (and that no unconfirmed push of this device
// carries), which are not pushed, and the sums of the copies each one
// descends from (its base first).
export async function unchangedNotes(notes) {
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
