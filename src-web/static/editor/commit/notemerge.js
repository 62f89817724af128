// @ts-check
// Three-way merge of a note changed on this device and on the server since
// the version both started from (the base). The texts merge through
// changesets: the base-to-server and base-to-local changes are the text
// diff's (editor/model/diff.js) over one pool, each is followed over the other, and the order of two inserts at one
// place is fixed by the changesets themselves, so two devices merging the
// same pair from either side reach the same text. Tags merge as a set: what
// each side added or removed since the base is applied. The other fields
// merge one by one: a field changed on one side takes that side, changed on
// both to different values the newer stamp wins. Pure: no store, no DOM.
import { AttributePool } from '../model/attribpool.js';
import * as Changeset from '../model/changeset.js';
import { diffAText } from '../model/diff.js';

// Record fields merged one by one (content aside; tags as a set).
export const MERGED_FIELDS = ['title', 'bid', 'tags', 'starred', 'pinned', 'trash'];
const SCALAR_FIELDS = MERGED_FIELDS.filter((f) => f !== 'tags');

// The merge's diffs keep words whole.
const WORDS = { words: true };

const poolOf = (p) => {
  if (p instanceof AttributePool) return p;
  const pool = new AttributePool();
  if (p && typeof p === 'object') pool.fromJsonable({ numToAttrib: p.numToAttrib ?? {}, nextNum: p.nextNum ?? 0 });
  return pool;
};

// The attribute string of every character of an attribution, its numbers
// sorted, so that equal attributes compare equal whatever their order.
function charAttribs(atext) {
  const out = new Array(atext.text.length);
  let i = 0;
  for (const op of Changeset.deserializeOps(atext.attribs)) {
    const nums = (op.attribs.match(/\*[0-9a-z]+/g) ?? []).sort().join('');
    for (let k = 0; k < op.chars && i < out.length; k += 1) out[i++] = nums;
  }
  while (i < out.length) out[i++] = '';
  return out;
}

const sameJson = (a, b) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);
const idList = (v) => (Array.isArray(v) ? v : []).map(String);
const idsText = (v) => JSON.stringify([...new Set(idList(v))].sort());
const same = (field, a, b) => (field === 'tags' ? idsText(a) === idsText(b) : field === 'bid' ? String(a ?? '') === String(b ?? '') : sameJson(a, b));

// The text of a record in the given pool (its attributes moved there).
function atextIn(rec, pool) {
  const from = poolOf(rec.pool);
  const text = typeof rec.atext?.text === 'string' ? rec.atext.text : '\n';
  const attribs = typeof rec.atext?.attribs === 'string' ? rec.atext.attribs : Changeset.makeAText(text).attribs;
  return { text, attribs: Changeset.moveOpsToNewPool(attribs, from, pool) };
}

// Whether two records hold the same text and attributes.
export function sameContent(a, b) {
  const pool = new AttributePool();
  const x = atextIn(a, pool);
  const y = atextIn(b, pool);
  if (x.text !== y.text) return false;
  const ax = charAttribs(x);
  const ay = charAttribs(y);
  return ax.every((v, k) => v === ay[k]);
}

// The tags of a merge: each side's additions and removals since the base
// applied (a tag removed on one side and kept on the other stays removed; one
// added on both comes once). The server's additions come first (the newest
// links lead), then the local tags in their order.
export function mergeTags(base, local, server) {
  const b = new Set(idList(base));
  const l = idList(local);
  const s = idList(server);
  const ls = new Set(l);
  const ss = new Set(s);
  const removed = new Set([...b].filter((t) => !ls.has(t) || !ss.has(t)));
  const out = [];
  const seen = new Set();
  const take = (list, raw) => list.forEach((t, i) => {
    if (removed.has(t) || seen.has(t)) return;
    seen.add(t);
    out.push(raw[i]);
  });
  const rawS = Array.isArray(server) ? server : [];
  const rawL = Array.isArray(local) ? local : [];
  take(s.filter((t) => !b.has(t) && !ls.has(t)), rawS.filter((t) => !b.has(String(t)) && !ls.has(String(t))));
  take(l, rawL);
  return out;
}

