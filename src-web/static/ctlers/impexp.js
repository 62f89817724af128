// The import dialog: a text file sent to the server, which makes a new note
// of it in the target notebook; the new note is then fetched (one
// synchronisation pass), its notebook selected and the note opened.
//
// Only the server hands out the new note's id, so import needs the account
// online; offline the dialog says so and sends nothing.
import { getLangTxt } from '../langs/index.js';
import { NoteModel } from '../models/note.js';
import { NotebookModel } from '../models/notebook.js';
import { SyncModel } from '../models/sync.js';
import { UserModel } from '../models/user.js';
import { log } from '../utils/log.js';
import { unescapeTitle } from '../utils/text.js';
import { el } from './views-markup.js';

export const NOT_TXT = '请上传txt文本文件';
export const IMPORT_FAILED = '获取笔记的新id错误';
export const IMPORT_OFFLINE = '本地模式下不能导入笔记，请联网登录后再导入';

const byId = (id) => globalThis.document?.getElementById(id) ?? null;

// Whether a chosen path names a text file: ".txt" in any letter case.
export const isTxtPath = (path) => /\.txt$/i.test(String(path ?? ''));

function fillMarkup() {
  const box = byId('importModal');
  if (!box || byId('importForm')) return;
  const t = (key) => getLangTxt(key);
  box.replaceChildren(
    el('div', { class: 'modal-dialog modal-sm' }, [
      el('div', { class: 'modal-content' }, [
        el('div', { class: 'modal-header' }, [
          el('span', { text: t('Import to') }),
          el('span', { id: 'importNoteHeader', class: 'import-target' }),
          el('i', { id: 'closeImportNote', class: 'ri-close-line import-close' }),
        ]),
        el('div', { class: 'modal-body' }, [
          el('form', { id: 'importForm', enctype: 'multipart/form-data', method: 'post' }, [
            el('input', { id: 'importFileInput', type: 'file', name: 'file', accept: 'text/plain' }),
          ]),
          el('p', { id: 'importCtxMsg', class: 'import-msg' }),
        ]),
        el('div', { class: 'modal-footer' }, [
          el('button', { id: 'cancelImportBtn', type: 'button', class: 'btn dialog-btn', text: t('Cancel') }),
          el('button', { id: 'importSubmitBtn', type: 'button', class: 'btn dialog-btn', text: t('Import') }),
        ]),
      ]),
    ]),
  );
}

export const Impexp = {
  opNotebookId: null,
  validatedFile: false,
  alreadyInit: false,
  // An import on its way: a second press waits for it.
  importing: false,

  init() {
    if (this.alreadyInit) return;
    this.alreadyInit = true;
    fillMarkup();
    byId('closeImportNote')?.addEventListener('click', () => this.close());
    byId('cancelImportBtn')?.addEventListener('click', () => this.close());
    byId('importFileInput')?.addEventListener('change', (e) => this.fileChosen(e.currentTarget.value || e.currentTarget.files?.[0]?.name));
    byId('importSubmitBtn')?.addEventListener('click', () => this.submit());
  },

  say(message) {
    const msg = byId('importCtxMsg');
    if (msg) msg.textContent = message ?? '';
  },

  // Sets the target notebook and shows its title in the header.
  refreshImportTo(notebookId) {
    this.opNotebookId = notebookId === null || notebookId === undefined ? null : String(notebookId);
    const header = byId('importNoteHeader');
    const nb = this.opNotebookId ? NotebookModel.cacheId2Obj?.[this.opNotebookId] : null;
    if (header) header.textContent = nb ? unescapeTitle(String(nb.title ?? '')) : '';
  },

  open(notebookId) {
    this.init();
    this.refreshImportTo(notebookId);
    byId('importModal')?.classList.add('show');
  },

  close() {
    this.opNotebookId = null;
    this.validatedFile = false;
    const header = byId('importNoteHeader');
    if (header) header.textContent = '';
    this.say('');
    const input = byId('importFileInput');
    if (input) input.value = '';
    byId('importModal')?.classList.remove('show');
  },

  fileChosen(path) {
    this.validatedFile = isTxtPath(path);
    this.say(this.validatedFile ? '' : NOT_TXT);
  },

  // Resolves true when the note was imported and opened.
  async submit() {
    if (!this.validatedFile || !this.opNotebookId) {
      this.validatedFile = false;
      this.say(NOT_TXT);
      return false;
    }
    if (!UserModel.onlineMode) {
      this.say(IMPORT_OFFLINE);
      return false;
    }
    if (this.importing) return false;
    const form = byId('importForm');
    const View = form?.ownerDocument?.defaultView ?? globalThis;
    const bid = this.opNotebookId;
    this.importing = true;
    let reply;
    try {
      reply = await new Promise((resolve) => NoteModel.importNote(bid, new View.FormData(form), null, null, resolve, () => resolve(null)));
    } finally {
      this.importing = false;
    }
    const padId = reply?.data?.padId;
    if ((reply?.code ?? 0) !== 0 || padId === undefined || padId === null) {
      if (reply) log.error('import refused:', reply.code, reply.msg);
      this.say(IMPORT_FAILED);
      return false;
    }
    const nid = String(padId);
    // the note exists on the server only; fetch it before opening it
    try {
      await SyncModel.handleSyncBetweenLocalAndServer(await SyncModel.getLatestClis());
    } catch (e) {
      log.error('import: the new note was not fetched:', e);
    }
    UserModel.setState(
      { cur_note_id: nid, last_is_nav: false, cur_nav_type: 'notebook', cur_notebook_id: bid, nav_notebook_id: bid },
      false,
      true,
      false,
      ['notes', 'noteCnt', 'noteCntByNotebook', { curNote: nid }],
    );
    this.close();
    return true;
  },
};
