// Puts the tree plugin and the jQuery it runs on into
// src-web/static/ctlers/ztree, where the page build picks them up. Runs after
// every install (package.json "postinstall"), once patch-package has applied
// patches/@ztree+ztree_v3+3.5.48.patch; refuses an unpatched plugin.
//   node scripts/tree_vendor.mjs
// Imported, it only lists what it writes (`treeOutputs`).
import { mkdirSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { copyIfChanged, packageOf } from './script_vendor.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const modules = join(root, 'node_modules');
export const TREE_DIR = join(root, 'src-web', 'static', 'ctlers', 'ztree');

// Files copied into the tree folder: the path under node_modules, the name there.
export const TREE_FILES = [
  ['@ztree/ztree_v3/js/jquery.ztree.all.js', 'jquery.ztree.all.js'],
  ['jquery/dist/jquery.min.js', 'jquery.min.js'],
  ['jquery/LICENSE.txt', 'jquery.LICENSE.txt'],
];

// Every file this script writes, with the package it comes from.
export function treeOutputs() {
  return TREE_FILES.map(([from, to]) => ({ path: join(TREE_DIR, to), pkg: packageOf(from) }));
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const plugin = join(modules, ...TREE_FILES[0][0].split('/'));
  const text = readFileSync(plugin, 'utf8');
  if (!text.includes('addNodes: function (parentNode, index, newNodes, isSilent, needEdit)')) {
    console.error(`${plugin} is not patched; run npx patch-package`);
    process.exit(1);
  }
  mkdirSync(TREE_DIR, { recursive: true });
  for (const [from, to] of TREE_FILES) copyIfChanged(join(modules, ...from.split('/')), join(TREE_DIR, to));
  console.log(`tree plugin written to ${TREE_DIR}`);
}
