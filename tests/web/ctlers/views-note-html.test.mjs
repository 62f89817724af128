// The note shown as HTML: the revision viewer over the real stores, the
// outline of the editing surface's headings, the template cover and the
// print button.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { mouse, tick } from './tree-dom.mjs';
import { $all, $id, alertText, closeAlert, startViews } from './views-page.mjs';

const v = await startViews();
const { Timeslider } = await import('../../../src-web/static/ctlers/timeslider.js');
const { NoteNav } = await import('../../../src-web/static/ctlers/notenav.js');
const { Template } = await import('../../../src-web/static/ctlers/template.js');
const { request } = await import('../../../src-web/static/models/db.js');
const { stringifyWithBigInt } = await import('../../../src-web/static/models/utils.js');
const { CliModel } = await import('../../../src-web/static/models/cli.js');
const { NoteRevModel } = await import('../../../src-web/static/models/note-rev.js');
const Changeset = await import('../../../src-web/static/editor/model/changeset.js');
const { AttributePool } = await import('../../../src-web/static/editor/model/attribpool.js');
const { ace2info: ace } = await import('../../../src-web/static/editor/surface/ace.js');

const ops = (cmd) => v.sent.filter((s) => s.op.cmd === cmd).map((s) => s.op);
const items = () => $all('#timesliderPadRevListBody .timeslider-pad-rev');
const shownContent = () => $id('timesliderPadContent').innerHTML;

// Settles the operations and the rendering they started.
async function settled() {
  await v.settle();
  await tick(5);
}

async function noteWithRevisions(name) {
  const uid = await v.signIn(name);
  $id('latestNotes').click();
  await v.settle();
  $id('emptyNewNote').click();
  await settled();
  const note = v.NoteModel.curNote;
  return { uid, note, nid: note.nid };
}

// Revision rows as a store writes them; `fields` override.
function revisionRow(uid, note, fields) {
  const text = fields.text ?? 'x\n';
  return {
    id: 0, uid, rev: 1, cli: '', author: uid, timestamp: 1712000000000, authorname: 'Ann', nid: note.nid, bid: 0, title: 't',
    text, attribs: `|1+${text.length}`, pool: {}, pinned: false, starred: false, trash: false, tags: '', sl_type: 'src',
    srcuid: '', srcid: '', readonly: false, updated: 1, created: 1, ...fields,
  };
}

async function putRevisions(rows) {
  const r = await request('insert_note_revisions', { revisionsJson: stringifyWithBigInt(rows) });
  assert.equal(r.code, 0, r.msg);
}

async function openViewer() {
  $id('timesliderBtn').click();
  await settled();
}

test('the revision viewer lists revisions with content, shows the one chosen and restores that row', async () => {
  const { uid, note, nid } = await noteWithRevisions('revs');
  const bold = { numToAttrib: { 0: ['bold', 'true'] }, nextNum: 1 };
  await putRevisions([
    revisionRow(uid, note, { title: '', text: 'untitled\n', authorname: '' }),
    revisionRow(uid, note, { title: 'no content', text: '', attribs: '' }),
    revisionRow(uid, note, { title: 'twin one', rev: 7, text: 'one\n', pool: bold, attribs: '*0|1+4', authorname: '<b>Eve</b>' }),
    revisionRow(uid, note, { title: 'twin two', rev: 7, text: 'two\n' }),
  ]);
  await openViewer();
  assert.ok($id('timesliderModal').classList.contains('show'));
  assert.notEqual($id('timesliderTitle').textContent, '', 'the current note first, with its time');
  // the rows with content: the new note's own first one (one empty line), then those above
  const texts = items().map((i) => i.textContent);
  assert.equal(texts.length, 4);
  assert.match(texts[1], /^\S.* $/, 'no author name: the time and one space');
  assert.ok(texts[2].endsWith(' <b>Eve</b>'), 'the name as text');
  assert.equal($all('#timesliderPadRevListBody b').length, 0);

  // one of two rows of one rev, with its bold
  items()[2].click();
  await settled();
  assert.equal(shownContent(), '<strong>one</strong><br>');
  assert.equal($id('timesliderPadTitle').textContent, 'twin one');
  items()[3].click();
  await settled();
  assert.equal(shownContent(), 'two<br>');
  assert.deepEqual(items().map((i) => i.classList.contains('timeslider-pad-rev-active')), [false, false, false, true]);
  // the same item again: back to the note
  items()[3].click();
  await settled();
  assert.equal(shownContent(), '<br>', 'the note itself: one empty line');
  assert.equal($id('timesliderPadTitle').textContent, '');
  assert.equal($all('.timeslider-pad-rev-active').length, 0);

  // restore without a choice: an alert, nothing sent
  $id('restoreTimesliderBtn').click();
  assert.equal(alertText(), '请选择要恢复到的版本');
  closeAlert();
  assert.equal(ops('r2nrev').length, 0);

  // the first twin, after the question
  items()[2].click();
  await settled();
  $id('restoreTimesliderBtn').click();
  assert.equal($id('confirmBody').textContent, '确定从该版本还原？');
  $id('confirmModalConfirm').click();
  await settled();
  const [op] = ops('r2nrev');
  assert.deepEqual([String(op.nid), op.rev, String(op.revId)], [String(nid), 7, items()[2].getAttribute('revid')]);
  assert.deepEqual([v.NoteModel.curNote.title, v.NoteModel.curNote.atext.text], ['twin one', 'one\n'], 'the note took the row chosen');
  assert.equal(items().length, 5, 'the restore is listed');
  assert.ok($all('#innerPadBody b').some((b) => b.textContent === 'one'), 'the editor shows it');

  // closing forgets everything
  $id('closeTimesliderNote').click();
  assert.ok(!$id('timesliderModal').classList.contains('show'));
  assert.deepEqual([items().length, shownContent(), Timeslider.curNote, Timeslider.curNoteRev], [0, '', null, null]);
});

