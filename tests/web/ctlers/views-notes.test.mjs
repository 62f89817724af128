// The note list and the notebook tree over the real stores: what the user
// sees after each action, and the operations that leave.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { tick } from './tree-dom.mjs';
import { $all, $id, $q, alertText, closeAlert, listTitles, startViews } from './views-page.mjs';

const v = await startViews();

const ops = (cmd) => v.sent.filter((s) => s.op.cmd === cmd).map((s) => s.op);

// Names the node being edited inline, as a user would.
async function typeNodeName(treeId, text) {
  const input = $q(`#${treeId} input.rename`);
  assert.ok(input, 'a node is being edited');
  input.value = text;
  input.dispatchEvent(new globalThis.window.Event('blur'));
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

async function newNoteHere() {
  $id('emptyNewNote').click();
  await v.settle();
}

async function open(viewSelector) {
  $q(viewSelector).click();
  await v.settle();
}

test('notebooks and notes: create, rename, star, pin, trash and restore', async () => {
  await v.signIn('notes');
  // An empty account: the empty cover with its new-note button.
  assert.ok(!$id('emptyCover').classList.contains('displayNone'));

  const work = await newNotebook('Work');
  assert.ok(work, 'notebook created');
  assert.equal(ops('cb').length, 1);
  assert.equal(ops('cb')[0].pid, '');
  assert.equal($q(`#notebookList [id="${work._id}_span"]`).textContent, 'Work');

  // Naming a new node with nothing removes it and sends nothing.
  $id('addNotebook').click();
  await v.settle();
  await tick(5);
  await typeNodeName('notebookList', '   ');
  await tick(5);
  assert.equal(ops('cb').length, 1);
  assert.equal($all('#notebookList > li').length, 1);

  await open(`#notebookList [id="${work._id}_a"]`);
  assert.equal(String(v.UserModel.state.nav_notebook_id), work._id);
  await newNoteHere();
  await newNoteHere();
  assert.equal(ops('cn').length, 2);
  assert.equal(ops('cn')[0].path, `0-${work._id}`);
  assert.equal($all('#notelist li.item').length, 2);
  assert.equal($q(`#notebookList [id="${work._id}_noteNum"]`).textContent, '2');
  assert.equal($id('latestNoteCnt').textContent, '2');
  assert.ok($id('emptyCover').classList.contains('displayNone'));
  // The newest note is the current one and active in the list.
  const cur = v.NoteModel.curNote;
  assert.ok(cur && $q('#notelist li.itemActive').getAttribute('noteId') === String(cur.id));

  // Rename through the title bar: markup characters show as typed.
  $id('editBtn').click();
  $id('noteTitle').textContent = 'a<b plan';
  $id('noteTitle').dispatchEvent(new globalThis.window.FocusEvent('blur'));
  await v.settle();
  assert.equal(ops('unt').length, 1);
  assert.equal($id('noteTitle').textContent, 'a<b plan');
  assert.ok(listTitles().includes('a<b plan'), `list shows the title as typed: ${listTitles()}`);
  // The full rendering after another change shows it the same way.
  $id('pinBtn').click();
  await v.settle();
  assert.equal(listTitles()[0], 'a<b plan', 'pinned first');
  assert.ok($q('#notelist li.item').classList.contains('itemPinned'));
  $id('starBtn').click();
  await v.settle();
  assert.equal($id('starCnt').textContent, '1');
  assert.ok($q('#notelist li.itemActive').classList.contains('itemStarred'));
  assert.ok($id('starBtn').classList.contains('ri-star-fill'));

  // Trash the current note: counters and the trash view follow.
  $id('trashBtn').click();
  await v.settle();
  assert.equal($id('trashCnt').textContent, '1');
  assert.equal($id('latestNoteCnt').textContent, '1');
  assert.equal($id('starCnt').textContent, '0');
  assert.equal($all('#notelist li.item').length, 1);
  await open('#trashArea');
  assert.deepEqual(listTitles(), ['a<b plan']);
  assert.ok($id('trashArea').classList.contains('selected'));
  assert.ok($id('newNote').classList.contains('disabled-btn'));
  // A new note is refused in the trash.
  v.Note.newNoteHere();
  assert.equal(alertText(), '回收站中不允许新建笔记');
  closeAlert();
  await v.settle();
  assert.equal(ops('cn').length, 2);
  // Restore from the note-list menu.
  const item = $q('#notelist li.item');
  item.dispatchEvent(new globalThis.window.MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 5 }));
  assert.ok($id('notelistCtxMenu').classList.contains('show'));
  assert.ok(!$id('restoreNote').classList.contains('displayNone'));
  assert.ok($id('moveNote').classList.contains('displayNone'));
  $id('restoreNote').click();
  await v.settle();
  assert.equal($id('trashCnt').textContent, '0');
  assert.equal($all('#notelist li.item').length, 0);
  // An empty trash shows the cover without its new-note button.
  assert.ok(!$id('emptyCover').classList.contains('displayNone'));
  assert.ok($id('emptyNewNote').classList.contains('displayNone'));
  await open('#latestNotes');
  assert.equal($all('#notelist li.item').length, 2);
  assert.equal($q(`#notebookList [id="${work._id}_noteNum"]`).textContent, '2');
});

