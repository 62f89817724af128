// The channel object: the state of the server channel, the operations sent
// and not yet acknowledged, and the routing of the server's messages to the
// acknowledgement dispatcher and to the page's listeners.
//
// States: "CONNECTING" (built, no socket yet), "CONNECTED" (operations may
// be sent), "RECONNECTING" (the connection is down and being made again),
// "DISCONNECTED" (the library gave up, or the editor judged the connection
// dead; the handshake keeps trying). Only in "CONNECTED" does anything
// leave; every send reports whether it did, so a caller keeps what was not
// sent. Pushes for the open note go through the serial task queue of the
// acknowledgement dispatcher, in arrival order.
import { appender, callEach } from '../utils/listeners.js';
import { log } from '../utils/log.js';
import { CliAck, ServerMessageTaskQueue } from './cli-ack.js';

export const CHANNEL_STATES = Object.freeze(['CONNECTING', 'CONNECTED', 'RECONNECTING', 'DISCONNECTED']);

function callOne(fn, what, ...args) {
  if (typeof fn !== 'function') return undefined;
  try {
    return fn(...args);
  } catch (e) {
    log.error(`${what} handler failed:`, e);
    return undefined;
  }
}

// deps: ack (the acknowledgement dispatcher), queue (the serial task queue),
// now () -> ms.
export function createCollabClient(deps = {}) {
  const ack = deps.ack ?? CliAck;
  const queue = deps.queue ?? ServerMessageTaskQueue;
  const now = deps.now ?? (() => Date.now());

  const stateListeners = [];
  const actionListeners = [];
  const opAckListeners = [];
  const aiStreamListeners = [];
  const aiStreamErrorListeners = [];
  let onConnectionTrouble = null;
  let onClientReadyAck = null;
  let onNewChanges = null;
  let onClientReconnect = null;
  // eslint-disable-next-line no-unused-vars -- kept for the editor's question, read by nothing yet
  let getCommitting = null;

  // Runs a push for the open note in its turn; a failure is logged and the
  // queue goes on.
  const inTurn = (what, fn, data) => {
    queue.enqueue(() => (typeof fn === 'function' ? fn(data) : undefined)).catch((e) => log.error(`${what} failed:`, e));
  };

  const client = {
    socket: null,
    userInfo: null,
    cacheClis: new Map(),
    channelState: 'CONNECTING',
    // Exposed as built; the time the current connection attempt started is
    // `connectStartTime`.
    initialStartConnectTime: 0,
    connectStartTime: now(),

    init(socket, userInfo) {
      this.socket = socket ?? null;
      this.userInfo = userInfo ?? null;
      this.cacheClis.clear();
      this.channelState = 'CONNECTING';
      this.connectStartTime = now();
      this.setChannelState('CONNECTED');
    },

    // A new connection attempt starts now.
    markConnectAttempt() {
      this.connectStartTime = now();
    },

    envelope(type, fields) {
      return {
        component: 'all',
        type,
        identity: this.userInfo?.identity,
        jwt: this.userInfo?.login_t,
        ...fields,
      };
    },

    canSend() {
      return this.channelState === 'CONNECTED' && !!this.socket;
    },

    // true when the message left (or is held by the library until the
    // transport is up); false when the channel is not connected.
    emit(msg) {
      try {
        this.socket.emit('message', msg);
        return true;
      } catch (e) {
        log.error('sending on the channel failed:', e);
        return false;
      }
    },

    sendClientReady(reconnect, latestCliId) {
      if (!this.canSend()) {
        log.warn('SocketIO not CONNECTED: CLIENT_READY not sent');
        return false;
      }
      const msg = this.envelope('CLIENT_READY', { data: { latestCliId } });
      if (reconnect) msg.reconnect = true;
      return this.emit(msg);
    },

    // Sends an operation; true when it was sent. The operation is kept under
    // its key until its acknowledgement arrives; a caller whose operation was
    // not sent (false) keeps its data and tries again later.
    sendCliOpMsg(cli, needAckDatas = []) {
      if (!cli || typeof cli !== 'object' || typeof cli.key !== 'string' || cli.key === '') {
        log.error('not an operation, nothing sent:', cli);
        return false;
      }
      if (!this.canSend()) {
        log.warn('SocketIO not CONNECTED', cli.cmd);
        return false;
      }
      const msg = this.envelope('CLI_OP', { cli, needAckDatas: Array.isArray(needAckDatas) ? needAckDatas : [] });
      this.cacheClis.set(cli.key, cli);
      // What was sent, without the payload and never the token.
      log.info('CLI_OP', { cmd: cli.cmd, key: cli.key, needAckDatas: msg.needAckDatas });
      if (this.emit(msg)) return true;
      this.cacheClis.delete(cli.key);
      return false;
    },

    // Whether the operation with this key was sent and not yet acknowledged.
    isAwaitingAck(key) {
      return this.cacheClis.has(key);
    },

    // Closes the socket for good: nothing is sent or received any more.
    disconnectSocket() {
      this.cacheClis.clear();
      try {
        this.socket?.close();
      } catch (e) {
        log.error('closing the socket failed:', e);
      }
      this.socket = null;
      log.info('Disconnected from the server.');
    },

    setChannelState(state, reason) {
      if (state === this.channelState) return;
      this.channelState = state;
      callEach(stateListeners, 'channel state', state, reason);
    },

    getChannelState() {
      return this.channelState;
    },

    getSocket() {
      return this.socket;
    },

    setStateIdle() {
      callEach(actionListeners, 'internal action', 'newlyIdle');
    },

    triggerOnConnectionTrouble(value) {
      callOne(onConnectionTrouble, 'connection trouble', value);
    },

    triggerOnInternalActions(action) {
      callEach(actionListeners, 'internal action', action);
    },

    handleMessageFromServer(msg) {
      if (!this.socket || !msg || typeof msg !== 'object' || !msg.data) return;
      const data = msg.data;
      switch (msg.type) {
        case 'NEW_CHANGES': {
          const { newRev, changeset, author = '', apool } = data;
          inTurn('NEW_CHANGES', onNewChanges, { newRev, changeset, author, apool });
          return;
        }
        case 'CLIENT_RECONNECT': {
          const { noChanges, headRev, newRev, changeset, author = '', apool } = data;
          inTurn('CLIENT_RECONNECT', onClientReconnect, { noChanges, headRev, newRev, changeset, author, apool });
          return;
        }
        case 'CLIENT_READY_ACK':
          callOne(onClientReadyAck, 'ready acknowledgement', msg);
          return;
        case 'CLI_OP_ACK': {
          const key = msg.ckey;
          const cli = typeof key === 'string' ? this.cacheClis.get(key) : undefined;
          if (!cli) {
            log.warn('Not exists cli key received', key);
            return;
          }
          this.cacheClis.delete(key);
          ack.doCliAck(msg, cli).catch((e) => log.error('acknowledgement failed:', e));
          callEach(opAckListeners, 'acknowledgement', msg, cli);
          return;
        }
        case 'CLI_OP_ACK_AMEND':
          ack.doCliAck(msg, null, true).catch((e) => log.error('acknowledgement failed:', e));
          return;
        case 'AI_STREAM_ACK':
          callEach(aiStreamListeners, 'assistant stream', data);
          return;
        case 'AI_STREAM_ACK_ERROR':
          callEach(aiStreamErrorListeners, 'assistant stream error', msg.error, data);
          return;
        default:
          log.warn('NOT Support Type Message:', msg.type);
      }
    },

    addOnChannelStateChange: appender(stateListeners),
    addOnInternalActions: appender(actionListeners),
    // Called with (acknowledgement, operation) for every operation of this
    // client the server acknowledged.
    addOnCliOpAcks: appender(opAckListeners),
    setOnConnectionTrouble(fn) {
      onConnectionTrouble = fn;
    },
    setOnNewChanges(fn) {
      onNewChanges = fn;
    },
    setOnClientReconnect(fn) {
      onClientReconnect = fn;
    },
    // Whether the editor is committing: idle work would wait for it, but
    // nothing is deferred through the channel, so it is only kept.
    setOnGetCommitting(fn) {
      getCommitting = fn;
    },
    setOnClientReadyAcks(fn) {
      onClientReadyAck = fn;
    },
    setOnAppendAiStreamAcks: appender(aiStreamListeners),
    setOnAppendAiStreamAckErrors: appender(aiStreamErrorListeners),
  };
  return client;
}