test('signed in with a server account, a restore is stored at once and logged for the push', async () => {
  const { uid, note, nid } = await noteWithRevisions('online');
  await putRevisions([revisionRow(uid, note, { title: 'old', text: 'old words\n' })]);
  v.UserModel.onlineMode = true;
  try {
    await openViewer();
    // after the note's own first revision
    items()[1].click();
    await settled();
    $id('restoreTimesliderBtn').click();
    $id('confirmModalConfirm').click();
    await settled();
    const stored = await v.NoteModel.findLocalNoteByIdAsync(nid);
    assert.deepEqual([stored.title, stored.atext.text], ['old', 'old words\n'], 'the note record');
    assert.equal(v.NoteModel.curNote.atext.text, 'old words\n', 'the note shown');
    const log = await CliModel.findLocalClisAsync({ $and: { uid: { $eq: uid } } }, -1, -1);
    const restores = log.map((row) => (typeof row.cli === 'string' ? JSON.parse(row.cli) : row.cli)).filter((c) => c.cmd === 'r2nrev');
    assert.deepEqual(restores.map((c) => String(c.nid)), [String(nid)], 'the restore waits in the operation log');
  } finally {
    v.UserModel.onlineMode = false;
    $id('closeTimesliderNote').click();
  }
});

test('the revision viewer opens on the newest page, brings older pages before it and keeps only its own note\'s', async () => {
  const { uid, note, nid } = await noteWithRevisions('pages');
  await putRevisions(Array.from({ length: 120 }, (_, i) => revisionRow(uid, note, { title: `r${i}`, timestamp: 1712000000000 + i })));
  const listed = () => NoteRevModel.revs.map((r) => r.title).filter((t) => /^r\d+$/.test(t));
  const expected = (from, to) => Array.from({ length: to - from }, (_, i) => `r${from + i}`);
  await openViewer();
  assert.equal(items().length, 100, 'one page');
  assert.deepEqual(listed(), expected(20, 120), 'the newest hundred, oldest first');
  assert.ok(!$id('timesliderMoreRevs').classList.contains('displayNone'));
  const lnrev = ops('lnrev');
  assert.deepEqual(lnrev.map((o) => [String(o.nid), o.pNum, o.pSize]), [[String(nid), 0, 100]]);

  // a listing of another note arriving late changes nothing
  Timeslider.receiveRevs([revisionRow(uid, note, { id: 5 })], { cmd: 'lnrev', nid: 1, pNum: 0, pSize: 100 });
  assert.equal(items().length, 100);

  $id('timesliderMoreRevs').click();
  await settled();
  assert.equal(items().length, 121, 'the older page added (with the note\'s own first revision)');
  assert.deepEqual(listed(), expected(0, 120), 'the older page before the newer, the list oldest first');
  assert.ok($id('timesliderMoreRevs').classList.contains('displayNone'), 'a short page is the last');
  const titles = items().map((i) => i.getAttribute('revid'));
  assert.equal(new Set(titles).size, 121, 'no row twice');
  $id('closeTimesliderNote').click();
});

