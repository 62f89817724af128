// A start shows the first page of a long note list at once and the whole
// list after it, unless a newer list was shown meanwhile; a list read while
// notes changed is read again.
import assert from 'node:assert/strict';
import { beforeEach, test } from 'node:test';
import { FIRST_LIST_PAGE, FillTiming, initLocalAll } from '../../../src-web/static/ctlers/account.js';
import { request } from '../../../src-web/static/models/db.js';
import { NoteModel } from '../../../src-web/static/models/note.js';
import { UserModel } from '../../../src-web/static/models/user.js';
import { stringifyWithBigInt } from '../../../src-web/static/models/utils.js';
import { startControllers } from '../support/controllers.mjs';
import { bigId, signIn, startPage, until } from '../support/page.js';

const ipc = await startPage();
startControllers();
FillTiming.pauseMs = 10;

const COUNT = FIRST_LIST_PAGE + 30;
let clock = 1711000000000;

function noteRow(uid, i) {
  const nid = bigId();
  clock += 1000;
  return { id: nid, uid, nid, bid: 0n, title: `note ${i}`, text: 'x\n', attribs: '|1+2', pool: '{}', pinned: false, starred: false, trash: false,
    sl_type: 'src', srcuid: '', srcid: '', readonly: false, updated_at: clock, created_at: clock };
}

async function insertNotes(rows) {
  const r = await request('insert_notes', { notesJson: stringifyWithBigInt(rows), tagIds: '[]', key: 'k', cli: '{"key":"k","cmd":"cn"}', author: UserModel.auth.identity, authorname: 'me' });
  assert.equal(r.code, 0, r.msg);
}

const titles = (notes) => notes.map((n) => n.title);
const wholeFinds = () => ipc.calls.filter((c) => c.name === 'find_note_ids').length;

beforeEach(async () => {
  const uid = signIn('start');
  UserModel.state = { nav_type: 'latest', nav_sort_by: 'updated_at', nav_sort_order: '$desc' };
  await insertNotes(Array.from({ length: COUNT }, (_, i) => noteRow(uid, i)));
  ipc.calls = [];
});

test('the first page is shown, then the whole list in the same order', async () => {
  const shown = [];
  // As the start shows it.
  await initLocalAll((cv) => {
    shown.push(cv);
    NoteModel.setNotes(cv.notes, true, false, [cv.curNote]);
  });
  assert.equal(shown.length, 1);
  assert.equal(shown[0].partial, true);
  assert.equal(shown[0].notes.length, FIRST_LIST_PAGE);
  assert.equal(shown[0].noteCnt, COUNT, 'the counts are whole from the start');
  await until('the whole list', () => NoteModel.cache.length === COUNT);
  // every note in its place; the rows past the first come as they are read
  await NoteModel.loadItems([...NoteModel.cache.keys()]);
  assert.deepEqual(titles(NoteModel.cache).slice(0, FIRST_LIST_PAGE), titles(shown[0].notes));
  assert.equal(titles(NoteModel.cache)[COUNT - 1], 'note 0');
});

test('a list shown while the whole list is read stays; a list read while notes changed is read again', async () => {
  // A navigation's list, set after the start's find was sent.
  await initLocalAll(() => {});
  const navigation = NoteModel.cache.length ? NoteModel.cache.slice(0, 3) : [];
  NoteModel.setNotes(navigation, true, false, []);
  await until('the start\'s find answered', () => wholeFinds() === 1);
  await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual(titles(NoteModel.cache), titles(navigation));

  // A note written while the whole list is read: the list is read again
  // and holds it.
  ipc.calls = [];
  await initLocalAll(() => {});
  await insertNotes([noteRow(UserModel.auth.identity, 'late')]);
  await until('the whole list with the late note', () => NoteModel.cache.length === COUNT + 1);
  assert.equal(NoteModel.cache[0].title, 'note late');
});

test('a short list is whole at once', async () => {
  signIn('short');
  UserModel.state = { nav_type: 'latest' };
  await insertNotes([noteRow(UserModel.auth.identity, 'only')]);
  ipc.calls = [];
  const shown = [];
  await initLocalAll((cv) => shown.push(cv));
  assert.equal(shown[0].partial, false);
  assert.deepEqual(titles(shown[0].notes), ['note only']);
  await new Promise((r) => setTimeout(r, 50));
  assert.equal(wholeFinds(), 0);
});
