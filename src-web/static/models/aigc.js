// The assistant's data: the server's topic summaries, the open topic and the
// cache of streamed answer chunks. Every operation goes to the server; the
// model never applies anything itself; acknowledgements set topics and the
// open topic.
//
// Stream cache: answer id -> (chunk index -> message). Chunks arrive in any
// order; the panel takes them out in index order, so a missing chunk holds
// its answer back until it arrives.
import { log } from '../utils/log.js';
import { addObserverLists, notifyObservers } from './observers.js';
import { sendServerOp, serverOp } from './server-ops.js';
import { UserModel } from './user.js';
import { idText } from './utils.js';

export const OFFLINE_AI = '本地模式下不允许发送AI请求';

// Text of an id from the server or the page (decimal text or a big
// integer); '' for none.
export const eidText = (v) => {
  if (v === undefined || v === null || v === '') return '';
  const t = idText(v);
  return t === null ? String(v) : t;
};

export const AigcModel = {
  topics: [],
  topicId2Idx: {},
  curTopic: null,
  aid2cache: new Map(),

  // Stores the topic list (null: empty); only entries with an id are kept.
  setTopics(topics, notifyModel2ui, notifyUi2model) {
    const list = Array.isArray(topics) ? topics.filter((t) => t && typeof t === 'object' && eidText(t.eid) !== '') : [];
    this.topics = list;
    this.topicId2Idx = {};
    list.forEach((t, i) => {
      this.topicId2Idx[eidText(t.eid)] = i;
    });
    notifyObservers(this, 'Topics', notifyModel2ui, notifyUi2model, [list]);
  },

  // Stores the open topic (falsy: none).
  setCurTopic(topic, notifyModel2ui, notifyUi2model) {
    this.curTopic = topic && typeof topic === 'object' ? topic : null;
    notifyObservers(this, 'CurTopic', notifyModel2ui, notifyUi2model, [this.curTopic]);
  },

  // Keeps one streamed message under its answer id and chunk index (a later
  // message with the same pair replaces the earlier). Unusable ones are
  // logged and dropped.
  appendAid2msgCache(msg) {
    const aid = msg && typeof msg === 'object' ? eidText(msg.aid) : '';
    const idx = msg && typeof msg === 'object' ? msg.chunk_idx : undefined;
    if (aid === '' || !Number.isInteger(idx) || idx < 0) {
      log.error('unusable assistant stream message:', msg);
      return false;
    }
    if (!this.aid2cache.has(aid)) this.aid2cache.set(aid, new Map());
    this.aid2cache.get(aid).set(idx, msg);
    return true;
  },

  // Removes and returns the message of that answer and index, or null.
  takeChunk(aid, idx) {
    const chunks = this.aid2cache.get(aid);
    const msg = chunks?.get(idx);
    if (!msg) return null;
    chunks.delete(idx);
    return msg;
  },

  clearMsgCache() {
    this.aid2cache.clear();
  },

  // A new server id for a question or topic ("aiEntry"); false on failure.
  newRemoteAiId(callback) {
    return UserModel.newRemoteObjId('aiEntry', callback);
  },

  // Asks the models; a new topic when topicId is empty. True when sent.
  createAiQuestion(qid, topicId, newTopicId, question, models, qtype = 'chat') {
    const eid = eidText(topicId);
    const op = serverOp('ce', {
      qid: eidText(qid),
      eid,
      new_eid: eid === '' ? eidText(newTopicId) : null,
      role: 'user',
      q: question,
      qtype,
      models: Array.isArray(models) ? models.slice() : [],
    });
    return sendServerOp(op, ['topics'], OFFLINE_AI);
  },

  searchTopic(key) {
    return sendServerOp(serverOp('se', { skey: String(key ?? '').trim() }), ['topics'], OFFLINE_AI);
  },

  // Fetches the open topic again; nothing for an empty id.
  refreshTopic(topicId) {
    const eid = eidText(topicId);
    if (eid === '' || eid === '0') return false;
    return sendServerOp(serverOp('fe', {}), [{ curTopic: eid }], OFFLINE_AI);
  },

  deleteTopics(eids) {
    const list = (Array.isArray(eids) ? eids : []).map(eidText).filter((e) => e !== '');
    return sendServerOp(serverOp('de', { eids: list }), ['topics', 'curTopic'], OFFLINE_AI);
  },

  // Sends an operation the local executor answered with a topic marker to
  // the server, asking for the topic itself.
  forwardCurTopic(op, items) {
    if (!op || typeof op !== 'object') return false;
    return sendServerOp(op, items, OFFLINE_AI);
  },
};

addObserverLists(AigcModel, ['Topics', 'CurTopic']);
