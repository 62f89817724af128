// The user's tags in three views: the tag list of the left pane (a one-level
// tree with a count and a check box per tag, and its search tree), the chips
// of the current note with a completing input, and the batch tag editor of
// the batch cover. Changes leave as "ct", "ut", "mt", "dt" and (through the
// note list) "tn" operations.
import { LocalCli } from '../cliengine/local-cli.js';
import { ACK_ITEMS, newCliOp } from '../cliengine/ops.js';
import { NoteModel } from '../models/note.js';
import { TagModel } from '../models/tag.js';
import { UserModel } from '../models/user.js';
import { alertSelf } from '../utils/dialogs.js';
import { log } from '../utils/log.js';
import { allNodes, baseSetting, byId, displayCopy, jq, loadTreePlugin, nodeEl, placeNodeParts, shownText } from './tree-common.js';
import { fillViewMarkup } from './views-markup.js';
import { displayOrder } from '../models/display-order.js';
import { batchTagChange, viewId } from './view-rules.js';
import { peer } from './hub.js';

const MAIN = 'tagList';
const SEARCH = 'tagListSearch';
const TIP = '提示';

const send = (op, items) => LocalCli.handleCliOp(op, items, UserModel.onlineMode);
const isEnter = (e) => e.keyCode === 13 || e.keyCode === 108;

// Display copies of tag records: the text as it shows; a record whose id
// cannot name elements is left out (logged).
const tagNodes = (tags) =>
  (tags ?? []).map((t) => (t && typeof t === 'object' ? displayCopy(t, { tag: shownText(t.tag), childs: null }) : null)).filter(Boolean);

// The text a chip holds: before the last "(" (the batch count), trimmed.
function chipText(el) {
  const t = el?.querySelector('span')?.textContent ?? el?.textContent ?? '';
  const i = t.lastIndexOf('(');
  return (i >= 0 ? t.slice(0, i) : t).trim();
}

const chipId = (el) => el.id.slice(0, el.id.lastIndexOf('_'));

// A chip, or null (logged) for an id that cannot name an element.
function chipEl(rawId, suffix, text) {
  const id = viewId(rawId);
  if (id === null) {
    log.warn('a tag whose id is not a number is not shown:', String(rawId).slice(0, 80));
    return null;
  }
  const d = globalThis.document;
  const li = d.createElement('li');
  li.id = `${id}_${suffix}`;
  li.className = 'tagChip';
  const span = d.createElement('span');
  span.className = 'label label-default';
  span.textContent = text;
  li.appendChild(span);
  return li;
}

// A tag of the cache whose shown text is `text`, or undefined.
function cachedTagByText(text) {
  return TagModel.cache.find((t) => shownText(t.tag) === text);
}

const caretAtStart = (input) => input.selectionStart === 0 && input.selectionEnd === 0;
const caretAtEnd = (input) => input.selectionStart === input.value.length && input.selectionEnd === input.value.length;

// One confirmation of the batch editor waiting for its new tags: its own
// count, so nothing else on the page can change or fire it, and "tn" is sent
// once.
class PendingBatchTags {
  constructor(keys, action) {
    this.keys = new Set(keys);
    this.action = action;
    this.done = false;
  }

