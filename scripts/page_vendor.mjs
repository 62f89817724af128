// Copies the page's third-party style files from node_modules into
// src-web/static/css/vendor, where the page build picks them up:
//   - Bootstrap 3.4.1 (with its normalize), minified;
//   - Remix Icon under the font name "remixicon-bv", woff2 only.
// Run after changing either package's version:
//   node scripts/page_vendor.mjs          write the files
//   node scripts/page_vendor.mjs --check  exit 1 when they are out of date
import { mkdirSync, readFileSync, existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { writeIfChanged } from './script_vendor.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const modules = join(root, 'node_modules');
export const VENDOR_DIR = join(root, 'src-web', 'static', 'css', 'vendor');
export const ICON_FONT = 'remixicon-bv';

const read = (...p) => readFileSync(join(modules, ...p));

// The page serves no source maps; a dangling map reference only makes noise.
const withoutSourceMap = (css) => css.replace(/\n?\/\*# sourceMappingURL=[^*]*\*\/\s*$/, '\n');

function remixiconCss() {
  const css = read('remixicon', 'fonts', 'remixicon.css').toString('utf8');
  const face = `@font-face {\n  font-family: "${ICON_FONT}";\n  src: url("${ICON_FONT}.woff2") format("woff2");\n  font-display: block;\n}`;
  const out = css
    .replace(/@font-face\s*\{[^}]*\}/, face)
    .replace(/font-family:\s*['"]remixicon['"]/g, `font-family: '${ICON_FONT}'`);
  if (!out.includes(`font-family: '${ICON_FONT}' !important`)) throw new Error('remixicon.css changed shape: icon rule not found');
  return out;
}

// File name -> contents, as they belong in the vendor folder.
export function vendorFiles() {
  return {
    'bootstrap.min.css': Buffer.from(withoutSourceMap(read('bootstrap', 'dist', 'css', 'bootstrap.min.css').toString('utf8'))),
    'bootstrap.LICENSE.txt': read('bootstrap', 'LICENSE'),
    [`${ICON_FONT}.css`]: Buffer.from(remixiconCss()),
    [`${ICON_FONT}.woff2`]: read('remixicon', 'fonts', 'remixicon.woff2'),
    [`${ICON_FONT}.LICENSE.txt`]: read('remixicon', 'License'),
  };
}

// Names of vendor files that differ from what node_modules gives.
export function staleVendorFiles() {
  const stale = [];
  for (const [name, data] of Object.entries(vendorFiles())) {
    const path = join(VENDOR_DIR, name);
    if (!existsSync(path) || !readFileSync(path).equals(data)) stale.push(name);
  }
  return stale;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  if (process.argv.includes('--check')) {
    const stale = staleVendorFiles();
    if (stale.length) {
      console.error(`out of date: ${stale.join(', ')}; run node scripts/page_vendor.mjs`);
      process.exit(1);
    }
  } else {
    mkdirSync(VENDOR_DIR, { recursive: true });
    for (const [name, data] of Object.entries(vendorFiles())) writeIfChanged(join(VENDOR_DIR, name), data);
    console.log(`wrote ${Object.keys(vendorFiles()).length} files to ${VENDOR_DIR}`);
  }
}
