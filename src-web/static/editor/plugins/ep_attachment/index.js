// Attachments: a chosen file is stored in the local attachment store and
// its name inserted as a link (attribute `attachUrl`: the URI-encoded file
// key), rendered as an anchor of class "attachment" whose address is the
// stored file's once it is resolved. The bar below a clicked attachment
// replaces, copies the path of, saves or removes it; a double click opens
// the file with the system's program, after a confirmation.
import { openLocalFile } from '../../../models/bridge.js';
import { getFileExtByUrlLocal, getFilenameByUrlLocal, getFilePathByUrlLocal, getObjectUrlLocal } from '../../../models/cos-local.js';
import { displayNameOfKey, lastSegment, safeDecode } from '../../../models/file-keys.js';
import { confirmSelf } from '../../../utils/dialogs.js';
import { isValidFileSize } from '../../../utils/dom.js';
import { log } from '../../../utils/log.js';
import { cachedUrlOf, changeFileKey2TrueUrl, setFileKey2TrueUrl } from '../ep_utils/file-urls.js';
import { replaceSelectionInCell } from '../ep_utils/index.js';
import { alertUploadError, newFileKey, openChooser, saveShownFile, storeWithProgress, watchChooser } from '../ep_utils/files.js';
import {
  anchorOf,
  classValue,
  hideBar,
  hideOnPressOutside,
  markEditButtons,
  noteEditable,
  reselectAnchor,
  selectAnchorText,
  showBarBelow,
  valueClass,
} from '../ep_utils/links.js';
import { escapeHTMLAttribute } from '../../model/security.js';

const PREFIX = 'attachUrl-';
export const ATTACHMENT_LIMIT = 50000000;
const byId = (id) => globalThis.document?.getElementById(id) ?? null;

let ace = null;
let bound = false;
let replacing = false;
let shown = null; // the anchor the bar is for

// The anchor of a span's classes, or null. A data: value is no stored file
// and never becomes an address.
export function attachmentTags(cls) {
  const key = classValue(cls, PREFIX);
  if (key === null) return null;
  const url = key.startsWith('data:') ? undefined : cachedUrlOf(key);
  return {
    open: `<a href="${escapeHTMLAttribute(url ?? '#')}" class="attachment" urlKey="${escapeHTMLAttribute(key)}">`,
    close: '</a>',
  };
}

// --- inserting -------------------------------------------------------------------

async function onChosen(file) {
  if (!ace || !isValidFileSize(file, ATTACHMENT_LIMIT)) return;
  const key = await newFileKey(file.name);
  const url = await storeWithProgress(file, key);
  if (url === null) return;
  const encoded = encodeURIComponent(key);
  setFileKey2TrueUrl(encoded, url);
  const name = file.name;
  const replace = replacing;
  ace.ace_callWithAce((a) => insertAttachment(a, name, encoded, replace), 'attachmentAdd', true);
}

// Puts the file's name at the caret (or, replacing, in place of the
// selection), inside a table within the caret's cell, selected and linked
// to the encoded key.
export function insertAttachment(a, name, encodedKey, replace = false) {
  const rep = a.ace_getRep();
  if (!rep.selStart || !rep.selEnd) return;
  if (!replace) a.ace_performSelectionChange(rep.selEnd, rep.selEnd, false);
  if (!replaceSelectionInCell(a, name)) return;
  a.ace_setAttributeOnSelection('attachUrl', encodedKey);
  a.ace_updateBrowserSelectionFromRep();
}

function choose(replace) {
  if (!noteEditable()) return;
  replacing = replace;
  openChooser('attachmentFileSelector');
}

// --- the attachment bar --------------------------------------------------------

const bar = () => byId('attachmentEditBar');

function clearBar() {
  const display = byId('attachmentDisplay');
  if (display) {
    display.textContent = '';
    display.removeAttribute('href');
  }
  shown = null;
  hideBar(bar());
}

const keyOf = (anchor) => anchor.getAttribute('urlKey') ?? '';
const nameOf = (anchor) => {
  const href = anchor.getAttribute('href');
  if (href && href !== '#') return getFilenameByUrlLocal(href);
  return displayNameOfKey(safeDecode(keyOf(anchor)) ?? '');
};

function showAttachmentBar(anchor) {
  shown = anchor;
  selectAnchorText(ace, anchor);
  const display = byId('attachmentDisplay');
  display.textContent = nameOf(anchor);
  display.setAttribute('href', anchor.getAttribute('href') ?? '#');
  markEditButtons(['editAttachment', 'deleteAttachment']);
  showBarBelow(bar(), anchor);
}

