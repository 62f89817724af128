// Copies the page's third-party script files from node_modules into
// src-web/static/vendor (not kept in git), where the page build picks them up
// and page modules import them by relative path, in the web view and in Node
// tests alike. Runs after every install (package.json "postinstall").
//   node scripts/script_vendor.mjs
//
// One row per file: the path under node_modules and the name in the vendor
// folder. ES modules keep their ".js"/".mjs" ending; classic (UMD) builds are
// loaded by a script element or by the module that needs them.
import { copyFileSync, mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const modules = join(root, 'node_modules');
export const VENDOR_DIR = join(root, 'src-web', 'static', 'vendor');

export const VENDOR_FILES = [
  ['dompurify/dist/purify.es.mjs', 'purify.es.mjs'],
  ['dompurify/LICENSE', 'dompurify.LICENSE.txt'],
  ['marked/lib/marked.esm.js', 'marked.esm.js'],
  ['marked/LICENSE.md', 'marked.LICENSE.md'],
  ['marked-highlight/src/index.js', 'marked-highlight.js'],
  ['marked-highlight/LICENSE', 'marked-highlight.LICENSE.txt'],
  ['socket.io-client/dist/socket.io.esm.min.js', 'socket.io.esm.min.js'],
  ['socket.io-client/LICENSE', 'socket.io-client.LICENSE.txt'],
  ['cropperjs/dist/cropper.esm.js', 'cropper.esm.js'],
  ['cropperjs/dist/cropper.min.css', 'cropper.min.css'],
  ['cropperjs/LICENSE', 'cropperjs.LICENSE.txt'],
  ['js-base64/base64.mjs', 'base64.mjs'],
  ['js-base64/LICENSE.md', 'js-base64.LICENSE.md'],
  ['bowser/bowser.mjs', 'bowser.mjs'],
  ['bowser/LICENSE', 'bowser.LICENSE.txt'],
  ['spark-md5/spark-md5.min.js', 'spark-md5.min.js'],
  ['spark-md5/LICENSE', 'spark-md5.LICENSE.txt'],
  ['unorm/lib/unorm.js', 'unorm.js'],
  ['unorm/LICENSE.md', 'unorm.LICENSE.md'],
  ['cos-js-sdk-v5/dist/cos-js-sdk-v5.min.js', 'cos-js-sdk-v5.min.js'],
  ['cos-js-sdk-v5/LICENSE', 'cos-js-sdk-v5.LICENSE.txt'],
  ['video.js/dist/video.min.js', 'video.min.js'],
  ['video.js/dist/video-js.min.css', 'video-js.min.css'],
  ['video.js/LICENSE', 'video.js.LICENSE.txt'],
  ['mime-db/db.json', 'mime-db.json'],
  ['mime-db/LICENSE', 'mime-db.LICENSE.txt'],
];

mkdirSync(VENDOR_DIR, { recursive: true });
for (const [from, to] of VENDOR_FILES) copyFileSync(join(modules, from), join(VENDOR_DIR, to));
console.log(`${VENDOR_FILES.length} page script files written to ${VENDOR_DIR}`);
