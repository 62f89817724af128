// Note, notebook and tag queries against the real stores: the navigation,
// the search, counts, the user scope and the synchronisation writers.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { CliModel } from '../../../src-web/static/models/cli.js';
import { request } from '../../../src-web/static/models/db.js';
import { LIST_FIRST, NoteModel, isPendingItem, withRest } from '../../../src-web/static/models/note.js';
import { NoteRevisionModel } from '../../../src-web/static/models/note-revision.js';
import { NotebookModel } from '../../../src-web/static/models/notebook.js';
import { NotebookRevisionModel } from '../../../src-web/static/models/notebook-revision.js';
import { SysCodeModel } from '../../../src-web/static/models/sys-code.js';
import { TagModel } from '../../../src-web/static/models/tag.js';
import { TagRevisionModel } from '../../../src-web/static/models/tag-revision.js';
import { UserModel } from '../../../src-web/static/models/user.js';
import { bigId, logged, signIn, startPage } from '../support/page.js';

const ipc = await startPage();

let clock = 1711000000000;
async function note(fields) {
  const nid = bigId();
  const rows = await NoteRevisionModel.insertRevisions({
    key: `k${nid}`,
    cmd: 'cn',
    uid: UserModel.auth.identity,
    timestamp: (clock += 1000),
    nid,
    text: 'x\n',
    attribs: '|1+2',
    pool: {},
    ...fields,
  });
  assert.ok(rows);
  return nid;
}

const listed = async () => {
  const list = await NoteModel.findNotesAsync();
  return list === false ? false : list.map((n) => n.title);
};

test('navigation: kinds, pinned first, sort, and the search by title or text', async () => {
  signIn();
  const bid = bigId();
  const tid = bigId();
  await note({ title: 'apple pie', text: 'sweet\n', bid, starred: true });
  await note({ title: 'banana', text: 'an apple a day\n', tags: [tid] });
  await note({ title: 'cherry', text: 'red\n', pinned: true, bid });
  await note({ title: 'apple bin', text: 'gone\n', trash: true, starred: true });
  const cases = [
    [{ nav_type: 'latest' }, ['cherry', 'banana', 'apple pie']],
    [{ nav_type: 'latest', nav_sort_by: 'title', nav_sort_order: '$asc' }, ['cherry', 'apple pie', 'banana']],
    [{ nav_type: 'latest', nav_sort_by: 'created_at', nav_sort_order: '$asc' }, ['cherry', 'apple pie', 'banana']],
    // A sort column the page does not offer falls back to the default.
    [{ nav_type: 'latest', nav_sort_by: 'srcid', nav_sort_order: '$asc' }, ['cherry', 'banana', 'apple pie']],
    [{ nav_type: 'star' }, ['apple pie']],
    [{ nav_type: 'trash' }, ['apple bin']],
    [{ nav_type: 'notebook', nav_notebook_id: String(bid) }, ['cherry', 'apple pie']],
    [{ nav_type: 'tag', nav_tag_id: tid }, ['banana']],
    // A note is found when its title OR its text holds the key.
    [{ nav_type: 'latest', nav_searching_key: 'apple' }, ['banana', 'apple pie']],
    [{ nav_type: 'star', nav_searching_key: 'apple' }, ['apple pie']],
    [{ nav_type: 'tag', nav_tag_id: tid, nav_searching_key: 'apple' }, ['banana']],
    [{ nav_type: 'notebook', nav_notebook_id: bid, nav_searching_key: 'apple' }, ['apple pie']],
    [{ nav_type: 'trash', nav_searching_key: 'apple' }, ['apple bin']],
    [{ nav_type: 'latest', nav_searching_key: '50%' }, []],
  ];
  for (const [state, want] of cases) {
    UserModel.state = state;
    assert.deepEqual(await listed(), want, JSON.stringify(state, (k, v) => (typeof v === 'bigint' ? String(v) : v)));
  }
  for (const state of [{ nav_type: 'notebook' }, { nav_type: 'tag', nav_tag_id: 0 }]) {
    UserModel.state = state;
    ipc.calls = [];
    assert.equal(await NoteModel.findNotesAsync(), false);
    assert.equal(ipc.calls.length, 0, 'an inconsistent navigation sends nothing');
  }
});

