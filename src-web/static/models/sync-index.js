// The operation index of synchronisation and its conflict rules. From log
// entries ({cli: operation, ...}) the index gives, for each kind of record
// (tags, notebooks, notes), record id (decimal text) -> operation code ->
// operations; a server operation is skipped in the replay when a pending
// local operation that its conflict rule lists names one of its records.
import { OPS } from './op-registry.js';
import { idText } from './utils.js';

// The index's three maps: tags, notebooks, notes.
export const T = 'tid2cmd2cli';
export const B = 'bid2cmd2cli';
export const N = 'nid2cmd2cli';
export const KIND_MAPS = [T, B, N];

// Which fields of an operation name records of each kind.
const INDEX_FIELDS = {
  tid2cmd2cli: (op) => [op.tid, op.tids, op.cmd === 'mt' ? op.siblings : undefined, op.addTids, op.delTids],
  bid2cmd2cli: (op) => [op.bid, op.pid, op.bids, op.cmd === 'mb' ? op.siblings : undefined, op.delBids],
  // Copies (`newNids`) and the notes a "dnr" emptied (`delNids`) are
  // recorded by the executor, so they are pushed like any other note.
  nid2cmd2cli: (op) => [op.nid, op.nids, op.delNids, op.newNids],
};

// Decimal text of an id, or null for one missing, 0 or empty.
export function idKey(v) {
  if (v === undefined || v === null || v === '') return null;
  const t = idText(v);
  return t === null || t === '0' || t === '-0' ? null : t;
}

// The value as a list (a single value in one, nothing for none).
export const idList = (v) => (Array.isArray(v) ? v : v === undefined ? [] : [v]);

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

// The conflict table of the replay: a server operation is skipped when a
// pending local operation of one of the listed codes names one of the ids
// in the listed field.
export const CONFLICTS = Object.fromEntries(
  Object.values(OPS).filter((r) => r.conflicts).map(({ code, conflicts }) => [code, conflicts]),
);

// Entries that are not replayed but name records whose current server copy
// is fetched, as a pull would, for the ids no pending local operation holds:
// another device's pushes, an emptied trash, a restored revision.
export const FETCHED = new Set(['sync', 'dnr', 'r2nrev']);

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

// An empty set of ids for each kind.
export const emptySets = () => ({ [T]: new Set(), [B]: new Set(), [N]: new Set() });

// The index's ids by kind, as sets of decimal text.
export function idsOf(index) {
  const out = {};
  for (const map of KIND_MAPS) out[map] = new Set(index[map].keys());
  return out;
}

// The entries that name an id of `failed`.
export function entriesTouching(entries, failed) {
  const out = new Set();
  for (const e of entries) {
    const idx = getId2cmd2cli([e]);
    if (KIND_MAPS.some((map) => [...idx[map].keys()].some((k) => failed[map].has(k)))) out.add(e);
  }
  return out;
}
