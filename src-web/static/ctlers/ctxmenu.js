// The context menus of the notebook tree, the tag list, the trash area and
// the note list, and the move-to and copy-to dialogs with their notebook
// pickers. Entries act through the view controllers or build operations for
// the local executor. Import and export entries are present but hidden in
// this build (class "local-app"); their machinery is impexp.js and
// menu-export.js.
import { LocalCli } from '../cliengine/local-cli.js';
import { ACK_ITEMS, newCliOp } from '../cliengine/ops.js';
import { getLangTxt } from '../langs/index.js';
import { NoteModel } from '../models/note.js';
import { NotebookModel } from '../models/notebook.js';
import { TagModel } from '../models/tag.js';
import { UserModel } from '../models/user.js';
import { alertSelf, onDialogKeys } from '../utils/dialogs.js';
import { showDomAndResizeLeftTop } from '../utils/dom.js';
import { log } from '../utils/log.js';
import { byId, displayNodes, jq, nodeEl, notebookIndent } from './tree-common.js';
import { fillViewMarkup } from './views-markup.js';
import { menuTargets } from './view-rules.js';
import { peer } from './hub.js';
import { Impexp } from './impexp.js';
import { ExportMenu } from './menu-export.js';

const TIP = '提示';
const send = (op, items) => LocalCli.handleCliOp(op, items, UserModel.onlineMode);
const pathOf = (bid) => new Promise((resolve) => NotebookModel.getNotebookPathById(bid, resolve));

const MENUS = ['notebookCtxMenu', 'taglistCtxMenu', 'trashCtxMenu', 'notelistCtxMenu'];

function hideMenu(id) {
  byId(id)?.classList.remove('show');
}

function clearHover() {
  for (const el of globalThis.document.querySelectorAll('.hover-active')) el.classList.remove('hover-active');
}

function openAt(menuId, e, target) {
  e.preventDefault();
  e.stopPropagation();
  for (const id of MENUS) hideMenu(id);
  clearHover();
  target?.classList.add('hover-active');
  showDomAndResizeLeftTop(e.clientX, e.clientY, byId(menuId));
}

const TEXT_INPUTS = new Set(['text', 'search', 'email', 'password', 'url', 'tel', 'number']);

// An element the user types into, or inside one.
function isTextField(el) {
  if (!el || el.nodeType !== 1) return false;
  if (el.tagName === 'TEXTAREA') return true;
  if (el.tagName === 'INPUT') return TEXT_INPUTS.has((el.getAttribute('type') ?? 'text').toLowerCase());
  const editable = el.closest('[contenteditable]');
  return !!editable && editable.getAttribute('contenteditable') !== 'false';
}

const shown = (id, on) => byId(id)?.classList.toggle('displayNone', !on);