test('search: by a word of the text, throttled, clearing always runs', async () => {
  await v.signIn('search');
  await open('#latestNotes');
  await newNoteHere();
  await newNoteHere();
  const [a] = v.NoteModel.cache;
  // Give one note a body word through the store the editor would use.
  await v.ipc.send('update_notes', {
    filterWithSet: JSON.stringify({ $set: { text: 'bring the lantern\n' }, $and: { uid: { $eq: v.UserModel.auth.identity }, nid: { $eq: 0 } } }).replace('"$eq":0}}', `"$eq":${a.nid}}}`),
    ids: `[${a.nid}]`,
    author: v.UserModel.auth.identity,
    authorname: '',
    key: 'k1',
    cli: '{}',
    keyRev: 'false',
  });
  const box = $id('searchNote');
  const enter = () => box.dispatchEvent(new globalThis.window.KeyboardEvent('keydown', { bubbles: true, keyCode: 13 }));
  v.Note.lastSearchTime = null;
  box.value = 'lantern';
  enter();
  await v.settle();
  assert.equal($all('#notelist li.item').length, 1);
  assert.equal($q('#notelist li.item').getAttribute('noteId'), String(a.id));
  assert.equal($q('#notelist li.item .itemDesc').textContent, 'bring the lantern');
  // A second search right away waits for the span, then runs; clearing
  // never waits. (A shorter span keeps the test quick; it stays wide
  // enough that a loaded machine does not outrun it.)
  v.Note.minSearchSpan = 1000;
  try {
    // the span counts from here, however long the first search took
    v.Note.lastSearchTime = Date.now();
    box.value = 'nothing-matches';
    enter();
    await v.settle();
    assert.equal(v.UserModel.state.nav_searching_key, 'lantern');
    await tick(1100);
    await v.settle();
    assert.equal(v.UserModel.state.nav_searching_key, 'nothing-matches');
    assert.equal($all('#notelist li.item').length, 0);
    assert.equal(box.value, 'nothing-matches');
    box.value = '';
    enter();
    await v.settle();
    assert.equal(v.UserModel.state.nav_searching_key, '');
    assert.equal($all('#notelist li.item').length, 2);
    // A waiting search that the user clears before it runs never runs; the
    // box's clear button clears like an empty Enter.
    box.value = 'lantern';
    enter();
    await v.settle();
    box.value = 'nothing-matches';
    enter();
    box.value = '';
    // (The web view's clear button empties the box and fires "input".)
    box.dispatchEvent(new globalThis.window.Event('input', { bubbles: true }));
    await tick(1100);
    await v.settle();
    assert.equal(v.UserModel.state.nav_searching_key, '');
    assert.equal($all('#notelist li.item').length, 2);
  } finally {
    v.Note.minSearchSpan = 2000;
  }
});

