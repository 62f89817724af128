// Operations only the server carries out (assistant, sharing): sent over the
// account's channel while online, never handed to the local executor.
import { log } from '../utils/log.js';
import { randomString } from '../utils/random.js';
import { UserModel } from './user.js';

// A new operation of the signed-in account.
export function serverOp(cmd, fields = {}) {
  return { key: randomString(20), cmd, uid: UserModel.auth.identity, ...fields };
}

// Sends the operation; true when it left. Offline (or without a channel)
// `offlineMessage` is logged and nothing is sent.
export function sendServerOp(op, needAckDatas, offlineMessage) {
  if (!UserModel.onlineMode) {
    log.error(offlineMessage);
    return false;
  }
  const handshake = UserModel.handshake;
  const client = handshake && typeof handshake.getCollabClient === 'function' ? handshake.getCollabClient() : null;
  if (!client) {
    log.error(offlineMessage, '(no channel)');
    return false;
  }
  return client.sendCliOpMsg(op, Array.isArray(needAckDatas) ? needAckDatas : []);
}
