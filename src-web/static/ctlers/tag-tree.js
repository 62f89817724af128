// The tag list of the left pane: a one-level tree with a count and a check
// box per tag, its search tree, and the tag area that holds them.
import { ACK_ITEMS, newCliOp } from '../cliengine/ops.js';
import { NoteModel } from '../models/note.js';
import { TagModel } from '../models/tag.js';
import { UserModel } from '../models/user.js';
import { alertSelf } from '../utils/dialogs.js';
import { log } from '../utils/log.js';
import { peer } from './hub.js';
import { cachedTagByText, MAIN, SEARCH, send, tagNodes, TIP } from './tag-ops.js';
import { allNodes, baseSetting, byId, jq, loadTreePlugin, nodeEl, placeNodeParts, shownText } from './tree-common.js';
import { viewId } from './view-rules.js';

export const tagTreeView = {
  bindTagTree() {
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
};
