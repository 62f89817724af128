// Notebook moves and deletions, tags in the tree and on notes, batch
// selection with the batch tag editor, and the move-to dialog, over the
// real stores.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { tick } from './tree-dom.mjs';
import { $all, $id, $q, alertText, closeAlert, listTitles, startViews } from './views-page.mjs';

const v = await startViews();
const ops = (cmd) => v.sent.filter((s) => s.op.cmd === cmd).map((s) => s.op);
const W = () => globalThis.window;

async function typeNodeName(treeId, text) {
  const input = $q(`#${treeId} input.rename`);
  assert.ok(input, 'a node is being edited');
  input.value = text;
  input.dispatchEvent(new (W().Event)('blur'));
  await v.settle();
}

async function newNotebook(title, parentId) {
  if (parentId) v.Notebook.triggerCreateNotebook(parentId);
  else $id('addNotebook').click();
  await v.settle();
  await tick(5);
  await typeNodeName('notebookList', title);
  return Object.values(v.NotebookModel.cacheId2Obj).find((n) => n.title === title);
}

async function newTag(text) {
  $id('addTag').click();
  await v.settle();
  await tick(5);
  await typeNodeName('tagList', text);
  return v.TagModel.cache.find((t) => t.tag === text);
}

async function notes(n) {
  for (let i = 0; i < n; i++) {
    $id('emptyNewNote').click();
    await v.settle();
  }
}

function clickItem(i, mods = {}) {
  $all('#notelist li.item')[i].dispatchEvent(new (W().MouseEvent)('click', { bubbles: true, cancelable: true, ...mods }));
}

