// The left pane's navigation: the headers (latest, notebooks, star, trash,
// tags), the notebook tree with a note count per notebook, its search tree,
// inline creation and renaming, and moves by drag and drop. Changes leave as
// "cb", "ub" and "mb" operations; the tree is redrawn from the notebook
// model when their acknowledgements arrive.
import { LocalCli } from '../cliengine/local-cli.js';
import { ACK_ITEMS, newCliOp } from '../cliengine/ops.js';
import { NoteModel } from '../models/note.js';
import { NotebookModel, buildNotebookTree } from '../models/notebook.js';
import { UserModel } from '../models/user.js';
import { log } from '../utils/log.js';
import { allNodes, baseSetting, byId, displayNodes, jq, loadTreePlugin, nodeEl, notebookIndent, placeNodeParts, shownText } from './tree-common.js';
import { fillViewMarkup } from './views-markup.js';
import { checkNotebookMove, knownNotebookType, newChildType, nodeTypeClass, viewId } from './view-rules.js';
import { peer } from './hub.js';

const MAIN = 'notebookList';
const SEARCH = 'notebookListSearch';

const send = (op, items) => LocalCli.handleCliOp(op, items, UserModel.onlineMode);

const pathOf = (bid) => new Promise((resolve) => NotebookModel.getNotebookPathById(bid, resolve));

function headerOf(id) {
  return byId(id);
}

// Every header of the pane that can carry "selected".
function headers() {
  const d = globalThis.document;
  const list = [byId('starArea'), byId('trashArea'), byId('latestNotes'), d.querySelector('#notebookArea > .left-title'), d.querySelector('#tagArea > .left-title')];
  return list.filter(Boolean);
}