test('a search lists its notes in the order the store lists them', async () => {
  signIn();
  // Titles whose UTF-16 order differs from the store's byte order.
  for (const [title, pinned] of [['k \u{1F600}', false], ['k \uE000', false], ['K b', true], ['k a', false], ['k \u00e9', true]]) {
    await note({ title, text: 'k\n', pinned });
  }
  for (const [by, order] of [['title', '$asc'], ['title', '$desc'], ['created_at', '$asc'], ['updated_at', '$desc']]) {
    UserModel.state = { nav_type: 'latest', nav_sort_by: by, nav_sort_order: order };
    const all = await listed();
    UserModel.state = { ...UserModel.state, nav_searching_key: 'k' };
    assert.deepEqual(await listed(), all, `${by} ${order}`);
  }
});

test('the list comes in pieces: every place first with its first rows, the rest as asked, each a whole read', async () => {
  signIn();
  const count = LIST_FIRST + 12;
  const made = [];
  for (let i = 0; i < count; i++) made.push(await note({ title: `n${i}`, text: i % 3 === 0 ? 'a kestrel\n' : 'plain\n' }));
  const whole = async (key = '') => {
    const f = { $and: { trash: { $eq: false }, uid: { $eq: UserModel.auth.identity } }, $sort: [{ pinned: '$desc' }, { updated_at: '$desc' }] };
    const r = await request('find_note_items', { filter: JSON.stringify(f), tid: '', key, pNum: -1, pSize: -1 });
    return r.data.map((n) => n.title);
  };
  const shown = () => NoteModel.cache.map((n) => (isPendingItem(n) ? null : n.title));
  const heard = [];
  NoteModel.addAfterSetNoteItemsCallbacks((seqs) => heard.push(...seqs), true);

  UserModel.state = { nav_type: 'latest' };
  const list = await NoteModel.findNotesAsync();
  const all = await whole();
  assert.equal(list.length, count, 'every note has its place');
  assert.deepEqual(list.map((n) => String(n.nid)), [...made].reverse().map(String), 'in the list order');
  assert.deepEqual(list.slice(0, LIST_FIRST).map((n) => n.title), all.slice(0, LIST_FIRST), 'the first rows read');
  assert.ok(list.slice(LIST_FIRST).every(isPendingItem), 'the rest waits');

  // scrolling to the end reads the rows drawn there
  NoteModel.setNotes(list, false, false);
  const end = [count - 3, count - 2, count - 1];
  assert.deepEqual(await NoteModel.loadItems(end), end);
  assert.deepEqual(heard, end);
  assert.deepEqual(shown().slice(-3), all.slice(-3));
  const rest = [];
  for (let i = NoteModel.nextPendingSeq(0); i >= 0; i = NoteModel.nextPendingSeq(i + 1)) rest.push(i);
  assert.equal(rest.length, count - LIST_FIRST - 3);
  await NoteModel.loadItems(rest);
  assert.deepEqual(shown(), all, 'read to the end: the whole read');
  assert.equal(NoteModel.nextPendingSeq(0), -1);

  // rows read for a list never land in a list set while they were being
  // read: the list after a write, or a search's
  const uid = UserModel.auth.identity;
  const beforeWrite = await NoteModel.findNotesAsync();
  assert.ok(await NoteRevisionModel.insertRevisions({ key: 'k1', cmd: 'unt', uid, nid: made[0], title: 'renamed', path: '0-' }));
  const afterWrite = await NoteModel.findNotesAsync();
  NoteModel.setNotes(beforeWrite, false, false);
  const early = NoteModel.loadItems([count - 1]);
  NoteModel.setNotes(afterWrite, false, false);
  assert.deepEqual(await early, [], "the earlier list's rows are dropped");
  assert.ok(isPendingItem(NoteModel.cache[count - 1]));
  await NoteModel.loadItems([count - 1]);
  assert.equal(NoteModel.cache[NoteModel.cacheId2Idx[String(made[0])]].title, 'renamed');

  UserModel.state = { nav_type: 'latest', nav_searching_key: 'kestrel' };
  const searched = await NoteModel.findNotesAsync();
  NoteModel.setNotes(afterWrite, false, false);
  const late = NoteModel.loadItems([LIST_FIRST, LIST_FIRST + 1]);
  NoteModel.setNotes(searched, false, false);
  assert.deepEqual(await late, []);
  assert.deepEqual(shown(), await whole('kestrel'));
  assert.equal(NoteModel.cache.length, Math.ceil(count / 3));
});

