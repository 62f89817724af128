// Operations only the server carries out (assistant, sharing): sent over the
// account's channel while online, never handed to the local executor.
import { log } from '../utils/log.js';
import { randomString } from '../utils/random.js';
import { hasChannelSend, sendOverChannel } from './channel.js';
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
  if (!hasChannelSend()) {
    log.error(offlineMessage, '(no channel)');
    return false;
  }
  return sendOverChannel(op, needAckDatas);
}
