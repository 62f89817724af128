// Puts the tree plugin and the jQuery it runs on into
// src-web/static/ctlers/ztree, where the page build picks them up. Runs after
// every install (package.json "postinstall"), once patch-package has applied
// patches/@ztree+ztree_v3+3.5.48.patch; refuses an unpatched plugin.
//   node scripts/tree_vendor.mjs
import { copyFileSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const modules = join(root, 'node_modules');
export const TREE_DIR = join(root, 'src-web', 'static', 'ctlers', 'ztree');

const plugin = join(modules, '@ztree', 'ztree_v3', 'js', 'jquery.ztree.all.js');
const text = readFileSync(plugin, 'utf8');
if (!text.includes('addNodes: function (parentNode, index, newNodes, isSilent, needEdit)')) {
  console.error(`${plugin} is not patched; run npx patch-package`);
  process.exit(1);
}
mkdirSync(TREE_DIR, { recursive: true });
copyFileSync(plugin, join(TREE_DIR, 'jquery.ztree.all.js'));
copyFileSync(join(modules, 'jquery', 'dist', 'jquery.min.js'), join(TREE_DIR, 'jquery.min.js'));
copyFileSync(join(modules, 'jquery', 'LICENSE.txt'), join(TREE_DIR, 'jquery.LICENSE.txt'));
console.log(`tree plugin written to ${TREE_DIR}`);
