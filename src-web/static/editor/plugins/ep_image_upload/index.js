// Images on lines of their own: the line marker carries `img` (a data
// address for small pictures, else the URI-encoded file key of the stored
// picture), `imgWidth`, `imgType` and `imgName` (Base64 of the UTF-8 file
// name), and renders as the picture. A picture in an editable note can be
// selected: handles resize it, the bar zooms, previews and crops, saves and
// removes it.
import { log } from '../../../utils/log.js';
import { isValidFile } from '../../../utils/file-types.js';
import { cachedUrlOf, changeFileKey2TrueUrl, setFileKey2TrueUrl } from '../ep_utils/file-urls.js';
import { newFileKey, openChooser, saveShownFile, storeWithProgress, watchChooser } from '../ep_utils/files.js';
import { noteEditable } from '../ep_utils/links.js';
import {
  base64ToName,
  checkIncludeTagWhenDragAndDrop,
  DEFAULT_MEDIA_WIDTH,
  handleNewLines,
  innerDomWidth,
  mediaClassValue,
  mediaKeyClass,
  nameToBase64,
  widthStyle,
} from '../ep_utils/media.js';
import { escapeHTMLAttribute } from '../../model/security.js';
import { getLineHTMLForExport, PLACEHOLDER } from './export.js';
import { doPreviewImage, initCropper } from './preview.js';

export const IMAGE_TYPES = ['png', 'jpeg', 'jpg', 'gif'];
export const IMAGE_LIMIT = 50000000;
export const INLINE_LIMIT = 10000;
export { PLACEHOLDER };
const BAR_MIN_WIDTH = 175;
const IMAGE_ATTRIBS = ['img', 'imgWidth', 'imgType', 'imgName'];

const byId = (id) => globalThis.document?.getElementById(id) ?? null;
const body = () => byId('innerPadBody');

let ace = null;
let bound = false;
// the line of the selected picture, or -1
let selectedLine = -1;
// whether the drag under way involves a picture
let dragHasPicture = true;

// The picture element of a marker span's classes, or null.
export function imageHtml(cls) {
  const key = mediaClassValue(cls, 'img:');
  if (!key) return null;
  const src = cachedUrlOf(key) ?? (key.startsWith('data:image/') ? key : PLACEHOLDER);
  const attr = (name, value) => ` ${name}="${escapeHTMLAttribute(value)}"`;
  const style = widthStyle(mediaClassValue(cls, 'imgWidth:'));
  return `<img${attr('src', src)}${attr('imgName', mediaClassValue(cls, 'imgName:') ?? '')}`
    + `${attr('imgType', mediaClassValue(cls, 'imgType:') ?? '')}${attr('urlKey', key)}`
    + ' class="custom-img media-island" contenteditable="false" draggable="false"'
    + `${style ? attr('style', style) : ''}>`;
}

// --- the selected picture ----------------------------------------------------

const lineImage = (line) => (line >= 0 ? body()?.children[line]?.querySelector('img.custom-img') ?? null : null);
const selectedImage = () => lineImage(selectedLine);
const handles = () => [byId('imageLeftResize'), byId('imageRightResize')];
const bar = () => byId('imageEditBar');
const handlesShown = () => !!byId('imageLeftResize')?.classList.contains('show');

function hideTools() {
  for (const h of handles()) h?.classList.remove('show');
  bar()?.classList.remove('show');
}

function release() {
  hideTools();
  selectedLine = -1;
}

// Places the handles and the bar at the picture, in the editor
// container's coordinates.
function placeTools(img) {
  const container = byId('editorcontainer');
  if (!img || !container) return;
  const r = img.getBoundingClientRect();
  const c = container.getBoundingClientRect();
  const [left, right] = handles();
  const middle = r.top - c.top + r.height / 2;
  const tiny = r.width <= 10;
  for (const h of [left, right]) if (h) h.style.top = `${middle - h.offsetHeight / 2}px`;
  if (left) left.style.left = `${r.left - c.left + (tiny ? 0 : 5)}px`;
  if (right) right.style.left = `${r.right - c.left - (right.offsetWidth || 0) + (tiny ? 5 : 0)}px`;
  const b = bar();
  if (b) {
    b.classList.toggle('show', r.width >= BAR_MIN_WIDTH);
    b.style.top = `${r.top - c.top + 15}px`;
    b.style.left = `${r.right - c.left - 5 - b.offsetWidth}px`;
  }
}

