// The operation vocabulary: the operation object (CliOp) every change and
// every question travels as, its codes, the acknowledgement items a builder
// asks for, and the acknowledgement (CliOpAck).
import { OPS } from '../models/op-registry.js';
import { UserModel } from '../models/user.js';
import { randomString, syncKey } from '../utils/random.js';

export { randomString };

export const CLI_OP_ACK = 'CLI_OP_ACK';
export const CLI_OP_ACK_AMEND = 'CLI_OP_ACK_AMEND';

const KEY_LENGTH = 20;

// How the executor handles each code and whether it is logged, from the
// operation registry: {local, logged} by code.
export const OP_CODES = Object.fromEntries(
  Object.values(OPS).map(({ code, local, logged }) => [code, { local, logged }]),
);

const AI_CODES = new Set(['ce', 'se', 'fe', 'de', 'cq', 'up', 'ue', 'dp']);
const FEEDBACK_CODES = new Set(['cf', 'sf']);

// What a server-only code logs when it would be sent while offline.
export function offlineRefusalText(cmd) {
  if (AI_CODES.has(cmd)) return '本地模式下不允许发送AI请求';
  if (cmd === 'us') return '本地模式下不允许发送Softlink请求';
  if (FEEDBACK_CODES.has(cmd)) return '本地模式下不允许发送Feedback';
  return null;
}

// A new operation of the signed-in account: {key, cmd, uid, ...fields}.
export function newCliOp(cmd, fields = {}, uid = UserModel.auth.identity) {
  return { key: cmd === 'r-sync' ? syncKey() : randomString(KEY_LENGTH), cmd, uid, ...fields };
}

export function newCliOpAck(cli, data = {}) {
  return { type: CLI_OP_ACK, for: cli?.cmd, ckey: cli?.key, data };
}

// The acknowledgement items each builder asks for, from what it knows.
export const ACK_ITEMS = Object.fromEntries(
  Object.values(OPS).filter((r) => r.ack).map(({ code, ack }) => [code, ack]),
);