test('the list in two steps: its first rows as the store reads them, the whole list after, never over a list set meanwhile', async () => {
  signIn();
  const count = LIST_FIRST + 40;
  for (let i = 0; i < count; i++) await note({ title: `h${i}`, text: i % 5 === 4 ? 'plain\n' : 'a heron\n' });
  const f = JSON.stringify({ $and: { trash: { $eq: false }, uid: { $eq: UserModel.auth.identity } }, $sort: [{ pinned: '$desc' }, { updated_at: '$desc' }] });
  const ids = (r) => r.map((n) => String(n.nid ?? n));
  // a word the index finds, two characters and one, which it cannot; and
  // no word (the list of a navigation)
  for (const key of ['heron', 'he', 'h', '']) {
    UserModel.state = { nav_type: 'latest', nav_searching_key: key };
    const all = (await request('find_note_items', { filter: f, tid: '', key, pNum: -1, pSize: -1 })).data;
    const places = (await request('find_note_ids', { filter: f, tid: '', key })).data;
    assert.ok(all.length > LIST_FIRST, key);
    const { first, whole } = await NoteModel.findListAsync();
    assert.deepEqual(first, all.slice(0, LIST_FIRST), `the first rows of "${key}"`);
    const list = await whole;
    assert.deepEqual(ids(list), ids(places), `every place of "${key}"`);
    assert.ok(first.every((n, i) => list[i] === n), 'the first rows read once');
    assert.ok(list.slice(LIST_FIRST).every(isPendingItem));
    assert.deepEqual(ids(await NoteModel.findNotesAsync()), ids(places));
  }

  const rests = [];
  NoteModel.addAfterSetNotesRestCallbacks((before) => rests.push(before), true);
  UserModel.state = { nav_type: 'latest', nav_searching_key: 'heron' };
  const a = await NoteModel.findListAsync();
  NoteModel.setNotes(withRest(a.first, a.whole), true, false);
  assert.equal(NoteModel.cache.length, LIST_FIRST, 'the first rows at once');
  await a.whole;
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(rests, [a.first]);
  assert.deepEqual(ids(NoteModel.cache), ids(await a.whole));
  assert.equal(NoteModel.cacheId2Idx[String((await a.whole).at(-1).nid)], NoteModel.cache.length - 1);

  // a search set before the rest of the one before it comes keeps its list
  let release;
  const late = new Promise((r) => (release = r));
  NoteModel.setNotes(withRest(a.first, late), true, false);
  UserModel.state = { nav_type: 'latest', nav_searching_key: 'plain' };
  const b = await NoteModel.findNotesAsync();
  NoteModel.setNotes(b, true, false);
  release(await a.whole);
  await new Promise((r) => setImmediate(r));
  assert.equal(rests.length, 1);
  assert.deepEqual(ids(NoteModel.cache), ids(b));

  // a write between the first rows and the rest: the rest's places decide
  UserModel.state = { nav_type: 'latest', nav_searching_key: 'heron' };
  const before = await NoteModel.findListAsync();
  const added = await note({ title: 'newest', text: 'a heron\n' });
  const after = await NoteModel.findListAsync();
  NoteModel.setNotes(withRest(before.first, after.whole), true, false);
  await after.whole;
  await new Promise((r) => setImmediate(r));
  assert.equal(rests.length, 2);
  assert.equal(String(NoteModel.cache[0].nid), String(added));
  assert.equal(NoteModel.cache.length, (await a.whole).length + 1);
});

