// The picture preview: the picture shown large on a cropping surface
// (Cropper.js) to move, zoom, rotate, flip and crop, and saved through the
// save dialog. A crop exists only in the dialog; the note never changes.
//
// States: closed; open with a surface; cropping (a crop box is drawn);
// cropped (the crop result is shown, without a surface), from which
// restore goes back to the picture with the same crop box.
import Cropper from '../../../vendor/cropper.esm.js';
import { refreshObjectUrlLocal } from '../../../models/cos-local.js';
import { log } from '../../../utils/log.js';
import { alertUploadError, saveShownFile } from '../ep_utils/files.js';
import { base64ToName } from '../ep_utils/media.js';

const byId = (id) => globalThis.document?.getElementById(id) ?? null;

export const previewState = {
  url: '',
  type: '',
  name: '',
  cropping: false,
  cropped: false,
  previousUrl: '',
  kept: null,
  cropper: null,
};

const TOOLS = ['imgMove', 'imgCrop', 'imgZoomIn', 'imgZoomOut', 'imgRotateLeft', 'imgRotateRight', 'imgFlipHorizontal', 'imgFlipVertical'];

function setEnabled(id, on) {
  byId(id)?.classList.toggle('disabled-btn', !on);
}

export function updateButtons() {
  const s = previewState;
  setEnabled('imgClear', s.cropping);
  setEnabled('imgDoCrop', s.cropping);
  setEnabled('imgRestore', s.cropped);
  for (const id of TOOLS) setEnabled(id, !s.cropped);
}

const picture = () => byId('imagePreviewShow');

function start() {
  const s = previewState;
  if (s.cropped || s.cropper) return;
  const img = picture();
  if (!img) return;
  s.url = img.getAttribute('src') ?? '';
  s.type = img.getAttribute('imgType') ?? '';
  s.name = img.getAttribute('imgName') ?? '';
  s.cropper = new Cropper(img, {
    autoCrop: false,
    dragMode: 'move',
    background: false,
    ready() {
      const kept = s.kept;
      if (!kept || !s.cropper) return;
      s.kept = null;
      s.cropper.crop();
      s.cropper.setData(kept.data);
      s.cropper.setCanvasData(kept.canvas);
      s.cropper.setCropBoxData(kept.box);
    },
    crop(e) {
      if (!s.cropping && e.detail.width > 0 && e.detail.height > 0) {
        s.cropping = true;
        updateButtons();
      }
    },
  });
}

function show(url, type, name) {
  const img = picture();
  if (!img) return;
  // A stored picture comes from the asset origin: read with CORS, so that
  // its crop can be drawn out of the canvas (the surface does not take the
  // asset scheme for another origin).
  if (String(url).startsWith('data:')) img.removeAttribute('crossorigin');
  else img.crossOrigin = 'anonymous';
  img.setAttribute('src', url);
  img.setAttribute('imgType', type ?? '');
  img.setAttribute('imgName', name ?? '');
  start();
  updateButtons();
}

function destroyCropper() {
  const s = previewState;
  if (s.cropper) {
    s.cropper.destroy();
    s.cropper = null;
  }
}

// Shows the dialog for a picture: a data address as it is, a stored
// picture by its current address.
export function doPreviewImage(evt, address, type, name) {
  const open = (url) => {
    byId('imagePreviewModal')?.classList.add('show');
    show(url, type, name);
  };
  const a = String(address ?? '').trim();
  if (a.startsWith('data:image/')) {
    open(a);
    return;
  }
  refreshObjectUrlLocal(a, open, (e) => alertUploadError(e));
}

function clearBox() {
  const s = previewState;
  if (!s.cropping || !s.cropper) return;
  s.cropper.clear();
  s.cropping = false;
  updateButtons();
}

function doCrop() {
  const s = previewState;
  if (!s.cropping || !s.cropper) return;
  s.kept = { data: s.cropper.getData(), canvas: s.cropper.getCanvasData(), box: s.cropper.getCropBoxData() };
  const type = s.type || 'image/png';
  const canvas = s.cropper.getCroppedCanvas(type === 'image/png' ? {} : { fillColor: '#fff' });
  const url = canvas.toDataURL(type);
  s.previousUrl = s.url;
  s.url = url;
  s.cropped = true;
  s.cropping = false;
  destroyCropper();
  show(url, s.type, s.name);
}

function restore() {
  const s = previewState;
  if (!s.cropped) return;
  s.url = s.previousUrl;
  s.previousUrl = '';
  s.cropped = false;
  show(s.url, s.type, s.name);
}

function tool(fn) {
  return () => {
    const s = previewState;
    if (s.cropped || !s.cropper) return;
    fn(s.cropper);
  };
}

function save() {
  const s = previewState;
  if (!s.url) return;
  saveShownFile(s.url, { name: 'Image', extensions: ['png', 'jpeg', 'jpg', 'gif'] }, base64ToName(s.name) || 'image.png');
}

export function closePreview() {
  const s = previewState;
  destroyCropper();
  Object.assign(s, { cropped: false, cropping: false, previousUrl: '', type: '', name: '', url: '', kept: null });
  byId('imagePreviewModal')?.classList.remove('show');
  updateButtons();
}

let bound = false;

// Binds the dialog's buttons once.
export function initCropper() {
  if (bound) return;
  bound = true;
  const on = (id, fn) => byId(id)?.addEventListener('click', (e) => {
    e.preventDefault();
    try {
      fn();
    } catch (err) {
      log.error('the picture tool failed:', err);
    }
  });
  on('imgClear', clearBox);
  on('imgDoCrop', doCrop);
  on('imgRestore', restore);
  on('imgDownload', save);
  on('imgMove', tool((c) => c.setDragMode('move')));
  on('imgCrop', tool((c) => c.setDragMode('crop')));
  on('imgZoomIn', tool((c) => c.zoom(0.1)));
  on('imgZoomOut', tool((c) => c.zoom(-0.1)));
  on('imgRotateLeft', tool((c) => c.rotate(-90)));
  on('imgRotateRight', tool((c) => c.rotate(90)));
  on('imgFlipHorizontal', tool((c) => c.scaleX(-(c.getData().scaleX || 1))));
  on('imgFlipVertical', tool((c) => c.scaleY(-(c.getData().scaleY || 1))));
  on('closeImagePreview', closePreview);
}
