// Local apply entries, one per operation code: check the operation, then
// hand it to the revision writer. Every entry sends its first write before
// its first pause, except "unc", "r2nrev" (which read first, and run one at
// a time per note) and the copies (which ask for new ids first); the
// executor waits for those.
import { NoteModel } from '../models/note.js';
import { NoteRevisionModel } from '../models/note-revision.js';
import { NotebookRevisionModel } from '../models/notebook-revision.js';
import { TagRevisionModel } from '../models/tag-revision.js';
import { toBigId, toBigIds } from '../models/utils.js';
import { log } from '../utils/log.js';

// The editor's application of a changeset to a stored note:
// (note, operation) -> promise of {pool, atext} ({} when nothing changes),
// rejecting on every failed check. Installed by the editor.
let changesetApplier = null;

export function setChangesetApplier(fn) {
  changesetApplier = typeof fn === 'function' ? fn : null;
}

const present = (v) => v !== undefined && v !== null && v !== '';

// What an entry resolves with when its write also appended the operation to
// the log: the executor then does not log it again.
export const LOGGED = 'logged';

// The entries that read a note's content and then write it ("unc",
// "r2nrev") run one after another per note: a write landing between
// another's read and write would be overwritten by a text computed
// without it.
const contentChains = new Map();

function oneAtATime(nid, fn) {
  const key = String(nid);
  const run = (contentChains.get(key) ?? Promise.resolve()).then(fn);
  const settled = run.then(() => {}, () => {});
  contentChains.set(key, settled);
  settled.then(() => {
    if (contentChains.get(key) === settled) contentChains.delete(key);
  });
  return run;
}

const nonEmptyList = (v) => Array.isArray(v) && v.length > 0;

// The stored note, checked, with the change applied and written.
async function applyContentChange(op) {
  const note = await NoteModel.findLocalNoteByIdAsync(op.nid);
  if (!note) {
    log.error('doUpdateNoteCtx: no such note', String(op.nid));
    return false;
  }
  if (note.sl_type !== 'src') {
    log.error('doUpdateNoteCtx: not a source note', String(op.nid));
    return false;
  }
  const { pool, atext } = (await changesetApplier(note, op)) ?? {};
  if (!atext) return true; // the content does not change: nothing to write
  return (await NoteRevisionModel.insertRevisions(op, pool, atext)) ? LOGGED : false;
}

export const Note = {
  doCreateNote(op) {
    return NoteRevisionModel.insertRevisions(op);
  },

  doUpdateNoteTitle(op) {
    if (!present(op?.nid) || typeof op.title !== 'string' || op.title === '') {
      log.error('doUpdateNoteTitle: no note id or an empty title');
      return Promise.resolve(false);
    }
    return NoteRevisionModel.insertRevisions(op);
  },

  // Throws when the changeset application is not installed or rejects the
  // change, so the executor leaves the operation out of the log. Resolves
  // LOGGED when the content was written together with its log row, true
  // when it did not change (nothing written, the executor logs it), false
  // when the operation was refused or the write failed.
  async doUpdateNoteCtx(op) {
    if (!present(op?.nid) || !op.apool || !op.changeset) {
      log.error('doUpdateNoteCtx: missing nid, apool or changeset');
      return false;
    }
    if (!changesetApplier) {
      throw new Error('content change not applied: the changeset application is not installed');
    }
    return oneAtATime(op.nid, () => applyContentChange(op));
  },

  doTagNotes(op) {
    return NoteRevisionModel.insertRevisions(op);
  },

  doStarNote(op) {
    if (!op?.nids) return refuse('doStarNote');
    return NoteRevisionModel.insertRevisions(op);
  },
  doPinNote(op) {
    if (!op?.nids) return refuse('doPinNote');
    return NoteRevisionModel.insertRevisions(op);
  },
  doTrashNote(op) {
    if (!op?.nids) return refuse('doTrashNote');
    return NoteRevisionModel.insertRevisions(op);
  },

  doMoveNote(op) {
    if (!nonEmptyList(op?.nids)) return refuse('doMoveNote');
    const nids = toBigIds(op.nids);
    const bid = toBigId(op.bid);
    if (nids === null || bid === null) return refuse('doMoveNote');
    op.nids = nids;
    op.bid = bid;
    return NoteRevisionModel.insertRevisions(op);
  },

  // "dn" and "dnr"
  doDeleteNotes(op) {
    if (!op) return refuse('doDeleteNotes');
    return NoteRevisionModel.insertRevisions(op);
  },

  doCopyNote(op) {
    return copyEntry(op, 'doCopyNote');
  },
  doCopy2Note(op) {
    return copyEntry(op, 'doCopy2Note');
  },

  // "r2nrev": the note takes the title, text and pool of one of its key
  // revisions: the row `revId` names (several rows of a note can carry one
  // rev), else the one the rev gives. A revision without content (a star or
  // pin change) is refused: restoring it would blank the note.
  async doRestoreNoteRev(op) {
    if (!present(op?.nid) || !present(op?.rev)) return refuse('doRestoreNoteRev');
    return oneAtATime(op.nid, () => restoreRevision(op));
  },
};

async function restoreRevision(op) {
  const rev = present(op.revId)
    ? await NoteRevisionModel.findLocalRevisionByIdAsync(op.revId, op.nid, op.uid)
    : await NoteRevisionModel.findLocalRevisionByRevAndNidAndUidAsync(op.rev, op.nid, op.uid);
  if (!rev) {
    log.error('doRestoreNoteRev: no such revision', String(op.nid), op.rev);
    return false;
  }
  if (!rev.atext?.text) {
    log.error('doRestoreNoteRev: the revision holds no content', String(op.nid), op.rev);
    return false;
  }
  return NoteModel.restoreLocalNoteRev(op, rev);
}

function refuse(what) {
  log.error(`${what}: operation refused`);
  return Promise.resolve(false);
}

function copyEntry(op, what) {
  if (!nonEmptyList(op?.nids)) return refuse(what);
  const nids = toBigIds(op.nids);
  if (nids === null) return refuse(what);
  op.nids = nids;
  return NoteRevisionModel.insertRevisions(op);
}

export const Notebook = {
  doCreateNotebook: (op) => NotebookRevisionModel.insertRevisions(op),
  doUpdateNotebookTitle: (op) => NotebookRevisionModel.insertRevisions(op),
  doMoveNotebook: (op) => NotebookRevisionModel.insertRevisions(op),
  doDeleteNotebook: (op) => NotebookRevisionModel.insertRevisions(op),
};

export const Tag = {
  doCreateTag: (op) => TagRevisionModel.insertRevisions(op),
  doUpdateTag: (op) => TagRevisionModel.insertRevisions(op),
  doMoveTag: (op) => TagRevisionModel.insertRevisions(op),
  doDeleteTag: (op) => TagRevisionModel.insertRevisions(op),
};