test('counts and the note counts per tag', async () => {
  const uid = signIn();
  const [bid, t1, t2] = [bigId(), bigId(), bigId()];
  for (const [tid, tag] of [[t1, 'one'], [t2, 'two']]) {
    await TagRevisionModel.insertRevisions({ key: 'k', cmd: 'ct', uid, tid, rank: -1, tag });
  }
  await note({ title: 'a', bid, starred: true, tags: [t1] });
  await note({ title: 'b', bid, tags: [t1] });
  await note({ title: 'c', trash: true, tags: [t1] });
  assert.equal(await NoteModel.countLocalAllNotesAsync(), 2);
  assert.equal(await NoteModel.countLocalByStarAsync(), 1);
  assert.equal(await NoteModel.countLocalByTrashAsync(), 1);
  assert.equal(await NoteModel.countLocalNoteByNotebookAsync(String(bid)), 2);
  assert.equal(await NoteModel.countLocalNoteByNotebookAsync(undefined), 0);
  assert.deepEqual(await NoteModel.countLocalNoteByTagAsync(t1), { [t1]: 2 });
  assert.deepEqual(await NoteModel.countLocalNoteByTagAsync(), { [t1]: 2, [t2]: 0 }, 'every tag, 0 included');
  assert.deepEqual(await NoteModel.findLocalNotesByIdsAsync([]), []);
  const trashed = await NoteModel.findLocalNotesByTrashAsync();
  assert.deepEqual(trashed.map((n) => n.title), ['c']);
  signIn();
  assert.equal(await NoteModel.findLocalNotesByTrashAsync(), false, 'none: false');
});

test('the note counts of many notebooks: own notes outside the trash, one query for the stored notebooks', async () => {
  const me = signIn('counter');
  const [a, b, empty, unknown] = [bigId(), bigId(), bigId(), bigId()];
  for (const bid of [a, b, empty]) {
    await NotebookRevisionModel.insertRevisions({ key: 'k', cmd: 'cb', uid: UserModel.auth.identity, bid, pid: 0, title: 'nb' });
  }
  await note({ title: 'a1', bid: a });
  await note({ title: 'a2', bid: a });
  await note({ title: 'a3', bid: a, trash: true });
  await note({ title: 'b1', bid: b });
  await note({ title: 'u1', bid: unknown });
  await note({ title: 'root' });
  signIn('someone else');
  await note({ title: 'theirs', bid: a });
  UserModel.auth.identity = me;
  ipc.calls = [];
  const counts = await NoteModel.countLocalNotesByNotebooksAsync([a, String(b), empty]);
  assert.deepEqual(counts, { [a]: 2, [b]: 1, [empty]: 0 });
  assert.equal(ipc.calls.length, 1, 'one command');
  // Ids that are no stored notebook are counted one by one.
  ipc.calls = [];
  assert.deepEqual(await NoteModel.countLocalNotesByNotebooksAsync([a, unknown, 0]), { [a]: 2, [unknown]: 1, 0: 1 });
  assert.equal(ipc.calls.length, 3);
  ipc.calls = [];
  assert.deepEqual(await NoteModel.countLocalNotesByNotebooksAsync([]), {});
  assert.equal(ipc.calls.length, 0, 'no notebooks: nothing sent');
  // Each count it stands for is that notebook's own count.
  for (const bid of [a, b, empty]) assert.equal(counts[bid], await NoteModel.countLocalNoteByNotebookAsync(bid));
});

test('without a signed-in identity nothing is sent and nothing of any account is returned', async () => {
  signIn();
  const nid = await note({ title: 'private' });
  UserModel.auth.identity = '';
  UserModel.state = { nav_type: 'latest' };
  ipc.calls = [];
  assert.equal(await NoteModel.findNotesAsync(), false);
  assert.equal(await NoteModel.findLocalNoteByIdAsync(nid), false);
  assert.deepEqual(await NoteModel.findLocalNotesByIdsAsync([nid]), []);
  assert.equal(await NoteModel.countLocalAllNotesAsync(), 0);
  assert.equal(await NotebookModel.findLocalNotebooksAsync(), false);
  assert.equal(await TagModel.findLocalTagsAsync(), false);
  assert.equal(await TagModel.findLocalTagsWithNoteCntAsync(), false);
  assert.equal(await CliModel.findLocalGtCliAsync(0), false);
  assert.equal(await SysCodeModel.tryUpdateLocalSysCodeAsync('k', 'v'), false);
  assert.equal(await NoteRevisionModel.findLocalRevisionsAsync({ $and: { nid: { $eq: nid } } }), false);
  assert.equal(ipc.calls.length, 0);
  assert.ok(logged('no signed-in identity'));
  // A caller's "$or" would make the store drop the scope: refused too.
  signIn();
  assert.equal(await NoteRevisionModel.findLocalRevisionsAsync({ $or: { nid: { $eq: nid } } }), false);
});