function showSelected(line) {
  const img = lineImage(line);
  if (!img) return;
  selectedLine = line;
  body()?.classList.add('transparentCaret');
  if (!noteEditable()) {
    hideTools();
    return;
  }
  for (const h of handles()) h?.classList.add('show');
  placeTools(img);
}

function lineOfImage(img) {
  const root = body();
  let n = img;
  while (n && n.parentNode !== root) n = n.parentNode;
  return n ? Array.prototype.indexOf.call(root.children, n) : -1;
}

function onPicturePress(e) {
  const img = e.target?.closest?.('img.custom-img');
  if (!img || !body()?.contains(img)) return;
  e.preventDefault();
  e.stopPropagation();
  if (!noteEditable()) {
    release();
    return;
  }
  const line = lineOfImage(img);
  if (line === selectedLine && handlesShown()) {
    release();
    return;
  }
  ace.ace_callWithAce((a) => {
    const end = [line, a.ace_getRep().lines.atIndex(line).text.length];
    a.ace_performSelectionChange(end, end, false);
    a.ace_updateBrowserSelectionFromRep();
  }, 'imgSelect', true);
  showSelected(line);
}

// --- resizing ------------------------------------------------------------------

const clampWidth = (w, max) => Math.max(1, Math.min(w, max));
const widthText = (w) => String(Math.round(w * 100) / 100);

function applyWidth(width) {
  const line = selectedLine;
  if (line < 0) return;
  ace.ace_callWithAce((a) => a.ace_resizeImage(widthText(width), line), 'imgResize', true);
  // the line was drawn again: the tools follow the new picture
  const img = selectedImage();
  if (img) placeTools(img);
}

function startDrag(e, side) {
  const img = selectedImage();
  if (!img) return;
  e.preventDefault();
  e.stopPropagation();
  const startX = e.clientX;
  const startWidth = img.getBoundingClientRect().width;
  const max = innerDomWidth(body());
  let width = startWidth;
  let frame = null;
  const move = (m) => {
    const dx = m.clientX - startX;
    let w = side === 'right' ? startWidth + dx : startWidth - dx;
    if (w <= 1) w = 1;
    width = Math.min(w, max);
    img.style.width = `${width}px`;
    if (frame === null) {
      frame = globalThis.requestAnimationFrame(() => {
        frame = null;
        placeTools(img);
      });
    }
  };
  const up = () => {
    globalThis.document.removeEventListener('mousemove', move, true);
    globalThis.document.removeEventListener('mouseup', up, true);
    if (width !== startWidth) applyWidth(width);
  };
  globalThis.document.addEventListener('mousemove', move, true);
  globalThis.document.addEventListener('mouseup', up, true);
}

function zoom(sign) {
  const img = selectedImage();
  if (!img) return;
  const inner = innerDomWidth(body());
  if (!(inner > 0)) {
    log.error('the picture cannot be zoomed: the editor has no width');
    return;
  }
  applyWidth(clampWidth(img.getBoundingClientRect().width + (sign * inner) / 10, inner));
}

// --- the bar's other actions -----------------------------------------------------

function preview(e) {
  const img = selectedImage();
  if (img) doPreviewImage(e, img.getAttribute('src'), img.getAttribute('imgType'), img.getAttribute('imgName'));
}

function save() {
  const img = selectedImage();
  if (!img) return;
  const name = base64ToName(img.getAttribute('imgName')) || 'image.png';
  saveShownFile(img.getAttribute('src'), { name: 'Image', extensions: IMAGE_TYPES }, name);
}

function removeImage() {
  const line = selectedLine;
  if (line < 0 || !noteEditable()) return;
  ace.ace_callWithAce((a) => a.ace_removeImage(line), 'imgRemove', true);
  release();
}

// --- inserting -------------------------------------------------------------------