export const Notebook = {
  tree: null,
  treeSearch: null,
  preventTreeId: null,
  isCompositionFlag: false,
  inited: false,

  init() {
    if (this.inited) return;
    this.inited = true;
    fillViewMarkup();
    loadTreePlugin().catch((e) => log.error('tree plugin:', e));
    const notebookHeader = globalThis.document.querySelector('#notebookArea > .left-title');
    byId('starArea')?.addEventListener('click', () => {
      blink(byId('starArea'));
      peer('note').renderNoteByStar();
      peer('tag').closeTagArea();
    });
    byId('trashArea')?.addEventListener('click', () => {
      blink(byId('trashArea'));
      peer('note').renderTrash();
      peer('tag').closeTagArea();
    });
    byId('latestNotes')?.addEventListener('click', () => {
      peer('note').renderLatest();
      peer('tag').closeTagArea();
    });
    notebookHeader?.addEventListener('click', (e) => {
      if (e.target.closest('#addNotebook')) return;
      const t = UserModel.state?.nav_type;
      if (t !== 'notebook' && t !== 'latest') {
        UserModel.state.last_is_nav = true;
        const latestMarked = byId('latestNotes')?.classList.contains('selected');
        this.selectNotebook(latestMarked ? 'latest' : 'notebook', UserModel.state.nav_notebook_id);
      }
      peer('tag').closeTagArea();
    });
    globalThis.document.querySelector('#tagArea > .left-title')?.addEventListener('click', (e) => {
      if (e.target.closest('#addTag') || e.target.closest('#deleteTag')) return;
      if (UserModel.state?.nav_type === 'tag') {
        peer('tag').toggleTagArea();
      } else {
        UserModel.state.last_is_nav = true;
        this.markTagEntry();
      }
    });
    const search = byId('searchNotebook');
    search?.addEventListener('compositionstart', () => {
      this.isCompositionFlag = true;
    });
    search?.addEventListener('compositionend', () => {
      this.isCompositionFlag = false;
      setTimeout(() => this.searchNotebooks(), 0);
    });
    search?.addEventListener('input', () => setTimeout(() => this.searchNotebooks(), 0));
    const add = byId('addNotebook');
    const addAtRoot = (e) => {
      e.preventDefault();
      e.stopPropagation();
      this.triggerCreateNotebook(null, true);
    };
    add?.addEventListener('click', addAtRoot);
    add?.addEventListener('contextmenu', addAtRoot);

    NoteModel.addAfterSetNoteCntByNotebookCallbacks(() => this.renderNotebookNoteNum(NoteModel.noteCntByNotebook), true);
    NotebookModel.addAfterSetNotebooksCallbacks((_datas, reload) => {
      if (!reload) return;
      this.loadNotebooks();
      const s = UserModel.state ?? {};
      this.selectNotebook(s.nav_type, s.nav_notebook_id, s.nav_tag_id);
    }, true);
    NotebookModel.addAfterSetNotebooksCallbacks((_datas, reload) => {
      if (reload) return;
      peer('note').renderNotebookTitles();
    }, true);
  },

  setting(treeId) {
    const isMain = treeId === MAIN;
    return baseSetting({
      drag: isMain,
      addDiyDom: (tid, node) => this.decorate(tid, node),
      callback: {
        beforeDrag: (tid) => {
          this.preventTreeId = tid;
          return isMain;
        },
        beforeDrop: (tid, nodes, target, moveType) => this.beforeDrop(tid, nodes, target, moveType),
        onDrop: (e, tid, nodes, target, moveType) => this.onDrop(tid, nodes, target, moveType),
        onClick: (e, tid, node) => peer('note').renderNotebook(node._id),
        onDblClick: (e, tid, node) => {
          if (node) this.triggerUpdateNotebookTitle(node._id);
        },
        onExpand: (e, tid, node) => this.renderChildCounts(tid, node),
        beforeRename: (tid, node, newName) => this.beforeRename(tid, node, newName),
      },
    });
  },

  // The plugin draws each node, then this adds the type class, the indent
  // and the count.
  decorate(treeId, node) {
    const li = nodeEl(treeId, node);
    if (!li) return;
    const parent = node.getParentNode?.();
    const parentType = parent ? NotebookModel.cacheId2Obj[parent._id]?.sl_type ?? parent.sl_type : undefined;
    if (node.sl_type !== undefined && node.sl_type !== null && node.sl_type !== '' && !knownNotebookType(node.sl_type)) {
      log.warn('a notebook of an unknown sharing type is drawn as a plain one:', node._id, String(node.sl_type).slice(0, 40));
    }
    li.classList.add(nodeTypeClass(node.sl_type, parent ? nodeTypeClass(parentType) : undefined));
    placeNodeParts(treeId, node, nodeEl(treeId, node, '_switch'), notebookIndent(node.level), NoteModel.countByNotebook(node._id));
  },

  treeOf(treeId) {
    return treeId === SEARCH ? this.treeSearch : this.tree;
  },

  shownTree() {
    return this.treeSearch ?? this.tree;
  },

  loadNotebooks() {
    const $ = jq();
    if (!$?.fn?.zTree) {
      loadTreePlugin().then(() => this.loadNotebooks(), (e) => log.error('tree plugin:', e));
      return;
    }
    // A rebuild keeps the notebooks the user had opened.
    const open = new Set(allNodes(this.tree).filter((n) => n.open).map((n) => n._id));
    if (this.tree) this.tree.destroy();
    const nodes = displayNodes(NotebookModel.cache);
    const mark = (list) => {
      for (const n of list) {
        if (open.has(n._id) && n.childs) n.open = true;
        if (n.childs) mark(n.childs);
      }
    };
    mark(nodes);
    this.tree = $.fn.zTree.init($(`#${MAIN}`), this.setting(MAIN), nodes);
  },

  // Marks the navigation entry of the state (and closes the tag area unless
  // the entry is a tag).
  selectNotebook(navType, notebookId, tagId) {
    for (const h of headers()) h.classList.remove('selected');
    peer('tag').closeTagArea();
    const notebooks = globalThis.document.querySelector('#notebookArea > .left-title');
    switch (navType) {
      case 'trash':
        headerOf('trashArea')?.classList.add('selected');
        break;
      case 'star':
        headerOf('starArea')?.classList.add('selected');
        break;
      case 'tag':
        this.markTagEntry(tagId);
        break;
      case 'notebook': {
        notebooks?.classList.add('selected');
        byId('latestNotes')?.classList.remove('selected');
        const node = notebookId !== undefined && notebookId !== null ? this.tree?.getNodeByTId(String(notebookId)) : null;
        if (node) this.tree.selectNode(node, false, true, true);
        break;
      }
      default: {
        notebooks?.classList.add('selected');
        if (this.tree) this.tree.cancelSelectedNode();
        byId('latestNotes')?.classList.add('selected');
      }
    }
  },

  markTagEntry(tagId) {
    peer('tag').openTagArea();
    globalThis.document.querySelector('#tagArea > .left-title')?.classList.add('selected');
    const id = tagId ?? UserModel.state?.nav_tag_id;
    if (id !== undefined && id !== null && id !== '') peer('tag').selectTagNode(String(id));
  },

  renderNotebookNoteNum(map) {
    for (const [id, n] of Object.entries(map ?? {})) {
      // Only ids that can name an element have one.
      if (viewId(id) === null) continue;
      for (const el of globalThis.document.querySelectorAll(`#${MAIN} [id="${id}_noteNum"], #${SEARCH} [id="${id}_noteNum"]`)) {
        el.textContent = String(n ?? 0);
      }
    }
  },

  renderChildCounts(treeId, node) {
    for (const c of node?.childs ?? []) {
      const el = globalThis.document.querySelector(`#${treeId} [id="${c.tId}_noteNum"]`);
      if (el) el.textContent = String(NoteModel.countByNotebook(c._id));
    }
  },

  renderNotebookDeleted(bid) {
    const id = String(bid);
    for (const t of [this.tree, this.treeSearch]) {
      const node = t?.getNodeByTId(id);
      if (node) t.removeNode(node);
    }
  },

  searchNotebooks() {
    if (this.isCompositionFlag) return;
    const text = (byId('searchNotebook')?.value ?? '').trim();
    if (text !== '') {
      byId(SEARCH)?.classList.remove('displayNone');
      byId(MAIN)?.classList.add('displayNone');
      // Through the executor, so the result arrives as acknowledgement data.
      send(newCliOp('sb', { skey: text }), ACK_ITEMS.sb());
    } else {
      this.dropSearchTree();
    }
  },

  dropSearchTree() {
    if (this.treeSearch) this.treeSearch.destroy();
    this.treeSearch = null;
    const c = byId(SEARCH);
    if (c) {
      c.replaceChildren();
      c.classList.add('displayNone');
    }
    byId(MAIN)?.classList.remove('displayNone');
  },

  // The matches inside their ancestors, from the full list.
  renderSearchNotebooks(matches, all) {
    const $ = jq();
    if (!$?.fn?.zTree) {
      loadTreePlugin().then(() => this.renderSearchNotebooks(matches, all), (e) => log.error('tree plugin:', e));
      return;
    }
    if ((byId('searchNotebook')?.value ?? '').trim() === '') return;
    if (this.treeSearch) this.treeSearch.destroy();
    this.treeSearch = null;
    const c = byId(SEARCH);
    if (!Array.isArray(matches) || matches.length === 0) {
      c?.replaceChildren();
      return;
    }
    const { roots } = buildNotebookTree(matches, all);
    // Matches show inside their opened ancestors.
    const nodes = displayNodes(roots);
    const openAll = (list) => {
      for (const n of list) {
        if (n.childs) {
          n.open = true;
          openAll(n.childs);
        }
      }
    };
    openAll(nodes);
    this.treeSearch = $.fn.zTree.init($(`#${SEARCH}`), this.setting(SEARCH), nodes);
  },

  triggerCreateNotebook(parentId, notExpandParent) {
    const searching = !!this.treeSearch;
    const hasParent = parentId !== undefined && parentId !== null && parentId !== '' && String(parentId) !== '0';
    if (searching && !hasParent) return;
    const tree = this.shownTree();
    if (!tree) return;
    NotebookModel.newNotebookId((id) => {
      if (!id) {
        log.error('triggerCreateNotebook: no new notebook id');
        return;
      }
      const parent = hasParent ? tree.getNodeByTId(String(parentId)) : null;
      if (hasParent && !parent) {
        log.error('triggerCreateNotebook: no such node', String(parentId));
        return;
      }
      tree.addNodes(parent, 0, [{ title: '', _id: String(id) }], !!notExpandParent && !!parent, true);
    });
  },

  triggerUpdateNotebookTitle(bid) {
    const tree = this.shownTree();
    const node = tree?.getNodeByTId(String(bid));
    if (node) tree.editName(node);
    else log.error('triggerUpdateNotebookTitle: no such node', String(bid));
  },

  beforeRename(treeId, node, newName) {
    const t = typeof newName === 'string' ? newName.trim() : '';
    const tree = this.treeOf(treeId);
    const isNew = node.title === '';
    if (t === '') {
      if (isNew) {
        setTimeout(() => tree?.removeNode(node), 0);
        return true;
      }
      return false;
    }
    if (t === node.title) return true;
    if (isNew) {
      const parent = node.getParentNode();
      this.createNotebook(treeId, node._id, t, parent ? parent._id : '');
      if (treeId === SEARCH && this.tree) {
        const mainParent = parent ? this.tree.getNodeByTId(parent._id) : null;
        if (!parent || mainParent) this.tree.addNodes(mainParent, 0, [{ title: t, _id: node._id }], true);
      }
    } else {
      this.updateNotebookTitle(treeId, node._id, t);
      if (treeId === SEARCH && this.tree) {
        const mainNode = this.tree.getNodeByTId(node._id);
        if (mainNode) {
          mainNode.title = t;
          this.tree.updateNode(mainNode);
          this.decorate(MAIN, mainNode);
        }
      }
    }
    return true;
  },

  async createNotebook(treeId, id, title, parentId) {
    const hasParent = parentId !== undefined && parentId !== null && parentId !== '' && String(parentId) !== '0';
    const parent = hasParent ? NotebookModel.cacheId2Obj[String(parentId)] : null;
    const type = newChildType(parent);
    if (type.warn) log.warn(`${parent?.sl_type}不支持建立notebook`);
    if (type.readonly) {
      log.error('readonly的软连接，不允许创建');
      return;
    }
    const path = await pathOf(hasParent ? parentId : 0);
    if (typeof path !== 'string') {
      log.error('createNotebook: no path for the parent', String(parentId));
      return;
    }
    const op = newCliOp('cb', {
      bid: String(id),
      pid: hasParent ? String(parentId) : '',
      rank: -1,
      title,
      sl_type: type.sl_type,
      readonly: type.readonly,
      treeId,
      path: path + (hasParent ? String(parentId) : ''),
    });
    send(op, ACK_ITEMS.cb());
  },

  async updateNotebookTitle(treeId, id, title) {
    const nb = NotebookModel.cacheId2Obj[String(id)];
    const t = nb?.sl_type;
    const allowed = nb && (t === 'src' || t === 'space' || ((t === 'sl' || t === 'subsl') && !nb.readonly));
    if (!allowed) {
      log.error('readonly的软连接或不存在的notebook，不允许更新', String(id));
      return;
    }
    const path = await pathOf(id);
    if (typeof path !== 'string') {
      log.error('updateNotebookTitle: no path', String(id));
      return;
    }
    send(newCliOp('ub', { bid: String(id), title, treeId, path }), ACK_ITEMS.ub());
  },

  beforeDrop(treeId, nodes, target, moveType) {
    if (treeId !== this.preventTreeId || treeId !== MAIN) return false;
    // Into itself or below itself: the tree does not move and nothing leaves.
    const parent = moveType === 'inner' ? target : target?.getParentNode?.();
    for (const n of nodes ?? []) {
      if (parent && (parent._id === n._id || isBelow(parent, n))) return false;
    }
    return true;
  },

  async onDrop(treeId, nodes, target, moveType) {
    if (!nodes || nodes.length === 0 || !moveType) return;
    const tree = this.treeOf(treeId);
    for (const n of nodes) {
      indentAgain(treeId, n);
      const parent = n.getParentNode();
      const siblings = (parent ? parent.childs : tree.getNodes()).map((c) => c._id);
      const pid = parent ? parent._id : '0';
      const check = checkNotebookMove(NotebookModel.cacheId2Obj, n._id, pid);
      if (!check.ok) {
        log.error('不允许移动到对应的文件夹', check.reason);
        continue;
      }
      const path = await pathOf(n._id);
      const parentPath = parent ? await pathOf(pid) : '';
      if (typeof path !== 'string' || typeof parentPath !== 'string') {
        log.error('onDrop: no path', n._id);
        continue;
      }
      send(newCliOp('mb', { bid: n._id, path, pid, desPath: parentPath + pid, siblings }), ACK_ITEMS.mb());
    }
  },

  // The main tree's notebooks as {id, title} in display order (pickers).
  nodesInOrder() {
    return allNodes(this.tree);
  },
};

function isBelow(node, ancestor) {
  let p = node.getParentNode?.();
  while (p) {
    if (p._id === ancestor._id) return true;
    p = p.getParentNode?.();
  }
  return false;
}

function indentAgain(treeId, node) {
  const sw = nodeEl(treeId, node, '_switch');
  if (sw) sw.style.marginLeft = `${notebookIndent(node.level)}px`;
  const name = nodeEl(treeId, node, '_span');
  if (name) name.style.left = `${notebookIndent(node.level) + (sw ? sw.offsetWidth : 0)}px`;
  for (const c of node.childs ?? []) indentAgain(treeId, c);
}

function blink(el) {
  const text = el?.querySelector('span');
  if (!text) return;
  text.style.transition = 'opacity 5ms';
  text.style.opacity = '0';
  setTimeout(() => {
    text.style.opacity = '';
  }, 5);
}

export { shownText };
