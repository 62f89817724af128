// The note model's local writes of note operations (called by the local
// revision writer): inserts, updates, tags, moves, deletes and copies, with
// the note the last content commit stored held for the next reader.
import { log } from '../utils/log.js';
import { isHighSurrogate, isLowSurrogate } from '../utils/text.js';
import { holdWritten, noteWritesSent, request, rowsOr, stillWritten } from './db.js';
import { idKey, scopedFilterText, storedContent } from './note-common.js';
import { UserModel } from './user.js';
import { stringifyWithBigInt, toBigId, toBigIds } from './utils.js';
import { asBool, commonWriteArgs, opTimestamp } from './write-args.js';

// The note as the last content commit stored it: the write's reply with the
// content it sent. Until another command that may change notes is sent, the
// next commit and the acknowledgement take it from here rather than reading
// it back, which for a long note is megabytes each way.
const held = { committed: null };

export function committedNote(id) {
  const note = held.committed?.value;
  if (!note || idKey(note.nid) !== idKey(id) || note.uid !== UserModel.auth.identity) return null;
  return stillWritten(held.committed);
}

// What turns text `a` into `b`: {at, cut, put}, the common start and end
// kept. With `pairs`, no surrogate pair is cut in two.
function textSplice(a, b, pairs) {
  const most = Math.min(a.length, b.length);
  let start = 0;
  while (start < most && a.charCodeAt(start) === b.charCodeAt(start)) start++;
  if (pairs && start > 0 && isHighSurrogate(a.charCodeAt(start - 1))) start--;
  let end = 0;
  while (end < most - start && a.charCodeAt(a.length - 1 - end) === b.charCodeAt(b.length - 1 - end)) end++;
  if (pairs && end > 0 && isLowSurrogate(a.charCodeAt(a.length - end))) end--;
  return { at: start, cut: a.length - start - end, put: b.slice(start, b.length - end) };
}

// The store's answer to a splice made on content it no longer holds.
const SPLICE_REFUSED = 3;

