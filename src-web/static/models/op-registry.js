// @ts-check
// The operation codes, one row each: every place that handles a code (the
// executor, the revision writer, the acknowledgement items, the replay of
// server operations) reads its row here. Pure data and small functions,
// no imports, so both the data layer and the operation engine can read it.
//
//   code       the operation's `cmd`
//   name       what it does, in words
//   local      how the local executor handles it: "apply" (applied, not
//              awaited), "awaited" (applied and waited for), "read" (only
//              acknowledgement data), "refused" (not supported locally),
//              "server" (sent to the server only), "never" (a log record)
//   logged     appended to the local operation log
//   apply      the executor's apply entry (cliengine/local-cli.js), for
//              "apply" and "awaited"
//   revision   the note model's writer that stores it with its revision
//              rows, and what it answers: "rows" (note rows) or "flag"
//   ack        the acknowledgement items its builder asks for, from what
//              the builder knows
//   conflicts  for a server operation replayed here: [field of the
//              operation, index of pending local operations, codes] —
//              a pending local operation of one of those codes on an id
//              of that field overrides it; absent: never replayed

/**
 * @typedef {'apply' | 'awaited' | 'read' | 'refused' | 'server' | 'never'} LocalHandling
 * @typedef {[string, string, string[]]} ConflictRule
 * @typedef {{ writer: string, gives: 'rows' | 'flag' }} RevisionWriter
 * @typedef {{
 *   code: string, name: string, local: LocalHandling, logged: boolean,
 *   apply?: string, revision?: RevisionWriter,
 *   ack?: (ctx?: any) => any[], conflicts?: ConflictRule[],
 * }} OpRow
 */

const distinct = (list) => {
  const seen = new Map();
  for (const v of list ?? []) seen.set(String(v), v);
  return [...seen.values()];
};

const present = (v) => v !== undefined && v !== null && String(v) !== '';

const nextCurNote = (nextNid) => (nextNid !== undefined && nextNid !== null ? { curNote: nextNid } : 'curNote');

/** @param {{ nids?: any[] }} [ctx] */
const copyAck = ({ nids } = {}) => ['noteCntByStar', 'noteCnt', 'noteCntByNotebook', 'noteCntByTag', 'notes', { batchOpNotes: nids }];

// Indexes of pending local operations, by the kind of record they touch.
const T = 'tid2cmd2cli';
const B = 'bid2cmd2cli';
const N = 'nid2cmd2cli';
const NOTE_ANY = ['cn', 'tn', 'sn', 'pn', 'rn', 'dn', 'cpn', 'unt', 'unc', 'mn', 'cpn2', 'r2nrev', 'dnr'];

