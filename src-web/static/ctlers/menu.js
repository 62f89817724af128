// The button menus (view and sort, theme, user; the editor menu and the
// account dialog are modules of their own) and the search fields'
// clipboard menu. The context
// menus of the trees, the trash, the note list and the notebook pickers are
// the menu view (ctxmenu.js).
import { NoteModel } from '../models/note.js';
import { systemClipboard } from '../utils/clipboard.js';
import { cutField, pasteField } from '../utils/field-edit.js';
import { log } from '../utils/log.js';
import { DEFAULT_THEME, THEME_CLASSES } from '../utils/themes.js';
import { AccountDialog } from './account-dialog.js';
import { emit } from './hub.js';
import { EditorMenu } from './menu-editor.js';
import { saveState, userModel, userState } from './user-binding.js';
import { fillViewMarkup } from './views-markup.js';

const byId = (id) => globalThis.document?.getElementById(id) ?? null;

// Opens the menu, placed by `place(menu, button)`, or closes it when it
// is open.
function toggleMenu(menuId, btnId, place) {
  const menu = byId(menuId);
  const btn = byId(btnId);
  if (!menu || !btn) return;
  if (menu.classList.contains('show')) {
    menu.classList.remove('show');
    return;
  }
  place(menu, btn);
  menu.classList.add('show');
}

// A press outside the open menu and its button closes the menu.
function closeOnPressElsewhere(menu, btn) {
  globalThis.document.addEventListener('mousedown', (e) => {
    if (!menu?.classList.contains('show')) return;
    if (menu.contains(e.target) || btn?.contains(e.target)) return;
    menu.classList.remove('show');
  });
}

// The view-and-sort entries and the state keys each sets.
export const VIEW_SORT_ENTRIES = {
  snippetView: { nav_view_mode: 'abstr' },
  listView: { nav_view_mode: 'list' },
  createdAtAsc: { nav_sort_by: 'created_at', nav_sort_order: '$asc' },
  createdAtDesc: { nav_sort_by: 'created_at', nav_sort_order: '$desc' },
  updatedAtAsc: { nav_sort_by: 'updated_at', nav_sort_order: '$asc' },
  updatedAtDesc: { nav_sort_by: 'updated_at', nav_sort_order: '$desc' },
  titleAsc: { nav_sort_by: 'title', nav_sort_order: '$asc' },
  titleDesc: { nav_sort_by: 'title', nav_sort_order: '$desc' },
};
const SORT_ENTRY_PREFIX = { created_at: 'createdAt', updated_at: 'updatedAt', title: 'title' };

export const SEARCH_FIELDS = ['searchNotebook', 'searchTag', 'searchNote', 'searchChat'];