test('a search found in more notes than the first rows: those drawn at once, and every place after them', async () => {
  const uid = await v.signIn('search-many');
  const { LIST_FIRST } = await import('../../../src-web/static/models/note.js');
  const count = LIST_FIRST + 25;
  let at = 1712000000000;
  const { stringifyWithBigInt } = await import('../../../src-web/static/models/utils.js');
  const rows = Array.from({ length: count }, (_, i) => {
    at += 1000;
    const nid = 1820000000000000001n + BigInt(i);
    return { id: nid, uid, nid, bid: 0n, title: `egret ${i}`, text: 'x\n', attribs: '|1+2', pool: '{}', pinned: false, starred: false, trash: false,
      sl_type: 'src', srcuid: '', srcid: '', readonly: false, updated_at: at, created_at: at };
  });
  const r = await v.ipc.send('insert_notes', { notesJson: stringifyWithBigInt(rows), tagIds: '[]', key: 'k', cli: '{"key":"k","cmd":"cn"}', author: uid, authorname: 'me' });
  assert.equal(JSON.parse(r).code, 0, r);
  const box = $id('searchNote');
  v.Note.lastSearchTime = null;
  box.value = 'egret';
  box.dispatchEvent(new globalThis.window.KeyboardEvent('keydown', { bubbles: true, keyCode: 13 }));
  await v.settle();
  assert.equal(v.NoteModel.cache.length, count, 'every place');
  assert.equal(v.Note.window.count, count, 'the list as long as the whole');
  assert.equal(listTitles()[0], `egret ${count - 1}`);
  // the rows past the first are read as they come into view
  await v.support.until('the last rows read', async () => {
    await v.NoteModel.loadItems([count - 1]);
    return v.NoteModel.cache[count - 1].title === 'egret 0';
  });
  // the open note past the first rows is selected once its place comes,
  // and scrolled to when the list was to show it
  const { withRest } = await import('../../../src-web/static/models/note.js');
  const last = v.NoteModel.cache[count - 1];
  v.UserModel.state.cur_note_id = last.id;
  v.Note.needScrollNotelist = true;
  const scrolled = [];
  const scrollToRow = v.Note.window.scrollToRow;
  v.Note.window.scrollToRow = (i, gap) => {
    scrolled.push(i);
    return scrollToRow.call(v.Note.window, i, gap);
  };
  try {
    const list = await v.NoteModel.findListAsync();
    v.NoteModel.setNotes(withRest(list.first, list.whole), true, false);
    assert.deepEqual([v.Note.selectedSeqs(), scrolled], [[], []]);
    await v.support.until('the whole list', () => v.NoteModel.cache.length === count);
    assert.deepEqual([v.Note.selectedSeqs(), scrolled], [[count - 1], [count - 1]]);
    // a note chosen before the rest comes stays the only one selected
    const again = await v.NoteModel.findListAsync();
    v.NoteModel.setNotes(withRest(again.first, again.whole), true, false);
    v.Note.setSelectedSeqs([1]);
    await v.support.until('the whole list', () => v.NoteModel.cache.length === count);
    assert.deepEqual(v.Note.selectedSeqs(), [1]);
    assert.ok($id('batchCover')?.classList.contains('displayNone') ?? true);
  } finally {
    v.Note.window.scrollToRow = scrollToRow;
  }
  box.value = '';
  box.dispatchEvent(new globalThis.window.KeyboardEvent('keydown', { bubbles: true, keyCode: 13 }));
  await v.settle();
});

test('the title: Enter commits it once; closing the window commits a title still being typed', async () => {
  await v.signIn('title');
  await open('#latestNotes');
  await newNoteHere();
  const nid = String(v.NoteModel.curNote.id);
  const stored = async () => (await v.NoteModel.findLocalNoteByIdAsync(BigInt(nid))).title;
  $id('editBtn').click();
  const title = $id('noteTitle');
  title.textContent = 'by enter';
  const keydown = new globalThis.window.KeyboardEvent('keydown', { bubbles: true, cancelable: true, keyCode: 13 });
  title.dispatchEvent(keydown);
  assert.ok(keydown.defaultPrevented, 'no line break in the title');
  await v.settle();
  assert.equal(await stored(), 'by enter');
  // Leaving the field afterwards sends nothing more.
  title.dispatchEvent(new globalThis.window.FocusEvent('blur'));
  await v.settle();
  assert.equal(ops('unt').length, 1);
  // Typed and not left: the close flush writes it before the window goes.
  title.textContent = 'typed, then closed';
  assert.equal(await globalThis.__bvFlushBeforeClose(), true);
  assert.equal(await stored(), 'typed, then closed');
  assert.equal(ops('unt').length, 2);
  // Enter, and the window closes before that title is on its way: the
  // flush waits for it and sends nothing twice.
  title.textContent = 'entered, then closed';
  title.dispatchEvent(new globalThis.window.KeyboardEvent('keydown', { bubbles: true, cancelable: true, keyCode: 13 }));
  assert.equal(await globalThis.__bvFlushBeforeClose(), true);
  assert.equal(await stored(), 'entered, then closed');
  assert.equal(ops('unt').length, 3);
});

