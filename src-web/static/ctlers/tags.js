// The user's tags in three views: the tag list of the left pane (a one-level
// tree with a count and a check box per tag, and its search tree), the chips
// of the current note with a completing input, and the batch tag editor of
// the batch cover. Changes leave as "ct", "ut", "mt", "dt" and (through the
// note list) "tn" operations.
//
// One object, Tag, joins the views (the page reaches it as peer('tag')):
//   tag-tree.js      the tag list and its search tree
//   tag-notechips.js the current note's chips and their input
//   tag-batch.js     the batch cover's tag editor
//   tag-chips.js     the tag-chip input the last two share
//   tag-ops.js       the trees' ids, the operations' road, cache look-ups
import { ACK_ITEMS, newCliOp } from '../cliengine/ops.js';
import { displayOrder } from '../models/display-order.js';
import { NoteModel } from '../models/note.js';
import { TagModel } from '../models/tag.js';
import { peer } from './hub.js';
import { batchTagsView } from './tag-batch.js';
import { noteTagsView } from './tag-notechips.js';
import { MAIN, SEARCH, send, tagNodes } from './tag-ops.js';
import { tagTreeView } from './tag-tree.js';
import { byId, jq, shownText } from './tree-common.js';
import { fillViewMarkup } from './views-markup.js';

export const Tag = {
  tree: null,
  treeSearch: null,
  treeCurChecked: { [MAIN]: {}, [SEARCH]: {} },
  preventTreeId: null,
  isTagInputComposing: false,
  isBatchInputComposing: false,
  isSearchComposing: false,
  isTreeSearchKey: false,
  isCurNoteTagSearchKey: false,
  isBatchTagSearchKey: false,
  pendingBatch: [],
  inited: false,

  doCreateTagCb: {
    empty: () => {},
    addCurNoteTagCb: (op) => Tag.addCurNoteTagAfterCreate(op),
    batchTagCb: (op) => Tag.batchTagCreated(op),
  },

  tagInputDom: () => byId('tagInput'),

  init() {
    if (this.inited) return;
    this.inited = true;
    fillViewMarkup();
    this.bindTagTree();
    this.bindNoteTags();
    this.bindBatchTags();
    // The confirm button is wired by the batch panel with its other buttons.

    NoteModel.addAfterSetNoteCntByTagCallbacks(() => this.renderTagNoteNum(NoteModel.noteCntByTag), true);
    TagModel.addAfterSetTagsCallbacks((_datas, _cbKey, op) => {
      if (op?.cmd !== 'ut') this.loadTags();
    }, true);
    TagModel.addAfterSetTagsCallbacks((_datas, cbKey, op) => {
      const follow = cbKey ? this.doCreateTagCb[cbKey] : null;
      if (follow && op) follow(op);
    }, true);
    TagModel.addAfterSetTagsCallbacks((_datas, _cbKey, op) => {
      if (op?.cmd !== 'ut') return;
      const cur = NoteModel.curNote;
      if (cur && Array.isArray(cur.tags) && cur.tags.length > 0) this.updateCurNoteTagsDomes(cur.tags);
      if (peer('batch').isCoverShown()) this.renameBatchChips(String(op.tid));
    }, true);
  },

  composing(el, flag, after) {
    el?.addEventListener('compositionstart', () => {
      this[flag] = true;
    });
    el?.addEventListener('compositionend', () => {
      this[flag] = false;
      setTimeout(after, 0);
    });
  },

  // Tags matching the text, through the executor: the result arrives as
  // acknowledgement data for every view waiting on it.
  search(text) {
    send(newCliOp('st', { skey: text.trim() }), ACK_ITEMS.st());
  },

  // One search result serves every view waiting at this moment.
  renderSearchTags(results) {
    const list = Array.isArray(results) ? [...results].map((t) => ({ ...t, _id: String(t.id) })).sort(displayOrder) : [];
    if (this.isTreeSearchKey) {
      this.isTreeSearchKey = false;
      const $ = jq();
      if (this.treeSearch) this.treeSearch.destroy();
      this.treeSearch = null;
      if (list.length === 0 || !$?.fn?.zTree) byId(SEARCH)?.replaceChildren();
      else this.treeSearch = $.fn.zTree.init($(`#${SEARCH}`), this.setting(SEARCH), tagNodes(list));
    }
    if (this.isCurNoteTagSearchKey) {
      this.isCurNoteTagSearchKey = false;
      this.showCompletion(list);
    }
    if (this.isBatchTagSearchKey) {
      this.isBatchTagSearchKey = false;
      this.fillBatchAllTags(list.map((t) => ({ id: t._id, text: shownText(t.tag) })));
    }
  },

  ...tagTreeView,
  ...noteTagsView,
  ...batchTagsView,
};
