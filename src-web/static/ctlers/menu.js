// The theme menu. The context menus of the trees, the trash, the note list
// and the notebook pickers are the menu view (ctxmenu.js).
import { log } from '../utils/log.js';
import { saveState, userModel, userState } from './user-binding.js';

const DEFAULT_THEME = 'theme-JinSe';
const byId = (id) => globalThis.document?.getElementById(id) ?? null;

export const Menu = {
  themeClasses: Object.freeze([
    'theme-light',
    'theme-dark',
    'theme-XinQiaoQing',
    'theme-RuiXueHong',
    'theme-ZiYouLan',
    'theme-JinSe',
    'theme-ChenXiang',
    'theme-Panda',
    'theme-MoLv',
    'theme-HuangDan',
  ]),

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
    const menu = byId('themeCtxMenu');
    const btn = byId('themeBtn');
    if (!menu || !btn) return;
    if (menu.classList.contains('show')) {
      this.closeThemeMenu();
      return;
    }
    const state = userState();
    const left = state.divide_mode
      ? (Number(state.notebook_width) || 0) + (Number(state.notelist_width) || 0)
      : btn.getBoundingClientRect().left;
    menu.style.left = `${left}px`;
    menu.classList.add('show');
  },

  // Only the theme key changes; its acknowledgement renders it. The theme
  // in force sends nothing and leaves the menu open.
  chooseTheme(theme) {
    if (!this.themeClasses.includes(theme) || theme === this.currentTheme()) return;
    saveState({ theme }, ['state']);
  },

  init() {
    if (this.inited) return;
    this.inited = true;
    const doc = globalThis.document;
    const menu = byId('themeCtxMenu');
    const btn = byId('themeBtn');
    btn?.addEventListener('click', () => this.toggleThemeMenu());
    if (menu) {
      menu.addEventListener('click', (e) => {
        e.stopPropagation();
        const entry = e.target.closest?.('li[data-theme]');
        if (entry) this.chooseTheme(entry.getAttribute('data-theme'));
      });
      doc.addEventListener('mousedown', (e) => {
        if (!menu.classList.contains('show')) return;
        if (menu.contains(e.target) || btn?.contains(e.target)) return;
        this.closeThemeMenu();
      });
    }
    // Every state change announced to the views may carry a new theme.
    userModel()?.addAfterSetStateCallbacks(() => this.renderTheme(), true);
  },
};
