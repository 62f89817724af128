// The in-memory side of the models: setters, observers, the notebook tree,
// paths and the tag order. No command is sent.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { NoteModel } from '../../../src-web/static/models/note.js';
import { NotebookModel, buildNotebookTree } from '../../../src-web/static/models/notebook.js';
import { TagModel } from '../../../src-web/static/models/tag.js';
import { UserModel } from '../../../src-web/static/models/user.js';
import '../support/page.js';

test('note setters: who is notified, with what', () => {
  const seen = [];
  NoteModel.addAfterSetNotesCallbacks((...a) => seen.push(['m2u notes', ...a]), true);
  NoteModel.addAfterSetNotesCallbacks((...a) => seen.push(['u2m notes', ...a]), false);
  NoteModel.addAfterSetNotesCallbacks(undefined, true);
  NoteModel.addAfterSetNoteCntCallbacks((...a) => seen.push(['cnt', ...a]), true);
  NoteModel.addAfterSetNoteCntByTagCallbacks((...a) => seen.push(['byTag', ...a]), true);
  NoteModel.addAfterSetCurNoteCallbacks((...a) => seen.push(['cur', ...a]), true);

  NoteModel.setNotes([{ id: 11n }, { id: 12n }], true, true, ['c'], ['b']);
  assert.deepEqual(NoteModel.cacheId2Idx, { 11: 0, 12: 1 });
  assert.equal(NoteModel.cachedNote('12').id, 12n);
  NoteModel.setNotes([], true, false);
  assert.deepEqual([NoteModel.cache, NoteModel.cacheId2Idx], [[], {}]);

  NoteModel.setNoteCnt(0, true, false); // unchanged: nobody
  NoteModel.setNoteCnt(undefined, true, false, true); // forced
  NoteModel.setNoteCnt(4, true, false);
  NoteModel.setNoteCntByTag({ 1: 5, 2: 1 }, true, false);
  NoteModel.setNoteCntByTag({ 1: 2 }, true, false);
  NoteModel.setCurNote(false, true, false, [], false);
  assert.deepEqual(seen, [
    ['m2u notes', ['c'], ['b']],
    ['u2m notes', ['c'], ['b']],
    ['m2u notes', [], undefined],
    ['cnt', []],
    ['cnt', []],
    ['byTag', []],
    ['byTag', []],
    ['cur', [], false, true],
  ]);
  assert.deepEqual(NoteModel.noteCntByTag, { 1: 2, 2: 1 });
  assert.equal(NoteModel.countByTag(2n), 1);
  assert.equal(NoteModel.countByNotebook(99n), 0);
  assert.equal(NoteModel.noteCnt, 4);
});

test('user setters: known auth keys only, rev_offline never copied, changed maps', () => {
  const seen = [];
  UserModel.addAfterSetAuthCallbacks((...a) => seen.push(['auth', ...a]), true);
  UserModel.addAfterSetAuthMetaCallbacks((...a) => seen.push(['meta', ...a]), true);
  UserModel.addAfterSetStateCallbacks((...a) => seen.push(['state', ...a]), false);
  UserModel.addAfterSetOnlineModeCallbacks((v) => seen.push(['online', v]));

  UserModel.setAuth({ identity: 'a@b', bogus: 1 }, true, false);
  assert.equal(UserModel.auth.identity, 'a@b');
  assert.ok(!('bogus' in UserModel.auth));
  UserModel.setAuth({ identity: 'a@b', login_try_cnt: '0' }, true, false); // loosely equal: nothing
  UserModel.setAuthMeta({ fullname: 'X', rev_offline: 9 }, true, false, false, ['n'], true);
  assert.equal(UserModel.authMeta.rev_offline, undefined);
  UserModel.setState({ theme: 't', nav_type: 'star' }, false, true, false, [], false, true);
  UserModel.setState({ theme: 't' }, false, true);
  UserModel.setOnlineMode(false);
  UserModel.clearUserModel();
  assert.equal(UserModel.auth.identity, '');
  assert.equal(UserModel.auth.invide_code, -1);
  assert.deepEqual(seen, [
    ['auth', []],
    ['meta', ['n'], { fullname: 'X' }, true],
    ['state', [], { theme: 't', nav_type: 'star' }, false, true],
    ['online', false],
    ['online', false],
  ]);
});

const nb = (id, pid, rank, extra = {}) => ({ id: BigInt(id), bid: BigInt(id), pid: BigInt(pid), rank, title: `n${id}`, ...extra });

test('notebook display order: rank, then id text descending', () => {
  const { roots } = buildNotebookTree([nb(100, 0, 0), nb(101, 0, -1), nb(102, 0, -1)]);
  assert.deepEqual(roots.map((n) => n._id), ['102', '101', '100']);
  TagModel.setTags([{ id: 10n, rank: 0 }, { id: 9n, rank: 0 }, { id: 3n, rank: -1 }], false, false);
  assert.deepEqual(TagModel.cache.map((t) => t._id), ['3', '9', '10']);
  assert.equal(TagModel.cacheId2Obj['9'].childs, null);
});

test('the notebook tree, its paths and helpers', () => {
  const all = [nb(1, 0, 0), nb(2, 1, 0, { sl_type: 'sl' }), nb(3, 2, 1), nb(4, 2, 0), nb(5, 0, 1)];
  NotebookModel.setNotebooks(all, false, false);
  const roots = NotebookModel.cache;
  assert.deepEqual(roots.map((n) => n._id), ['1', '5']);
  assert.deepEqual(roots[0].childs[0].childs.map((n) => n._id), ['4', '3']);
  assert.equal(roots[1].childs, undefined);

  const path = (id) => NotebookModel.getNotebookPathByIdAsync(id);
  assert.equal(path(1n), '0-');
  assert.equal(path('2'), '0-1-');
  assert.equal(path(3n), '0-1-2-');
  for (const none of [0, undefined, 77n, 'x']) assert.equal(path(none), '');

  assert.equal(NotebookModel.findAncestorSlNotebook(3n)._id, '2');
  assert.equal(NotebookModel.findAncestorSlNotebook(5n), null);
  assert.deepEqual(NotebookModel.findAllChildrenNotebooks(1n).map((n) => n._id), ['2', '4', '3']);

  // A search three levels down sits inside its root and parent, and
  // building it leaves the cached tree as it was.
  const { roots: found } = buildNotebookTree([all[2]], all);
  assert.deepEqual(found.map((n) => n._id), ['1']);
  assert.deepEqual(found[0].childs[0].childs.map((n) => n._id), ['3']);
  NotebookModel.setNotebooks(all, false, false);
  assert.deepEqual(NotebookModel.cache[0].childs[0].childs.map((n) => n._id), ['4', '3']);
});

test('a parent cycle in stored notebooks does not hang the page', () => {
  NotebookModel.setNotebooks([nb(7, 8, 0), nb(8, 7, 0), nb(9, 9, 0)], false, false);
  assert.equal(NotebookModel.getNotebookPathByIdAsync(7n), '');
  assert.equal(NotebookModel.findAncestorSlNotebook(7n), null);
  assert.deepEqual(NotebookModel.cache.map((n) => n._id), ['9']);
});
