// The acknowledgement dispatcher: turns each acknowledgement (built by the
// local executor or sent by the server) into calls of the listeners the page
// controller registered, data key by data key in a fixed order. Also the
// serial queue of server messages that touch the open note.
import { log } from '../utils/log.js';

const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

// The serial task queue: a task starts when the previous one has settled;
// a failing task rejects its own promise and never stops the next one.
export const ServerMessageTaskQueue = {
  _chain: Promise.resolve(),
  enqueue(task) {
    const run = this._chain.then(() => task());
    this._chain = run.catch(() => {});
    return run;
  },
};

const LISTS = [
  'onDeleteNotebookAcks',
  'onDeleteTagsAcks',
  'onUpdateRemoteCliIdAcks',
  'onUpdateAuthMetaAcks',
  'onUpdateStateAcks',
  'onUpdateNotesAcks',
  'onUpdateCurNoteAcks',
  'onUpdateCurNoteUncAcks',
  'onUpdateBatchOpNotesAcks',
  'onUpdateNoteRevsAcks',
  'onUpdateNoteCntAcks',
  'onUpdateNoteCntByStarAcks',
  'onUpdateNoteCntByTrashAcks',
  'onUpdateNoteCntByNotebookAcks',
  'onUpdateNoteCntByTagAcks',
  'onUpdateSearchTagsAcks',
  'onUpdateTagsAcks',
  'onUpdateSearchNotebooksAcks',
  'onUpdateNotebooksAcks',
  'onUpdateSoftlinksAcks',
  'onUpdateNotebookSlCntAcks',
  'onUpdateNoteSlCntAcks',
  'onUpdateTopicsAcks',
  'onUpdateCurTopicAcks',
  'onUpdateAiAnswerAcks',
  'onUpdateFeedbacksAcks',
  'onUpdateCurFeedbackAcks',
];

function freshCallbacks() {
  const cb = { onUncHandler: () => {} };
  for (const name of LISTS) cb[name] = [];
  return cb;
}

export const CliAck = {
  callbacks: freshCallbacks(),

  // Forgets every listener (a page reload, or a test).
  resetCallbacks() {
    this.callbacks = freshCallbacks();
  },

  setOnUncHandler(fn) {
    if (typeof fn === 'function') this.callbacks.onUncHandler = fn;
  },

  _call(name, ...args) {
    for (const fn of this.callbacks[name].slice()) {
      try {
        fn(...args);
      } catch (e) {
        // One failing view must not keep the others stale.
        log.error(`${name} listener failed:`, e);
      }
    }
  },

  // (acknowledgement, the operation it answers or null, amend)
  async doCliAck(msg, cli, amend) {
    if (!msg || typeof msg !== 'object') {
      log.error('Not an acknowledgement:', msg);
      return;
    }
    const op = cli ?? null;
    if (op) {
      if (msg.for === 'db') this._call('onDeleteNotebookAcks', op.bid);
      else if (msg.for === 'dt') this._call('onDeleteTagsAcks', op.tids);
    } else if (!amend) {
      log.error('Not exists cli received');
      return;
    }
    const data = msg.data;
    if (!data || typeof data !== 'object') return;

    if (has(data, 'remoteCliId')) this._call('onUpdateRemoteCliIdAcks', data.remoteCliId, op);
    if (has(data, 'authMeta')) this._call('onUpdateAuthMetaAcks', data.authMeta);
    if (has(data, 'state')) this._call('onUpdateStateAcks', data.state);
    if (has(data, 'notes')) this._call('onUpdateNotesAcks', data.notes, data.curNote, data.batchOpNotes);
    if (has(data, 'curNote')) {
      if (msg.for === 'unc') {
        const handler = this.callbacks.onUncHandler;
        ServerMessageTaskQueue.enqueue(() => handler(msg)).catch((e) => log.error('unc handler failed:', e));
        this._call('onUpdateCurNoteUncAcks', data.curNote);
      } else {
        const reloadEditor = msg.for !== 'unt' && msg.for !== 'tn';
        const closeBatch = msg.for !== 'tn';
        this._call('onUpdateCurNoteAcks', data.curNote, reloadEditor, closeBatch);
      }
    }
    if (has(data, 'batchOpNotes') && !has(data, 'notes')) this._call('onUpdateBatchOpNotesAcks', data.batchOpNotes);
    if (has(data, 'noteRevs')) this._call('onUpdateNoteRevsAcks', data.noteRevs, op);
    if (has(data, 'noteCnt')) this._call('onUpdateNoteCntAcks', data.noteCnt);
    if (has(data, 'noteCntByStar')) this._call('onUpdateNoteCntByStarAcks', data.noteCntByStar);
    if (has(data, 'noteCntByTrash')) this._call('onUpdateNoteCntByTrashAcks', data.noteCntByTrash);
    if (has(data, 'noteCntByNotebook')) this._call('onUpdateNoteCntByNotebookAcks', data.noteCntByNotebook);
    if (has(data, 'noteCntByTag')) this._call('onUpdateNoteCntByTagAcks', data.noteCntByTag);
    if (has(data, 's-tags') && has(data, 'tags')) this._call('onUpdateSearchTagsAcks', data['s-tags'], data.tags);
    if (has(data, 'tags')) {
      const needUpdateUi = op && op.needUpdateUi !== undefined ? op.needUpdateUi : false;
      const cbKey = op && op.cbKey !== undefined ? op.cbKey : null;
      this._call('onUpdateTagsAcks', data.tags, needUpdateUi, cbKey, op);
    }
    if (has(data, 's-notebooks') && has(data, 'notebooks')) {
      this._call('onUpdateSearchNotebooksAcks', data['s-notebooks'], data.notebooks);
    }
    if (has(data, 'notebooks')) this._call('onUpdateNotebooksAcks', data.notebooks, msg.for !== 'ub');
    if (has(data, 'softlinks')) this._call('onUpdateSoftlinksAcks', data.softlinks);
    if (has(data, 'notebookSlCnt')) this._call('onUpdateNotebookSlCntAcks', data.notebookSlCnt);
    if (has(data, 'noteSlCnt')) this._call('onUpdateNoteSlCntAcks', data.noteSlCnt);
    if (has(data, 'topics')) this._call('onUpdateTopicsAcks', data.topics);
    if (has(data, 'curTopic')) this._call('onUpdateCurTopicAcks', data.curTopic, op);
    if (has(data, 'aiAnswer')) this._call('onUpdateAiAnswerAcks', data.aiAnswer);
    if (has(data, 'feedbacks')) this._call('onUpdateFeedbacksAcks', data.feedbacks, op);
    if (has(data, 'curFeedback')) this._call('onUpdateCurFeedbackAcks', data.curFeedback);
  },
};