test('the outline lists the headings in order, indented by level, and jumps to them', async () => {
  await noteWithRevisions('outline');
  const saved = { ...NoteNav.editorHooks };
  // three heading lines as the editor answers them, and their elements
  const holder = globalThis.document.createElement('div');
  globalThis.document.body.appendChild(holder);
  const lineEl = (tag, text) => {
    const line = globalThis.document.createElement('div');
    line.className = 'ace-line';
    line.innerHTML = `<${tag}><span>${text}</span></${tag}>`;
    holder.appendChild(line);
    return line;
  };
  const els = { 0: lineEl('h1', 'One'), 4: lineEl('h3', 'Three'), 9: lineEl('h2', 'Two') };
  const revealed = [];
  let lineCount = 10;
  NoteNav.editorHooks.headings = () => [{ line: 0, level: 1, text: 'One' }, { line: 4, level: 3, text: 'Three' }, { line: 9, level: 2, text: 'Two' }];
  NoteNav.editorHooks.revealLine = (i) => {
    revealed.push(i);
    return i < lineCount ? els[i] : null;
  };
  try {
    NoteNav.genNav();
    const entries = $all('#noteNavContent li');
    assert.deepEqual(entries.map((e) => [e.className, e.getAttribute('data-h-dom-idx'), e.textContent]),
      [['nav-h1', 'h-0', 'One'], ['nav-h3', 'h-1', 'Three'], ['nav-h2', 'h-2', 'Two']]);

    // an entry brings its heading (not the line around it) to the top of the note body
    const main = $id('noteMainBody');
    $id('noteTitle').getBoundingClientRect = () => ({ top: -300 });
    els[9].getBoundingClientRect = () => ({ top: 400 });
    els[9].firstChild.getBoundingClientRect = () => ({ top: 420 });
    entries[2].querySelector('a').click();
    assert.deepEqual(revealed, [9]);
    assert.equal(main.scrollTop, 720);
    // a line past the end of the note (it was cut short since) does nothing
    lineCount = 3;
    main.scrollTop = 5;
    entries[1].querySelector('a').click();
    assert.deepEqual(revealed, [9, 4]);
    assert.equal(main.scrollTop, 5);
  } finally {
    Object.assign(NoteNav.editorHooks, saved);
    holder.remove();
  }

  // no headings: the "nothing" text
  NoteNav.genNav();
  assert.equal($id('noteNavContent').textContent.trim(), 'Nothing...');

  // a double click unfolds, a click folds; a folded box is dragged within the note body
  const nav = $id('noteNav');
  const header = $id('noteNavHeader');
  header.dispatchEvent(new globalThis.window.MouseEvent('dblclick', { bubbles: true }));
  assert.ok(nav.classList.contains('unFolder'));
  header.click();
  assert.ok(!nav.classList.contains('unFolder'));
  Object.defineProperty($id('noteBody'), 'clientHeight', { value: 500, configurable: true });
  mouse(header, 'mousedown', { button: 0 });
  mouse($id('noteBody'), 'mousemove', { clientY: 2000 });
  await tick(40);
  assert.equal(nav.style.top, '500px', 'stopped at the note body\'s height');
  mouse($id('noteBody'), 'mousemove', { clientY: 200 });
  await tick(40);
  assert.equal(nav.style.top, `${200 - 54.1}px`);
  mouse($id('noteBody'), 'mouseup');
  mouse($id('noteBody'), 'mousemove', { clientY: 300 });
  await tick(40);
  assert.equal(nav.style.top, `${200 - 54.1}px`, 'no drag after the release');
});