// The value of one field changed on both sides: the newer stamp's; on equal
// stamps the greater value text, so that both devices pick the same.
function laterOf(f, lv, ls, sv, ss) {
  if (ss !== ls) return ss > ls ? sv : lv;
  const a = JSON.stringify(f === 'bid' ? String(lv ?? '') : lv ?? null);
  const b = JSON.stringify(f === 'bid' ? String(sv ?? '') : sv ?? null);
  return b > a ? sv : lv;
}

// Merges `local` and `server`, both changed since `base` (records with
// `atext`, `pool`, the merged fields and `updated_at`); the texts merge from
// `textBase` (the base unless given). Returns {note, changeset, fields} —
// `note` the merged record over the local one (its pool the local pool,
// grown), `changeset` the change from the local text to the merged one in
// that pool, `fields` the fields in which it differs from the local record —
// or null when the texts cannot be merged (a broken attribution or
// changeset).
export function mergeNotes(base, local, server, textBase = base) {
  let pool;
  let text;
  let changeset;
  try {
    pool = poolOf(local.pool).clone();
    const B = atextIn(textBase, pool);
    const L = atextIn(local, pool);
    const S = atextIn(server, pool);
    const toLocal = diffAText(B, L, pool, WORDS);
    const toServer = diffAText(B, S, pool, WORDS);
    // Whichever side applies first, the result is the same: the order of the
    // two changesets' texts decides, not which device merges.
    const order = (cs) => cs.replace(/\*[0-9a-z]+/g, '');
    const [first, second] = order(toLocal) <= order(toServer) ? [toLocal, toServer] : [toServer, toLocal];
    const merged = Changeset.compose(first, Changeset.follow(first, second, false, pool), pool);
    text = Changeset.applyToAText(merged, B, pool);
    // A text always ends with a line break, as every stored content does.
    if (!text.text.endsWith('\n')) text = Changeset.applyToAText(Changeset.makeSplice(text.text, text.text.length, 0, '\n'), text, pool);
    changeset = diffAText(L, text, pool);
  } catch {
    return null;
  }
  const note = { ...local, atext: text, pool: pool.toJsonable() };
  const fields = [];
  const ls = Number(local.updated_at) || 0;
  const ss = Number(server.updated_at) || 0;
  for (const f of SCALAR_FIELDS) {
    const lc = !same(f, local[f], base[f]);
    const sc = !same(f, server[f], base[f]);
    if (!sc || same(f, server[f], local[f])) continue;
    note[f] = lc ? laterOf(f, local[f], ls, server[f], ss) : server[f];
    if (!same(f, note[f], local[f])) fields.push(f);
  }
  note.tags = mergeTags(base.tags, local.tags, server.tags);
  if (!same('tags', note.tags, local.tags)) fields.push('tags');
  note.updated_at = Math.max(ls, ss);
  return { note, changeset, fields };
}

// mergeNotes with its changeset in wire form: {note, changeset, apool,
// fields}, the changeset numbered into its own compact pool `apool`, as a
// content operation carries it; or null.
export function mergeNotesForSync(base, local, server, textBase = base) {
  const r = mergeNotes(base, local, server, textBase);
  if (!r) return null;
  const { translated, pool } = Changeset.prepareForWire(r.changeset, new AttributePool().fromJsonable(r.note.pool));
  return { ...r, changeset: translated, apool: pool.toJsonable() };
}

