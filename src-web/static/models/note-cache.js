// The note model's cached values (the list of the current navigation, the
// counters, the note in the editor) and their setters, which notify the
// observers.
import { ALL, idKey } from './note-common.js';
import { notifyObservers } from './observers.js';

export const noteCache = {
  DEFAULT_PAGE_NUM: ALL,
  DEFAULT_PAGE_SIZE: ALL,

  cache: [],
  cacheId2Idx: {},
  // Counts the lists set, so that a list read earlier never replaces a
  // newer one.
  notesGeneration: 0,
  noteCnt: 0,
  noteCntByStar: 0,
  noteCntByTrash: 0,
  noteCntByNotebook: {},
  noteCntByTag: {},
  curNote: null,

  // --- setters ----------------------------------------------------------

  setNotes(notes, notifyModel2ui, notifyUi2model, needUpdateDatas = [], batchOpNotes) {
    this.notesGeneration++;
    if (Array.isArray(notes) && notes.length > 0) {
      this.cache = notes;
      this.cacheId2Idx = {};
      notes.forEach((n, i) => {
        this.cacheId2Idx[idKey(n.id)] = i;
      });
    } else {
      this.cache = [];
      this.cacheId2Idx = {};
    }
    notifyObservers(this, 'Notes', notifyModel2ui, notifyUi2model, [needUpdateDatas, batchOpNotes]);
  },

  _setCount(field, name, count, notifyModel2ui, notifyUi2model, forceNotify, needUpdateDatas) {
    const v = count ?? 0;
    if (v === this[field] && !forceNotify) return;
    this[field] = v;
    notifyObservers(this, name, notifyModel2ui, notifyUi2model, [needUpdateDatas]);
  },

  setNoteCnt(count, notifyModel2ui, notifyUi2model, forceNotify = false, needUpdateDatas = []) {
    this._setCount('noteCnt', 'NoteCnt', count, notifyModel2ui, notifyUi2model, forceNotify, needUpdateDatas);
  },
  setNoteCntByStar(count, notifyModel2ui, notifyUi2model, forceNotify = false, needUpdateDatas = []) {
    this._setCount('noteCntByStar', 'NoteCntByStar', count, notifyModel2ui, notifyUi2model, forceNotify, needUpdateDatas);
  },
  setNoteCntByTrash(count, notifyModel2ui, notifyUi2model, forceNotify = false, needUpdateDatas = []) {
    this._setCount('noteCntByTrash', 'NoteCntByTrash', count, notifyModel2ui, notifyUi2model, forceNotify, needUpdateDatas);
  },

  // Counts per notebook and per tag accumulate: given keys are replaced.
  setNoteCntByNotebook(map, notifyModel2ui, notifyUi2model, needUpdateDatas = []) {
    Object.assign(this.noteCntByNotebook, map ?? {});
    notifyObservers(this, 'NoteCntByNotebook', notifyModel2ui, notifyUi2model, [needUpdateDatas]);
  },
  setNoteCntByTag(map, notifyModel2ui, notifyUi2model, needUpdateDatas = []) {
    Object.assign(this.noteCntByTag, map ?? {});
    notifyObservers(this, 'NoteCntByTag', notifyModel2ui, notifyUi2model, [needUpdateDatas]);
  },

  setCurNote(note, notifyModel2ui, notifyUi2model, needUpdateDatas = [], reloadEditor = true, closeBatch = true) {
    this.curNote = note;
    notifyObservers(this, 'CurNote', notifyModel2ui, notifyUi2model, [needUpdateDatas, reloadEditor, closeBatch]);
  },

  countByNotebook(bid) {
    return this.noteCntByNotebook[idKey(bid)] ?? 0;
  },
  countByTag(tid) {
    return this.noteCntByTag[idKey(tid)] ?? 0;
  },

  // The cached note of an id, or undefined.
  cachedNote(nid) {
    const i = this.cacheId2Idx[idKey(nid)];
    return i === undefined ? undefined : this.cache[i];
  },

};
