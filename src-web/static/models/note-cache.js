// The note model's cached values (the list of the current navigation, the
// counters, the note in the editor) and their setters, which notify the
// observers.
import { log } from '../utils/log.js';
import { ALL, idKey } from './note-common.js';
import { notifyObservers } from './observers.js';

// The lists set with their first rows only: the promise of the whole list.
const rests = new WeakMap();

// `first`, the first rows of a list, set with setNotes, is followed by
// `whole` (a promise of the whole list, or of false) once it comes.
export function withRest(first, whole) {
  rests.set(first, whole);
  return first;
}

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

  // A list given with withRest shows its first rows now; the whole list
  // takes their place when it comes (NotesRest), unless another list was
  // set meanwhile.
  setNotes(notes, notifyModel2ui, notifyUi2model, needUpdateDatas = [], batchOpNotes) {
    this.notesGeneration++;
    this.placeNotes(Array.isArray(notes) ? notes : []);
    notifyObservers(this, 'Notes', notifyModel2ui, notifyUi2model, [needUpdateDatas, batchOpNotes]);
    const rest = Array.isArray(notes) ? rests.get(notes) : undefined;
    if (!rest) return;
    const generation = this.notesGeneration;
    rest.then(
      (whole) => {
        if (!Array.isArray(whole) || generation !== this.notesGeneration) return;
        const before = this.cache;
        this.placeNotes(whole);
        notifyObservers(this, 'NotesRest', notifyModel2ui, notifyUi2model, [before, batchOpNotes]);
      },
      (e) => log.error('the rest of the list:', e),
    );
  },

  placeNotes(notes) {
    this.cache = notes;
    this.cacheId2Idx = {};
    notes.forEach((n, i) => {
      this.cacheId2Idx[idKey(n.id)] = i;
    });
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