export const noteWrites = {
  // --- local writes of note operations ------------------------------------

  // "cn": one note and at most its first tag.
  async insertLocalNote(op) {
    const what = 'insertLocalNote';
    const nid = toBigId(op?.nid);
    const bid = toBigId(op?.bid);
    const tags = toBigIds(op?.tags ?? []);
    if (!nid || bid === null || tags === null) {
      log.error(`${what}: bad ids, nothing written`);
      return false;
    }
    const common = commonWriteArgs(op, what);
    if (!common) return false;
    const note = {
      id: nid,
      nid,
      uid: op.uid,
      bid,
      title: typeof op.title === 'string' ? op.title : '',
      ...storedContent(op.text, op.attribs),
      pool: op.pool ?? {},
      pinned: asBool(op.pinned),
      starred: asBool(op.starred),
      trash: asBool(op.trash),
      sl_type: typeof op.sl_type === 'string' && op.sl_type !== '' ? op.sl_type : 'src',
      srcuid: typeof op.srcuid === 'string' ? op.srcuid : '',
      srcid: typeof op.srcid === 'string' ? op.srcid : '',
      readonly: asBool(op.readonly),
    };
    const ts = opTimestamp(op);
    if (ts) note.updated_at = note.created_at = ts;
    const r = await request('insert_notes', {
      notesJson: stringifyWithBigInt([note]),
      tagIds: tags.length > 0 ? stringifyWithBigInt([tags[0]]) : '',
      ...common,
    });
    return rowsOr(r, what);
  },

  // One update_notes over the operation's notes, scoped by its uid.
  async _updateLocal(op, set, nidsIn, keyRev, what, command = 'update_notes') {
    const nids = toBigIds(nidsIn);
    if (!nids || nids.length === 0) {
      log.error(`${what}: no note ids, nothing written`);
      return false;
    }
    const common = commonWriteArgs(op, what);
    if (!common) return false;
    const ts = opTimestamp(op);
    const $set = { ...set };
    if (ts) $set.updated_at = ts;
    const filterWithSet = { $set, $and: { uid: { $eq: op.uid }, nid: { $in: nids } } };
    const r = await request(command, {
      filterWithSet: stringifyWithBigInt(filterWithSet),
      ids: stringifyWithBigInt(nids),
      key: common.key,
      cli: common.cli,
      keyRev,
      author: common.author,
      authorname: common.authorname,
    });
    return rowsOr(r, what);
  },

  // "unt"
  async updateLocalNoteTitleById(op) {
    if (op?.nid === undefined || op?.nid === null || typeof op.title !== 'string' || op.title === '') {
      log.error('updateLocalNoteTitleById: no note id or no title');
      return false;
    }
    const rows = await this._updateLocal(op, { title: op.title }, [op.nid], 'true', 'updateLocalNoteTitleById');
    return rows ? true : false;
  },

  // "unc", with the pool and atext the changeset application computed.
  // The operation is appended to the log by the same write, so a commit
  // costs one transaction; true when both are stored. The note as stored is
  // held for the next reader (committedNote).
  async updateLocalNoteCtxById(op, pool, atext) {
    const base = op?.nid === undefined || op?.nid === null ? null : committedNote(toBigId(op.nid));
    held.committed = null;
    if (op?.nid === undefined || op?.nid === null || !op.apool || !op.changeset || !pool || !atext) {
      log.error('updateLocalNoteCtxById: missing nid, apool, changeset, pool or atext; nothing written');
      return false;
    }
    // Over the note as the last commit stored it only the change travels.
    let written = base && base.uid === op.uid ? await this._spliceContent(op, base, pool, atext) : null;
    if (!written) {
      const set = { text: atext.text, pool, attribs: atext.attribs };
      const writing = this._updateLocal(op, set, [op.nid], 'true', 'updateLocalNoteCtxById', 'update_notes_logged');
      written = { sent: noteWritesSent(), rows: await writing };
    }
    const { rows, sent } = written;
    // The reply leaves out the content, which is what was sent.
    const row = Array.isArray(rows) && rows.length === 1 ? rows[0] : null;
    if (row && row.uid === op.uid && idKey(row.nid) === idKey(toBigId(op.nid))) {
      held.committed = holdWritten({ ...row, atext: { text: atext.text, attribs: atext.attribs }, pool }, sent);
    }
    return rows ? true : false;
  },

  // The content change as a splice of `base`'s content: {rows, sent}, or
  // null when the store refused it (it holds other content now).
  async _spliceContent(op, base, pool, atext) {
    const what = 'updateLocalNoteCtxById';
    const common = commonWriteArgs(op, what);
    if (!common) return { rows: false, sent: -1 };
    const ts = opTimestamp(op);
    const splice = {
      nid: toBigId(op.nid),
      revhead: base.revhead,
      text: textSplice(base.atext.text, atext.text, true),
      attribs: textSplice(base.atext.attribs, atext.attribs, false),
      length: atext.text.length,
      pool,
      ...(ts ? { updated_at: ts } : {}),
    };
    const asked = request('update_note_content_logged', {
      spliceJson: stringifyWithBigInt(splice),
      key: common.key,
      cli: common.cli,
      author: common.author,
      authorname: common.authorname,
    });
    const sent = noteWritesSent();
    const r = await asked;
    if (r.code === SPLICE_REFUSED) {
      log.warn(`${what}: the store refused the change as a splice, sending the whole content:`, r.msg);
      return null;
    }
    return { rows: rowsOr(r, what), sent };
  },

  // The merge of this device's copy of a note with the server's: content
  // and fields in one write (one revision holding the operation), then the
  // tag links that changed. True when stored.
  async storeMergedNoteLocal(op, note, addTids = [], delTids = []) {
    const bid = toBigId(note?.bid);
    if (op?.nid === undefined || op?.nid === null || bid === null || !note?.atext || !note.pool) {
      log.error('storeMergedNoteLocal: missing nid, notebook or content; nothing written');
      return false;
    }
    const set = {
      title: typeof note.title === 'string' ? note.title : '',
      bid,
      starred: asBool(note.starred),
      pinned: asBool(note.pinned),
      trash: asBool(note.trash),
      text: note.atext.text,
      attribs: note.atext.attribs,
      pool: note.pool,
    };
    const rows = await this._updateLocal(op, set, [op.nid], 'true', 'storeMergedNoteLocal');
    if (!rows) return false;
    if (addTids.length > 0 || delTids.length > 0) {
      const linked = await this.doLocalUpdateNoteTags({ ...op, nids: [op.nid], addTids, delTids });
      if (!linked) return false;
    }
    return true;
  },

  // "r2nrev": the note takes the title and content of one of its revisions.
  async restoreLocalNoteRev(op, revision) {
    if (!revision || typeof revision !== 'object') {
      log.error('restoreLocalNoteRev: no such revision, nothing written');
      return false;
    }
    const pool = revision.pool && typeof revision.pool === 'object' ? revision.pool : {};
    const set = {
      title: revision.title ?? '',
      ...storedContent(revision.atext?.text, revision.atext?.attribs),
      pool,
    };
    const rows = await this._updateLocal(op, set, [op.nid], 'true', 'restoreLocalNoteRev');
    return rows ? true : false;
  },

  // "tn"
  async doLocalUpdateNoteTags(op) {
    const what = 'doLocalUpdateNoteTags';
    const nids = toBigIds(op?.nids);
    const add = toBigIds(op?.addTids ?? []);
    const del = toBigIds(op?.delTids ?? []);
    if (!nids || nids.length === 0 || add === null || del === null || (add.length === 0 && del.length === 0)) {
      log.error(`${what}: no notes or no tags to change, nothing written`);
      return false;
    }
    const common = commonWriteArgs(op, what);
    if (!common) return false;
    const newLinks = [];
    const delLinks = [];
    for (const nid of nids) {
      for (const tid of add) newLinks.push({ nid, tid });
      for (const tid of del) delLinks.push({ nid, tid });
    }
    const r = await request('update_note_tags', {
      newNoteTagsJson: stringifyWithBigInt(newLinks),
      delNoteTagsJson: stringifyWithBigInt(delLinks),
      ...common,
      timestamp: opTimestamp(op),
    });
    return rowsOr(r, what);
  },

  // "sn", "pn", "rn"
  starLocal(op) {
    return this._updateLocal(op, { starred: asBool(op?.starred) }, op?.nids, 'false', 'starLocal');
  },
  pinLocal(op) {
    return this._updateLocal(op, { pinned: asBool(op?.pinned) }, op?.nids, 'false', 'pinLocal');
  },
  trashLocal(op) {
    return this._updateLocal(op, { trash: asBool(op?.trash) }, op?.nids, 'true', 'trashLocal');
  },

  // "mn": moves the operation's notes (owned by its uid) to its notebook.
  async moveLocalNote(op) {
    const what = 'moveLocalNote';
    const nids = toBigIds(op?.nids);
    const bid = toBigId(op?.bid);
    if (!nids || nids.length === 0 || bid === null) {
      log.error(`${what}: bad note or notebook ids, nothing written`);
      return false;
    }
    const common = commonWriteArgs(op, what);
    if (!common) return false;
    const r = await request('update_notes_move', {
      nids: stringifyWithBigInt(nids),
      bid: bid.toString(),
      ...common,
      timestamp: opTimestamp(op),
    });
    return rowsOr(r, what);
  },

  async _deleteLocal(op, conds, what) {
    const common = commonWriteArgs(op, what);
    if (!common) return false;
    const text = scopedFilterText({ $and: conds }, what);
    if (text === null) return false;
    const r = await request('delete_notes', { filter: text, ...common });
    return rowsOr(r, what);
  },

  // "dn"
  deleteLocalNotes(op) {
    const nids = toBigIds(op?.nids);
    if (!nids || nids.length === 0) {
      log.error('deleteLocalNotes: no note ids, nothing deleted');
      return Promise.resolve(false);
    }
    return this._deleteLocal(op, { nid: { $in: nids } }, 'deleteLocalNotes');
  },

  // "dnr": empties the signed-in user's trash. The ids deleted are recorded
  // in the operation as `delNids` before it is logged, so that
  // synchronisation can push the deletions.
  async deleteLocalTrashNotes(op) {
    const rows = await this._deleteLocal(op, { trash: { $eq: true } }, 'deleteLocalTrashNotes');
    if (Array.isArray(rows) && op) op.delNids = toBigIds(rows.map((r) => r?.nid).filter((v) => v !== undefined && v !== null)) ?? [];
    return rows;
  },

  // "cpn" (same notebook) and "cpn2" (into the operation's notebook).
  copyLocalNotes(op) {
    return copyNotes(this, op, false);
  },
  copy2LocalNotes(op) {
    return copyNotes(this, op, true);
  },
};

