// The file checks made before a file is stored: its MIME type's
// extensions (from the page's copy of mime-db) and its size.
import { getLangTxt } from '../langs/index.js';
import { alertSelf } from './dialogs.js';
import { isValidFileSize } from './dom.js';

let db = null;
let loading = null;

async function loadDb() {
  const url = new URL('../vendor/mime-db.json', import.meta.url);
  if (globalThis.process?.versions?.node && url.protocol === 'file:') {
    const { readFileSync } = await import('node:fs');
    return JSON.parse(readFileSync(url, 'utf8'));
  }
  const res = await globalThis.fetch(url.href);
  if (!res.ok) throw new Error(`the MIME table could not be loaded: ${res.status}`);
  return res.json();
}

function mimeDb() {
  if (db) return Promise.resolve(db);
  if (!loading) {
    loading = loadDb().then((d) => {
      db = d;
      return d;
    }).finally(() => {
      loading = null;
    });
  }
  return loading;
}

// The extensions registered for a MIME type ([] for an unknown one).
export async function extensionsOfType(type) {
  const entry = (await mimeDb())[String(type ?? '').toLowerCase()];
  return Array.isArray(entry?.extensions) ? entry.extensions : [];
}

// Whether a file may be stored: one of `types` is among its MIME type's
// extensions, and it is not larger than `limit` bytes. A refusal is shown.
export async function isValidFile(file, types, limit) {
  if (!file) return false;
  const exts = await extensionsOfType(file.type);
  if (!types.some((t) => exts.includes(t))) {
    alertSelf(getLangTxt('ep_upload.error.fileType'), 'ep_upload.error.title');
    return false;
  }
  return isValidFileSize(file, limit);
}

export { isValidFileSize };
