// Builds src-web/dist, the page that is embedded in the executable: every
// file of src-web except the build's own files and the injected interface
// script (native/), which the executable carries on its own.
//
//   node src-web/build.mjs [out dir]
//
// The page's third-party files are copies the install makes from the npm
// packages (kept out of git); without them the page would load a module
// that is not there, so the build stops and names the packages instead
// (scripts/page_packages.mjs).
//
// The entry module is served as one file holding every module it reaches
// (page_bundle.mjs): the web view fetched and ran them one by one at each
// start, which was most of the start's time.
import { cpSync, existsSync, mkdirSync, readdirSync, renameSync, rmSync } from 'node:fs';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { missingPackagesMessage } from '../scripts/page_packages.mjs';
import { bundlePage } from './page_bundle.mjs';

const root = dirname(fileURLToPath(import.meta.url));

const missing = missingPackagesMessage();
if (missing) {
  console.error(missing);
  process.exit(1);
}
const out = resolve(process.argv[2] || join(root, 'dist'));
const skipped = new Set(['dist', 'node_modules', 'native', 'build.mjs', 'page_bundle.mjs']);

// Built beside the old dist and swapped in, so a failed build leaves no half page.
const staging = `${out}.tmp-${process.pid}`;
const isStaging = (name) => name.startsWith(`${basename(out)}.tmp-`);
const entries = readdirSync(root, { withFileTypes: true });
rmSync(staging, { recursive: true, force: true });
mkdirSync(staging, { recursive: true });
for (const entry of entries) {
  if (skipped.has(entry.name) || entry.name.startsWith('.') || isStaging(entry.name)) continue;
  cpSync(join(root, entry.name), join(staging, entry.name), {
    recursive: true,
    filter: (src) => !src.split(/[\\/]/).pop().startsWith('.'),
  });
}
try {
  await bundlePage(root, staging);
} catch (e) {
  rmSync(staging, { recursive: true, force: true });
  console.error(`The page's modules could not be joined: ${e.message}`);
  process.exit(1);
}
if (existsSync(out)) rmSync(out, { recursive: true, force: true });
renameSync(staging, out);
