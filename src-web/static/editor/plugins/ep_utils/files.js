// What the attachment and image plugins share: the file chooser that is
// replaced after every choice (so the same file can be chosen again), the
// key of a new file of the current note, storing it behind the upload
// progress box, and saving a shown file through the save dialog.
import { saveDialog } from '../../../models/bridge.js';
import { handleFileInUploadingLocal, uniqueFileKey } from '../../../models/cos-local.js';
import { saveAsBase64ToFile, saveAsFileToNewPath } from '../../../models/file-output.js';
import { NoteModel } from '../../../models/note.js';
import { getLangTxt } from '../../../langs/index.js';
import { alertSelf } from '../../../utils/dialogs.js';
import { log } from '../../../utils/log.js';
import { hideDownloadProgress, hideUploadProgress, showDownloadProgress, showUploadProgress } from '../../../utils/progress.js';

const byId = (id) => globalThis.document?.getElementById(id) ?? null;

// Calls onFile(first chosen file) on every choice of the chooser `id`,
// which is then replaced by a fresh copy with the same attributes.
export function watchChooser(id, onFile) {
  const chooser = byId(id);
  if (!chooser) return;
  chooser.addEventListener('change', () => {
    const file = chooser.files?.[0];
    const fresh = chooser.cloneNode(false);
    chooser.replaceWith(fresh);
    watchChooser(id, onFile);
    if (file) onFile(file);
  }, { once: true });
}

export const openChooser = (id) => byId(id)?.click();

// A key for a new file of the note shown: free in its text and in the store.
export function newFileKey(fileName) {
  const nid = NoteModel.curNote?.nid ?? NoteModel.curNote?.id ?? 0;
  return uniqueFileKey(String(nid), fileName, byId('innerPadBody'));
}

// Stores a file under a key behind the upload box: the local-file URL, or
// null (logged) when it was not stored.
export async function storeWithProgress(file, key) {
  showUploadProgress();
  const url = await new Promise((resolve) => {
    handleFileInUploadingLocal(file, key, resolve, (e) => {
      log.error('the file was not stored:', e);
      resolve(null);
    });
  });
  hideUploadProgress(url === null);
  return url;
}

// The alert of a failed copy, download or refresh.
export const alertUploadError = (e) => alertSelf(JSON.stringify(e), getLangTxt('ep_upload.error.title'));

// Saves a shown file (a data address or a local-file URL) where the save
// dialog says; the filter names what may be chosen.
export async function saveShownFile(address, filter, defaultPath) {
  showDownloadProgress();
  let failed = false;
  try {
    const path = await saveDialog({ defaultPath, filters: [filter] });
    if (path) {
      if (/^data:image\//.test(address)) await saveAsBase64ToFile(address.slice(address.indexOf(',') + 1), path);
      else await saveAsFileToNewPath(address, path);
    }
  } catch (e) {
    failed = true;
    alertUploadError(String(e?.message ?? e));
  }
  hideDownloadProgress(failed);
}