test('notebook searches and paths from the store and from the cache agree', async () => {
  const uid = signIn();
  const [r, c, g] = [bigId(), bigId(), bigId()];
  const { NotebookRevisionModel } = await import('../../../src-web/static/models/notebook-revision.js');
  for (const [bid, pid, title] of [[r, 0, 'root'], [c, r, 'child'], [g, c, 'grand 50%']]) {
    await NotebookRevisionModel.insertRevisions({ key: 'k', cmd: 'cb', uid, bid, pid, title });
  }
  NotebookModel.setNotebooks(await NotebookModel.findLocalNotebooksAsync(), false, false);
  for (const [id, want] of [[r, '0-'], [c, `0-${r}-`], [g, `0-${r}-${c}-`], [0, ''], [bigId(), '']]) {
    assert.equal(NotebookModel.getNotebookPathByIdAsync(id), want);
    UserModel.onlineMode = false;
    const fromStore = await new Promise((resolve) => NotebookModel.getNotebookPathById(id, resolve));
    assert.equal(fromStore, want, `store path of ${id}`);
  }
  assert.deepEqual((await NotebookModel.doLocalSearchAsync('50%')).map((n) => n.bid), [g]);
  assert.deepEqual((await NotebookModel.findLocalNotebooksByNidsAsync([String(c)])).map((n) => n.title), ['child']);
  assert.deepEqual(await NotebookModel.findLocalNotebooksByNidsAsync([]), []);
  const id = await new Promise((resolve) => NotebookModel.newNotebookId(resolve));
  assert.equal(typeof id, 'bigint');
  assert.ok(id > 2n ** 53n);
});

test('searches find notebooks and tags by the text as typed, whether stored as typed or escaped by a rename', async () => {
  const uid = signIn();
  const { NotebookRevisionModel } = await import('../../../src-web/static/models/notebook-revision.js');
  const [typedB, renamedB, otherB, typedT, renamedT] = [bigId(), bigId(), bigId(), bigId(), bigId()];
  await NotebookRevisionModel.insertRevisions({ key: 'k', cmd: 'cb', uid, bid: typedB, title: 'a<z' });
  await NotebookRevisionModel.insertRevisions({ key: 'k', cmd: 'cb', uid, bid: renamedB, title: 'old' });
  await NotebookRevisionModel.insertRevisions({ key: 'k', cmd: 'ub', uid, bid: renamedB, title: 'b<z>' });
  await NotebookRevisionModel.insertRevisions({ key: 'k', cmd: 'cb', uid, bid: otherB, title: 'az' });
  await TagRevisionModel.insertRevisions({ key: 'k', cmd: 'ct', uid, tid: typedT, rank: -1, tag: 'c<z' });
  await TagRevisionModel.insertRevisions({ key: 'k', cmd: 'ct', uid, tid: renamedT, rank: -1, tag: 'old' });
  await TagRevisionModel.insertRevisions({ key: 'k', cmd: 'ut', uid, tid: renamedT, tag: 'd<z>' });
  const ids = (list) => (list || []).map((r) => String(r.id)).sort();
  const cases = [
    // [search, key, ids found]
    ['notebooks', '<z', [typedB, renamedB]],
    ['notebooks', 'z>', [renamedB]],
    ['notebooks', 'b<z>', [renamedB]],
    ['notebooks', 'z', [typedB, renamedB, otherB]],
    ['tags', '<z', [typedT, renamedT]],
    ['tags', 'd<z>', [renamedT]],
  ];
  for (const [what, key, want] of cases) {
    const found = what === 'notebooks' ? await NotebookModel.doLocalSearchAsync(key) : await TagModel.doSearchAsync(key);
    assert.deepEqual(ids(found), want.map(String).sort(), `${what} "${key}"`);
  }
});

