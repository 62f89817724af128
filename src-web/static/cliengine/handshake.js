// The server channel of a signed-in account: one socket, one channel object
// (collab-client.js), the first look at every server message (access and
// disconnect messages stop there), and the reactions to the transport.
//
// Connection life, as the channel state shows it:
//   connect          CONNECTED at once (the library holds what is sent
//                    until the transport is up); on the first connection
//                    CLIENT_READY
//   transport lost   RECONNECTING, the editor told a revision is pending;
//                    the library tries 5 times, 3 to 5 s apart
//   reconnected      CONNECTED, CLIENT_READY with `reconnect` true
//   attempts used up DISCONNECTED ("reconnect_timeout"), shown to the user;
//                    the handshake tries again after 10 s, then after ever
//                    longer waits up to 5 minutes
//   ended by the     RECONNECTING, and the socket connects again at once
//   server           (later ones wait as above until the server has
//                    acknowledged a CLIENT_READY again)
//   judged dead by   DISCONNECTED ("initsocketfail", "slowcommit"); the
//   the editor       connection is dropped and made again
//   disconnect       every disconnect listener, then the socket is closed
//   message, sign-   for good
//   out
// So while the account is online the channel is either connected or on its
// way back, never silently dead.
import { onServerReached } from '../models/server.js';
import { SysCodeModel } from '../models/sys-code.js';
import { idText } from '../models/utils.js';
import { appender, callEach } from '../utils/listeners.js';
import { log } from '../utils/log.js';
import { createCollabClient } from './collab-client.js';
import { openSocket } from './socketio.js';

// The waits between rounds of reconnection after the library gave up (a
// test may shorten them): they double up to half a minute. An answer to any
// request to the server while a round waits starts it at once.
export const RetryTiming = {
  firstMs: 10000,
  maxMs: 30000,
};

// States the editor sets when it judges the connection dead.
const DEAD_REASONS = new Set(['initsocketfail', 'slowcommit']);

// The mark announced in CLIENT_READY: the newest server operation applied
// here, as decimal text, or "IS_APP" when there is none.
export async function latestCliIdText(read = () => SysCodeModel.findLocalSysCodeByKeyAsync('remote_cli_id')) {
  let stored;
  try {
    stored = await read();
  } catch (e) {
    log.error('reading remote_cli_id failed:', e);
    return 'IS_APP';
  }
  if (stored === false || stored === undefined || stored === null || stored === '') return 'IS_APP';
  const text = idText(stored);
  if (text === null || text === '0') {
    if (text === null) log.error('remote_cli_id is not an id:', stored);
    return 'IS_APP';
  }
  return text;
}