// A short text that is equal for two records exactly when they hold the
// same fields, stamp and content (attributes compared by what they mean,
// not by their numbers in a pool): a pushed copy carries the one of the copy it
// was made from, so that the device that reads it knows what the other had
// seen.
export function noteSum(rec) {
  const pool = poolOf(rec?.pool);
  const text = typeof rec?.atext?.text === 'string' ? rec.atext.text : '\n';
  /** @type {any[]} */
  const runs = [];
  try {
    let at = 0;
    for (const op of Changeset.deserializeOps(typeof rec?.atext?.attribs === 'string' ? rec.atext.attribs : '')) {
      const attrs = (op.attribs.match(/\*[0-9a-z]+/g) ?? []).map((x) => JSON.stringify(pool.getAttrib(Changeset.parseNum(x.slice(1))) ?? null)).sort().join(',');
      const last = runs[runs.length - 1];
      if (attrs !== '' && last && last[2] === attrs && last[0] + last[1] === at) last[1] += op.chars;
      else if (attrs !== '') runs.push([at, op.chars, attrs]);
      at += op.chars;
    }
  } catch {
    runs.push(['?']);
  }
  const t = (v) => (typeof v === 'string' ? v : '');
  // The stamp tells apart a copy set back to what an older one held.
  const stamp = Number(rec?.updated_at ?? rec?.updatedAt) || 0;
  const flat = JSON.stringify([t(rec?.title), String(rec?.bid ?? '0'), [...new Set(idList(rec?.tags))].sort(), !!rec?.starred, !!rec?.pinned, !!rec?.trash, stamp, text, runs]);
  // Two 32-bit string hashes side by side.
  let h1 = 0xdeadbeef;
  let h2 = 0x41c6ce57;
  for (let i = 0; i < flat.length; i += 1) {
    const c = flat.charCodeAt(i);
    h1 = Math.imul(h1 ^ c, 2654435761);
    h2 = Math.imul(h2 ^ c, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  return `${(h1 >>> 0).toString(16).padStart(8, '0')}${(h2 >>> 0).toString(16).padStart(8, '0')}`;
}

// How many copies a pushed note names as those it descends from.
export const SUMS_KEPT = 16;

// The copies a note pushed from `base` descends from, nearest first, as
// sums: the base and those its own push named (`sums`).
export function pushSums(base) {
  if (!base) return [];
  const out = [noteSum(base)];
  for (const x of Array.isArray(base.sums) ? base.sums : []) if (typeof x === 'string' && !out.includes(x)) out.push(x);
  return out.slice(0, SUMS_KEPT);
}

// The bases to merge a server copy from, {fields, text}, given the newest
// copy this device has had from the server (`newest`: pulled, or its own push
// once known to be there, then with the copy before it as `prev`), or null
// when there is none. The server copy names the copies it descends from
// (`base_sum`, sums nearest first): made from the newest (it has seen it),
// both merge from it; made from the copy before this device's push (a device
// that had not seen the push wrote over it), both merge from that one.
// Otherwise the fields merge from the newest, and so does the text unless
// the server copy lacks every word this device's push added (a copy made
// without it), which merges from before.
export function syncBases(newest, server) {
  if (!newest) return null;
  const prev = newest.pushed && newest.prev ? newest.prev : null;
  const from = Array.isArray(server?.base_sum) ? server.base_sum : [];
  const sum = noteSum(newest);
  if (noteSum(server) === sum) return { fields: newest, text: newest };
  // The nearer of the two among the copies it descends from (a copy seen
  // again later, set back to what it was, names the same sum).
  const at = (x) => (x < 0 ? Infinity : x);
  const n = at(from.indexOf(sum));
  const p = prev ? at(from.indexOf(noteSum(prev))) : Infinity;
  if (n < Infinity && n <= p) return { fields: newest, text: newest };
  if (p < Infinity) return { fields: prev, text: prev };
  if (prev && !sameContent(newest, server) && !keepsInserts(prev, newest, server)) return { fields: newest, text: prev };
  return { fields: newest, text: newest };
}

// Whether `server` still holds what `mine` inserted over `before` (some of
// its inserted text is there): false when a copy made without this side's
// change was written over it.
export function keepsInserts(before, mine, server) {
  try {
    const pool = new AttributePool();
    const cs = diffAText(atextIn(before, pool), atextIn(mine, pool), pool);
    const inserted = [];
    const { ops, charBank } = Changeset.unpack(cs);
    let at = 0;
    for (const op of Changeset.deserializeOps(ops)) {
      if (op.opcode !== '+') continue;
      inserted.push(charBank.slice(at, at + op.chars));
      at += op.chars;
    }
    const words = inserted.map((t) => t.trim()).filter((t) => t !== '');
    if (words.length === 0) return true;
    const text = typeof server.atext?.text === 'string' ? server.atext.text : '';
    return words.some((w) => text.includes(w));
  } catch {
    return true;
  }
}