test('synchronisation writers: store, log one "r-sync" record, raise the marks', async () => {
  const uid = signIn();
  const [nid, tid, bid] = [bigId(), bigId(), bigId()];
  assert.equal(await NoteModel.revsSyncNotes([], []), false);
  assert.ok(logged('同步 note 失败，参数 notes 为空'));
  assert.equal(await TagModel.revsSyncTags([], []), false);
  assert.equal(await NotebookModel.revsSyncNotebooks(undefined, []), false);

  const server = {
    id: String(nid), nid: String(nid), uid, bid: String(bid), title: 'from server', atext: { text: 'srv\n', attribs: '|1+4' },
    pool: { numToAttrib: {}, nextNum: 0 }, pinned: false, starred: false, trash: false, tags: [String(tid)], sl_type: 'src',
    srcuid: '', srcid: '', readonly: false, revhead: 4, rev_offline: 4, updated_at: 1, created_at: 1,
  };
  const stored = await NoteModel.revsSyncNotes([server], [], '9223372036854775000');
  assert.equal(stored.length, 1);
  const n = await NoteModel.findLocalNoteByIdAsync(nid);
  assert.deepEqual([n.title, n.revhead, n.rev_offline, n.bid, n.tags[0]], ['from server', 4, 4, bid, tid]);
  const log = await CliModel.findLocalGtCliAsync(0);
  assert.equal(log.length, 1);
  assert.equal(log[0].cli.cmd, 'r-sync');
  assert.equal(log[0].cli.key.length, 16);
  assert.deepEqual(log[0].cli.nids, [nid]);
  assert.equal(await SysCodeModel.findLocalSysCodeByKeyAsync('local_cli_id'), String(log[0].id));
  assert.equal(await SysCodeModel.findLocalSysCodeByKeyAsync('remote_cli_id'), '9223372036854775000');

  // Ids the page cannot read: refused before anything is sent.
  assert.equal(await NoteModel.revsSyncNotes([{ ...server, nid: 'not-an-id' }], [], '1'), false);
  // A reply with a non-zero code (one note of the list failed): nothing
  // logged, nothing raised, although the good note may have been stored.
  const { setShell } = await import('../../../src-web/static/models/bridge.js');
  setShell({
    invoke: async (name, args) => {
      const reply = await ipc.invoke(name, args);
      return name === 'sync_notes' ? reply.replace('"code":0', '"code":2') : reply;
    },
  });
  const good = bigId();
  let partly;
  try {
    partly = await NoteModel.revsSyncNotes([{ ...server, id: good, nid: good }], [], '9223372036854775001');
  } finally {
    setShell({ invoke: ipc.invoke });
  }
  assert.equal(partly, false);
  assert.equal((await CliModel.findLocalGtCliAsync(0)).length, 1);
  assert.equal(await SysCodeModel.findLocalSysCodeByKeyAsync('remote_cli_id'), '9223372036854775000');

  // A delete-only input is applied; {marks: false} logs the record and
  // leaves both marks to the caller.
  const localBefore = await SysCodeModel.findLocalSysCodeByKeyAsync('local_cli_id');
  assert.ok(await NoteModel.revsSyncNotes([], [nid], '9223372036854775002', { marks: false }));
  assert.equal(await NoteModel.findLocalNoteByIdAsync(nid), false);
  const rows = await CliModel.findLocalGtCliAsync(0);
  assert.deepEqual(rows.at(-1).cli.delNids, [nid]);
  assert.equal(await SysCodeModel.findLocalSysCodeByKeyAsync('local_cli_id'), localBefore);
  assert.equal(await SysCodeModel.findLocalSysCodeByKeyAsync('remote_cli_id'), '9223372036854775000');
});

test('a note is never stored with an empty text: new, synchronised, restored or copied, it holds one empty line', async () => {
  signIn();
  const created = [await note({ text: undefined, attribs: undefined }), await note({ text: '', attribs: '' })];
  const synced = bigId();
  const server = {
    id: String(synced), nid: String(synced), uid: UserModel.auth.identity, bid: '0', title: 'no content', pool: {},
    pinned: false, starred: false, trash: false, tags: [], sl_type: 'src', srcuid: '', srcid: '', readonly: false, revhead: 2, updated_at: 1, created_at: 1,
  };
  assert.ok(await NoteModel.revsSyncNotes([server], [], undefined, { marks: false }));
  for (const nid of [...created, synced]) {
    assert.deepEqual((await NoteModel.findLocalNoteByIdAsync(nid)).atext, { text: '\n', attribs: '|1+1' }, String(nid));
  }
  // without the default text setting a new note starts as one empty line too
  const init = await NoteModel.newNoteInitAsync();
  assert.deepEqual([init.text, init.attribs], ['\n', '|1+1']);
});
