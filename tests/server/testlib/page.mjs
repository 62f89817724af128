// What the page sends on the channel, built the way the page builds it.
import { randomKey } from '../lib/util.js';

export { randomKey };

export function envelope(auth, type, extra = {}) {
  return { component: 'all', type, identity: auth.identity, jwt: auth.login_t, ...extra };
}

export function clientReady(client, auth, latestCliId = 'IS_APP', reconnect = false) {
  const m = envelope(auth, 'CLIENT_READY', { data: { latestCliId } });
  if (reconnect) m.reconnect = true;
  client.send(m);
}

export function sendOp(client, auth, cli, needAckDatas = []) {
  const op = { key: randomKey(20), uid: auth.identity, ...cli };
  client.send(envelope(auth, 'CLI_OP', { cli: op, needAckDatas }));
  return op;
}

// Sends an operation and waits for its acknowledgement.
export async function op(client, auth, cli, needAckDatas = [], ms = 5000) {
  const sent = sendOp(client, auth, cli, needAckDatas);
  const ack = await client.take((m) => m && m.type === 'CLI_OP_ACK' && m.ckey === sent.key, ms, `ack of ${cli.cmd}`);
  return { sent, ack };
}

// A note as the page pushes it in "sync": ids as decimal text, times renamed.
export function pushedNote(uid, nid, bid, title, text, extra = {}) {
  return {
    uid, nid, bid, title, atext: { text, attribs: `|1+${text.length.toString(36)}` }, pool: { numToAttrib: {}, nextNum: 0 },
    pinned: false, starred: false, trash: false, tags: [], sl_type: 'src', srcuid: '', srcid: '', readonly: false,
    revhead: 1, updatedAt: 1700000000000, createdAt: 1700000000000, ...extra,
  };
}

export function syncOp({ tags = [], notebooks = [], notes = [], delTids = [], delBids = [], delNids = [], cliId }) {
  return {
    cmd: 'sync',
    tags, tids: tags.map((t) => t.tid), delTids,
    notebooks, bids: notebooks.map((b) => b.bid), delBids,
    notes, nids: notes.map((n) => n.nid), delNids,
    cliId,
  };
}
