// The theme menu and the opening of the user menu (its entries act in
// their own modules). The context menus of the trees, the trash, the note
// list and the notebook pickers are the menu view (ctxmenu.js).
import { log } from '../utils/log.js';
import { DEFAULT_THEME, THEME_CLASSES } from '../utils/themes.js';
import { saveState, userModel, userState } from './user-binding.js';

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

export const Menu = {
  themeClasses: THEME_CLASSES,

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

  init() {
    if (this.inited) return;
    this.inited = true;
    const userMenu = byId('userOpsCtxMenu');
    const userBtn = byId('userOpsBtn');
    userBtn?.addEventListener('click', () => this.toggleUserMenu());
    // An entry's own action runs first; then the menu closes.
    userMenu?.addEventListener('click', (e) => {
      if (e.target.closest?.('li:not(.divider)')) this.closeUserMenu();
    });
    closeOnPressElsewhere(userMenu, userBtn);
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