const dataUrlOf = (file) => new Promise((resolve, reject) => {
  const reader = new globalThis.FileReader();
  reader.onload = () => resolve(String(reader.result));
  reader.onerror = () => reject(reader.error);
  reader.readAsDataURL(file);
});

async function onChosen(file) {
  if (!ace || !(await isValidFile(file, IMAGE_TYPES, IMAGE_LIMIT))) return;
  let key;
  if (file.size <= INLINE_LIMIT) {
    key = await dataUrlOf(file);
  } else {
    const fileKey = await newFileKey(file.name);
    const url = await storeWithProgress(file, fileKey);
    if (url === null) return;
    key = encodeURIComponent(fileKey);
    setFileKey2TrueUrl(key, url);
  }
  ace.ace_callWithAce((a) => {
    const line = handleNewLines(a);
    a.ace_addImage(line, key, file.type, file.name);
    const end = [line, a.ace_getRep().lines.atIndex(line).text.length];
    a.ace_performSelectionChange(end, end, false);
    a.ace_doReturnKey();
    a.ace_updateBrowserSelectionFromRep();
  }, 'imgAdd', true);
}

// --- binding ---------------------------------------------------------------------

function bindControls() {
  watchChooser('imageFileSelector', (file) => {
    onChosen(file).catch((e) => log.error('the picture was not inserted:', e));
  });
  byId('imageUpload')?.addEventListener('click', () => {
    if (noteEditable()) openChooser('imageFileSelector');
  });
  const root = body();
  root?.addEventListener('mousedown', onPicturePress, true);
  root?.addEventListener('dragstart', (e) => {
    const t = e.target?.nodeType === 1 ? e.target : e.target?.parentNode;
    const rep = ace.ace_getRep();
    const lines = rep.selStart ? [rep.selStart[0], rep.selEnd[0]] : [];
    dragHasPicture = !!t && (checkIncludeTagWhenDragAndDrop(t, ['img'])
      || lines.some((l) => !!lineImage(l)));
  });
  root?.addEventListener('drop', (e) => {
    const t = e.target?.nodeType === 1 ? e.target : e.target?.parentNode;
    if (dragHasPicture && t && checkIncludeTagWhenDragAndDrop(t, ['h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'ul', 'ol'])) {
      e.preventDefault();
      e.stopPropagation();
    }
  }, true);
  byId('imageLeftResize')?.addEventListener('mousedown', (e) => startDrag(e, 'left'));
  byId('imageRightResize')?.addEventListener('mousedown', (e) => startDrag(e, 'right'));
  byId('zoomInImage')?.addEventListener('click', () => zoom(1));
  byId('zoomOutImage')?.addEventListener('click', () => zoom(-1));
  byId('previewImage')?.addEventListener('click', preview);
  byId('downloadImage')?.addEventListener('click', save);
  byId('deleteImage')?.addEventListener('click', removeImage);
  globalThis.document?.addEventListener('mousedown', (e) => {
    if (!handlesShown()) return;
    const img = selectedImage();
    const inside = [img, ...handles(), bar()].some((el) => el && el.contains(e.target));
    if (!inside) release();
  }, true);
  const onKey = () => {
    if (selectedLine >= 0) release();
    return true;
  };
  ace.ace_setOnKeyDown(onKey);
  ace.ace_setOnKeyPress(onKey);
  initCropper();
}

const showsImage = (rep, line) => line >= 0 && line < rep.lines.length()
  && !!rep.lines.atIndex(line).lineNode?.querySelector('img.custom-img');

function setCaret(ace2info, pos) {
  ace2info.ace_performSelectionChange(pos, pos, false);
  ace2info.ace_updateBrowserSelectionFromRep();
}

// Left, Right, Up and Down next to pictures: the caret is hidden beside a
// picture and steps over its line.
function keyEvent({ evt, rep, ace2info }) {
  if (!evt || (evt.type !== 'keydown' && evt.type !== 'keypress')) return false;
  if (!rep.selStart || !rep.selEnd || rep.selStart[0] !== rep.selEnd[0] || rep.selStart[1] !== rep.selEnd[1]) return false;
  const [line, col] = rep.selStart;
  const entry = rep.lines.atIndex(line);
  const root = body();
  const hide = () => root?.classList.add('transparentCaret');
  const show = () => root?.classList.remove('transparentCaret');
  switch (evt.keyCode) {
    case 37:
      if (line === 0 || col > entry.lineMarker) return false;
      if (showsImage(rep, line - 1)) hide();
      if (showsImage(rep, line) && !showsImage(rep, line - 1)) {
        setCaret(ace2info, [line - 1, 0]);
        show();
        evt.preventDefault();
        return true;
      }
      return false;
    case 39:
      if (line >= rep.lines.length() - 1 || col < entry.text.length) return false;
      if (showsImage(rep, line + 1)) hide();
      if (showsImage(rep, line) && !showsImage(rep, line + 1)) {
        setCaret(ace2info, [line + 1, 0]);
        show();
        evt.preventDefault();
        return true;
      }
      return false;
    case 38:
      if (showsImage(rep, line - 1)) hide();
      return false;
    case 40:
      if (showsImage(rep, line + 1)) hide();
      return false;
    default:
      return false;
  }
}

export const hooks = {
  getLineHTMLForExport,
  aceInitialized(hook, { ace2info, documentAttributeManager: dam }) {
    ace2info.ace_addImage = (line, key, type, name) => {
      dam.setAttributeOnLine(line, 'imgWidth', DEFAULT_MEDIA_WIDTH);
      dam.setAttributeOnLine(line, 'imgType', String(type ?? ''));
      dam.setAttributeOnLine(line, 'imgName', nameToBase64(name ?? ''));
      dam.setAttributeOnLine(line, 'img', key);
    };
    ace2info.ace_removeImage = (line) => {
      for (const k of IMAGE_ATTRIBS) dam.removeAttributeOnLine(line, k);
    };
    ace2info.ace_resizeImage = (width, line) => {
      if (width === '') dam.removeAttributeOnLine(line, 'imgWidth');
      else dam.setAttributeOnLine(line, 'imgWidth', String(width));
    };
  },
  aceAttribsToClasses(hook, { key, value }) {
    if (!value) return [];
    if (key === 'img') {
      const c = mediaKeyClass('img:', 'img', value);
      return c ? [c] : [];
    }
    if (key === 'imgWidth' || key === 'imgType' || key === 'imgName') return [`${key}:${String(value).split(' ')[0]}`];
    return [];
  },
  aceDomLineProcessLineAttributes(hook, { cls }) {
    const html = imageHtml(cls);
    return html ? [{ html, processedMarker: true }] : [];
  },
  aceDomLinePreInsert2Document(hook, { node }) {
    const imgs = [...(node?.querySelectorAll?.('img.custom-img') ?? [])].filter((img) => {
      const key = img.getAttribute('urlKey') ?? '';
      return !key.startsWith('data:') || key.startsWith('data:image/');
    });
    if (imgs.length) changeFileKey2TrueUrl(imgs, 'src', 'urlKey');
  },
  aceRegisterBlockElements: () => ['img'],
  ccRegisterBlockElements: () => ['img'],
  collectContentImage(hook, { state, node }) {
    const key = node.getAttribute('urlKey');
    if (!key) return;
    state.lineAttributes.img = key;
    const type = node.getAttribute('imgType');
    const name = node.getAttribute('imgName');
    if (type) state.lineAttributes.imgType = type;
    if (name) state.lineAttributes.imgName = name;
    const width = node.style?.width ?? '';
    if (/%$/.test(width)) state.lineAttributes.imgWidth = width;
    else if (/^\d+(?:\.\d+)?px$/.test(width)) state.lineAttributes.imgWidth = width.slice(0, -2);
  },
  postAceInit(hook, { ace2info }) {
    if (bound) return;
    bound = true;
    ace = ace2info;
    bindControls();
  },
  aceSelectionChanged(hook, { rep }) {
    if (!rep.selStart || !rep.selEnd || rep.selStart[0] !== rep.selEnd[0]) return;
    const line = rep.selStart[0];
    if (showsImage(rep, line)) {
      showSelected(line);
      return;
    }
    body()?.classList.remove('transparentCaret');
    release();
  },
  aceKeyEvent(hook, ctx) {
    return keyEvent(ctx);
  },
};
