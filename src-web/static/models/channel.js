// The models' road to the server channel. No model imports the operation
// engine: the page controller gives them the account's channel send when
// it opens a channel (`setChannelSend`), and the models hand their
// operations to it here.

let send = null;

// Installs the send of the account's channel: `fn(op, needAckDatas)`
// returns whether the operation left; null (or anything else) removes it.
export function setChannelSend(fn) {
  send = typeof fn === 'function' ? fn : null;
}

// Whether a channel send is installed.
export const hasChannelSend = () => send !== null;

// Hands an operation to the account's channel; true when it left, false
// without a channel or when the channel did not take it.
export function sendOverChannel(op, needAckDatas = []) {
  return send !== null && send(op, Array.isArray(needAckDatas) ? needAckDatas : []) === true;
}