// Copies the listed notes as the store holds them (the user's own source
// notes only): the list holds no content, and what it holds of a note may
// be older than the store. The copies' ids are recorded in the operation as
// `newNids` before it is logged, so that synchronisation can push the
// copies.
async function copyNotes(model, op, intoOperationNotebook) {
  const what = intoOperationNotebook ? 'copy2LocalNotes' : 'copyLocalNotes';
  const nids = toBigIds(op?.nids);
  if (!nids || nids.length === 0) {
    log.error(`${what}: no note ids, nothing copied`);
    return false;
  }
  let targetBid = null;
  if (intoOperationNotebook && op.bid !== undefined && op.bid !== null && op.bid !== '') {
    targetBid = toBigId(op.bid);
    if (targetBid === null) {
      log.error(`${what}: bad notebook id, nothing copied`);
      return false;
    }
  }
  if (commonWriteArgs(op, what) === null) return false;
  const found = await model.findLocalNotesByIdsAsync(nids);
  const byId = new Map(found.map((n) => [idKey(n.nid), n]));
  const sources = nids.map((nid) => byId.get(idKey(nid))).filter((n) => n && n.sl_type === 'src');
  if (sources.length === 0) return false;
  const inits = await Promise.all(sources.map(() => model.newNoteInitAsync()));
  const copies = [];
  sources.forEach((src, i) => {
    const id = toBigId(inits[i]?.id);
    if (!inits[i] || !id) {
      log.error(`${what}: no new note id for`, String(src.nid));
      return;
    }
    const copy = {
      id,
      nid: id,
      uid: src.uid,
      bid: targetBid ?? toBigId(src.bid) ?? 0n,
      title: `${src.title ?? ''}(Copy)`,
      ...storedContent(src.atext?.text, src.atext?.attribs),
      pool: src.pool ?? {},
      pinned: !!src.pinned,
      starred: !!src.starred,
      trash: !!src.trash,
      sl_type: src.sl_type,
      srcuid: '',
      srcid: '',
      readonly: false,
    };
    const ts = opTimestamp(op);
    if (ts) copy.updated_at = copy.created_at = ts;
    copies.push({ copy, tags: toBigIds(src.tags ?? []) ?? [] });
  });
  if (copies.length === 0) return false;
  op.newNids = copies.map((c) => c.copy.nid);
  const sent = copies.map(({ copy, tags }) =>
    request('insert_notes', {
      notesJson: stringifyWithBigInt([copy]),
      tagIds: stringifyWithBigInt(tags),
      ...commonWriteArgs(op, what),
    }).then((r) => rowsOr(r, what)),
  );
  const collected = [];
  await Promise.all(sent.map((p) => p.then((rows) => rows && collected.push(...rows))));
  return collected.length > 0 ? collected : false;
}
