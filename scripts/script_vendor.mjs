// Copies the page's third-party script files from node_modules into
// src-web/static/vendor (not kept in git), where the page build picks them up
// and page modules import them by relative path, in the web view and in Node
// tests alike. Runs after every install (package.json "postinstall").
//   node scripts/script_vendor.mjs
// Imported, it only lists what it writes (`vendorOutputs`).
//
// One row per file: the path under node_modules and the name in the vendor
// folder. ES modules keep their ".js"/".mjs" ending; classic (UMD) builds are
// loaded by a script element or by the module that needs them.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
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
  ['highlight.js/styles/foundation.css', 'highlight-foundation.css'],
  ['highlight.js/LICENSE', 'highlight.js.LICENSE.txt'],
];

// highlight.js ships its core as CommonJS only: it is wrapped into an ES
// module, and the languages the assistant's answers commonly hold are
// copied beside it (they are ES modules already).
export const HIGHLIGHT_LANGUAGES = [
  'bash', 'c', 'cpp', 'csharp', 'css', 'diff', 'go', 'java', 'javascript', 'json', 'kotlin', 'markdown',
  'php', 'plaintext', 'python', 'ruby', 'rust', 'shell', 'sql', 'swift', 'typescript', 'xml', 'yaml',
];

// Writes the file only when its contents differ, so a second install
// leaves unchanged copies (and what was built from them) alone. True when
// it wrote.
export function writeIfChanged(path, data) {
  const bytes = Buffer.isBuffer(data) ? data : Buffer.from(data);
  if (existsSync(path) && readFileSync(path).equals(bytes)) return false;
  writeFileSync(path, bytes);
  return true;
}

// Copies a file unless the copy already holds the same bytes.
export const copyIfChanged = (from, to) => writeIfChanged(to, readFileSync(from));

// The npm package a path under node_modules belongs to.
export const packageOf = (path) => path.split('/').slice(0, path.startsWith('@') ? 2 : 1).join('/');

// Every file this script writes, with the package it comes from.
export function vendorOutputs() {
  return [
    ...VENDOR_FILES.map(([from, to]) => ({ path: join(VENDOR_DIR, to), pkg: packageOf(from) })),
    ...['core.mjs', 'index.mjs', ...HIGHLIGHT_LANGUAGES.map((l) => `${l}.js`)].map((name) => ({ path: join(VENDOR_DIR, 'hljs', name), pkg: 'highlight.js' })),
  ];
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  mkdirSync(VENDOR_DIR, { recursive: true });
  for (const [from, to] of VENDOR_FILES) copyIfChanged(join(modules, from), join(VENDOR_DIR, to));
  const hljsDir = join(VENDOR_DIR, 'hljs');
  mkdirSync(hljsDir, { recursive: true });
  const core = readFileSync(join(modules, 'highlight.js/lib/core.js'), 'utf8');
  writeIfChanged(join(hljsDir, 'core.mjs'), `const module = { exports: {} };\n${core}\nexport default module.exports;\n`);
  for (const lang of HIGHLIGHT_LANGUAGES) {
    copyIfChanged(join(modules, 'highlight.js/es/languages', `${lang}.js`), join(hljsDir, `${lang}.js`));
  }
  writeIfChanged(
    join(hljsDir, 'index.mjs'),
    `import hljs from './core.mjs';\n${HIGHLIGHT_LANGUAGES.map((l, i) => `import l${i} from './${l}.js';`).join('\n')}\n` +
      `${HIGHLIGHT_LANGUAGES.map((l, i) => `hljs.registerLanguage('${l}', l${i});`).join('\n')}\nexport default hljs;\n`,
  );
  console.log(`${VENDOR_FILES.length} page script files written to ${VENDOR_DIR}`);
}
