// The export-type submenus of the notebook and note-list menus and the
// paced export downloads. The server makes the files: one note's export is
// asked for at "/p/<id>/export/<type>/<token>", at most one every ten
// seconds. The address is put in the export holder as a link and clicked;
// the holder takes the click, fetches the file and saves it where the save
// dialog says, so the page never navigates to the address and the address,
// which holds the sign-in token, is never logged nor handed to the system.
import { getLangTxt } from '../langs/index.js';
import { getBinaryFileWriter, saveDialog } from '../models/bridge.js';
import { NoteModel } from '../models/note.js';
import { ServerConf } from '../models/server.js';
import { UserModel } from '../models/user.js';
import { alertSelf } from '../utils/dialogs.js';
import { log } from '../utils/log.js';
import { hideDownloadProgress, showDownloadProgress } from '../utils/progress.js';
import { el } from './views-markup.js';

const TIP = '提示';
export const EXPORT_NOT_DOWNLOADED = '导出的文件未能下载，请检查网络后重试';
export const EXPORT_NOT_SAVED = '导出的文件未能保存，请换一个位置重试';
// The server's refusal, with its status (429: too many exports at once).
export const exportRefused = (status) => (status === 429 ? '导出过于频繁，请稍后重试' : `服务器未能导出该笔记（${status}）`);
const byId = (id) => globalThis.document?.getElementById(id) ?? null;

// The submenu's entries, in order: element id, label key, type in the path.
export const EXPORT_TYPES = [
  ['exportPdf', 'Export PDF', 'pdf'],
  ['exportHtml', 'Export HTML', 'html'],
  ['exportWord', 'Export Word', 'doc'],
  ['exportTxt', 'Export Txt', 'txt'],
  ['exportOdt', 'Export Odt', 'odt'],
  ['exportMarkdown', 'Export Markdown', 'md'],
  ['exportVelmora', 'Export Velmora', 'velmora'],
];
export const SUBMENUS = ['exportNotesCtxMenu', 'exportNoteCtxMenu'];
const GAP = 12;

// Where a submenu of the given size goes beside its entry: 12 px right of
// the entry and 12 px above its top; when that passes the bottom edge, its
// bottom 12 px below the entry's bottom.
export function submenuPlace(entry, size, bodyHeight) {
  const left = entry.right + GAP;
  let top = entry.top - GAP;
  if (top + size.height > bodyHeight) top = entry.bottom + GAP - size.height;
  return { left, top };
}

// Whether the pointer is in the band from the entry's left edge to 12 px
// plus the submenu's width beyond its right edge, at the entry's height.
export function inSubmenuBand(x, y, entry, subWidth) {
  return x >= entry.left && x <= entry.right + GAP + subWidth && y >= entry.top && y <= entry.bottom;
}

// The export address of one note; null without an origin or a token.
export function exportAddress(origin, id, type, token) {
  if (!origin || !token) return null;
  return `${origin}/p/${String(id)}/export/${encodeURIComponent(type)}/${encodeURIComponent(token)}`;
}

// The file name a reply offers (Content-Disposition), or the fallback.
export function offeredName(disposition, fallback) {
  const text = String(disposition ?? '');
  const star = /filename\*\s*=\s*UTF-8''([^;]+)/i.exec(text);
  if (star) {
    try {
      return cleanName(decodeURIComponent(star[1].trim())) || fallback;
    } catch {
      // a malformed encoding: the plain name, if any
    }
  }
  const plain = /filename\s*=\s*"([^"]*)"|filename\s*=\s*([^;]+)/i.exec(text);
  const name = plain ? (plain[1] ?? plain[2] ?? '').trim() : '';
  return cleanName(name) || fallback;
}

// A name, not a path: no folders, no control characters.
const cleanName = (name) => name.replace(/[\\/]/g, '_').replace(/[\u0000-\u001f]/g, '').replace(/^\.+/, '');

const waitMs = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function fillMarkup() {
  for (const id of SUBMENUS) {
    const box = byId(id);
    if (!box || box.firstChild) continue;
    // the ids of the entries belong to the notebook menu's submenu
    const own = id === 'exportNotesCtxMenu';
    box.replaceChildren(el('ul', {}, EXPORT_TYPES.map(([eid, key, type]) => el('li', { ...(own ? { id: eid } : {}), 'data-export': type }, [el('span', { text: getLangTxt(key) })]))));
  }
}

