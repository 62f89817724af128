// The local executor: the one place an operation is carried out on this
// machine, for the user's own actions and for operations replayed from the
// server. It stamps the operation, applies it through the apply entries,
// appends it to the operation log, reads the data its builder asked for and
// hands the acknowledgement to the dispatcher, as a server would. How each
// code is handled (applied at once or awaited, logged, only read, refused)
// is the operation registry's row (models/op-registry.js).
//
// Order: entries that are not awaited send their first write before they
// pause, so that write reaches the native side (which runs commands one at
// a time in arrival order) before the log insert and every data read here.
import { storageFailureSince, storageFailuresSeen } from '../models/db.js';
import { CliModel } from '../models/cli.js';
import { NoteModel, withRest } from '../models/note.js';
import { NoteRevisionModel } from '../models/note-revision.js';
import { NotebookModel } from '../models/notebook.js';
import { StateModel } from '../models/state.js';
import { queueLatest } from '../models/sync-ext.js';
import { TagModel } from '../models/tag.js';
import { UserMetaModel } from '../models/user-meta.js';
import { log } from '../utils/log.js';
import { CliAck } from './cli-ack.js';
import { LOGGED, Note, Notebook, Tag } from './local-apply.js';
import { opRow } from '../models/op-registry.js';
import { newCliOpAck } from './ops.js';

const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
const key = (v) => String(v);

// The apply entries the registry's rows name (`apply`): "apply" rows are
// started without waiting, "awaited" rows waited for.
export const APPLY_ENTRIES = {
  createTag: (op) => Tag.doCreateTag(op),
  updateTag: (op) => Tag.doUpdateTag(op),
  moveTag: (op) => Tag.doMoveTag(op),
  deleteTag: (op) => Tag.doDeleteTag(op),
  createNotebook: (op) => Notebook.doCreateNotebook(op),
  updateNotebookTitle: (op) => Notebook.doUpdateNotebookTitle(op),
  moveNotebook: (op) => Notebook.doMoveNotebook(op),
  deleteNotebook: (op) => Notebook.doDeleteNotebook(op),
  createNote: (op) => Note.doCreateNote(op),
  tagNotes: (op) => Note.doTagNotes(op),
  starNote: (op) => Note.doStarNote(op),
  pinNote: (op) => Note.doPinNote(op),
  trashNote: (op) => Note.doTrashNote(op),
  moveNote: (op) => Note.doMoveNote(op),
  deleteNotes: (op) => Note.doDeleteNotes(op),
  updateNoteTitle: (op) => Note.doUpdateNoteTitle(op),
  copyNote: (op) => Note.doCopyNote(op),
  copyNoteTo: (op) => Note.doCopy2Note(op),
  updateNoteContent: (op) => Note.doUpdateNoteCtx(op),
  restoreNoteRevision: (op) => Note.doRestoreNoteRev(op),
  // The whole in-memory profile or state is written; the operation then
  // waits for the push.
  pushProfile: (op) => UserMetaModel.updateLocalUserMetaAsync(false, false, () => queueLatest('uua', op)),
  pushState: (op) => StateModel.updateLocalStateAsync(false, false, () => queueLatest('uus', op)),
};

// Trashing and deleting first choose the note to show next.
const CHOOSES_NEXT_NOTE = new Set(['rn', 'dn']);

// What a code the vocabulary refuses locally logs.
const refusalText = (cmd) => (cmd === 'us' ? '本地模式下不支持软连接操作' : '本地模式下不支持ai操作');

// Operations whose apply entry sends its one write at once and which leave
// the notes as they are (the interface state of a navigation or a search):
// the list their acknowledgement names is asked for right behind that
// write, without waiting for its answer, so it sees the write all the same.
const LIST_BEHIND_WRITE = new Set(['uus']);

// Starts an entry without waiting: its first write is sent in this turn;
// its failure is the entry's to log and never stops the executor.
function startNow(fn, op) {
  let p;
  try {
    p = fn(op);
  } catch (e) {
    log.error('handleCliOp 异常:', op.cmd, e);
    return;
  }
  Promise.resolve(p).catch((e) => log.error('handleCliOp 异常:', op.cmd, e));
}

// The entry after the last trashed or deleted note that is not itself
// among them, in the current list; null when there is none.
async function chooseNextCurNote(nids) {
  if (!Array.isArray(nids) || nids.length === 0) return null;
  const list = await NoteModel.findNotesAsync();
  if (!Array.isArray(list)) return null;
  const gone = new Set(nids.map(key));
  const last = key(nids[nids.length - 1]);
  const at = list.findIndex((n) => key(n.nid) === last);
  if (at < 0) return null;
  for (let i = at + 1; i < list.length; i++) if (!gone.has(key(list[i].nid))) return list[i];
  return null;
}

