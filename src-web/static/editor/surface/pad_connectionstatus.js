// The state of the server channel as the editor sees it.
const status = { what: 'connecting', why: undefined };

export const padconnectionstatus = {
  // Records the channel as disconnected, keeping the first reason.
  disconnected(reason) {
    if (status.what === 'disconnected') return;
    status.what = 'disconnected';
    status.why = reason;
  },
  connected() {
    status.what = 'connected';
    status.why = undefined;
  },
  reconnecting() {
    status.what = 'reconnecting';
  },
  getStatus: () => ({ ...status }),
  isFullyConnected: () => status.what === 'connected',
};