/** @type {OpRow[]} */
const ROWS = [
  {
    code: 'cn', name: 'create note', local: 'apply', logged: true, apply: 'createNote',
    revision: { writer: 'insertLocalNote', gives: 'rows' },
    ack: ({ nid, bid, tid, starred } = {}) => [
      'notes',
      { curNote: nid },
      'noteCnt',
      ...(present(bid) && String(bid) !== '0' ? [{ noteCntByNotebook: [bid] }] : []),
      ...(present(tid) && String(tid) !== '0' ? [{ noteCntByTag: [tid] }] : []),
      ...(starred ? ['noteCntByStar'] : []),
    ],
    conflicts: [['nid', N, NOTE_ANY], ['bid', B, ['cb', 'db']], ['tags', T, ['ct', 'dt']]],
  },
  {
    code: 'cpn', name: 'copy notes in place', local: 'awaited', logged: true, apply: 'copyNote',
    revision: { writer: 'copyLocalNotes', gives: 'rows' },
    ack: copyAck,
    conflicts: [['nids', N, ['cn', 'rn', 'dn', 'cpn', 'mn', 'dnr']]],
  },
  {
    code: 'cpn2', name: 'copy notes into a notebook', local: 'awaited', logged: true, apply: 'copyNoteTo',
    revision: { writer: 'copy2LocalNotes', gives: 'rows' },
    ack: copyAck,
    conflicts: [['nids', N, ['cn', 'rn', 'dn', 'mn', 'cpn2', 'dnr']], ['bid', B, ['cb', 'db']]],
  },
  {
    code: 'tn', name: 'add and remove tags of notes', local: 'apply', logged: true, apply: 'tagNotes',
    revision: { writer: 'doLocalUpdateNoteTags', gives: 'rows' },
    // From the batch cover the open note is asked for by its id: a plain
    // "curNote" would make the first listed note the current one.
    ack: ({ nids, addTids, delTids, batchOpen, curNid } = {}) => [
      { noteCntByTag: distinct([...(addTids ?? []), ...(delTids ?? [])]) },
      'notes',
      ...(batchOpen ? [{ batchOpNotes: nids }, ...(present(curNid) ? [{ curNote: curNid }] : [])] : []),
    ],
    conflicts: [['nids', N, ['cn', 'tn', 'rn', 'dn', 'dnr']], ['addTids', T, ['ct', 'dt']], ['delTids', T, ['ct', 'dt']]],
  },
  {
    code: 'sn', name: 'star or unstar notes', local: 'apply', logged: true, apply: 'starNote',
    revision: { writer: 'starLocal', gives: 'rows' },
    ack: ({ nids } = {}) => ['noteCntByStar', { batchOpNotes: nids }],
    conflicts: [['nids', N, ['cn', 'sn', 'rn', 'dn', 'dnr']]],
  },
  {
    code: 'pn', name: 'pin or unpin notes', local: 'apply', logged: true, apply: 'pinNote',
    revision: { writer: 'pinLocal', gives: 'rows' },
    ack: ({ nids } = {}) => ['notes', { batchOpNotes: nids }],
    conflicts: [['nids', N, ['cn', 'pn', 'rn', 'dn', 'dnr']]],
  },
  {
    code: 'rn', name: 'move notes to or from the trash', local: 'apply', logged: true, apply: 'trashNote',
    revision: { writer: 'trashLocal', gives: 'rows' },
    ack: ({ nextNid } = {}) => [
      'notes', 'noteCnt', 'noteCntByStar', 'noteCntByNotebook', 'noteCntByTag', 'noteCntByTrash', nextCurNote(nextNid),
    ],
    conflicts: [['nids', N, NOTE_ANY]],
  },
  {
    code: 'dn', name: 'delete notes', local: 'apply', logged: true, apply: 'deleteNotes',
    revision: { writer: 'deleteLocalNotes', gives: 'rows' },
    ack: ({ nextNid } = {}) => ['notes', 'noteCntByTrash', nextCurNote(nextNid)],
    conflicts: [['nids', N, NOTE_ANY]],
  },
  {
    code: 'dnr', name: 'empty the trash', local: 'awaited', logged: true, apply: 'deleteNotes',
    revision: { writer: 'deleteLocalTrashNotes', gives: 'rows' },
    ack: ({ needCurNote } = {}) => ['notes', 'noteCntByTrash', ...(needCurNote ? ['curNote'] : [])],
  },
  {
    code: 'mn', name: 'move notes to a notebook', local: 'apply', logged: true, apply: 'moveNote',
    revision: { writer: 'moveLocalNote', gives: 'rows' },
    ack: ({ nids } = {}) => ['noteCntByNotebook', 'notes', 'curNote', { batchOpNotes: nids }],
    conflicts: [['nids', N, ['cn', 'rn', 'dn', 'cpn', 'mn', 'dnr']], ['bid', B, ['cb', 'db']]],
  },
  {
    code: 'unt', name: 'rename a note', local: 'apply', logged: true, apply: 'updateNoteTitle',
    revision: { writer: 'updateLocalNoteTitleById', gives: 'flag' },
    ack: ({ nid } = {}) => [{ curNote: nid }],
    conflicts: [['nid', N, ['cn', 'rn', 'dn', 'unt', 'r2nrev', 'dnr']]],
  },
  {
    code: 'unc', name: 'change note content', local: 'awaited', logged: true, apply: 'updateNoteContent',
    revision: { writer: 'updateLocalNoteCtxById', gives: 'flag' },
    ack: ({ nid } = {}) => [{ curNote: nid }],
    conflicts: [['nid', N, ['cn', 'rn', 'dn', 'unc', 'r2nrev', 'dnr']]],
  },
  { code: 'lnrev', name: "list a note's key revisions", local: 'read', logged: false, ack: () => ['noteRevs'] },
  {
    code: 'r2nrev', name: 'restore a note revision', local: 'awaited', logged: true, apply: 'restoreNoteRevision',
    ack: ({ nid } = {}) => ['noteRevs', { curNote: nid }],
  },
  {
    code: 'ct', name: 'create tag', local: 'apply', logged: true, apply: 'createTag',
    ack: ({ tid } = {}) => [{ noteCntByTag: [tid] }, 'tags'],
    conflicts: [['tid', T, ['ct', 'ut', 'mt', 'dt', 'cn', 'tn']]],
  },
  {
    code: 'ut', name: 'rename tag', local: 'apply', logged: true, apply: 'updateTag', ack: () => ['tags'],
    conflicts: [['tid', T, ['ct', 'ut', 'dt']]],
  },
  {
    code: 'mt', name: 'reorder tags', local: 'apply', logged: true, apply: 'moveTag', ack: () => [],
    conflicts: [['siblings', T, ['ct', 'mt', 'dt']]],
  },
  {
    code: 'dt', name: 'delete tags', local: 'apply', logged: true, apply: 'deleteTag', ack: () => ['tags'],
    conflicts: [['tids', T, ['ct', 'ut', 'mt', 'dt', 'cn', 'tn']]],
  },
  {
    code: 'cb', name: 'create notebook', local: 'apply', logged: true, apply: 'createNotebook', ack: () => ['notebooks'],
    conflicts: [['bid', B, ['cb', 'ub', 'mb', 'db', 'cn', 'mn', 'cpn2']], ['pid', B, ['cb', 'db']]],
  },
  {
    code: 'ub', name: 'rename notebook', local: 'apply', logged: true, apply: 'updateNotebookTitle',
    ack: () => ['notebooks'],
    conflicts: [['bid', B, ['cb', 'ub', 'db']]],
  },
  {
    code: 'mb', name: 'move notebook', local: 'apply', logged: true, apply: 'moveNotebook', ack: () => ['notebooks'],
    conflicts: [['bid', B, ['cb', 'mb', 'db']], ['pid', B, ['cb', 'db']], ['siblings', B, ['cb', 'mb', 'db']]],
  },
  {
    code: 'db', name: 'delete notebook', local: 'apply', logged: true, apply: 'deleteNotebook',
    ack: () => ['notebooks', 'noteCntByNotebook'],
    conflicts: [['bid', B, ['cb', 'ub', 'mb', 'db', 'cn', 'mn', 'cpn2']]],
  },
  { code: 'st', name: 'search tags', local: 'read', logged: false, ack: () => ['s-tags', 'tags'] },
  { code: 'sb', name: 'search notebooks', local: 'read', logged: false, ack: () => ['s-notebooks', 'notebooks'] },
  { code: 'uua', name: 'profile changed', local: 'awaited', logged: false, apply: 'pushProfile' },
  { code: 'uus', name: 'interface state changed', local: 'awaited', logged: false, apply: 'pushState' },
  { code: 'ls', name: 'read acknowledgement data', local: 'read', logged: false },
  {
    code: 'us', name: 'change the shares of a note or notebook', local: 'refused', logged: false,
    ack: ({ srctype } = {}) => ['softlinks', srctype === 'notebook' ? 'notebookSlCnt' : 'noteSlCnt'],
  },
  { code: 'ce', name: 'ask the assistant', local: 'refused', logged: false, ack: () => ['topics'] },
  { code: 'se', name: 'search assistant topics', local: 'server', logged: false, ack: () => ['topics'] },
  {
    code: 'fe', name: 'fetch one assistant topic', local: 'server', logged: false,
    ack: ({ topicId } = {}) => [{ curTopic: topicId }],
  },
  { code: 'de', name: 'delete assistant topics', local: 'refused', logged: false, ack: () => ['topics', 'curTopic'] },
  {
    code: 'cq', name: 'delete an assistant question', local: 'server', logged: false,
    ack: ({ topicId } = {}) => [{ topic: [topicId] }],
  },
  { code: 'up', name: 'further assistant code', local: 'refused', logged: false },
  { code: 'ue', name: 'further assistant code', local: 'refused', logged: false },
  { code: 'dp', name: 'further assistant code', local: 'refused', logged: false },
  { code: 'cf', name: 'create feedback', local: 'server', logged: false, ack: () => ['feedbacks'] },
  { code: 'sf', name: 'list feedback', local: 'server', logged: false, ack: () => ['feedbacks'] },
  { code: 'sync', name: 'push local records', local: 'server', logged: false, ack: () => ['remoteCliId'] },
  { code: 'r-sync', name: 'server records applied', local: 'never', logged: true },
];

/** The rows by code. @type {Readonly<Record<string, OpRow>>} */
export const OPS = Object.freeze(Object.fromEntries(ROWS.map((r) => [r.code, Object.freeze(r)])));

/** The row of a code, or null for a code that is not in the vocabulary. */
export const opRow = (code) => (typeof code === 'string' && Object.prototype.hasOwnProperty.call(OPS, code) ? OPS[code] : null);
