// Arguments shared by every write command of an operation.
import { log } from '../utils/log.js';
import { authorName } from './user.js';
import { stringifyWithBigInt } from './utils.js';

// key, cli (the operation as it is now), author and authorname; null when
// the operation names no account (its rows would be nobody's).
export function commonWriteArgs(op, what) {
  if (!op || typeof op !== 'object') {
    log.error(`${what}: no operation`);
    return null;
  }
  if (typeof op.uid !== 'string' || op.uid === '') {
    log.error(`${what}: the operation has no uid, nothing written`);
    return null;
  }
  return {
    key: typeof op.key === 'string' ? op.key : '',
    cli: stringifyWithBigInt(op),
    author: op.uid,
    authorname: authorName(),
  };
}

// The operation's time for the int64 argument: 0 when it has none.
export function opTimestamp(op) {
  const t = Number(op?.timestamp);
  return Number.isSafeInteger(t) && t > 0 ? t : 0;
}

// Booleans that may arrive as text from replayed operations.
export function asBool(v) {
  return v === true || v === 1 || v === 'true' || v === '1';
}
