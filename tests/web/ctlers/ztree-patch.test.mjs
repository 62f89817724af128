// The local changes of the tree plugin, as the page runs it: nodes named by
// their record id, adding with inline editing, silent selection with a
// scroll, and the floating copy's size while dragging.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { ROOT, TREE_DIR, installTreeDom, mouse, tick } from './tree-dom.mjs';

const BIG = '1817085303345672193';

function makeTree(id, nodes, extra = {}) {
  const $ = globalThis.window.jQuery;
  const ul = globalThis.document.createElement('ul');
  ul.id = id;
  ul.className = 'ztree';
  globalThis.document.body.appendChild(ul);
  const setting = {
    view: { showLine: false, showIcon: false, dblClickExpand: false },
    data: { key: { name: 'title', children: 'childs' } },
    edit: { enable: true, showRemoveBtn: false, showRenameBtn: false, drag: { isCopy: false, isMove: true } },
    ...extra,
  };
  return $.fn.zTree.init($(`#${id}`), setting, nodes);
}

const sample = () => [
  { _id: BIG, title: 'root a', childs: [{ _id: '21', title: 'child', childs: [{ _id: '31', title: 'grandchild' }] }] },
  { _id: '12', title: 'root b' },
];

test('the installed plugin is the published one with our patch applied', () => {
  const installed = readFileSync(join(TREE_DIR, 'jquery.ztree.all.js'), 'utf8');
  const patch = readFileSync(join(ROOT, 'patches', '@ztree+ztree_v3+3.5.48.patch'), 'utf8');
  assert.match(installed, /zTree core\n \* v3\.5\.48/);
  for (const line of patch.split('\n').filter((l) => l.startsWith('+') && !l.startsWith('+++') && l.trim().length > 12)) {
    assert.ok(installed.includes(line.slice(1)), `patched line present: ${line.slice(1).trim()}`);
  }
});

test('nodes are named after their record id, in each tree separately', () => {
  installTreeDom();
  const main = makeTree('mainTree', sample());
  const search = makeTree('searchTree', [{ _id: '21', title: 'child in search' }]);
  const node = main.getNodeByTId(BIG);
  assert.equal(node.title, 'root a');
  assert.equal(node.tId, BIG);
  const li = globalThis.document.querySelector(`#mainTree [id="${BIG}"]`);
  assert.ok(li, 'the node element is named by the id');
  assert.ok(li.querySelector(`[id="${BIG}_a"]`) && li.querySelector(`[id="${BIG}_switch"]`));
  // The same id in two trees: each tree finds and changes its own node.
  assert.equal(search.getNodeByTId('21').title, 'child in search');
  const inSearch = search.getNodeByTId('21');
  inSearch.title = 'renamed';
  search.updateNode(inSearch);
  assert.equal(globalThis.document.querySelector('#searchTree [id="21_span"]').textContent, 'renamed');
  main.expandNode(node, true);
  assert.equal(globalThis.document.querySelector('#mainTree [id="21_span"]').textContent, 'child');
  // Nodes without a record id still get the plugin's own names.
  makeTree('plainTree', [{ title: 'no id' }]);
  assert.ok(globalThis.document.querySelector('#plainTree [id^="plainTree_"]'));
});

test('adding nodes: expansion and inline editing under a parent, at the root, silently', async () => {
  installTreeDom();
  const tree = makeTree('t', sample());
  const editing = () => globalThis.document.querySelector('#t input.rename')?.id ?? null;

  // Under a closed parent with children: it opens, and the new node is edited.
  const parent = tree.getNodeByTId(BIG);
  assert.equal(parent.open, false);
  tree.addNodes(parent, 0, [{ _id: '40', title: '' }], false, true);
  await tick(5);
  assert.equal(parent.open, true);
  assert.equal(tree.getNodeByTId(BIG).childs[0]._id, '40');
  assert.equal(editing(), '40_input');
  tree.cancelEditName();

  // Under a parent without children: it becomes a parent and opens.
  const leaf = tree.getNodeByTId('12');
  tree.addNodes(leaf, 0, [{ _id: '41', title: '' }], false, true);
  await tick(5);
  assert.equal(leaf.open, true);
  assert.deepEqual(Array.from(leaf.childs, (c) => c._id), ['41']);
  assert.equal(editing(), '41_input');
  tree.cancelEditName();

  // Without needEdit nothing is edited.
  tree.addNodes(leaf, 0, [{ _id: '42', title: 'x' }], false);
  await tick(5);
  assert.equal(editing(), null);

  // At the root, first place, edited.
  tree.addNodes(null, 0, [{ _id: '43', title: '' }], true, true);
  await tick(5);
  assert.equal(tree.getNodes()[0]._id, '43');
  assert.equal(editing(), '43_input');
  tree.cancelEditName();

  // Silently under a closed parent: nothing opens, nothing is edited.
  const child = tree.getNodeByTId('21');
  tree.expandNode(child, false);
  tree.addNodes(child, 0, [{ _id: '44', title: '' }], true, true);
  await tick(5);
  assert.equal(child.open, false);
  assert.equal(editing(), null);
  assert.equal(child.childs[0]._id, '44');
});

test('silent selection scrolls only when asked, and never for a root node', () => {
  installTreeDom();
  const tree = makeTree('t', sample());
  const scrolled = [];
  globalThis.window.Element.prototype.scrollIntoViewIfNeeded = function scroll() {
    scrolled.push(this.id);
  };
  const deep = tree.getNodeByTId('31');
  tree.selectNode(deep, false, true);
  assert.deepEqual(scrolled, [], 'silent: no scroll');
  assert.equal(tree.getNodeByTId(BIG).open, true, 'ancestors opened');
  tree.selectNode(deep, false, true, true);
  assert.deepEqual(scrolled, ['31'], 'silent with needScroll: scrolled');
  scrolled.length = 0;
  tree.selectNode(tree.getNodeByTId('12'), false, true, true);
  assert.deepEqual(scrolled, [], 'a root node is never scrolled silently');
  assert.deepEqual(Array.from(tree.getSelectedNodes(), (n) => n._id), ['12']);
});

test('the floating copy of a dragged node takes the anchor size less 2 pixels', () => {
  installTreeDom();
  const tree = makeTree('t', sample());
  const a = globalThis.document.querySelector('#t [id="12_a"]');
  const $ = globalThis.window.jQuery;
  // jsdom lays nothing out: give the anchor a size.
  Object.defineProperty(a, 'offsetWidth', { value: 180, configurable: true });
  Object.defineProperty(a, 'offsetHeight', { value: 26, configurable: true });
  a.getClientRects = () => [{ width: 180, height: 26 }];
  assert.equal($(a).outerWidth(), 180);
  mouse(a, 'mousedown', { clientX: 10, clientY: 10, button: 0 });
  mouse(globalThis.document, 'mousemove', { clientX: 30, clientY: 40 });
  const floating = globalThis.document.querySelector('body > ul.zTreeDragUL');
  assert.ok(floating, 'a drag started');
  assert.equal(floating.style.width, '178px');
  assert.equal(floating.style.height, '24px');
  mouse(globalThis.document, 'mouseup', { clientX: 30, clientY: 40 });
  assert.ok(tree.getNodeByTId('12'));
});