test("the web view's own context menu never opens where the page has none; text fields keep theirs", async () => {
  await v.signIn('menus');
  await open('#latestNotes');
  await newNoteHere();
  $id('editBtn').click();
  const cases = [
    // [target, the web view's menu suppressed]
    ['#noteHeader', true],
    ['#notelistBody', true],
    ['#starArea', true],
    ['#emptyCover', true],
    ['#notelist li.item', true],
    // the search fields open the page's own clipboard menu
    ['#searchNote', true],
    ['#tagInput', false],
    ['#noteTitle', false],
  ];
  for (const [css, suppressed] of cases) {
    const e = new globalThis.window.MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 5 });
    $q(css).dispatchEvent(e);
    assert.equal(e.defaultPrevented, suppressed, css);
    globalThis.document.dispatchEvent(new globalThis.window.KeyboardEvent('keydown', { bubbles: true, key: 'Escape' }));
  }
});

test('dialogs and the keyboard: Escape cancels, Enter takes the one default action', async () => {
  await v.signIn('keys');
  await open('#latestNotes');
  await newNoteHere();
  const nid = String(v.NoteModel.curNote.id);
  const press = (key, keyCode) => {
    const e = new globalThis.window.KeyboardEvent('keydown', { bubbles: true, cancelable: true, key, keyCode });
    globalThis.document.body.dispatchEvent(e);
  };
  const { alertSelf, confirmSelf } = await import('../../../src-web/static/utils/dialogs.js');
  let confirmed = 0;
  const cases = [
    // [dialog, how it opens, key, key code, operation it sends or null, confirm action run]
    ['alertModal', () => alertSelf('x'), 'Escape', 27, null, 0],
    ['alertModal', () => alertSelf('x'), 'Enter', 13, null, 0],
    ['confirmModal', () => confirmSelf(() => confirmed++, 'sure?'), 'Escape', 27, null, 0],
    ['confirmModal', () => confirmSelf(() => confirmed++, 'sure?'), 'Enter', 13, null, 1],
    ['moveNoteBox', () => v.CtxMenu.showMoveNoteToModal([nid]), 'Escape', 27, null, 0],
    ['moveNoteBox', () => v.CtxMenu.showMoveNoteToModal([nid]), 'Enter', 13, 'mn', 0],
    ['copyNoteToBox', () => v.CtxMenu.showCopyNoteToModal([nid]), 'Escape', 27, null, 0],
    ['copyNoteToBox', () => v.CtxMenu.showCopyNoteToModal([nid]), 'Enter', 13, 'cpn2', 0],
  ];
  for (const [dialog, openIt, key, code, cmd, runs] of cases) {
    const what = `${key} in ${dialog}`;
    const sent = v.sent.length;
    confirmed = 0;
    openIt();
    assert.ok($id(dialog).classList.contains('show'), what);
    press(key, code);
    await v.settle();
    assert.ok(!$id(dialog).classList.contains('show'), `${what} closes it`);
    assert.deepEqual(v.sent.slice(sent).map((s) => s.op.cmd), cmd ? [cmd] : [], what);
    assert.equal(confirmed, runs, what);
  }
  // The Enter that makes the tag input complain does not close its alert.
  $id('editBtn').click();
  $id('tagInput').value = '';
  $id('tagInput').dispatchEvent(new globalThis.window.KeyboardEvent('keydown', { bubbles: true, cancelable: true, key: 'Enter', keyCode: 13 }));
  assert.equal(alertText(), '输入标签不能为空');
  press('Enter', 13);
  assert.equal(alertText(), null);
});
