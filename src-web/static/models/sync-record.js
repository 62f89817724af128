// The synchronisation writer the note, notebook and tag models share: the
// server's records stored, the "r-sync" record logged and the two
// high-water marks raised. Its own module so that those models need not
// import each other.
import { Build } from '../utils/build.js';
import { log } from '../utils/log.js';
import { syncKey } from '../utils/random.js';
import { CliModel } from './cli.js';
import { request, webGuardText } from './db.js';
import { SysCodeModel } from './sys-code.js';
import { authorName, signedInIdentity } from './user.js';
import { stringifyWithBigInt, toBigIds } from './utils.js';

// After a synchronisation write: one "r-sync" row in the operation log,
// then the two high-water marks.
export async function logSyncRecord(uid, record, remoteCliId, marks = true) {
  const row = await CliModel.logDmpCliAsync(uid, record);
  if (!marks) return;
  const raises = [];
  if (row && row.id !== undefined) raises.push(SysCodeModel.tryUpdateLocalSysCodeAsyncWhenLtVal('local_cli_id', row.id));
  if (remoteCliId !== undefined && remoteCliId !== null && remoteCliId !== '') {
    raises.push(SysCodeModel.tryUpdateLocalSysCodeAsyncWhenLtVal('remote_cli_id', remoteCliId));
  }
  await Promise.all(raises);
}

// Stores the server's records of one kind and deletes the ids it no longer
// has, in one command, then logs the "r-sync" record (and raises the marks
// unless `marks` is false). A bad id anywhere refuses the whole input; a
// delete-only input is applied, an empty one refused.
//   kind: "note", "notebook" or "tag"; idKey: its id field ("nid", ...);
//   command, jsonArg: the store's command and its argument for the rows;
//   convert(record): [id, row] to store, or null where an id is bad.
export async function storeSyncRecords({ what, kind, idKey, command, jsonArg, convert }, records, delIds, remoteCliId, marks) {
  if (Build.IS_WEB) {
    log.error(webGuardText());
    return false;
  }
  const dels = toBigIds(delIds ?? []);
  if (dels === null) {
    log.error(`${what}: bad deleted ids`);
    return false;
  }
  if (!Array.isArray(records) || (records.length === 0 && dels.length === 0)) {
    log.error(`同步 ${kind} 失败，参数 ${kind}s 为空`);
    return false;
  }
  const uid = signedInIdentity(what);
  if (uid === null) return false;
  const ids = [];
  const rows = [];
  for (const rec of records) {
    const converted = convert(rec);
    if (converted === null) {
      log.error(`${what}: a ${kind} with bad ids, nothing stored`, rec?.[idKey]);
      return false;
    }
    ids.push(converted[0]);
    rows.push(converted[1]);
  }
  const delsKey = `del${idKey[0].toUpperCase()}${idKey.slice(1)}s`;
  const record = { key: syncKey(), cmd: 'r-sync', uid, [`${idKey}s`]: ids, [delsKey]: dels };
  const r = await request(command, {
    [jsonArg]: stringifyWithBigInt(rows),
    delIds: stringifyWithBigInt(dels),
    key: record.key,
    cli: stringifyWithBigInt(record),
    author: uid,
    authorname: authorName(),
  });
  if (r.code !== 0 || !r.data) {
    if (r.code !== -1 && r.code !== -2) log.error(`${command} failed:`, r.code, r.msg);
    return false;
  }
  await logSyncRecord(uid, record, marks ? remoteCliId : undefined, marks);
  return r.data;
}
