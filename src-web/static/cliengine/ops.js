// The operation vocabulary: the operation object (CliOp) every change and
// every question travels as, its codes, the acknowledgement items a builder
// asks for, and the acknowledgement (CliOpAck).
import { UserModel } from '../models/user.js';
import { randomString, syncKey } from '../utils/random.js';

export { randomString };

export const CLI_OP_ACK = 'CLI_OP_ACK';
export const CLI_OP_ACK_AMEND = 'CLI_OP_ACK_AMEND';

const KEY_LENGTH = 20;

// Local handling of each code: "apply" (applied, not awaited), "awaited"
// (applied, awaited), "read" (only acknowledgement data), "refused" (not
// supported locally), "server" (sent to the server only), "never" (a log
// record, never executed); `logged`: appended to the local operation log.
export const OP_CODES = {
  cn: { local: 'apply', logged: true },
  cpn: { local: 'awaited', logged: true },
  cpn2: { local: 'awaited', logged: true },
  tn: { local: 'apply', logged: true },
  sn: { local: 'apply', logged: true },
  pn: { local: 'apply', logged: true },
  rn: { local: 'apply', logged: true },
  dn: { local: 'apply', logged: true },
  dnr: { local: 'awaited', logged: true },
  mn: { local: 'apply', logged: true },
  unt: { local: 'apply', logged: true },
  unc: { local: 'awaited', logged: true },
  lnrev: { local: 'read', logged: false },
  r2nrev: { local: 'awaited', logged: true },
  ct: { local: 'apply', logged: true },
  ut: { local: 'apply', logged: true },
  mt: { local: 'apply', logged: true },
  dt: { local: 'apply', logged: true },
  cb: { local: 'apply', logged: true },
  ub: { local: 'apply', logged: true },
  mb: { local: 'apply', logged: true },
  db: { local: 'apply', logged: true },
  st: { local: 'read', logged: false },
  sb: { local: 'read', logged: false },
  uua: { local: 'awaited', logged: false },
  uus: { local: 'awaited', logged: false },
  ls: { local: 'read', logged: false },
  us: { local: 'refused', logged: false },
  ce: { local: 'refused', logged: false },
  se: { local: 'server', logged: false },
  fe: { local: 'server', logged: false },
  de: { local: 'refused', logged: false },
  cq: { local: 'server', logged: false },
  up: { local: 'refused', logged: false },
  ue: { local: 'refused', logged: false },
  dp: { local: 'refused', logged: false },
  cf: { local: 'server', logged: false },
  sf: { local: 'server', logged: false },
  sync: { local: 'server', logged: false },
  'r-sync': { local: 'never', logged: true },
};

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

const distinct = (list) => {
  const seen = new Map();
  for (const v of list ?? []) seen.set(String(v), v);
  return [...seen.values()];
};

const present = (v) => v !== undefined && v !== null && String(v) !== '';

const nextCurNote = (nextNid) => (nextNid !== undefined && nextNid !== null ? { curNote: nextNid } : 'curNote');

// The acknowledgement items each builder asks for, from what it knows.
export const ACK_ITEMS = {
  cn: ({ nid, bid, tid, starred } = {}) => [
    'notes',
    { curNote: nid },
    'noteCnt',
    ...(bid !== undefined && bid !== null && String(bid) !== '0' && String(bid) !== '' ? [{ noteCntByNotebook: [bid] }] : []),
    ...(tid !== undefined && tid !== null && String(tid) !== '' && String(tid) !== '0' ? [{ noteCntByTag: [tid] }] : []),
    ...(starred ? ['noteCntByStar'] : []),
  ],
  cpn: ({ nids } = {}) => ['noteCntByStar', 'noteCnt', 'noteCntByNotebook', 'noteCntByTag', 'notes', { batchOpNotes: nids }],
  cpn2: (ctx) => ACK_ITEMS.cpn(ctx),
  // From the batch cover the open note is asked for by its id: a plain
  // "curNote" would make the first listed note the current one.
  tn: ({ nids, addTids, delTids, batchOpen, curNid } = {}) => [
    { noteCntByTag: distinct([...(addTids ?? []), ...(delTids ?? [])]) },
    'notes',
    ...(batchOpen ? [{ batchOpNotes: nids }, ...(present(curNid) ? [{ curNote: curNid }] : [])] : []),
  ],
  sn: ({ nids } = {}) => ['noteCntByStar', { batchOpNotes: nids }],
  pn: ({ nids } = {}) => ['notes', { batchOpNotes: nids }],
  rn: ({ nextNid } = {}) => [
    'notes',
    'noteCnt',
    'noteCntByStar',
    'noteCntByNotebook',
    'noteCntByTag',
    'noteCntByTrash',
    nextCurNote(nextNid),
  ],
  dn: ({ nextNid } = {}) => ['notes', 'noteCntByTrash', nextCurNote(nextNid)],
  dnr: ({ needCurNote } = {}) => ['notes', 'noteCntByTrash', ...(needCurNote ? ['curNote'] : [])],
  mn: ({ nids } = {}) => ['noteCntByNotebook', 'notes', 'curNote', { batchOpNotes: nids }],
  unt: ({ nid } = {}) => [{ curNote: nid }],
  unc: ({ nid } = {}) => [{ curNote: nid }],
  lnrev: () => ['noteRevs'],
  r2nrev: ({ nid } = {}) => ['noteRevs', { curNote: nid }],
  ct: ({ tid } = {}) => [{ noteCntByTag: [tid] }, 'tags'],
  ut: () => ['tags'],
  mt: () => [],
  dt: () => ['tags'],
  cb: () => ['notebooks'],
  ub: () => ['notebooks'],
  mb: () => ['notebooks'],
  db: () => ['notebooks', 'noteCntByNotebook'],
  st: () => ['s-tags', 'tags'],
  sb: () => ['s-notebooks', 'notebooks'],
  us: ({ srctype } = {}) => ['softlinks', srctype === 'notebook' ? 'notebookSlCnt' : 'noteSlCnt'],
  ce: () => ['topics'],
  se: () => ['topics'],
  fe: ({ topicId } = {}) => [{ curTopic: topicId }],
  de: () => ['topics', 'curTopic'],
  cq: ({ topicId } = {}) => [{ topic: [topicId] }],
  cf: () => ['feedbacks'],
  sf: () => ['feedbacks'],
  sync: () => ['remoteCliId'],
};