export const Menu = {
  themeClasses: THEME_CLASSES,

  // The search field under the input menu.
  curInputDom: null,

  inited: false,

  currentTheme() {
    return userState().theme || DEFAULT_THEME;
  },

  // Applies the state's theme: marks its entry, swaps the body class and
  // closes the menu. An unknown theme keeps the page as it is.
  renderTheme() {
    const doc = globalThis.document;
    const menu = byId('themeCtxMenu');
    const theme = this.currentTheme();
    if (menu) for (const icon of menu.querySelectorAll('.check-icon')) icon.classList.remove('riCheckLine');
    if (this.themeClasses.includes(theme)) {
      menu?.querySelector(`li[data-theme="${theme}"] .check-icon`)?.classList.add('riCheckLine');
      doc.body.classList.remove(...this.themeClasses);
      doc.body.classList.add(theme);
    } else {
      log.warn('Unknown theme, keeping the current one:', theme);
    }
    this.closeThemeMenu();
  },

  closeThemeMenu() {
    byId('themeCtxMenu')?.classList.remove('show');
  },

  // Opens under the theme button, or after the two left columns in divide
  // mode; a second press closes it.
  toggleThemeMenu() {
    toggleMenu('themeCtxMenu', 'themeBtn', (menu, btn) => {
      const state = userState();
      const left = state.divide_mode
        ? (Number(state.notebook_width) || 0) + (Number(state.notelist_width) || 0)
        : btn.getBoundingClientRect().left;
      menu.style.left = `${left}px`;
    });
  },

  // Only the theme key changes; its acknowledgement renders it. The theme
  // in force sends nothing and leaves the menu open.
  chooseTheme(theme) {
    if (!this.themeClasses.includes(theme) || theme === this.currentTheme()) return;
    saveState({ theme }, ['state']);
  },

  closeUserMenu() {
    byId('userOpsCtxMenu')?.classList.remove('show');
  },

  // Opens under the account button, its right edge at the chat column's
  // left edge while that column is shown, else at the window's; a second
  // press closes it.
  toggleUserMenu() {
    toggleMenu('userOpsCtxMenu', 'userOpsBtn', (menu, btn) => {
      const state = userState();
      menu.style.right = `${state.chat_show_mode ? Number(state.chat_width) || 0 : 0}px`;
      menu.style.top = `${Math.round(btn.getBoundingClientRect().bottom)}px`;
    });
  },

  // --- view-and-sort menu ----------------------------------------------

  // Marks the view and the sort order in force and closes the menu.
  checkStatusAndRender() {
    const menu = byId('viewModeCtxMenu');
    if (!menu) return;
    for (const icon of menu.querySelectorAll('.check-icon')) icon.classList.remove('riCheckLine');
    const mark = (id) => byId(id)?.querySelector('.check-icon')?.classList.add('riCheckLine');
    const state = userState();
    mark(state.nav_view_mode === 'list' ? 'listView' : 'snippetView');
    const prefix = SORT_ENTRY_PREFIX[state.nav_sort_by];
    if (prefix) mark(`${prefix}${state.nav_sort_order === '$asc' ? 'Asc' : 'Desc'}`);
    else log.warn('Unknown sort key:', state.nav_sort_by);
    menu.classList.remove('show');
  },

  toggleViewModeMenu() {
    toggleMenu('viewModeCtxMenu', 'viewMode', (menu, btn) => {
      menu.style.left = `${Number(userState().notebook_width) || 0}px`;
      menu.style.top = `${Math.round(btn.getBoundingClientRect().bottom)}px`;
    });
  },

  // Stores the keys the entry changes; the re-read note list's announcement
  // redraws the marks and closes the menu. A choice already in force sends
  // nothing and leaves the menu open.
  chooseViewSort(id) {
    const keys = VIEW_SORT_ENTRIES[id];
    if (!keys) return;
    const state = userState();
    // eslint-disable-next-line eqeqeq
    const changed = Object.fromEntries(Object.entries(keys).filter(([k, v]) => state[k] != v));
    if (Object.keys(changed).length === 0) return;
    saveState({ ...changed, last_is_nav: true }, ['notes']);
  },

  // --- search fields' menu ---------------------------------------------

  closeInputMenu() {
    byId('inputCtxMenu')?.classList.remove('show');
  },

  openInputMenu(field, e) {
    e.preventDefault();
    e.stopPropagation();
    const menu = byId('inputCtxMenu');
    if (!menu) return;
    this.curInputDom = field;
    menu.style.left = `${e.clientX}px`;
    menu.style.top = `${e.clientY}px`;
    menu.classList.add('show');
  },

  // The field's new value goes in as typing would, so its search runs.
  applyToField(field, next) {
    field.value = next.value;
    field.setSelectionRange?.(next.caret, next.caret);
    const View = field.ownerDocument?.defaultView ?? globalThis;
    field.dispatchEvent(new View.Event('input', { bubbles: true }));
  },

  // The text leaves the field only once the clipboard holds it.
  async cutInput() {
    const field = this.curInputDom;
    if (!field) return;
    const next = cutField(field.value, field.selectionStart, field.selectionEnd);
    if (!next) return;
    try {
      await systemClipboard().writeText(next.taken);
      this.applyToField(field, next);
    } catch (err) {
      log.error('cut: clipboard refused', err);
    }
  },

  async copyInput() {
    const field = this.curInputDom;
    if (!field) return;
    const text = field.value.slice(field.selectionStart ?? 0, field.selectionEnd ?? 0);
    if (text === '') return;
    try {
      await systemClipboard().writeText(text);
    } catch (err) {
      log.error('copy: clipboard refused', err);
    }
  },

  async pasteInput() {
    const field = this.curInputDom;
    if (!field) return;
    try {
      const text = await systemClipboard().readText();
      this.applyToField(field, pasteField(field.value, field.selectionStart, text));
    } catch (err) {
      log.error('paste: clipboard refused', err);
    }
  },

  initViewModeMenu() {
    const menu = byId('viewModeCtxMenu');
    const btn = byId('viewMode');
    if (!menu || !btn) return;
    btn.addEventListener('click', () => this.toggleViewModeMenu());
    btn.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      e.stopPropagation();
      this.toggleViewModeMenu();
    });
    menu.addEventListener('click', (e) => {
      e.stopPropagation();
      const li = e.target.closest?.('li[id]');
      if (li) this.chooseViewSort(li.id);
    });
    closeOnPressElsewhere(menu, btn);
    NoteModel.addAfterSetNotesCallbacks?.(() => this.checkStatusAndRender(), true);
  },

  initInputMenu() {
    const menu = byId('inputCtxMenu');
    if (!menu) return;
    for (const id of SEARCH_FIELDS) byId(id)?.addEventListener('contextmenu', (e) => this.openInputMenu(e.currentTarget, e));
    const acts = { cutInput: () => this.cutInput(), copyInput: () => this.copyInput(), pasteInput: () => this.pasteInput() };
    menu.addEventListener('click', (e) => {
      e.stopPropagation();
      const li = e.target.closest?.('li[id]');
      if (!li || !acts[li.id]) return;
      this.closeInputMenu();
      acts[li.id]();
    });
    menu.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      e.stopPropagation();
    });
    // The field keeps its selection: a press on the menu must not blur it.
    menu.addEventListener('mousedown', (e) => e.preventDefault());
    closeOnPressElsewhere(menu, null);
  },

  init() {
    if (this.inited) return;
    this.inited = true;
    fillViewMarkup();
    this.initViewModeMenu();
    this.initInputMenu();
    const userMenu = byId('userOpsCtxMenu');
    const userBtn = byId('userOpsBtn');
    userBtn?.addEventListener('click', () => this.toggleUserMenu());
    // An entry's own action runs first; then the menu closes.
    userMenu?.addEventListener('click', (e) => {
      if (e.target.closest?.('li:not(.divider)')) this.closeUserMenu();
    });
    closeOnPressElsewhere(userMenu, userBtn);
    byId('userSettingBtn')?.addEventListener('click', () => AccountDialog.open());
    // The feedback dialog is a view of its own, reached through the hub.
    byId('feedbackBtn')?.addEventListener('click', () => emit('openFeedback') || log.warn('no feedback dialog in this page'));
    AccountDialog.init();
    EditorMenu.init();
    const menu = byId('themeCtxMenu');
    const btn = byId('themeBtn');
    btn?.addEventListener('click', () => this.toggleThemeMenu());
    if (menu) {
      menu.addEventListener('click', (e) => {
        e.stopPropagation();
        const entry = e.target.closest?.('li[data-theme]');
        if (entry) this.chooseTheme(entry.getAttribute('data-theme'));
      });
      closeOnPressElsewhere(menu, btn);
    }
    // Every state change announced to the views may carry a new theme.
    userModel()?.addAfterSetStateCallbacks(() => this.renderTheme(), true);
  },
};