  // An acknowledged creation; true when it was one of ours.
  arrived(key) {
    if (this.done || !this.keys.delete(key)) return false;
    if (this.keys.size === 0) {
      this.done = true;
      this.action();
    }
    return true;
  }
}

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
    const d = globalThis.document;
    const add = byId('addTag');
    const onAdd = (e) => {
      e.preventDefault();
      e.stopPropagation();
      this.addTagNode();
    };
    add?.addEventListener('click', onAdd);
    add?.addEventListener('contextmenu', onAdd);
    const del = byId('deleteTag');
    const onDelete = (e) => {
      e.preventDefault();
      e.stopPropagation();
      this.deleteCheckedTags();
    };
    del?.addEventListener('click', onDelete);
    del?.addEventListener('contextmenu', onDelete);

    const search = byId('searchTag');
    this.composing(search, 'isSearchComposing', () => this.searchInTree());
    search?.addEventListener('input', () => setTimeout(() => this.searchInTree(), 0));

    const input = byId('tagInput');
    this.composing(input, 'isTagInputComposing', () => this.completeTagInput());
    input?.addEventListener('input', () => setTimeout(() => this.completeTagInput(), 0));
    input?.addEventListener('keydown', (e) => this.onTagInputKey(e));
    input?.addEventListener('click', () => this.clearChipSelection('curTagSelected'));
    d.addEventListener('mousedown', (e) => {
      const list = byId('tagInputSearchList');
      if (list && !list.contains(e.target)) this.hideCompletion();
    });
    byId('tagInputSearchList')?.addEventListener('click', (e) => {
      const entry = e.target.closest('div[tid]');
      if (entry) this.chooseTag(entry.getAttribute('tid'), entry.textContent);
    });
    const chips = this.chipList();
    chips?.addEventListener('click', (e) => {
      const chip = e.target.closest('li[id$="_noteTag"]');
      if (!chip) return;
      this.clearChipSelection('curTagSelected');
      chip.classList.add('curTagSelected');
      byId('tagInput')?.focus();
    });
    chips?.addEventListener('dblclick', (e) => {
      const chip = e.target.closest('li[id$="_noteTag"]');
      if (chip) peer('note').renderTag(chipId(chip));
    });

    const batchInput = byId('tagBatchInput');
    this.composing(batchInput, 'isBatchInputComposing', () => this.completeBatchInput());
    batchInput?.addEventListener('input', () => setTimeout(() => this.completeBatchInput(), 0));
    batchInput?.addEventListener('keydown', (e) => this.onBatchInputKey(e));
    batchInput?.addEventListener('click', () => {
      this.clearChipSelection('curBatchSelected');
      batchInput.value = '';
      this.initBatchAllTags();
    });
    this.batchCurList()?.addEventListener('click', (e) => {
      const chip = e.target.closest('li[id$="_curTag"]');
      if (!chip) return;
      this.clearChipSelection('curBatchSelected', this.batchCurList());
      chip.classList.add('curBatchSelected');
      byId('tagBatchInput')?.focus();
    });
    this.batchAllList()?.addEventListener('click', (e) => {
      const entry = e.target.closest('li[id$="_allTag"]');
      if (!entry) return;
      this.clearChipSelection('curBatchSelected', this.batchAllList());
      entry.classList.add('curBatchSelected');
      if (UserModel.state?.nav_type !== 'trash') {
        this.selectOrAddBatchChip(chipId(entry), entry.querySelector('span')?.textContent ?? '');
        byId('tagBatchInput')?.focus();
      }
    });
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

  // --- the tag area ---------------------------------------------------

  openTagArea() {
    const a = byId('tagArea');
    a?.classList.add('opened');
    a?.classList.remove('closed');
  },
  closeTagArea() {
    const a = byId('tagArea');
    a?.classList.add('closed');
    a?.classList.remove('opened');
  },
  toggleTagArea() {
    if (byId('tagArea')?.classList.contains('opened')) this.closeTagArea();
    else this.openTagArea();
  },
  isTagAreaOpen() {
    return !!byId('tagArea')?.classList.contains('opened');
  },

  // --- the tag trees ----------------------------------------------------

  setting(treeId) {
    const isMain = treeId === MAIN;
    const s = baseSetting({
      multi: true,
      nameKey: 'tag',
      drag: isMain,
      addDiyDom: (tid, node) => this.decorate(tid, node),
      callback: {
        beforeDrag: (tid) => {
          this.preventTreeId = tid;
          return isMain;
        },
        beforeDrop: (tid, nodes, target, moveType) => isMain && tid === this.preventTreeId && moveType !== 'inner',
        onDrop: (e, tid, nodes, target, moveType) => {
          if (!moveType) return;
          this.restoreChecks(tid);
          send(newCliOp('mt', { siblings: allNodes(this.tree).map((n) => n._id) }), ACK_ITEMS.mt());
        },
        onClick: (e, tid, node) => peer('note').renderTag(node._id),
        onDblClick: (e, tid, node) => {
          if (node) this.treeOf(tid)?.editName(node);
        },
        onNodeCreated: () => {},
        beforeRename: (tid, node, newName) => this.beforeRename(tid, node, newName),
      },
    });
    s.edit.drag.inner = false;
    return s;
  },

  treeOf(treeId) {
    return treeId === SEARCH ? this.treeSearch : this.tree;
  },

  decorate(treeId, node) {
    const box = nodeEl(treeId, node, '_switch');
    if (box) {
      box.removeAttribute('treenode_switch');
      box.className = 'tagCheck unChecked';
      box.addEventListener('click', (e) => {
        e.stopPropagation();
        const on = box.classList.contains('unChecked');
        box.classList.toggle('checked', on);
        box.classList.toggle('unChecked', !on);
        this.treeCurChecked[treeId][node._id] = on;
      });
      box.addEventListener('dblclick', (e) => {
        e.stopPropagation();
        // The two clicks before it flipped the box back and forth.
        const check = box.classList.contains('unChecked');
        for (const n of allNodes(this.treeOf(treeId))) this.treeCurChecked[treeId][n._id] = check;
        this.restoreChecks(treeId);
      });
    }
    placeNodeParts(treeId, node, box, 8, NoteModel.countByTag(node._id));
    const checked = this.treeCurChecked[treeId]?.[node._id];
    if (box) {
      box.classList.toggle('checked', !!checked);
      box.classList.toggle('unChecked', !checked);
    }
  },

  // The plugin resets a node's switch class when its siblings change (a
  // removal, a rename, a drop); the box gets its own classes back.
  restoreChecks(treeId) {
    for (const n of allNodes(this.treeOf(treeId))) {
      const box = nodeEl(treeId, n, '_switch');
      if (box) box.className = `tagCheck ${this.treeCurChecked[treeId][n._id] ? 'checked' : 'unChecked'}`;
    }
  },

  loadTags() {
    const $ = jq();
    if (!$?.fn?.zTree) {
      loadTreePlugin().then(() => this.loadTags(), (e) => log.error('tree plugin:', e));
      return;
    }
    if (this.tree) this.tree.destroy();
    this.tree = $.fn.zTree.init($(`#${MAIN}`), this.setting(MAIN), tagNodes(TagModel.cache));
    const s = UserModel.state ?? {};
    if (s.nav_type === 'tag' && s.nav_tag_id) this.selectTagNode(String(s.nav_tag_id), false);
  },

  selectTagNode(id, needScroll = true) {
    const node = this.tree?.getNodeByTId(String(id));
    if (node) this.tree.selectNode(node, false, true, needScroll);
  },

  renderTagNoteNum(map) {
    for (const [id, n] of Object.entries(map ?? {})) {
      // Only ids that can name an element have one.
      if (viewId(id) === null) continue;
      for (const el of globalThis.document.querySelectorAll(`#${MAIN} [id="${id}_noteNum"], #${SEARCH} [id="${id}_noteNum"]`)) {
        el.textContent = String(n ?? 0);
      }
    }
  },

  renderTagsDeleted(tids) {
    for (const id of tids ?? []) {
      for (const t of [this.tree, this.treeSearch]) {
        const node = t?.getNodeByTId(String(id));
        if (node) t.removeNode(node);
      }
    }
    this.restoreChecks(MAIN);
    if (this.treeSearch) this.restoreChecks(SEARCH);
  },

  searchInTree() {
    if (this.isSearchComposing) return;
    const text = (byId('searchTag')?.value ?? '').trim();
    if (text !== '') {
      byId(SEARCH)?.classList.remove('displayNone');
      byId(MAIN)?.classList.add('displayNone');
      this.isTreeSearchKey = true;
      this.search(text);
    } else {
      if (this.treeSearch) this.treeSearch.destroy();
      this.treeSearch = null;
      this.treeCurChecked[SEARCH] = {};
      const c = byId(SEARCH);
      c?.replaceChildren();
      c?.classList.add('displayNone');
      byId(MAIN)?.classList.remove('displayNone');
    }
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

  addTagNode() {
    if (this.treeSearch) return;
    if (!this.isTagAreaOpen()) this.openTagArea();
    TagModel.newTagId((id) => {
      if (!id || !this.tree) {
        log.error('addTag: no new tag id');
        return;
      }
      this.tree.addNodes(null, 0, [{ tag: '', _id: String(id), childs: null }], true, true);
      // Adding a first node redraws its siblings' switches: the boxes.
      this.restoreChecks(MAIN);
    });
  },

  beforeRename(treeId, node, newName) {
    const t = typeof newName === 'string' ? newName.trim() : '';
    const tree = this.treeOf(treeId);
    const isNew = node.tag === '';
    const dropNew = () => setTimeout(() => tree?.removeNode(node), 0);
    if (t === '') {
      if (isNew) {
        dropNew();
        return true;
      }
      return false;
    }
    if (t === node.tag) return true;
    if (cachedTagByText(t)) {
      // Tag texts are unique.
      if (isNew) {
        dropNew();
        return true;
      }
      return false;
    }
    if (isNew) this.createTag(treeId, node._id, t, 'empty', false);
    else this.updateTag(treeId, node._id, t);
    return true;
  },

  createTag(treeId, id, text, cbKey, needUpdateUi) {
    const op = newCliOp('ct', { tid: String(id), rank: -1, tag: text, treeId, cbKey, needUpdateUi: !!needUpdateUi });
    send(op, ACK_ITEMS.ct({ tid: String(id) }));
    return op;
  },

  updateTag(treeId, id, text) {
    if (treeId === SEARCH && this.tree) {
      const mainNode = this.tree.getNodeByTId(String(id));
      if (mainNode) {
        mainNode.tag = text;
        this.tree.updateNode(mainNode);
        this.restoreChecks(MAIN);
      }
    }
    send(newCliOp('ut', { tid: String(id), tag: text, treeId, needUpdateUi: true }), ACK_ITEMS.ut());
  },

  triggerUpdateTagTitle(id) {
    const tree = this.treeSearch ?? this.tree;
    const node = tree?.getNodeByTId(String(id));
    if (node) tree.editName(node);
    else log.error('triggerUpdateTagTitle: no such node', String(id));
  },

  deleteCheckedTags() {
    if (!this.isTagAreaOpen()) {
      this.openTagArea();
      return;
    }
    const treeId = this.treeSearch ? SEARCH : MAIN;
    const checked = Object.entries(this.treeCurChecked[treeId])
      .filter(([, on]) => on)
      .map(([id]) => id)
      .filter((id) => this.treeOf(treeId)?.getNodeByTId(id));
    if (checked.length === 0) {
      alertSelf('没有可供删除的标签', TIP);
      return;
    }
    const linked = checked.filter((id) => (NoteModel.noteCntByTag[id] ?? 0) > 0);
    if (linked.length > 0) {
      const texts = linked.map((id) => shownText(TagModel.cacheId2Obj[id]?.tag ?? ''));
      alertSelf(`没有删除标签${JSON.stringify(texts)}，其有关联的笔记`, TIP);
    }
    const rest = checked.filter((id) => !linked.includes(id));
    if (rest.length === 0) {
      log.info('deleteTag: nothing left to delete');
      return;
    }
    for (const id of rest) delete this.treeCurChecked[treeId][id];
    send(newCliOp('dt', { tids: rest }), ACK_ITEMS.dt());
  },

  // --- chips of the current note ----------------------------------------

  chipList() {
    return globalThis.document.querySelector('#curNoteTagWrap ul');
  },

  noteChips() {
    return [...(this.chipList()?.querySelectorAll('li[id$="_noteTag"]') ?? [])];
  },

  updateCurNoteTagsDomes(ids) {
    const ul = this.chipList();
    if (!ul) return;
    for (const c of this.noteChips()) c.remove();
    const inputWrap = ul.lastElementChild;
    for (const id of ids ?? []) {
      const tag = TagModel.cacheId2Obj[String(id)];
      const chip = tag ? chipEl(id, 'noteTag', shownText(tag.tag)) : null;
      if (chip) ul.insertBefore(chip, inputWrap);
    }
  },

  updateCurNoteTags(added, removed) {
    const cur = NoteModel.curNote;
    if (!cur) {
      log.error('updateCurNoteTags: no current note');
      return;
    }
    peer('note').tagNotes([String(cur.nid ?? cur.id)], added ?? [], removed ?? []);
  },

  completeTagInput() {
    if (this.isTagInputComposing) return;
    const text = (byId('tagInput')?.value ?? '').trim();
    if (text === '') {
      this.showCompletion([]);
      return;
    }
    this.isCurNoteTagSearchKey = true;
    this.search(text);
  },

  showCompletion(list) {
    const box = byId('tagInputSearchList');
    const input = byId('tagInput');
    if (!box) return;
    // A result that arrives after the input was used up shows nothing.
    if (!input || input.value.trim() === '') list = [];
    box.replaceChildren();
    for (const t of list) {
      const div = globalThis.document.createElement('div');
      div.setAttribute('tid', String(t._id ?? t.id));
      div.textContent = shownText(t.tag);
      box.appendChild(div);
    }
    if (list.length === 0 || !input) {
      box.classList.add('displayNone');
      return;
    }
    const r = input.getBoundingClientRect();
    box.style.left = `${r.left}px`;
    box.style.top = `${r.bottom}px`;
    box.classList.remove('displayNone');
  },

  hideCompletion() {
    const box = byId('tagInputSearchList');
    if (!box) return;
    box.replaceChildren();
    box.classList.add('displayNone');
  },

  addNoteChip(id, text) {
    const ul = this.chipList();
    const chip = ul ? chipEl(id, 'noteTag', text) : null;
    if (chip) ul.insertBefore(chip, ul.lastElementChild);
  },

  chooseTag(id, text) {
    if (!id || !text) {
      alertSelf('没有找到该标签', TIP);
    } else {
      const chip = byId(`${id}_noteTag`);
      if (chip) {
        this.clearChipSelection('curTagSelected');
        chip.classList.add('curTagSelected');
      } else {
        this.addNoteChip(id, text);
        this.updateCurNoteTags([String(id)], []);
      }
    }
    this.isCurNoteTagSearchKey = false;
    this.hideCompletion();
    const input = byId('tagInput');
    if (input) input.value = '';
  },

  addCurNoteTagAfterCreate(op) {
    const id = String(op.tid);
    if (!byId(`${id}_noteTag`)) this.addNoteChip(id, shownText(op.tag));
    this.updateCurNoteTags([id], []);
  },

  clearChipSelection(cls, root = globalThis.document) {
    for (const el of root.querySelectorAll(`.${cls}`)) el.classList.remove(cls);
  },

  moveChipSelection(chips, cls, dir, allowFromNone = true) {
    const at = chips.findIndex((c) => c.classList.contains(cls));
    for (const c of chips) c.classList.remove(cls);
    let next;
    if (dir < 0) next = at < 0 ? chips.length - 1 : at - 1;
    else next = at < 0 ? (allowFromNone ? 0 : -1) : at + 1;
    if (next >= 0 && next < chips.length) chips[next].classList.add(cls);
  },

  // Removes the selected chips, selects the neighbour (or focuses the
  // input) and returns the removed ids.
  removeSelectedChips(chips, cls, input, after) {
    const sel = chips.filter((c) => c.classList.contains(cls));
    if (sel.length === 0) return [];
    const first = chips.indexOf(sel[0]);
    const last = chips.indexOf(sel[sel.length - 1]);
    const neighbour = after ? chips[last + 1] : chips[first - 1];
    for (const c of sel) c.remove();
    if (neighbour) neighbour.classList.add(cls);
    else input?.focus();
    return sel.map(chipId);
  },

  // The suggestion Enter takes: the one the arrow keys highlighted, else the
  // one under the pointer, which is drawn highlighted alike.
  highlightedEntry() {
    const list = byId('tagInputSearchList');
    if (!list || list.classList.contains('displayNone')) return null;
    return list.querySelector('.tag-selected') ?? list.querySelector('div[tid]:hover');
  },

  onTagInputKey(e) {
    const input = e.target;
    const list = byId('tagInputSearchList');
    const listShown = list && !list.classList.contains('displayNone') && list.children.length > 0;
    const chips = this.noteChips();
    if (isEnter(e)) {
      e.preventDefault();
      const hl = this.highlightedEntry();
      if (hl) {
        this.chooseTag(hl.getAttribute('tid'), hl.textContent);
        return;
      }
      if (this.isTagInputComposing || e.isComposing) return;
      const text = input.value.trim();
      if (text === '') {
        alertSelf('输入标签不能为空', TIP);
        return;
      }
      const tag = cachedTagByText(text);
      if (tag) {
        this.chooseTag(String(tag._id ?? tag.id), text);
      } else {
        TagModel.newTagId((id) => {
          if (!id) {
            log.error('tag input: no new tag id');
            return;
          }
          this.createTag(MAIN, id, text, 'addCurNoteTagCb', true);
        });
        this.isCurNoteTagSearchKey = false;
        this.hideCompletion();
        input.value = '';
      }
      return;
    }
    switch (e.keyCode) {
      case 37:
        if (caretAtStart(input) || input.value === '') this.moveChipSelection(chips, 'curTagSelected', -1);
        else this.clearChipSelection('curTagSelected');
        this.hideCompletion();
        break;
      case 39:
        if (caretAtEnd(input) || input.value === '') {
          this.moveChipSelection(chips, 'curTagSelected', 1, input.value === '' || !caretAtStart(input));
        } else this.clearChipSelection('curTagSelected');
        this.hideCompletion();
        break;
      case 38:
        e.preventDefault();
        if (listShown) this.moveHighlight(list, -1);
        else byId('noteTitle')?.focus();
        break;
      case 40:
        e.preventDefault();
        if (listShown) this.moveHighlight(list, 1);
        else peer('note').focusEditor();
        break;
      case 8:
      case 46: {
        const removed = this.removeSelectedChips(chips, 'curTagSelected', input, e.keyCode === 46);
        if (removed.length > 0) {
          e.preventDefault();
          this.updateCurNoteTags([], removed);
        }
        this.hideCompletion();
        break;
      }
      default:
        if (e.key === 'Shift' || e.key === 'Control' || e.key === 'Alt' || e.key === 'Meta') return;
        this.hideCompletion();
        this.clearChipSelection('curTagSelected');
    }
  },

  moveHighlight(list, dir) {
    const entries = [...list.children];
    const at = entries.findIndex((x) => x.classList.contains('tag-selected'));
    for (const x of entries) x.classList.remove('tag-selected');
    let next;
    if (dir < 0) next = at <= 0 ? entries.length - 1 : at - 1;
    else next = at < 0 || at === entries.length - 1 ? 0 : at + 1;
    entries[next]?.classList.add('tag-selected');
  },

  // --- the batch tag editor ---------------------------------------------

  batchCurList() {
    return globalThis.document.querySelector('#curTagsBody .curTagsEdit ul');
  },
  batchAllList() {
    return globalThis.document.querySelector('#allTagsBody .allTagsSelected');
  },
  batchChips() {
    return [...(this.batchCurList()?.querySelectorAll('li[id$="_curTag"]') ?? [])];
  },

  initBatchCurTags(map) {
    const ul = this.batchCurList();
    if (!ul) return;
    ul.replaceChildren();
    for (const [id, n] of map instanceof Map ? map : Object.entries(map ?? {})) {
      const tag = TagModel.cacheId2Obj[String(id)];
      if (tag) this.addBatchCurTags(String(id), n, shownText(tag.tag));
    }
  },

  addBatchCurTags(id, count, text) {
    const ul = this.batchCurList();
    if (!ul || !id || !text || !(count > 0)) return;
    const chip = chipEl(id, 'curTag', `${text} (${count})`);
    if (chip) ul.appendChild(chip);
  },

  // The tree's nodes already carry the text as it shows.
  initBatchAllTags() {
    this.fillBatchAllTags(allNodes(this.tree).map((n) => ({ id: n._id, text: n.tag })));
  },

  // entries: {id, text} with the text as it shows.
  fillBatchAllTags(entries) {
    const box = this.batchAllList();
    if (!box) return;
    const keep = new Map([...box.children].map((el) => [el.id, el]));
    const next = [];
    for (const { id, text = '' } of entries) {
      const el = keep.get(`${id}_allTag`) ?? chipEl(id, 'allTag', text);
      if (!el) continue;
      el.querySelector('span').textContent = text;
      next.push(el);
    }
    box.replaceChildren(...next);
  },

  renameBatchChips(id) {
    const tag = TagModel.cacheId2Obj[id];
    const chip = byId(`${id}_curTag`);
    if (tag && chip) {
      const t = chip.querySelector('span').textContent;
      const i = t.lastIndexOf('(');
      chip.querySelector('span').textContent = `${shownText(tag.tag)} ${i >= 0 ? t.slice(i) : ''}`.trim();
    }
    for (const el of this.batchAllList()?.children ?? []) {
      const cached = TagModel.cacheId2Obj[chipId(el)];
      if (cached) el.querySelector('span').textContent = shownText(cached.tag);
    }
  },

  clearBatchCurAndAllTags() {
    this.batchCurList()?.replaceChildren();
    this.batchAllList()?.replaceChildren();
  },

  selectedCount() {
    return peer('batch').curSelected ? peer('batch').curSelected.length : 0;
  },

  selectOrAddBatchChip(id, text) {
    const chip = byId(`${id}_curTag`);
    this.clearChipSelection('curBatchSelected', this.batchCurList() ?? globalThis.document);
    if (chip) chip.classList.add('curBatchSelected');
    else this.addBatchCurTags(String(id), this.selectedCount(), text);
  },

  completeBatchInput() {
    if (this.isBatchInputComposing) return;
    const text = (byId('tagBatchInput')?.value ?? '').trim();
    if (text === '') {
      this.initBatchAllTags();
      return;
    }
    this.isBatchTagSearchKey = true;
    this.search(text);
  },

  onBatchInputKey(e) {
    const input = e.target;
    const all = [...(this.batchAllList()?.children ?? [])];
    const hl = all.find((x) => x.classList.contains('curBatchSelected'));
    const chips = this.batchChips();
    if (isEnter(e)) {
      e.preventDefault();
      if (hl) {
        hl.click();
        input.value = '';
        return;
      }
      if (this.isBatchInputComposing || e.isComposing) return;
      const text = input.value.trim();
      if (text === '') {
        this.initBatchAllTags();
        return;
      }
      const byText = chips.find((c) => chipText(c) === text);
      const tag = cachedTagByText(text);
      if (byText) {
        this.clearChipSelection('curBatchSelected', this.batchCurList());
        byText.classList.add('curBatchSelected');
      } else if (tag) {
        this.addBatchCurTags(String(tag._id ?? tag.id), this.selectedCount(), text);
      } else {
        TagModel.newTagId((id) => {
          if (!id) {
            log.error('batch tags: no new tag id');
            return;
          }
          this.addBatchCurTags(String(id), this.selectedCount(), text);
        });
      }
      input.value = '';
      return;
    }
    switch (e.keyCode) {
      case 37:
      case 39: {
        const dir = e.keyCode === 37 ? -1 : 1;
        if (hl) {
          const at = all.indexOf(hl);
          hl.classList.remove('curBatchSelected');
          all[(at + dir + all.length) % all.length].classList.add('curBatchSelected');
        } else if (dir < 0 ? caretAtStart(input) || input.value === '' : caretAtEnd(input) || input.value === '') {
          this.moveChipSelection(chips, 'curBatchSelected', dir, input.value === '' || !caretAtStart(input));
        } else {
          this.clearChipSelection('curBatchSelected', this.batchCurList());
        }
        break;
      }
      case 38:
        if (hl) hl.classList.remove('curBatchSelected');
        if (!chips.some((c) => c.classList.contains('curBatchSelected'))) input.focus();
        break;
      case 40:
        this.clearChipSelection('curBatchSelected', this.batchCurList());
        if (!hl && all[0]) all[0].classList.add('curBatchSelected');
        break;
      case 8:
      case 46:
        if (this.removeSelectedChips(chips, 'curBatchSelected', input, e.keyCode === 46).length > 0) e.preventDefault();
        break;
      default:
        if (e.key === 'Shift' || e.key === 'Control' || e.key === 'Alt' || e.key === 'Meta') return;
        this.clearChipSelection('curBatchSelected');
    }
  },

  // The chips are the wanted tags of every selected note: what the notes
  // hold and no chip names is removed; chips of tags not created yet are
  // created first, and the links follow the last creation.
  confirmBatchTags() {
    const wanted = this.batchChips().map((c) => ({ id: chipId(c), text: chipText(c) }));
    const nids = peer('batch').selectedIds().filter(Boolean);
    const notes = nids.map((id) => NoteModel.cachedNote(id)).filter(Boolean);
    if (notes.length === 0) {
      log.error('batch tags: no selected notes in the cache');
      return;
    }
    const change = batchTagChange(
      wanted.map((w) => w.id),
      notes,
      (id) => !!TagModel.cacheId2Obj[id],
    );
    const link = () => peer('note').tagNotes(nids, change.addTids, change.delTids);
    if (change.newTids.length === 0) {
      link();
      return;
    }
    const ops = change.newTids.map((id) => {
      const text = wanted.find((w) => w.id === id)?.text ?? '';
      return newCliOp('ct', { tid: id, rank: -1, tag: text, treeId: MAIN, cbKey: 'batchTagCb', needUpdateUi: true });
    });
    this.pendingBatch.push(new PendingBatchTags(ops.map((o) => o.key), link));
    for (const op of ops) send(op, ACK_ITEMS.ct({ tid: op.tid }));
  },

  batchTagCreated(op) {
    for (const p of this.pendingBatch) if (p.arrived(op.key)) break;
    this.pendingBatch = this.pendingBatch.filter((p) => !p.done);
  },
};