// The stored file's address for the anchor (resolved again, so a copy
// removed meanwhile is written out anew), or with isCopy its path.
const freshUrl = (anchor, isCopy = false) => new Promise((resolve, reject) => {
  const key = safeDecode(keyOf(anchor));
  if (key === null) return reject('fileKey格式不正确');
  return getObjectUrlLocal(lastSegment(key), (url) => resolve(isCopy ? getFilePathByUrlLocal(url) : url), reject);
});

async function copyPath() {
  if (!shown) return;
  try {
    const path = await freshUrl(shown, true);
    await globalThis.navigator?.clipboard?.writeText(path);
  } catch (e) {
    alertUploadError(e);
  }
}

async function download() {
  if (!shown) return;
  const anchor = shown;
  let url;
  try {
    url = await freshUrl(anchor);
  } catch (e) {
    alertUploadError(e);
    return;
  }
  const ext = getFileExtByUrlLocal(url);
  await saveShownFile(url, { name: 'Attachments', extensions: ext ? [ext] : [] }, getFilenameByUrlLocal(url));
}

function removeAttachment() {
  if (!noteEditable()) return;
  const anchor = shown;
  ace.ace_callWithAce((a) => {
    reselectAnchor(a, anchor);
    const rep = a.ace_getRep();
    if (!rep.selStart || !rep.selEnd) return;
    a.ace_performDocumentReplaceRange(rep.selStart, rep.selEnd, '');
    a.ace_setAttributeOnSelection('attachUrl', '');
  }, 'removeLink', true);
  clearBar();
}

// Opens the stored file with the system's program once the user agreed:
// it leaves the application's hands.
function openAttachment(anchor) {
  confirmSelf(async () => {
    try {
      const path = await freshUrl(anchor, true);
      await openLocalFile(path);
    } catch (e) {
      alertUploadError(e);
    }
  }, 'openAttachmentConfirm', '提示');
}

function bindControls() {
  watchChooser('attachmentFileSelector', (file) => {
    onChosen(file).catch((e) => log.error('the attachment was not inserted:', e));
  });
  byId('attachmentInsert')?.addEventListener('click', () => choose(false));
  byId('editAttachment')?.addEventListener('click', () => choose(true));
  byId('copyAttachment')?.addEventListener('click', copyPath);
  byId('downloadAttachment')?.addEventListener('click', download);
  byId('deleteAttachment')?.addEventListener('click', removeAttachment);
  byId('attachmentDisplay')?.addEventListener('click', (e) => e.preventDefault());
  hideOnPressOutside(['attachmentEditBar'], () => {
    if (bar()?.classList.contains('show')) clearBar();
  });
  const body = byId('innerPadBody');
  body?.addEventListener('click', (e) => {
    const a = anchorOf(e, 'attachment');
    if (!a) return;
    e.preventDefault();
    showAttachmentBar(a);
  });
  // The second press of a double click opens the file. The first click
  // selects the link, which may draw its line anew before the second
  // press ends: that press then starts on one anchor and ends on another,
  // and no dblclick follows, so the press's own count is what counts.
  body?.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || e.detail !== 2) return;
    const a = anchorOf(e, 'attachment');
    if (!a) return;
    e.preventDefault();
    openAttachment(a);
  });
}

export const hooks = {
  aceAttribsToClasses(hook, { key, value }) {
    if (key === 'attachUrl' && value) return [valueClass(PREFIX, value)];
    return [];
  },
  aceCreateDomLine(hook, { cls }) {
    const tags = attachmentTags(cls);
    return tags ? [{ cls, extraOpenTags: tags.open, extraCloseTags: tags.close }] : [];
  },
  aceDomLinePreInsert2Document(hook, { node }) {
    const anchors = [...(node?.querySelectorAll?.('a.attachment') ?? [])].filter((a) => !a.getAttribute('urlKey')?.startsWith('data:'));
    if (anchors.length) changeFileKey2TrueUrl(anchors, 'href', 'urlKey');
  },
  collectContentPre(hook, { cc, state, cls }) {
    const key = classValue(cls, PREFIX);
    if (key !== null) cc.doAttrib(state, `attachUrl::${key}`);
  },
  postAceInit(hook, { ace2info }) {
    if (bound) return;
    bound = true;
    ace = ace2info;
    bindControls();
  },
};
