// Local revision writer of note operations: sends the write of each code
// (the store adds one revision row per touched note) and turns the rows it
// answers into note records. Also the note revision look-ups.
import { log } from '../utils/log.js';
import { dataOr, request } from './db.js';
import { NoteModel } from './note.js';
import { opRow } from './op-registry.js';
import { withUserScope } from './user.js';
import { stringifyWithBigInt, toBigId } from './utils.js';

const ALL = -1;

// Key revisions are read this many at a time.
export const KEY_REVS_PAGE_SIZE = 100;
const MAX_PAGE_SIZE = 1000;

// A page number and size as the store takes them: the first page of
// KEY_REVS_PAGE_SIZE unless both are sound.
function keyRevsPage(pNum, pSize) {
  const ok = Number.isInteger(pNum) && pNum >= 0 && Number.isInteger(pSize) && pSize > 0 && pSize <= MAX_PAGE_SIZE;
  return ok ? [pNum, pSize] : [0, KEY_REVS_PAGE_SIZE];
}

// A note record from a revision row (no tags, no rev_offline).
function noteFromRevision(rev) {
  return {
    id: rev.nid,
    nid: rev.nid,
    uid: rev.uid,
    bid: rev.bid,
    title: rev.title,
    atext: rev.atext,
    pool: rev.pool,
    pinned: rev.pinned,
    starred: rev.starred,
    trash: rev.trash,
    sl_type: rev.sl_type,
    srcuid: rev.srcuid,
    srcid: rev.srcid,
    readonly: rev.readonly,
    revhead: rev.rev,
    updated_at: rev.updated,
    created_at: rev.created,
  };
}

const notes = (rows) => (Array.isArray(rows) ? rows.map(noteFromRevision) : false);

const hasContent = (rev) => typeof rev?.atext?.text === 'string' && rev.atext.text !== '';

// Writes that do not raise the revision head (tag links, for one) add a row
// under the revision of the write before them. Of the rows of one revision
// the content change is the one that made it; else a row with content.
function preferredRevision(rows) {
  return rows.find((r) => r?.cli?.cmd === 'unc') ?? rows.find(hasContent) ?? rows[0];
}

export const NoteRevisionModel = {
  // Resolves with the note records, true for "unt" and "unc" ("unc" is
  // logged by the same write), or false. The write is sent before the
  // first pause.
  async insertRevisions(op, pool, atext) {
    const writer = opRow(op?.cmd)?.revision;
    if (!writer || typeof NoteModel[writer.writer] !== 'function') {
      log.error('NoteRevisionModel: unknown operation code', op?.cmd);
      return false;
    }
    const answer = await NoteModel[writer.writer](op, pool, atext);
    return writer.gives === 'rows' ? notes(answer) : answer;
  },

  // The revision row of that rev, note and user (see preferredRevision), or false.
  async findLocalRevisionByRevAndNidAndUidAsync(rev, nid, uid) {
    const what = 'findLocalRevisionByRevAndNidAndUidAsync';
    const id = toBigId(nid);
    const r = Number(rev);
    if (!id || !Number.isSafeInteger(r) || typeof uid !== 'string' || uid === '') {
      log.error(`${what}: bad revision, note or user`);
      return false;
    }
    const filter = { $and: { rev: { $eq: r }, nid: { $eq: id }, uid: { $eq: uid } } };
    const rows = dataOr(await request('find_note_revisions', { filter: stringifyWithBigInt(filter), pNum: ALL, pSize: ALL }), false, what);
    return Array.isArray(rows) && rows.length > 0 ? preferredRevision(rows) : false;
  },

  // The revision row with this id, of that note and user, or false.
  async findLocalRevisionByIdAsync(id, nid, uid) {
    const what = 'findLocalRevisionByIdAsync';
    const rowId = toBigId(id);
    const noteId = toBigId(nid);
    if (!rowId || !noteId || typeof uid !== 'string' || uid === '') {
      log.error(`${what}: bad revision, note or user`);
      return false;
    }
    const filter = { $and: { id: { $eq: rowId }, nid: { $eq: noteId }, uid: { $eq: uid } } };
    const rows = dataOr(await request('find_note_revisions', { filter: stringifyWithBigInt(filter), pNum: 0, pSize: 1 }), false, what);
    return Array.isArray(rows) && rows.length > 0 ? rows[0] : false;
  },

  async findLocalRevisionsAsync(filter, pNum = ALL, pSize = ALL) {
    const what = 'findLocalRevisionsAsync';
    const f = withUserScope(filter ?? {}, what);
    if (!f) return false;
    return dataOr(await request('find_note_revisions', { filter: stringifyWithBigInt(f), pNum, pSize }), false, what);
  },

  // One page of a note's key revisions (the rows with content), pages
  // counted from the newest: page 0 holds the newest ones. Each page is
  // given oldest first. A page that is not sound is taken as the first one.
  async findLocalKeyRevisionsAsync(uid, nid, pNum, pSize) {
    const [page, size] = keyRevsPage(pNum, pSize);
    const filter = { $and: { uid: { $eq: uid }, nid: { $eq: nid }, text: { $ne: '' } }, $sort: [{ id: '$desc' }] };
    const rows = await this.findLocalRevisionsAsync(filter, page, size);
    return Array.isArray(rows) ? rows.reverse() : rows;
  },
};