test('the outline of a long note lists a heading whose line has no element yet; its entry shows that line and scrolls to it', async () => {
  const { note } = await noteWithRevisions('far-outline');
  // a note long enough that its far lines get their elements only later
  const N = 600;
  const far = N - 3;
  const marker = (heading) => [['author', 'me'], ['insertorder', 'first'], ['lmkr', '1'], ['heading', heading]];
  const special = {
    1: [['*', marker('h1')], ['First', []]],
    3: [['*', marker('code')], ['a code line', []]],
    5: [['no marker', [['heading', 'h2']]]],
    [far]: [['*', marker('h2')], ['Far  ', []], ['heading', [['bold', 'true']]]],
  };
  const pool = new AttributePool();
  const b = Changeset.builder(0);
  for (let i = 0; i < N; i++) {
    for (const [t, attrs] of special[i] ?? [[`line ${i}`, []]]) b.insert(t, attrs, pool);
    b.insert('\n', [], pool);
  }
  const text = Changeset.applyToText(b.toString(), '');
  const long = { ...note, id: 'far-outline', nid: 'far-outline', atext: { text, attribs: Changeset.unpack(b.toString()).ops }, pool: pool.toJsonable() };
  v.NoteModel.curNote = long;
  await new Promise((resolve) => v.Note.editorHooks.load(long, resolve));
  const rep = ace.ace_getRep();
  assert.equal(rep.lines.atIndex(far).lineNode, null, 'the far line has no element yet');

  // only lines drawn as h1..h6 are listed, with their text and not their marker
  const entries = $all('#noteNavContent li');
  assert.deepEqual(entries.map((e) => [e.className, e.textContent]), [['nav-h1', 'First'], ['nav-h2', 'Far  heading']]);

  const realRect = globalThis.window.Element.prototype.getBoundingClientRect;
  globalThis.window.Element.prototype.getBoundingClientRect = function rect() {
    return { top: this.localName === 'h2' ? 5000 : 0 };
  };
  try {
    $id('noteTitle').getBoundingClientRect = () => ({ top: -300 });
    const main = $id('noteMainBody');
    main.scrollTop = 0;
    entries[1].querySelector('a').click();
    const shown = rep.lines.atIndex(far).lineNode;
    assert.ok(shown?.isConnected, 'the line got its element');
    assert.equal(shown.querySelector('h2').textContent.replace(/\u00a0/g, ' '), 'Far  heading');
    assert.equal(main.scrollTop, 5300);
  } finally {
    globalThis.window.Element.prototype.getBoundingClientRect = realRect;
  }
});

test('the template cover holds the three standard templates', () => {
  Template.init();
  const cards = $all('#templateStdCards .template-card');
  assert.deepEqual(cards.map((c) => c.querySelector('h3.title').textContent), ['时间管理', '旅行攻略', '日记-XX年01月']);
  assert.deepEqual(cards.map((c) => c.querySelector('p.content').textContent.split('\n').length - 1), [15, 22, 13]);
  assert.ok(cards.every((c) => c.querySelector('p.content').getAttribute('attribs').startsWith('|')));
  Template.createTemplateCard([], false);
  assert.equal($all('#templateStdCards .template-card').length, 3, 'an empty list changes nothing');
  Template.createTemplateCard([{ title: 'mine', text: 'a\n', attribs: '|1+2', pool: {} }], false, false);
  assert.equal($all('#templateSelfCards .template-card').length, 1);
  $id('templateSelfTab').click();
  assert.ok($id('templateStdCards').classList.contains('displayNone') && !$id('templateSelfCards').classList.contains('displayNone'));
});

test('the print button prints the page through the shell, with a copy of the note made from the document', async () => {
  await noteWithRevisions('print');
  const calls = [];
  let printed = null;
  globalThis.window.__BRISVANE__ = { core: async (...args) => {
    calls.push(args);
    printed = { copy: $id('printPadBody')?.textContent, editor: $id('innerPadBody').textContent };
  } };
  try {
    const working = () => $id('printNoteBtn').classList.contains('working');
    $id('printNoteBtn').click();
    // the button's sign comes with the click, before the copy is made
    assert.ok(working() && $id('printPadBody') === null, 'the sign before the copy');
    for (let i = 0; i < 400 && calls.length === 0; i++) await tick(5);
    assert.deepEqual(calls, [['window', 'print', {}]]);
    for (let i = 0; i < 400 && working(); i++) await tick(5);
    assert.ok(!working(), 'the sign goes once the print operation answered');
    assert.ok(typeof printed.copy === 'string' && printed.copy === printed.editor, `printed ${JSON.stringify(printed)}`);
    // the user's next click lets the copy go
    document.body.dispatchEvent(new globalThis.window.MouseEvent('mousedown', { bubbles: true }));
    assert.equal($id('printPadBody'), null);
  } finally {
    delete globalThis.window.__BRISVANE__;
  }
});