function rightClick(el) {
  el.dispatchEvent(new (W().MouseEvent)('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 5 }));
}

// What the plugin does on a drop: ask, move, tell.
async function drop(nodeId, targetId, moveType) {
  const tree = v.Notebook.tree;
  const node = tree.getNodeByTId(nodeId);
  const target = tree.getNodeByTId(targetId);
  v.Notebook.preventTreeId = 'notebookList';
  if (!v.Notebook.beforeDrop('notebookList', [node], target, moveType)) return false;
  tree.moveNode(target, node, moveType);
  await v.Notebook.onDrop('notebookList', [node], target, moveType);
  await v.settle();
  return true;
}

test('notebook moves and deletions', async () => {
  await v.signIn('tree');
  const a = await newNotebook('A');
  const b = await newNotebook('B');
  const a1 = await newNotebook('A1', a._id);
  assert.ok(a && b && a1);
  assert.equal(String(a1.pid), a._id);
  assert.equal(ops('cb')[2].path, `0-${a._id}`);

  // B inside A: one "mb" with A's children in their new order.
  assert.equal(await drop(b._id, a._id, 'inner'), true);
  const mb = ops('mb');
  assert.equal(mb.length, 1);
  assert.equal(mb[0].pid, a._id);
  assert.deepEqual([...mb[0].siblings].sort(), [a1._id, b._id].sort());
  assert.equal(mb[0].desPath, `0-${a._id}`);
  assert.equal(String(v.NotebookModel.cacheId2Obj[b._id].pid), a._id);
  assert.ok($q(`#notebookList [id="${a._id}_ul"] [id="${b._id}"]`), 'B drawn under A after the rebuild');

  // A into its own child: refused before anything moves or leaves.
  assert.equal(await drop(a._id, a1._id, 'inner'), false);
  assert.equal(ops('mb').length, 1);

  // A notebook with a sub-notebook, or with notes, is not deleted.
  v.CtxMenu.ctxmenuNotebookId = a._id;
  await v.CtxMenu.deleteNotebook();
  assert.equal(alertText(), '待删除的笔记本含有子笔记本或笔记');
  closeAlert();
  $q(`#notebookList [id="${a1._id}_a"]`).click();
  await v.settle();
  await notes(1);
  v.CtxMenu.ctxmenuNotebookId = a1._id;
  await v.CtxMenu.deleteNotebook();
  assert.equal(alertText(), '待删除的笔记本含有子笔记本或笔记');
  closeAlert();
  assert.equal(ops('db').length, 0);
  // An empty notebook goes, through its context menu.
  rightClick($q(`#notebookList [id="${b._id}_span"]`));
  assert.ok($id('notebookCtxMenu').classList.contains('show'));
  assert.ok($q(`#notebookList [id="${b._id}_a"]`).classList.contains('hover-active'));
  $id('deleteNotebook').click();
  await v.settle();
  assert.equal(ops('db').length, 1);
  assert.equal(ops('db')[0].bid, b._id);
  assert.equal($q(`#notebookList [id="${b._id}"]`), null);
  assert.equal(v.NotebookModel.cacheId2Obj[b._id], undefined);

  // Searching shows the match inside its ancestors.
  const search = $id('searchNotebook');
  search.value = 'A1';
  search.dispatchEvent(new (W().Event)('input'));
  await tick(5);
  await v.settle();
  assert.ok($q(`#notebookListSearch [id="${a._id}"] [id="${a1._id}"]`));
  assert.ok($id('notebookList').classList.contains('displayNone'));
  search.value = '';
  search.dispatchEvent(new (W().Event)('input'));
  await tick(5);
  assert.ok(!$id('notebookList').classList.contains('displayNone'));
  assert.equal($q('#notebookListSearch li'), null);
});

test('tags: tree, chips with completion, counts, deletion rules', async () => {
  await v.signIn('tags');
  const red = await newTag('red');
  assert.ok(red);
  // Naming another new tag after an existing one creates nothing.
  $id('addTag').click();
  await v.settle();
  await tick(5);
  await typeNodeName('tagList', 'red');
  await tick(5);
  assert.equal(ops('ct').length, 1);
  const blue = await newTag('b<lue');
  assert.equal($q(`#tagList [id="${blue._id}_span"]`).textContent, 'b<lue');
  // Renaming a tag to another tag's text is refused.
  assert.equal(v.Tag.beforeRename('tagList', v.Tag.tree.getNodeByTId(blue._id), 'red'), false);

  await v.Note.renderLatest();
  await notes(2);
  $id('editBtn').click();
  const input = $id('tagInput');
  const enter = () => input.dispatchEvent(new (W().KeyboardEvent)('keydown', { bubbles: true, cancelable: true, keyCode: 13 }));
  // An existing tag by its text: a chip and one "tn".
  input.value = 'red';
  enter();
  await v.settle();
  assert.equal(ops('tn').length, 1);
  assert.deepEqual(ops('tn')[0].addTids.map(String), [red._id]);
  assert.ok($id(`${red._id}_noteTag`));
  assert.equal($q(`#tagList [id="${red._id}_noteNum"]`).textContent, '1');
  // The same text again selects the chip and sends nothing.
  input.value = 'red';
  enter();
  await v.settle();
  assert.equal(ops('tn').length, 1);
  assert.ok($id(`${red._id}_noteTag`).classList.contains('curTagSelected'));
  // An empty input is refused.
  input.value = '';
  enter();
  assert.equal(alertText(), '输入标签不能为空');
  closeAlert();
  // A new text: the tag is created, then linked.
  input.value = 'green';
  enter();
  await v.settle();
  const green = v.TagModel.cache.find((t) => t.tag === 'green');
  assert.ok(green);
  assert.equal(ops('tn').length, 2);
  assert.ok($id(`${green._id}_noteTag`));
  assert.equal($all('#curNoteTagWrap li[id$="_noteTag"]').length, 2);
  // Completion lists matches; choosing one adds its chip.
  input.value = 'b<';
  input.dispatchEvent(new (W().Event)('input'));
  await tick(5);
  await v.settle();
  const entries = $all('#tagInputSearchList div[tid]');
  assert.deepEqual(entries.map((e) => e.textContent), ['b<lue']);
  entries[0].click();
  await v.settle();
  assert.ok($id(`${blue._id}_noteTag`));
  assert.equal($id(`${blue._id}_noteTag`).querySelector('span').textContent, 'b<lue');

  // Delete two checked tags, one linked to a note: only the other goes.
  const box = (id) => $q(`#tagList [id="${id}_switch"]`);
  v.Tag.openTagArea();
  $all('#tagList .tagCheck.checked').forEach((b) => b.click());
  v.Tag.treeCurChecked.tagList = {};
  const lone = await newTag('lone');
  box(lone._id).click();
  box(red._id).click();
  $id('deleteTag').click();
  await v.settle();
  assert.equal(alertText(), '没有删除标签["red"]，其有关联的笔记');
  closeAlert();
  assert.equal(ops('dt').length, 1);
  assert.deepEqual(ops('dt')[0].tids, [lone._id]);
  assert.equal($q(`#tagList [id="${lone._id}"]`), null);
  // The tags left keep their check boxes, with the marks they had.
  assert.equal(box(red._id).className, 'tagCheck checked');
  assert.equal(box(blue._id).className, 'tagCheck unChecked');
  // The tag menu refuses a linked tag too.
  rightClick($q(`#tagList [id="${red._id}_span"]`));
  $id('deleteTagCtx').click();
  assert.equal(alertText(), '待删除的标签还有关联的笔记');
  closeAlert();
  assert.equal(ops('dt').length, 1);
});

test('batch selection, batch tags and the move dialog', async () => {
  await v.signIn('batch');
  const target = await newNotebook('Target');
  await v.Note.renderLatest();
  await v.settle();
  await notes(6);
  const old = await newTag('old');
  // Two notes carry "old".
  clickItem(0);
  await v.settle();
  clickItem(1, { ctrlKey: true });
  assert.ok(v.Batch.isCoverShown());
  $id('tagBatchInput').value = 'old';
  $id('tagBatchInput').dispatchEvent(new (W().KeyboardEvent)('keydown', { bubbles: true, cancelable: true, keyCode: 13 }));
  await v.settle();
  assert.ok($id(`${old._id}_curTag`));
  $id('tagBatchConfirmBtn').click();
  await v.settle();
  assert.equal(ops('tn').length, 1);
  assert.equal(ops('tn')[0].nids.length, 2);

  // Shift from the 2nd to the 5th: four centred cards.
  clickItem(1);
  await v.settle();
  clickItem(4, { shiftKey: true });
  assert.equal($all('#notelist li.itemActive').length, 4);
  assert.equal($all('#batchCards .batch-card').length, 4);
  assert.ok($id('batchCards').classList.contains('center-flex-items'));
  assert.equal($q('#batchDesc p span').textContent, '4');
  clickItem(5, { ctrlKey: true });
  assert.equal($all('#batchCards .batch-card').length, 5);
  assert.ok(!$id('batchCards').classList.contains('center-flex-items'));
  // The chip of "old" counts the one selected note that carries it.
  assert.equal($id(`${old._id}_curTag`).querySelector('span').textContent, 'old (1)');

  // Remove "old" and add two new tags; the page-wide countdown set by
  // another view in between changes nothing: two "ct", then one "tn".
  $id(`${old._id}_curTag`).click();
  $id('tagBatchInput').dispatchEvent(new (W().KeyboardEvent)('keydown', { bubbles: true, cancelable: true, keyCode: 8 }));
  assert.equal($id(`${old._id}_curTag`), null);
  for (const t of ['n1', 'n2']) {
    $id('tagBatchInput').value = t;
    $id('tagBatchInput').dispatchEvent(new (W().KeyboardEvent)('keydown', { bubbles: true, cancelable: true, keyCode: 13 }));
    await v.settle();
  }
  const before = { ct: ops('ct').length, tn: ops('tn').length };
  const { CountDown } = await import('../../../src-web/static/utils/countdown.js');
  const realHandle = v.LocalCli.handleCliOp;
  v.LocalCli.handleCliOp = (op, items, online) => {
    if (op.cmd === 'ct') CountDown.set(0, () => {});
    return realHandle(op, items, online);
  };
  $id('tagBatchConfirmBtn').click();
  await v.settle();
  v.LocalCli.handleCliOp = realHandle;
  assert.equal(ops('ct').length - before.ct, 2);
  assert.equal(ops('tn').length - before.tn, 1);
  const tn = ops('tn').at(-1);
  assert.equal(tn.nids.length, 5);
  assert.deepEqual(tn.delTids.map(String), [old._id]);
  assert.equal(tn.addTids.length, 2);
  const n1 = v.TagModel.cache.find((t) => t.tag === 'n1');
  assert.equal($q(`#tagList [id="${n1._id}_noteNum"]`).textContent, '5');

  // Move two selected notes through the dialog.
  clickItem(0);
  await v.settle();
  clickItem(1, { shiftKey: true });
  const moving = $all('#notelist li.itemActive').map((li) => li.getAttribute('noteId'));
  $id('moveBatchBtn').click();
  assert.ok($id('moveNoteBox').classList.contains('show'));
  $q(`#moveNoteNotebookList [id="${target._id}_a"]`).click();
  // Cancelling forgets the choice; opening again starts with none.
  $id('moveNoteCancel').click();
  v.CtxMenu.showMoveNoteToModal(moving);
  assert.equal(v.CtxMenu.moveNoteNotebookTreeNodeId, null);
  $q(`#moveNoteNotebookList [id="${target._id}_a"]`).click();
  $id('moveNoteConfirm').click();
  await v.settle();
  const mn = ops('mn').at(-1);
  assert.deepEqual(mn.nids.map(String), moving);
  assert.equal(String(mn.bid), target._id);
  assert.equal($q(`#notebookList [id="${target._id}_noteNum"]`).textContent, '2');
  // Notes that are not cached cannot be moved.
  v.CtxMenu.showMoveNoteToModal(['123']);
  assert.equal(alertText(), '要移动的笔记不存在');
  closeAlert();
  // In the trash the cover offers restore and delete only.
  $id('trashBatchBtn').click();
  await v.settle();
  $id('trashArea').click();
  await v.settle();
  assert.equal(listTitles().length, 2);
  clickItem(0);
  await v.settle();
  clickItem(1, { ctrlKey: true });
  assert.ok(!$id('unTrashBatchBtn').classList.contains('disabled-btn'));
  assert.ok(!$id('deleteBatchBtn').classList.contains('disabled-btn'));
  assert.ok($id('trashBatchBtn').classList.contains('disabled-btn'));
  assert.ok($id('tagBatchInput').classList.contains('displayNone'));
  $id('deleteBatchBtn').click();
  await v.settle();
  assert.equal($id('trashCnt').textContent, '0');
});

test('batch tagging keeps the note the user opened, and the batch lists show tag texts as typed', async () => {
  await v.signIn('batchcur');
  await v.Note.renderLatest();
  await v.settle();
  await notes(3);
  const tag = await newTag('p<q');
  // Renamed tags are stored escaped; the lists show them as typed.
  v.Tag.triggerUpdateTagTitle(tag._id);
  await typeNodeName('tagList', 'p<q2');
  assert.equal(v.TagModel.cacheId2Obj[tag._id].tag, 'p&lt;q2');
  // The user opens the third note, then adds the first to the selection.
  clickItem(2);
  await v.settle();
  const opened = $all('#notelist li.item')[2].getAttribute('noteId');
  assert.equal(String(v.NoteModel.curNote.id), opened);
  clickItem(0, { ctrlKey: true });
  await v.settle();
  assert.ok(v.Batch.isCoverShown());
  const allTags = () => $all('#allTagsBody .allTagsSelected li span').map((s) => s.textContent);
  assert.deepEqual(allTags(), ['p<q2']);
  // The same through the batch search, and into the chip.
  const input = $id('tagBatchInput');
  input.value = 'q2';
  input.dispatchEvent(new (W().Event)('input'));
  await tick(5);
  await v.settle();
  assert.deepEqual(allTags(), ['p<q2']);
  $q('#allTagsBody .allTagsSelected li').click();
  assert.equal($id(`${tag._id}_curTag`).querySelector('span').textContent, 'p<q2 (2)');
  $id('tagBatchConfirmBtn').click();
  await v.settle();
  assert.equal(ops('tn').at(-1).nids.length, 2);
  // The bar still acts on the opened note.
  assert.equal(String(v.NoteModel.curNote.id), opened);
  assert.equal(String(v.UserModel.state.cur_note_id), opened);
  $id('starBtn').click();
  await v.settle();
  assert.deepEqual(ops('sn').at(-1).nids, [opened]);
});

test('deleting the notebook being viewed goes back to Newest, where new notes belong to no notebook', async () => {
  await v.signIn('gone');
  const keep = await newNotebook('Keep');
  const gone = await newNotebook('Gone');
  // Deleting another notebook leaves the view where it is.
  $q(`#notebookList [id="${gone._id}_a"]`).click();
  await v.settle();
  rightClick($q(`#notebookList [id="${keep._id}_span"]`));
  $id('deleteNotebook').click();
  await v.settle();
  assert.equal(v.UserModel.state.nav_type, 'notebook');
  assert.equal(String(v.UserModel.state.nav_notebook_id), gone._id);
  // Deleting the one being viewed shows Newest.
  rightClick($q(`#notebookList [id="${gone._id}_span"]`));
  $id('deleteNotebook').click();
  await v.settle();
  assert.equal(v.UserModel.state.nav_type, 'latest');
  assert.ok($id('latestNotes').classList.contains('selected'));
  $id('emptyNewNote').click();
  await v.settle();
  assert.equal(String(ops('cn').at(-1).bid), '0');
  assert.equal(String(v.NoteModel.curNote.bid), '0');
});

test('adding a tag with "+" leaves every other tag its check box and its mark', async () => {
  await v.signIn('boxes');
  v.Tag.openTagArea();
  const one = await newTag('one');
  const two = await newTag('two');
  const box = (id) => $q(`#tagList [id="${id}_switch"]`);
  box(one._id).click();
  const boxes = () => [one, two].map((t) => box(t._id).className);
  assert.deepEqual(boxes(), ['tagCheck checked', 'tagCheck unChecked']);
  // While the new tag is being named, and after.
  $id('addTag').click();
  await v.settle();
  await tick(5);
  assert.deepEqual(boxes(), ['tagCheck checked', 'tagCheck unChecked']);
  await typeNodeName('tagList', 'three');
  assert.deepEqual(boxes(), ['tagCheck checked', 'tagCheck unChecked']);
  const three = v.TagModel.cache.find((t) => t.tag === 'three');
  assert.equal(box(three._id).className, 'tagCheck unChecked');
  // The boxes still check, and deleting takes the checked ones.
  box(two._id).click();
  $id('deleteTag').click();
  await v.settle();
  assert.deepEqual([...ops('dt').at(-1).tids].sort(), [one._id, two._id].sort());
  assert.equal(box(three._id).className, 'tagCheck unChecked');
});