// One query for all listed tags; the map holds the tags it answered for.
async function countsByTag(ids) {
  const map = {};
  if (ids.length === 0) return map;
  const r = await NoteModel.countLocalNotesByTagsAsync(ids);
  for (const id of ids) if (r && has(r, key(id))) map[key(id)] = r[key(id)];
  return map;
}

// Whether the operation names the account whose rows it reads; without a
// uid the scope would be missing and nothing is read (logged).
function ownRows(cli) {
  if (typeof cli.uid === 'string' && cli.uid !== '') return true;
  log.error(`operation ${cli.cmd}: no uid, the account's rows are not read`);
  return false;
}

// Walks the items in order and builds the acknowledgement data.
async function readAckData(cli, items, nextCurNote, listAsked = null) {
  const data = {};
  let wantCurNote = false;
  for (const item of items) {
    if (typeof item === 'string') {
      switch (item) {
        case 'topics':
          data.topics = [];
          break;
        case 'curTopic':
          data.curTopic = 'remoteCurTopic';
          break;
        case 'softlinks':
        case 'noteSlCnt':
        case 'notebookSlCnt':
          data[item] = {};
          break;
        case 'authMeta': {
          const v = ownRows(cli) ? await UserMetaModel.findLocalUserMetasAsync({ $and: { uid: { $eq: cli.uid } } }, 0, 1) : false;
          if (v) data.authMeta = v;
          break;
        }
        case 'state': {
          const v = ownRows(cli) ? await StateModel.findLocalStatesAsync({ $and: { uid: { $eq: cli.uid } } }, 0, 1) : false;
          if (v) data.state = v;
          break;
        }
        case 'noteRevs': {
          // The revisions with content (untitled notes have a history too),
          // one page: the one a listing asks for, else the first.
          const v = await NoteRevisionModel.findLocalKeyRevisionsAsync(cli.uid, cli.nid, cli.pNum, cli.pSize);
          if (v) data.noteRevs = v;
          break;
        }
        case 'notes': {
          // the first rows shown at once, the whole list after them
          const v = await (listAsked ?? NoteModel.findListAsync());
          if (v) data.notes = withRest(v.first, v.whole);
          break;
        }
        case 'batchOpNotes':
          data.batchOpNotes = Array.isArray(cli.nids) && cli.nids.length > 0 ? await NoteModel.findLocalNotesByIdsAsync(cli.nids) : [];
          break;
        case 'noteCnt':
          data.noteCnt = await NoteModel.countLocalAllNotesAsync();
          break;
        case 'noteCntByStar':
          data.noteCntByStar = await NoteModel.countLocalByStarAsync();
          break;
        case 'noteCntByTrash':
          data.noteCntByTrash = await NoteModel.countLocalByTrashAsync();
          break;
        case 'noteCntByNotebook': {
          if (!has(data, 'notebooks')) {
            const v = await NotebookModel.findLocalNotebooksAsync();
            if (v) data.notebooks = v;
          }
          const list = Array.isArray(data.notebooks) ? data.notebooks : [];
          data.noteCntByNotebook = await NoteModel.countLocalNotesByNotebooksAsync(list.map((nb) => nb.bid));
          break;
        }
        case 'noteCntByTag': {
          if (!has(data, 'tags')) {
            const v = await TagModel.findLocalTagsAsync();
            if (v) data.tags = v;
          }
          const list = Array.isArray(data.tags) ? data.tags : [];
          data.noteCntByTag = await countsByTag(list.map((t) => t.tid));
          break;
        }
        case 'curNote':
          wantCurNote = true;
          break;
        case 's-tags': {
          const k = typeof cli.skey === 'string' ? cli.skey.trim() : '';
          data['s-tags'] = k ? (await TagModel.doSearchAsync(k)) || [] : [];
          break;
        }
        case 's-notebooks': {
          const k = typeof cli.skey === 'string' ? cli.skey.trim() : '';
          data['s-notebooks'] = k ? (await NotebookModel.doLocalSearchAsync(k)) || [] : [];
          break;
        }
        case 'tags':
          if (!has(data, 'tags')) {
            const v = await TagModel.findLocalTagsAsync();
            if (v) data.tags = v;
          }
          break;
        case 'notebooks':
          if (!has(data, 'notebooks')) {
            const v = await NotebookModel.findLocalNotebooksAsync();
            if (v) data.notebooks = v;
          }
          break;
        default:
          log.error('不支持的返回数据类型1:', item);
      }
    } else if (item && typeof item === 'object') {
      if (has(item, 'curTopic')) {
        data.curTopic = { remoteCurTopic: item.curTopic };
      } else if (has(item, 'curNote')) {
        data.curNote = (await NoteModel.findLocalNoteByIdAsync(item.curNote)) || false;
      } else if (has(item, 'noteCntByNotebook')) {
        data.noteCntByNotebook = await NoteModel.countLocalNotesByNotebooksAsync(Array.isArray(item.noteCntByNotebook) ? item.noteCntByNotebook : []);
      } else if (has(item, 'noteCntByTag')) {
        data.noteCntByTag = await countsByTag(Array.isArray(item.noteCntByTag) ? item.noteCntByTag : []);
      } else if (has(item, 'batchOpNotes')) {
        const ids = Array.isArray(item.batchOpNotes) ? item.batchOpNotes : [];
        const found = await NoteModel.findLocalNotesByIdsAsync(ids);
        const byId = new Map(found.map((n) => [key(n.nid), n]));
        data.batchOpNotes = ids.map((id) => byId.get(key(id))).filter(Boolean);
      } else {
        log.error('不支持的返回数据类型2:', item);
      }
    }
  }
  if (wantCurNote && !data.curNote) {
    // list items hold no content: the chosen note is read whole
    const item = nextCurNote ?? (Array.isArray(data.notes) && data.notes.length > 0 ? data.notes[0] : null);
    data.curNote = item ? (await NoteModel.findLocalNoteByIdAsync(item.nid)) || false : false;
  }
  return data;
}

