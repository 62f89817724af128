// The note editor's context menu: the assistant, the clipboard, select all,
// the current time and the character count of the selection. Entries that
// change the note (class "only-writable") are faint and do nothing unless
// the note is open for writing. Every change of the note goes through the
// editor (its paste path cleans pasted HTML); the menu only reads the
// clipboard and the selection.
import { systemClipboard } from '../utils/clipboard.js';
import { alertSelf } from '../utils/dialogs.js';
import { showDomAndResizeLeftTop } from '../utils/dom.js';
import { log } from '../utils/log.js';
import { peer } from './hub.js';
import { divider, el, entry } from './views-markup.js';

const byId = (id) => globalThis.document?.getElementById(id) ?? null;

export const ONLY_WRITABLE = ['cutEditor', 'pasteEditor', 'pasteEditorTxt', 'insertNowEditor'];

// The alert of the character count: UTF-16 units of the selected text,
// blanks and line breaks included.
export function charCountMessage(text) {
  return `选中的文字个数: ${String(text ?? '').length}`;
}

// The first clipboard item that offers HTML, or null; items without it are
// passed over.
export function firstHtmlItem(items) {
  for (const item of items ?? []) {
    if (Array.from(item?.types ?? []).includes('text/html')) return item;
  }
  return null;
}

// The current local date and time as the web view writes it for its locale.
export function nowText(date = new Date()) {
  return date.toLocaleString();
}

function selectionText() {
  return EditorMenu.editorHooks.selectedText() ?? globalThis.document.getSelection?.()?.toString() ?? '';
}

export const EditorMenu = {
  // The right-click that opened the menu; entries act only while it is set.
  editorCtxMenuEvent: null,
  inited: false,

  // What the menu asks of the editor (filled by the page controller):
  // pasteHtml(html), replaceSelection(text), deleteSelection().
  editorHooks: {
    pasteHtml: () => {},
    replaceSelection: () => {},
    deleteSelection: () => {},
    showAllLines: () => {},
    selectAll: () => {},
    // the selection's text when the browser's selection holds part of it
    // only, else null
    selectedText: () => null,
  },

  init() {
    if (this.inited) return;
    this.inited = true;
    const menu = byId('editorCtxMenu');
    const surface = byId('innerPadBody');
    if (!menu || !surface) return;
    if (!menu.dataset.viewsFilled) {
      menu.replaceChildren(
        el('ul', {}, [
          entry('aiCopilotEditor', 'ri-robot-2-line', 'AiCopilot', 'online-enable disabled-online-btn'),
          divider(),
          entry('cutEditor', 'ri-scissors-cut-line', 'Cut', 'only-writable'),
          entry('copyEditor', 'ri-file-copy-line', 'Copy'),
          entry('pasteEditor', 'ri-clipboard-line', 'Paste', 'only-writable'),
          entry('pasteEditorTxt', 'ri-file-text-line', 'PasteTxt', 'only-writable'),
          divider(),
          entry('selectAllEditor', 'ri-checkbox-multiple-line', 'selectAll'),
          entry('insertNowEditor', 'ri-time-line', 'insertNowTime', 'only-writable'),
          entry('wordCntEditor', 'ri-text', 'wordCnt'),
        ]),
      );
      menu.dataset.viewsFilled = '1';
    }
    surface.addEventListener('contextmenu', (e) => {
      const line = e.target?.closest?.('#innerPadBody > *');
      if (!line) return;
      this.open(e);
    });
    // The selection the entries act on stays: a press on the menu must not
    // move it.
    menu.addEventListener('mousedown', (e) => e.preventDefault());
    menu.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      e.stopPropagation();
    });
    menu.addEventListener('click', (e) => {
      e.stopPropagation();
      const li = e.target.closest?.('li[id]');
      if (!li || li.classList.contains('disabled-btn') || li.classList.contains('disabled-online-btn')) return;
      this.act(li.id);
    });
    globalThis.document.addEventListener('mousedown', (e) => {
      if (menu.classList.contains('show') && !menu.contains(e.target)) this.close();
    });
  },

  open(e) {
    e.preventDefault();
    e.stopPropagation();
    this.editorCtxMenuEvent = e;
    const writable = !!byId('noteEditbarWrap')?.classList.contains('readwrite');
    for (const id of ONLY_WRITABLE) byId(id)?.classList.toggle('disabled-btn', !writable);
    showDomAndResizeLeftTop(e.clientX, e.clientY, byId('editorCtxMenu'));
  },

  close() {
    byId('editorCtxMenu')?.classList.remove('show');
  },

  // Runs one entry for the right-click that opened the menu, then forgets it.
  act(id) {
    const e = this.editorCtxMenuEvent;
    if (!e) return;
    this.editorCtxMenuEvent = null;
    this.close();
    const run = {
      aiCopilotEditor: () => this.toggleAssistant(e),
      cutEditor: () => this.cut(),
      copyEditor: () => this.copy(),
      pasteEditor: () => this.paste(),
      pasteEditorTxt: () => this.pasteText(),
      selectAllEditor: () => this.selectAll(),
      insertNowEditor: () => this.editorHooks.replaceSelection(nowText()),
      wordCntEditor: () => alertSelf(charCountMessage(selectionText()), '提示'),
    }[id];
    if (!run) return;
    Promise.resolve()
      .then(run)
      .catch((err) => log.error(`${id}:`, err));
  },

  toggleAssistant(e) {
    const aigc = peer('aigc');
    const inside = !!byId('innerPadBody')?.contains(e.target);
    if (!aigc.isShown() && inside) aigc.showCopilotBody(e.pageX + 10, e.pageY);
    else aigc.hideCopilotBody();
  },

  async cut() {
    const text = selectionText();
    if (text.trim() === '') return;
    if (globalThis.document.execCommand?.('cut')) return;
    await systemClipboard().writeText(text);
    this.editorHooks.deleteSelection();
  },

  async copy() {
    const text = selectionText();
    if (text.trim() === '') return;
    if (globalThis.document.execCommand?.('copy')) return;
    await systemClipboard().writeText(text);
  },

  // Only HTML is pasted here; plain text is the other entry's.
  async paste() {
    const item = firstHtmlItem(await systemClipboard().read());
    if (!item) return;
    const html = await (await item.getType('text/html')).text();
    this.editorHooks.pasteHtml(html);
  },

  async pasteText() {
    const text = await systemClipboard().readText();
    if (text) this.editorHooks.replaceSelection(text);
  },

  selectAll() {
    const surface = byId('innerPadBody');
    if (!surface) return;
    surface.focus({ preventScroll: true });
    this.editorHooks.selectAll();
  },
};
