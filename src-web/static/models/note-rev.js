// The revisions the revision viewer shows: a note's key revisions (rows of
// note_revision with content), oldest first, as the acknowledgements of the
// listing and the restore bring them, a page at a time. A revision is known
// by its row id: several rows of one note can carry the same rev.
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

  // Appends a further page; rows already listed are not listed twice.
  addRevs(revs, notifyModel2ui, notifyUi2model, needUpdateDatas = []) {
    for (const rev of Array.isArray(revs) ? revs : []) {
      if (Object.hasOwn(this.revId2Idx, rowKey(rev))) continue;
      this.revId2Idx[rowKey(rev)] = this.revs.length;
      this.revs.push(rev);
    }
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
