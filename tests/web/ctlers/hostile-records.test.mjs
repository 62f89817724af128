// Synced records whose values are not plain: a notebook type with a space or
// markup, ids that are not numbers, tag ids of a note that name nothing. The
// tree, the tag views and the counts stay whole; each bad record is drawn as
// the default or left out, with a warning, and the others are untouched.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { logged } from '../support/page.js';
import { $all, $id, $q, startViews } from './views-page.mjs';

const v = await startViews();
const W = () => globalThis.window;

const BAD_ID = "7' onclick='x";
const nb = (id, title, extra = {}) => ({ id, bid: id, pid: 0, title, rank: 0, uid: v.UserModel.state.uid, ...extra });

test('notebooks with hostile types and ids', async () => {
  await v.signIn('hostile-tree');
  const ids = ['9100000000000000001', '9100000000000000002', '9100000000000000003', '9100000000000000004', '9100000000000000005', '9100000000000000006'];
  const [plain, spaced, marked, lifted, shared, below] = ids;
  v.UserModel.state = { ...v.UserModel.state, nav_type: 'notebook', nav_notebook_id: below };
  v.NotebookModel.setNotebooks(
    [
      nb(plain, 'plain', { sl_type: 'src' }),
      nb(spaced, 'spaced', { sl_type: 'sl x' }),
      nb(marked, 'marked', { sl_type: '"><b>x</b>', url: 'about:blank', click: 'alert(1)', iconSkin: 'modal show' }),
      nb(BAD_ID, 'bad id', { sl_type: 'src' }),
      nb(lifted, 'under the bad id', { pid: BAD_ID, sl_type: 'src' }),
      nb(shared, 'shared', { sl_type: 'sl' }),
      nb(below, 'below shared', { pid: shared }),
    ],
    true,
    false,
  );
  await v.settle();

  const items = $all('#notebookList li');
  const byTitle = Object.fromEntries(items.map((li) => [li.querySelector(':scope > a > span[id$="_span"]')?.textContent, li]));
  assert.deepEqual(Object.keys(byTitle).sort(), ['below shared', 'marked', 'plain', 'shared', 'spaced', 'under the bad id']);
  const typeOf = (li) => [...li.classList].filter((c) => ['src', 'space', 'sl', 'subsl'].includes(c));
  assert.deepEqual(typeOf(byTitle.plain), ['src']);
  assert.deepEqual(typeOf(byTitle.spaced), ['src'], 'an unknown type is drawn as the default');
  assert.deepEqual(typeOf(byTitle.marked), ['src']);
  assert.deepEqual(typeOf(byTitle.shared), ['sl']);
  assert.deepEqual(typeOf(byTitle['below shared']), ['subsl']);
  assert.ok(logged('unknown sharing type'));
  assert.ok(logged('id is not a number'));

  // Every notebook shown, the ones after the bad records too, has its indent and count.
  for (const li of items) {
    assert.ok(li.querySelector(':scope > a > p.treeNoteNum'), li.id);
    assert.match(li.querySelector(':scope > a > span[id$="_switch"]').style.marginLeft, /^\d+px$/, li.id);
  }
  // Node fields of the plugin never come from a record.
  assert.equal($q('#notebookList a[href], #notebookList [onclick], #notebookList .modal'), null);
  assert.equal($q('#notebookList b'), null);
  // The state's notebook is selected all the same.
  assert.ok($id(`${below}_a`).classList.contains('curSelectedNode'));

  // Counts naming ids that cannot be elements are passed over.
  v.Notebook.renderNotebookNoteNum({ [BAD_ID]: 4, 'a"]b': 5, [plain]: 3 });
  assert.equal($id(`${plain}_noteNum`).textContent, '3');
});

test('tags with hostile ids on the tree, on a note and in the batch editor', async () => {
  await v.signIn('hostile-tags');
  const good = '9200000000000000001';
  const other = '9200000000000000002';
  v.TagModel.setTags(
    [
      { id: good, tid: good, tag: '<b>x</b>', rank: 0, uid: v.UserModel.state.uid },
      { id: 'x y', tid: 'x y', tag: 'spaced id', rank: 1, uid: v.UserModel.state.uid },
      { id: other, tid: other, tag: 'other', rank: 2, uid: v.UserModel.state.uid, url: 'about:blank' },
    ],
    true,
    false,
  );
  await v.settle();
  const names = $all('#tagList li span[id$="_span"]').map((s) => s.textContent);
  assert.deepEqual(names.sort(), ['<b>x</b>', 'other']);
  assert.equal($q('#tagList b, #tagList a[href]'), null);

  v.Tag.updateCurNoteTagsDomes(['x y', good, other]);
  assert.deepEqual(
    $all('#curNoteTagWrap li[id$="_noteTag"]').map((li) => li.id),
    [`${good}_noteTag`, `${other}_noteTag`],
  );
  assert.equal($id(`${good}_noteTag`).textContent, '<b>x</b>');

  v.Tag.initBatchCurTags({ 'x y': 1, [good]: 2 });
  v.Tag.fillBatchAllTags([{ id: 'x"y', text: 'bad' }, { id: other, text: 'other' }]);
  assert.deepEqual(v.Tag.batchChips().map((li) => li.id), [`${good}_curTag`]);
  assert.deepEqual([...v.Tag.batchAllList().children].map((li) => li.id), [`${other}_allTag`]);

  v.Tag.renderTagNoteNum({ 'x"y': 1, [good]: 6 });
  assert.equal(globalThis.document.querySelector(`#tagList [id="${good}_noteNum"]`).textContent, '6');
});

test('a link in the print preview goes nowhere', async () => {
  const { Print } = await import('../../../src-web/static/ctlers/print.js');
  Print.init();
  const a = globalThis.document.createElement('a');
  a.href = 'about:blank';
  a.textContent = 'x';
  $id('previewPadContent').appendChild(a);
  const click = new (W().MouseEvent)('click', { bubbles: true, cancelable: true });
  a.dispatchEvent(click);
  assert.equal(click.defaultPrevented, true);
});