export const CtxMenu = {
  ctxmenuNotebookId: false,
  ctxmenuOnSearch: false,
  ctxmenuTagId: false,
  ctxmenuTagOnSearch: false,
  ctxmenuNoteIds: [],
  isNotebookNotelist: false,
  handleExportIds: null,
  showMoveNoteIdCache: null,
  showCopyNoteIdCache: null,
  moveNoteNotebookTreeNodeId: null,
  copyNoteToNotebookTreeNodeId: null,
  pickers: { move: null, copy: null },
  inited: false,

  init() {
    if (this.inited) return;
    this.inited = true;
    fillViewMarkup();
    const d = globalThis.document;

    // Right-clicks on the trees, the trash header and the note list.
    for (const treeId of ['notebookList', 'notebookListSearch']) {
      byId(treeId)?.addEventListener('contextmenu', (e) => {
        const a = e.target.closest('a');
        const li = a?.closest('li');
        if (!li) return;
        this.ctxmenuNotebookId = li.id;
        this.ctxmenuOnSearch = treeId === 'notebookListSearch';
        this.isNotebookNotelist = true;
        openAt('notebookCtxMenu', e, a);
      });
    }
    for (const treeId of ['tagList', 'tagListSearch']) {
      byId(treeId)?.addEventListener('contextmenu', (e) => {
        const a = e.target.closest('a');
        const li = a?.closest('li');
        if (!li) return;
        this.ctxmenuTagId = li.id;
        this.ctxmenuTagOnSearch = treeId === 'tagListSearch';
        openAt('taglistCtxMenu', e, a);
      });
    }
    byId('trashArea')?.addEventListener('contextmenu', (e) => openAt('trashCtxMenu', e, byId('trashArea')));
    byId('notelist')?.addEventListener('contextmenu', (e) => {
      const li = e.target.closest('li.item');
      if (!li || !li.getAttribute('noteId')) return;
      const selected = peer('note').selectedNoteIds();
      this.ctxmenuNoteIds = menuTargets(li.getAttribute('noteId'), selected);
      this.isNotebookNotelist = false;
      this.renderNotelistMenu();
      openAt('notelistCtxMenu', e, li);
    });

    // Clicks inside a menu stay there; a press outside closes it.
    for (const id of MENUS) {
      const m = byId(id);
      m?.addEventListener('click', (e) => e.stopPropagation());
      m?.addEventListener('contextmenu', (e) => {
        e.preventDefault();
        e.stopPropagation();
      });
    }
    d.addEventListener('mousedown', (e) => {
      for (const id of MENUS) {
        const m = byId(id);
        if (m?.classList.contains('show') && !m.contains(e.target) && !byId('exportNotesCtxMenu')?.contains(e.target) && !byId('exportNoteCtxMenu')?.contains(e.target)) {
          m.classList.remove('show');
          clearHover();
        }
      }
    });
    // The page's menus are the only ones: the web view's own (back,
    // reload...) never opens. Text fields keep their editing menu.
    d.addEventListener('contextmenu', (e) => {
      if (!isTextField(e.target)) e.preventDefault();
    });
    d.addEventListener('keydown', (e) => {
      if (e.key !== 'Escape' && e.keyCode !== 27) return;
      for (const m of d.querySelectorAll('.ctxMenu.show')) m.classList.remove('show');
      clearHover();
    });

    const on = (id, fn) =>
      byId(id)?.addEventListener('click', (e) => {
        e.stopPropagation();
        const menu = e.currentTarget.closest('.ctxMenu');
        menu?.classList.remove('show');
        clearHover();
        fn();
      });
    on('addSubNotebook', () => this.addSubNotebook());
    on('renameNotebook', () => this.renameNotebook());
    on('deleteNotebook', () => this.deleteNotebook());
    on('importNotes', () => Impexp.open(this.ctxmenuNotebookId));
    this.submenuOn('exportNotes', 'exportNotesCtxMenu');
    on('renameTagCtx', () => this.renameTag());
    on('deleteTagCtx', () => this.deleteTag());
    on('openTrash', () => peer('note').renderTrash());
    on('clearTrash', () => {
      peer('note').toggleR();
      peer('note').clearTrash();
    });
    on('deleteNote', () => this.trashOrDeleteTargets());
    on('restoreNote', () => this.restoreTargets());
    on('moveNote', () => this.showMoveNoteToModal(this.ctxmenuNoteIds));
    on('copyNote', () => peer('note').copyNotes(this.ctxmenuNoteIds));
    on('copyNoteTo', () => this.showCopyNoteToModal(this.ctxmenuNoteIds));
    this.submenuOn('exportNote', 'exportNoteCtxMenu');
    ExportMenu.init(this);
    Impexp.init();

    // Escape cancels an open picker, Enter confirms it.
    onDialogKeys((action) => {
      const kind = byId('moveNoteBox')?.classList.contains('show') ? 'move' : byId('copyNoteToBox')?.classList.contains('show') ? 'copy' : null;
      if (!kind) return false;
      if (action === 'accept') this.confirmPicker(kind);
      else this.closePicker(kind, true);
      return true;
    });
    byId('moveNoteCancel')?.addEventListener('click', () => this.closePicker('move', true));
    byId('moveNoteConfirm')?.addEventListener('click', () => this.confirmPicker('move'));
    byId('copyNoteToCancel')?.addEventListener('click', () => this.closePicker('copy', true));
    byId('copyNoteToConfirm')?.addEventListener('click', () => this.confirmPicker('copy'));
  },

  // --- notebook menu -----------------------------------------------------

  addSubNotebook() {
    const id = String(this.ctxmenuNotebookId);
    if (!NotebookModel.cacheId2Obj[id]) {
      log.error('addSubNotebook: notebook not cached', id);
      return;
    }
    peer('notebook').triggerCreateNotebook(id);
  },

  renameNotebook() {
    const id = String(this.ctxmenuNotebookId);
    if (!NotebookModel.cacheId2Obj[id]) {
      log.error('renameNotebook: notebook not cached', id);
      return;
    }
    peer('notebook').triggerUpdateNotebookTitle(id);
  },

  async deleteNotebook() {
    const id = String(this.ctxmenuNotebookId);
    const node = peer('notebook').tree?.getNodeByTId(id);
    if (!node) {
      log.error('deleteNotebook: no such node', id);
      return;
    }
    if ((node.childs?.length ?? 0) > 0 || (NoteModel.noteCntByNotebook[id] ?? 0) > 0) {
      alertSelf('待删除的笔记本含有子笔记本或笔记', TIP);
      return;
    }
    const path = await pathOf(id);
    if (typeof path !== 'string') {
      log.error('deleteNotebook: no path', id);
      return;
    }
    send(newCliOp('db', { path, bid: id }), ACK_ITEMS.db());
  },

  // --- tag menu --------------------------------------------------------

  renameTag() {
    const id = String(this.ctxmenuTagId);
    if (!TagModel.cacheId2Obj[id]) {
      log.error('renameTag: tag not cached', id);
      return;
    }
    peer('tag').triggerUpdateTagTitle(id);
  },

  deleteTag() {
    const id = String(this.ctxmenuTagId);
    if (!peer('tag').tree?.getNodeByTId(id)) {
      log.error('deleteTag: no such node', id);
      return;
    }
    if ((NoteModel.noteCntByTag[id] ?? 0) > 0) {
      alertSelf('待删除的标签还有关联的笔记', TIP);
      return;
    }
    send(newCliOp('dt', { tids: [id] }), ACK_ITEMS.dt());
  },

  // --- note-list menu --------------------------------------------------

  renderNotelistMenu() {
    const inTrash = UserModel.state?.nav_type === 'trash';
    const first = byId('deleteNote');
    const label = first?.querySelector('span');
    if (label) label.textContent = getLangTxt(inTrash ? 'deleteNote' : 'trashNote');
    shown('restoreNote', inTrash);
    for (const id of ['moveNote', 'copyNote', 'copyNoteTo', 'notelistDivider2', 'notelistDivider3']) shown(id, !inTrash);
  },

  cachedTargets() {
    return this.ctxmenuNoteIds.map((id) => NoteModel.cachedNote(id)).filter(Boolean);
  },

  trashOrDeleteTargets() {
    const notes = this.cachedTargets();
    const live = notes.filter((n) => !n.trash).map((n) => String(n.id));
    const gone = notes.filter((n) => n.trash).map((n) => String(n.id));
    if (live.length > 0) peer('note').trashNotes(live, true);
    if (gone.length > 0) peer('note').deleteNotes(gone);
  },

  restoreTargets() {
    const ids = this.cachedTargets()
      .filter((n) => n.trash)
      .map((n) => String(n.id));
    if (ids.length > 0) peer('note').trashNotes(ids, false);
  },

  exportFromBatch(ids, e) {
    this.handleExportIds = ids;
    if (e) this.importExportCtxHideMenu(e, byId('exportNotesCtxMenu'));
  },

  // The entry shows its export submenu on pointer entry and on click.
  submenuOn(entryId, subId) {
    const open = (e) => {
      e.stopPropagation();
      this.importExportCtxHideMenu(e, byId(subId));
    };
    byId(entryId)?.addEventListener('mouseenter', open);
    byId(entryId)?.addEventListener('click', open);
  },

  importExportCtxHideMenu(e, sub) {
    ExportMenu.importExportCtxHideMenu(e, sub);
  },
  handleExportHandler(type) {
    return ExportMenu.handleExportHandler(type);
  },
  downloadExportNotes(ids, type) {
    return ExportMenu.downloadExportNotes(ids, type);
  },

  // --- move-to and copy-to dialogs --------------------------------------

  getTreeSetting(copy) {
    const kind = copy ? 'copy' : 'move';
    return {
      view: { showLine: false, showIcon: false, selectedMulti: false, dblClickExpand: false, nameIsHTML: false, showTitle: false, addDiyDom: (tid, node) => pickerDecorate(tid, node) },
      data: { key: { name: 'title', children: 'childs', title: 'title' } },
      edit: { enable: false, showRemoveBtn: false, showRenameBtn: false, drag: { isCopy: false, isMove: false } },
      callback: {
        onClick: (e, tid, node) => this.choose(kind, node),
      },
    };
  },

  choose(kind, node) {
    const field = kind === 'copy' ? 'copyNoteToNotebookTreeNodeId' : 'moveNoteNotebookTreeNodeId';
    const tree = this.pickers[kind];
    if (this[field] === node._id) {
      this[field] = null;
      tree?.cancelSelectedNode();
    } else {
      this[field] = node._id;
    }
  },

  openPicker(kind, ids) {
    const copy = kind === 'copy';
    const cacheField = copy ? 'showCopyNoteIdCache' : 'showMoveNoteIdCache';
    const ok = Array.isArray(ids) && ids.length > 0 && ids.every((id) => NoteModel.cachedNote(id));
    if (!ok) {
      alertSelf(copy ? '要复制的笔记不存在' : '要移动的笔记不存在', TIP);
      this[cacheField] = null;
      return;
    }
    this[cacheField] = ids.map(String);
    this[copy ? 'copyNoteToNotebookTreeNodeId' : 'moveNoteNotebookTreeNodeId'] = null;
    const $ = jq();
    const listId = copy ? 'copyNoteToNotebookList' : 'moveNoteNotebookList';
    if ($?.fn?.zTree) {
      this.pickers[kind]?.destroy();
      this.pickers[kind] = $.fn.zTree.init($(`#${listId}`), this.getTreeSetting(copy), displayNodes(NotebookModel.cache));
    }
    byId(copy ? 'copyNoteToBox' : 'moveNoteBox')?.classList.add('show');
  },

  showMoveNoteToModal(ids) {
    this.openPicker('move', ids);
  },
  showCopyNoteToModal(ids) {
    this.openPicker('copy', ids);
  },

  closePicker(kind, forget) {
    const copy = kind === 'copy';
    byId(copy ? 'copyNoteToBox' : 'moveNoteBox')?.classList.remove('show');
    this[copy ? 'copyNoteToNotebookTreeNodeId' : 'moveNoteNotebookTreeNodeId'] = null;
    if (forget) this[copy ? 'showCopyNoteIdCache' : 'showMoveNoteIdCache'] = null;
  },

  confirmPicker(kind) {
    const copy = kind === 'copy';
    const ids = this[copy ? 'showCopyNoteIdCache' : 'showMoveNoteIdCache'];
    const bid = this[copy ? 'copyNoteToNotebookTreeNodeId' : 'moveNoteNotebookTreeNodeId'] ?? 0;
    this.closePicker(kind, false);
    if (!ids || ids.length === 0) return;
    if (copy) peer('note').copyNotes(ids, bid);
    else send(newCliOp('mn', { nids: ids, bid: String(bid) }), ACK_ITEMS.mn({ nids: ids }));
  },
};

function pickerDecorate(treeId, node) {
  const sw = nodeEl(treeId, node, '_switch');
  const ico = nodeEl(treeId, node, '_ico');
  if (!sw) return;
  sw.style.marginLeft = `${notebookIndent(node.level)}px`;
  if (ico) ico.before(sw);
}