// The registrars, one per list (names as the page controller calls them).
const REGISTRARS = {
  setOnDeleteNotebookAcks: 'onDeleteNotebookAcks',
  setOnDeleteTagsAcks: 'onDeleteTagsAcks',
  setOnUpdateRemoteCliIdAcks: 'onUpdateRemoteCliIdAcks',
  setOnUpdateAuthMetaAcks: 'onUpdateAuthMetaAcks',
  setOnUpdateStateAcks: 'onUpdateStateAcks',
  setOnUpdateNotesAcks: 'onUpdateNotesAcks',
  setOnUpdateCurNoteAcks: 'onUpdateCurNoteAcks',
  setOnUpdateCurNoteUncAcks: 'onUpdateCurNoteUncAcks',
  setOnUpdateBatchOpNotesAcks: 'onUpdateBatchOpNotesAcks',
  setOnUpdateNoteRevsAcksAcks: 'onUpdateNoteRevsAcks',
  setOnUpdateNoteCntAcks: 'onUpdateNoteCntAcks',
  setOnUpdateNoteCntByStarAcks: 'onUpdateNoteCntByStarAcks',
  setOnUpdateNoteCntByTrashAcks: 'onUpdateNoteCntByTrashAcks',
  setOnUpdateNoteCntByNotebookAcks: 'onUpdateNoteCntByNotebookAcks',
  setOnUpdateNoteCntByTagAcks: 'onUpdateNoteCntByTagAcks',
  setOnUpdateSearchTagsAcks: 'onUpdateSearchTagsAcks',
  setOnUpdateTagsAcks: 'onUpdateTagsAcks',
  setOnUpdateSearchNotebooksAcks: 'onUpdateSearchNotebooksAcks',
  setOnUpdateNotebooksAcks: 'onUpdateNotebooksAcks',
  setOnUpdateSoftlinksAcks: 'onUpdateSoftlinksAcks',
  setOnUpdateNotebookSlCntAcks: 'onUpdateNotebookSlCntAcks',
  setOnUpdateNoteSlCntAcks: 'onUpdateNoteSlCntAcks',
  setOnUpdateTopicsAcks: 'onUpdateTopicsAcks',
  setOnUpdateCurTopicAcks: 'onUpdateCurTopicAcks',
  setOnUpdateAiAnswerAcks: 'onUpdateAiAnswerAcks',
  setOnUpdateFeedbacksAcks: 'onUpdateFeedbacksAcks',
  setOnUpdateCurFeedbackAcks: 'onUpdateCurFeedbackAcks',
};

for (const [registrar, list] of Object.entries(REGISTRARS)) {
  CliAck[registrar] = function register(fn) {
    if (typeof fn === 'function') this.callbacks[list].push(fn);
  };
}
