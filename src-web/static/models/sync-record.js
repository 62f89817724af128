// The "r-sync" record a synchronisation writer logs after storing server
// records, and the two high-water marks it raises. Its own module so that
// the note, notebook and tag models, which all write it, need not import
// each other.
import { CliModel } from './cli.js';
import { SysCodeModel } from './sys-code.js';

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
