// @ts-check
// Three-way merge of a note changed on this device and on the server since
// the version both started from (the base). The texts merge through
// changesets: the base-to-server and base-to-local changes are the text
// diff's (editor/diff.js) over one pool, each is followed over the other, and the order of two inserts at one
// place is fixed by the changesets themselves, so two devices merging the
// same pair from either side reach the same text. The other fields merge one
// by one: a field changed on one side takes that side, changed on both the
// newer stamp wins. Pure: no store, no DOM.
import { AttributePool } from './attribpool.js';
import * as Changeset from './changeset.js';
import { diffAText } from './diff.js';

// Record fields merged one by one (content aside).
export const MERGED_FIELDS = ['title', 'bid', 'tags', 'starred', 'pinned', 'trash'];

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
const idsText = (v) => JSON.stringify((Array.isArray(v) ? v : []).map(String).sort());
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

// Merges `local` and `server`, both changed since `base` (records with
// `atext`, `pool`, the merged fields and `updated_at`). Returns {note,
// changeset, fields} — `note` the merged record over the local one (its pool
// the local pool, grown), `changeset` the change from the local text to the
// merged one in that pool, `fields` the fields the server side gave — or
// null when the texts cannot be merged (a broken attribution or changeset).
export function mergeNotes(base, local, server) {
  let pool;
  let text;
  let changeset;
  try {
    pool = poolOf(local.pool).clone();
    const B = atextIn(base, pool);
    const L = atextIn(local, pool);
    const S = atextIn(server, pool);
    const toLocal = diffAText(B, L, pool);
    const toServer = diffAText(B, S, pool);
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
  for (const f of MERGED_FIELDS) {
    const lc = !same(f, local[f], base[f]);
    const sc = !same(f, server[f], base[f]);
    if ((sc && !lc) || (sc && lc && ss > ls)) {
      note[f] = server[f];
      if (!same(f, server[f], local[f])) fields.push(f);
    }
  }
  note.updated_at = Math.max(ls, ss);
  return { note, changeset, fields };
}

// mergeNotes with its changeset in wire form: {note, changeset, apool,
// fields}, the changeset numbered into its own compact pool `apool`, as a
// content operation carries it; or null.
export function mergeNotesForSync(base, local, server) {
  const r = mergeNotes(base, local, server);
  if (!r) return null;
  const { translated, pool } = Changeset.prepareForWire(r.changeset, new AttributePool().fromJsonable(r.note.pool));
  return { ...r, changeset: translated, apool: pool.toJsonable() };
}

// Whether `server` still holds what `mine` changed over `before`: no field
// that mine changed is back at before's value there, and the server's text
// is mine's or holds some of what mine inserted. False when a copy made
// without mine's change was written over it.
export function keepsChange(before, mine, server) {
  if (MERGED_FIELDS.some((f) => !same(f, mine[f], before[f]) && same(f, server[f], before[f]))) return false;
  return sameContent(mine, server) || keepsInserts(before, mine, server);
}

// Whether `server` still holds what `mine` inserted over `before` (some of
// its inserted text is there): false when a copy made without this side's
// change was written over it.
function keepsInserts(before, mine, server) {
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
