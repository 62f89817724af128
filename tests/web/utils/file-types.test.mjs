// The type and size checks made before a file is stored: the extensions of
// the file's MIME type decide, as mime-db lists them.
import assert from 'node:assert/strict';
import { beforeEach, test } from 'node:test';
import { Lang } from '../../../src-web/static/langs/index.js';
import { initSharedDialogs } from '../../../src-web/static/utils/dialogs.js';
import { isValidFile } from '../../../src-web/static/utils/file-types.js';
import { byId, installDom } from './dom-env.mjs';

const IMAGE = ['png', 'jpeg', 'jpg', 'gif'];
const AUDIO = ['mp3', 'wav', 'ogg'];
const VIDEO = ['mp4', 'webm', 'ogg'];

beforeEach(() => {
  installDom();
  Lang.init();
  initSharedDialogs();
});

test('accepted and refused types, and the size limit after the type', async () => {
  const rows = [
    // type, accepted, size, limit, result, alert text
    ['image/png', IMAGE, 10, 50000000, true, null],
    ['image/jpeg', IMAGE, 10, 50000000, true, null],
    ['IMAGE/GIF', IMAGE, 10, 50000000, true, null],
    ['image/svg+xml', IMAGE, 10, 50000000, false, 'This type of file is not supported.'],
    ['image/webp', IMAGE, 10, 50000000, false, 'This type of file is not supported.'],
    ['', IMAGE, 10, 50000000, false, 'This type of file is not supported.'],
    ['audio/mpeg', AUDIO, 10, 100000000, true, null],
    ['audio/wav', AUDIO, 10, 100000000, true, null],
    ['audio/ogg', AUDIO, 10, 100000000, true, null],
    ['video/mp4', VIDEO, 10, 500000000, true, null],
    ['video/webm', VIDEO, 10, 500000000, true, null],
    ['video/quicktime', VIDEO, 10, 500000000, false, 'This type of file is not supported.'],
    ['image/jpeg', IMAGE, 60000000, 50000000, false, 'File is too large! Maximum allowed size is 50 MB.'],
  ];
  for (const [type, types, size, limit, want, text] of rows) {
    byId('alertModal').classList.remove('show');
    byId('alertBody').textContent = '';
    assert.equal(await isValidFile({ type, size }, types, limit), want, type);
    assert.equal(byId('alertModal').classList.contains('show'), text !== null, `alert for ${type}`);
    if (text) assert.equal(byId('alertBody').textContent, text, type);
  }
  assert.equal(await isValidFile(null, IMAGE, 1), false);
});
