// A picture line in a note's HTML: the picture at its drawn width, from the
// address the editor shows it from (the stored file's, through the key
// cache); a file that cannot be found shows the neutral placeholder, so
// nothing asks for an address that is not there.
import { getObjectUrlPromiseLocal } from '../../../models/cos-local.js';
import { lastSegment, safeDecode } from '../../../models/file-keys.js';
import { cachedUrlOf, setFileKey2TrueUrl } from '../ep_utils/file-urls.js';
import { markerValue, replaceMarker } from '../ep_utils/export-line.js';
import { base64ToName, legacySrc, widthStyle } from '../ep_utils/media.js';
import { escapeHTMLAttribute } from '../../model/security.js';

export const PLACEHOLDER = '/img/image-1-line.png';
const DATA_PICTURE = /^data:image\/(?:png|jpe?g|gif|webp);/i;

// The address of a stored key: the cached one, else the stored file's
// (then cached as the editor would), else the placeholder.
async function addressOf(key) {
  if (DATA_PICTURE.test(key)) return key;
  const cached = cachedUrlOf(key);
  if (cached) return cached;
  const decoded = safeDecode(key);
  if (decoded === null || /^[a-z][a-z0-9+.-]*:/i.test(decoded)) return PLACEHOLDER;
  try {
    const url = await getObjectUrlPromiseLocal(lastSegment(decoded));
    if (typeof url !== 'string' || url === '') return PLACEHOLDER;
    setFileKey2TrueUrl(key, url);
    return url;
  } catch {
    return PLACEHOLDER;
  }
}

// The picture element of an image line.
export async function getLineHTMLForExport(_hook, context) {
  const value = markerValue(context, 'img');
  if (!value) return;
  const key = value.startsWith('<img') ? legacySrc(value, 'img') : value;
  const src = key ? await addressOf(key) : PLACEHOLDER;
  const width = widthStyle(markerValue(context, 'imgWidth'));
  const name = base64ToName(markerValue(context, 'imgName'));
  const missing = src === PLACEHOLDER ? ' image-missing' : '';
  replaceMarker(context, `<img class="export-img${missing}" src="${escapeHTMLAttribute(src)}" alt="${escapeHTMLAttribute(name)}"`
    + `${width ? ` style="${width};max-width:100%"` : ' style="max-width:100%"'}>`);
  // the picture is a block of its own: no line break after it
  context.lineBreak = '';
}
