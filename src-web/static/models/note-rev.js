// The revisions the revision viewer shows: a note's key revisions (rows of
// note_revision with content), oldest first, as the acknowledgements of the
// listing and the restore bring them, a page at a time from the newest. A
// revision is known by its row id: several rows of one note can carry the
// same rev.
import { addObserverLists, notifyObservers } from './observers.js';

const rowKey = (rev) => String(rev?.id ?? '');

function reindex(model) {
  model.revId2Idx = {};
  model.revs.forEach((rev, i) => {
    model.revId2Idx[rowKey(rev)] = i;
  });
}

export const NoteRevModel = {
  revs: [],
  // row id (decimal text) -> position in revs
  revId2Idx: {},
  // whether the store may hold revisions after the last one listed
  hasMore: false,

  // Replaces the list (an absent list empties it), then notifies with
  // needUpdateDatas.
  setRevs(revs, notifyModel2ui, notifyUi2model, needUpdateDatas = []) {
    this.revs = Array.isArray(revs) ? revs.slice() : [];
    if (!Array.isArray(revs)) this.hasMore = false;
    reindex(this);
    notifyObservers(this, 'Revs', notifyModel2ui, notifyUi2model, [needUpdateDatas]);
  },

  // Puts a page of older revisions before the list; rows already listed
  // are not listed twice.
  addOlderRevs(revs, notifyModel2ui, notifyUi2model, needUpdateDatas = []) {
    const fresh = (Array.isArray(revs) ? revs : []).filter((rev) => !Object.hasOwn(this.revId2Idx, rowKey(rev)));
    this.revs = [...fresh, ...this.revs];
    reindex(this);
    notifyObservers(this, 'Revs', notifyModel2ui, notifyUi2model, [needUpdateDatas]);
  },

  // The listed revision with that row id, or null.
  revById(id) {
    const i = this.revId2Idx[String(id)];
    return Number.isInteger(i) && i >= 0 && i < this.revs.length ? this.revs[i] : null;
  },
};

// addAfterSetRevsCallbacks(fn, model2ui)
addObserverLists(NoteRevModel, ['Revs']);