// deps: io (the library's factory), readRemoteCliId, clock {setTimeout,
// clearTimeout, now}; the rest goes to the channel object.
export function getHandshake(origin, deps = {}) {
  const clock = deps.clock ?? { setTimeout: (fn, ms) => setTimeout(fn, ms), clearTimeout: (t) => clearTimeout(t), now: () => Date.now() };
  const client = createCollabClient({ ...deps, now: clock.now });
  const accessListeners = [];
  const disconnectListeners = [];
  let pendingRevision = null;
  let socket = null;
  let connectedOnce = false;
  let closed = false;
  let retryTimer = null;
  let retryDelay = RetryTiming.firstMs;
  // A server that ends the socket is answered at once the first time;
  // again only after it acknowledged a CLIENT_READY.
  let kickedSinceReady = false;

  const setPending = (value) => {
    if (typeof pendingRevision !== 'function') return;
    try {
      pendingRevision(value);
    } catch (e) {
      log.error('pending revision listener failed:', e);
    }
  };

  // The connection went down: idle, revision pending, reconnecting.
  const down = () => {
    client.setStateIdle();
    setPending(true);
    client.setChannelState('RECONNECTING');
  };

  const clearRetry = () => {
    if (retryTimer !== null) clock.clearTimeout(retryTimer);
    retryTimer = null;
  };

  const connectAgain = () => {
    if (closed || !socket) return;
    client.markConnectAttempt();
    try {
      socket.connect();
    } catch (e) {
      log.error('connecting the channel again failed:', e);
    }
  };

  // One more round of reconnection after a wait that grows each time.
  const retryLater = () => {
    if (closed || retryTimer !== null) return;
    const wait = retryDelay;
    retryDelay = Math.min(retryDelay * 2, RetryTiming.maxMs);
    log.warn(`the channel is down; trying again in ${wait} ms`);
    retryTimer = clock.setTimeout(() => {
      retryTimer = null;
      connectAgain();
    }, wait);
  };

  // The server answered a request while a round waits: the network is
  // back, so the round starts now.
  const stopHearing = (deps.onServerReached ?? onServerReached)(() => {
    if (closed || retryTimer === null) return;
    log.warn('the server answers again; the channel reconnects now');
    clearRetry();
    connectAgain();
  });

  const sendReady = async (reconnect) => {
    if (client.getChannelState() !== 'CONNECTED') return;
    const latest = await latestCliIdText(deps.readRemoteCliId);
    if (closed) return;
    client.sendClientReady(reconnect, latest);
  };
  let socketReady = sendReady;

  const route = (msg) => {
    if (closed) return;
    if (msg && typeof msg === 'object' && msg.accessStatus) {
      callEach(accessListeners, 'access', msg.accessStatus);
      return;
    }
    if (msg && typeof msg === 'object' && msg.disconnect) {
      callEach(disconnectListeners, 'disconnect', msg.disconnect);
      handshake.close();
      return;
    }
    if (msg && typeof msg === 'object' && msg.type === 'CLIENT_READY_ACK' && msg.data) {
      retryDelay = RetryTiming.firstMs;
      kickedSinceReady = false;
    }
    client.handleMessageFromServer(msg);
  };

  const install = (s) => {
    s.on('message', route);
    s.on('connect', () => {
      if (closed) return;
      clearRetry();
      const reconnect = connectedOnce;
      connectedOnce = true;
      client.setChannelState('CONNECTED');
      Promise.resolve(socketReady(reconnect)).catch((e) => log.error('CLIENT_READY failed:', e));
    });
    s.on('disconnect', (reason) => {
      if (closed || reason === 'io client disconnect') return;
      down();
      if (reason !== 'io server disconnect') return;
      if (kickedSinceReady) {
        retryLater();
      } else {
        kickedSinceReady = true;
        connectAgain();
      }
    });
    s.io.on('reconnect_attempt', () => {
      if (closed) return;
      client.markConnectAttempt();
      down();
    });
    s.io.on('reconnect_failed', () => {
      if (closed) return;
      client.setChannelState('DISCONNECTED', 'reconnect_timeout');
      retryLater();
    });
    s.io.on('error', () => {
      if (closed) return;
      client.setStateIdle();
      setPending(true);
    });
  };

  // The editor judged the connection dead: it is dropped and made again.
  client.addOnChannelStateChange((state, reason) => {
    if (closed || state !== 'DISCONNECTED' || !DEAD_REASONS.has(reason) || !socket) return;
    log.warn('the channel is judged dead:', reason);
    try {
      socket.disconnect();
    } catch (e) {
      log.error('dropping the channel failed:', e);
    }
    retryLater();
  });

  const handshake = {
    // Opens the socket for the account; without a token nothing opens and
    // the channel stays "CONNECTING", refusing every send.
    connect(auth) {
      if (!auth || typeof auth.login_t !== 'string' || auth.login_t === '') {
        log.error('login token is null');
        return false;
      }
      if (socket || closed) return false;
      socket = openSocket(origin, auth.login_t, deps.io);
      install(socket);
      client.init(socket, auth);
      return true;
    },

    // Closes the channel for good: no more reconnection, nothing received.
    close() {
      if (closed) return;
      closed = true;
      clearRetry();
      stopHearing();
      client.disconnectSocket();
    },

    disconnectSocket() {
      this.close();
    },

    isClosed: () => closed,

    setOnSocketReadyCb(fn) {
      if (typeof fn === 'function') socketReady = fn;
    },
    addOnSocketMsgAccessHandleCbs: appender(accessListeners),
    addOnSocketMsgDisconnectHandlerCbs: appender(disconnectListeners),
    setOnSetIsPendingRevision(fn) {
      pendingRevision = fn;
    },
    getCollabClient: () => client,
    getSocket: () => socket,
  };
  return handshake;
}
