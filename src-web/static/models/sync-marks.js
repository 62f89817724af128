// The two high-water marks of synchronisation (sys_code "remote_cli_id"
// and "local_cli_id", which only ever rise) and the local operation log as
// a pass reads it: the rows after the local mark, which of them are pending
// local work, and the rows a pass writes for the changes it makes.
import { log } from '../utils/log.js';
import { CliModel } from './cli.js';
import { getId2cmd2cli, KIND_MAPS } from './sync-index.js';
import { SysCodeModel } from './sys-code.js';
import { UserModel } from './user.js';
import { toBigId } from './utils.js';

// The id as a big integer, or null.
export const big = (v) => {
  const b = toBigId(v);
  return b === null ? null : b;
};

// Raises the mark `key` to `value` when that is higher.
export function raiseMark(key, value) {
  const b = big(value);
  if (b === null) {
    log.error(`${key} not raised: not an id:`, value);
    return Promise.resolve(false);
  }
  return SysCodeModel.tryUpdateLocalSysCodeAsyncWhenLtVal(key, b);
}

// The entries ordered by cid (an entry without one last, in list order).
export function byCid(entries) {
  const keyed = entries.map((e, i) => [big(e?.cid), i, e]);
  keyed.sort((x, y) => (x[0] === null || y[0] === null ? (x[0] === null) - (y[0] === null) || x[1] - y[1] : x[0] < y[0] ? -1 : x[0] > y[0] ? 1 : x[1] - y[1]));
  return keyed.map((k) => k[2]);
}

// The newest cid of the entries (in cid order) before the first one held
// back, or null.
export function markBefore(entries, heldBack) {
  let top = null;
  for (const e of entries) {
    if (heldBack.has(e)) break;
    const c = big(e?.cid);
    if (c !== null && (top === null || c > top)) top = c;
  }
  return top;
}

// Whether a log row is pending local work: neither a pull's record nor a
// replayed server entry.
export const isPending = (row) => row && row.cli && row.cli.cmd !== 'r-sync' && (row.cli.replayedCid === undefined || row.cli.replayedCid === null);

// The local mark as a big integer (0 when absent); null when unreadable.
export async function localMark() {
  const v = await SysCodeModel.findLocalSysCodeByKeyAsync('local_cli_id');
  if (v === false || v === undefined || v === null || v === '') return 0n;
  const b = big(v);
  if (b === null) log.error('local_cli_id holds no id:', v);
  return b;
}

// The account's rows after the mark, oldest first; false when the read
// failed.
export async function rowsAfter(mark) {
  const rows = await CliModel.findLocalGtCliAsync(mark);
  return Array.isArray(rows) ? rows : false;
}

// A local index of the pending rows after the mark, read now.
export async function pendingIndex(mark) {
  const rows = await rowsAfter(mark);
  return rows === false ? null : getId2cmd2cli(rows.filter(isPending));
}

// Local rows for changes the pass made (one write), counted into its push.
export async function logRows(ops, ctx) {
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