export const LocalCli = {
  // (operation, acknowledgement items, online flag: unused here). Settles
  // once the acknowledgement has been handed over; never rejects.
  async handleCliOp(cli, needAckDatas, _online) {
    if (!cli || typeof cli !== 'object') {
      log.error('handleCliOp: no operation');
      return;
    }
    const opTime = Number(cli.timestamp) ? Number(cli.timestamp) : Date.now();
    let withData = true;
    let nextCurNote = null;
    let listAsked = null;
    // A content change is acknowledged as failed unless its apply entry
    // says it was written (or had nothing to write): the editor must not
    // take an edit for stored that is not.
    let applyFailed = cli.cmd === 'unc';
    // A failure of the store to write (not the content's fault) is told to
    // the editor, which then keeps the edits and tries again.
    const failuresBefore = storageFailuresSeen();
    const logOp = () => CliModel.logDmpCliAsync(cli.uid, cli);

    try {
      const cmd = cli.cmd;
      const row = opRow(cmd);
      const entry = row?.apply && has(APPLY_ENTRIES, row.apply) ? APPLY_ENTRIES[row.apply] : null;
      if (row?.local === 'refused') {
        log.error(refusalText(cmd));
        withData = false;
      } else if (row?.local === 'read') {
        // nothing to apply
      } else if ((row?.local === 'apply' || row?.local === 'awaited') && entry) {
        if (CHOOSES_NEXT_NOTE.has(cmd)) nextCurNote = await chooseNextCurNote(cli.nids);
        if (row.logged) cli.timestamp = opTime;
        let loggedByEntry = false;
        if (row.local === 'apply') startNow(entry, cli);
        else {
          const applying = entry(cli);
          if (LIST_BEHIND_WRITE.has(cmd) && Array.isArray(needAckDatas) && needAckDatas.includes('notes')) listAsked = NoteModel.findListAsync();
          const applied = await applying;
          if (cmd === 'unc') applyFailed = applied === false;
          loggedByEntry = applied === LOGGED;
        }
        // a content change its entry refused is not the user's to push
        if (row.logged && !loggedByEntry && !(cmd === 'unc' && applyFailed)) await logOp();
      } else {
        // Server-only codes, log records and unknown codes.
        log.error('不支持的操作类型:' + cmd);
        withData = false;
      }
    } catch (e) {
      log.error('handleCliOp 异常:' + cli.cmd, e);
    }

    let data = {};
    if (withData && Array.isArray(needAckDatas) && needAckDatas.length > 0) {
      try {
        data = await readAckData(cli, needAckDatas, nextCurNote, listAsked);
      } catch (e) {
        // Acknowledged all the same: a caller waiting for it (the editor's
        // commit loop) must not hang. A content change is then reported as
        // failed, so the editor reloads the note from the store.
        log.error('handleCliOp: reading the acknowledgement data failed:', e);
        data = {};
        if (cli.cmd === 'unc') applyFailed = true;
      }
    }
    const ack = newCliOpAck(cli, data);
    if (applyFailed) {
      ack.applyFailed = true;
      const storageFailure = storageFailureSince(failuresBefore);
      if (storageFailure) ack.storageFailure = storageFailure;
    }
    CliAck.doCliAck(ack, cli).catch((e) => log.error('doCliAck failed:', e));
  },
};