export const ExportMenu = {
  exportModalClickInterval: 10000,
  // The menu object whose targets the export takes (ids of the note-list
  // menu, the notebook of the notebook menu, the batch panel's ids).
  targets: null,
  // Waiting between two downloads (tests shorten it).
  wait: waitMs,
  inited: false,

  init(targets) {
    this.targets = targets ?? this.targets;
    if (this.inited) return;
    this.inited = true;
    fillMarkup();
    for (const id of SUBMENUS) {
      const sub = byId(id);
      sub?.addEventListener('click', (e) => {
        e.stopPropagation();
        const li = e.target.closest?.('li[data-export]');
        if (li) this.handleExportHandler(li.getAttribute('data-export'));
      });
      sub?.addEventListener('contextmenu', (e) => {
        e.preventDefault();
        e.stopPropagation();
      });
    }
    const holder = byId('exportModal');
    holder?.addEventListener('click', (e) => {
      const a = e.target.closest?.('a[href]');
      if (!a) return;
      e.preventDefault();
      e.stopPropagation();
      this.saveDownload(a.href, a.getAttribute('download') || 'export');
    });
  },

  // Shows a submenu beside its entry (the target of the pointer event) and
  // hides it once the pointer leaves both the entry's band and the submenu.
  importExportCtxHideMenu(e, sub) {
    const entry = e?.currentTarget ?? e?.target;
    if (!entry || !sub) return;
    const rect = entry.getBoundingClientRect();
    sub.classList.add('show');
    const size = { width: sub.offsetWidth, height: sub.offsetHeight };
    const place = submenuPlace(rect, size, globalThis.document.body.clientHeight);
    sub.style.left = `${place.left}px`;
    sub.style.top = `${place.top}px`;
    const doc = globalThis.document;
    const watch = (m) => {
      if (!sub.classList.contains('show')) return doc.removeEventListener('mousemove', watch);
      if (inSubmenuBand(m.clientX, m.clientY, rect, size.width) || sub.contains(m.target)) return;
      sub.classList.remove('show');
      doc.removeEventListener('mousemove', watch);
    };
    doc.addEventListener('mousemove', watch);
  },

  close() {
    for (const id of [...SUBMENUS, 'notebookCtxMenu', 'notelistCtxMenu']) byId(id)?.classList.remove('show');
  },

  // Exports the batch panel's notes, else the note-list menu's, else the
  // notebook menu's notebook (its ids asked of the server). Resolves when
  // the downloads were all started.
  async handleExportHandler(type) {
    const t = this.targets ?? {};
    this.close();
    if (Array.isArray(t.handleExportIds) && t.handleExportIds.length > 0) {
      const ids = t.handleExportIds;
      t.handleExportIds = null;
      return this.downloadExportNotes(ids, type);
    }
    if (!t.isNotebookNotelist) return this.downloadExportNotes(t.ctxmenuNoteIds ?? [], type);
    const ids = await new Promise((resolve) => NoteModel.exportNotesByNotebook(t.ctxmenuNotebookId, null, type, null, resolve, () => resolve(null)));
    if (ids === null) {
      log.error('export: the notebook could not be listed');
      return false;
    }
    // an empty notebook exports nothing
    if (!ids) return false;
    return this.downloadExportNotes(ids, type);
  },

  // One download per note, in order, 10 s apart.
  async downloadExportNotes(ids, type) {
    if (!Array.isArray(ids) || ids.length === 0) {
      alertSelf('要导出的笔记不能为空', TIP);
      return false;
    }
    const holder = byId('exportModal');
    for (let i = 0; i < ids.length; i++) {
      if (i > 0) await this.wait(this.exportModalClickInterval);
      const token = UserModel.auth?.login_t;
      if (!token) {
        alertSelf('登录Token获取错误', TIP);
        return false;
      }
      const href = exportAddress(ServerConf.checkedOrigin(), ids[i], type, token);
      if (!href || !holder) return false;
      const a = el('a', { href, download: `${String(ids[i])}.${type}` });
      holder.appendChild(a);
      a.click();
      a.remove();
    }
    return true;
  },

  // Fetches an export and writes it where the save dialog says; the reply's
  // name is offered. A failed download, a refusal of the server or a file
  // not written is told to the user; the messages and the log name the
  // status, never the address.
  async saveDownload(href, fallbackName) {
    const write = getBinaryFileWriter();
    if (!write) {
      log.error('export: no file service, nothing saved');
      alertSelf(EXPORT_NOT_SAVED, TIP);
      return false;
    }
    let res;
    let bytes;
    try {
      res = await fetch(href);
      if (res.ok) bytes = new Uint8Array(await res.arrayBuffer());
    } catch (e) {
      log.error('export: the download failed:', e?.name ?? 'network');
      alertSelf(EXPORT_NOT_DOWNLOADED, TIP);
      return false;
    }
    if (!res.ok) {
      log.error('export: the server answered', res.status);
      alertSelf(exportRefused(res.status), TIP);
      return false;
    }
    const path = await saveDialog({ defaultPath: offeredName(res.headers.get('Content-Disposition'), fallbackName) });
    if (!path) return false;
    showDownloadProgress();
    try {
      await write(path, bytes);
      hideDownloadProgress(false);
      return true;
    } catch (e) {
      log.error('export: the file was not written:', e?.message ?? e);
      hideDownloadProgress(true);
      alertSelf(EXPORT_NOT_SAVED, TIP);
      return false;
    }
  },
};
