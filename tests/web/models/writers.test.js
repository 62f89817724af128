// The local revision writers against the real stores: per operation code,
// the rows written and the revision rows answered.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { request } from '../../../src-web/static/models/db.js';
import { NoteModel } from '../../../src-web/static/models/note.js';
import { NoteRevisionModel } from '../../../src-web/static/models/note-revision.js';
import { NotebookModel } from '../../../src-web/static/models/notebook.js';
import { NotebookRevisionModel } from '../../../src-web/static/models/notebook-revision.js';
import { TagModel } from '../../../src-web/static/models/tag.js';
import { TagRevisionModel } from '../../../src-web/static/models/tag-revision.js';
import { UserModel } from '../../../src-web/static/models/user.js';
import { stringifyWithBigInt } from '../../../src-web/static/models/utils.js';
import { bigId, logged, signIn, startPage } from '../support/page.js';

await startPage();

const TS = 1712345678901;
const op = (cmd, fields = {}) => ({ key: `k-${cmd}-${bigId()}`, cmd, uid: UserModel.auth.identity, timestamp: TS, ...fields });

async function createNote(fields = {}) {
  const nid = bigId();
  const rows = await NoteRevisionModel.insertRevisions(
    op('cn', { nid, bid: 0, title: 'T', text: 'body\n', attribs: '|1+5', pool: { numToAttrib: {}, nextNum: 0 }, ...fields }),
  );
  assert.ok(rows, 'note created');
  return nid;
}

async function noteRevisions(nid) {
  const r = await request('find_note_revisions', {
    filter: stringifyWithBigInt({ $and: { nid: { $eq: nid } }, $sort: [{ id: '$asc' }] }),
    pNum: -1,
    pSize: -1,
  });
  return r.data;
}

test('"cn" stores the note with its first tag only; its ids stay exact', async () => {
  signIn();
  const [t1, t2, nid, bid] = [bigId(), bigId(), bigId(), bigId()];
  const rows = await NoteRevisionModel.insertRevisions(
    op('cn', { nid, bid, title: 'a<b', text: 'x\n', attribs: '|1+2', pool: {}, tags: [String(t1), t2], starred: true }),
  );
  assert.equal(rows.length, 1);
  assert.equal(rows[0].id, nid);
  assert.equal(rows[0].nid, nid);
  assert.equal(rows[0].bid, bid);
  assert.equal(rows[0].created_at, TS);
  assert.equal(rows[0].tags, undefined, 'records from revisions carry no tags');
  const stored = await NoteModel.findLocalNoteByIdAsync(nid);
  assert.equal(stored.title, 'a<b');
  assert.equal(stored.bid, bid);
  assert.equal(stored.starred, true);
  assert.deepEqual(stored.tags, [t1]);
  assert.equal(stored.updated_at, TS);
});

test('note codes write their rows and revision rows', async () => {
  signIn();
  const cases = [
    {
      cmd: 'unt',
      fields: (nid) => ({ nid, title: 'renamed' }),
      result: true,
      check: (n) => assert.equal(n.title, 'renamed'),
      keyRevision: true,
    },
    {
      cmd: 'sn',
      fields: (nid) => ({ nids: [nid], starred: 'true' }),
      check: (n) => assert.equal(n.starred, true),
      keyRevision: false,
    },
    {
      cmd: 'pn',
      fields: (nid) => ({ nids: [String(nid)], pinned: true }),
      check: (n) => assert.equal(n.pinned, true),
      keyRevision: false,
    },
    {
      cmd: 'rn',
      fields: (nid) => ({ nids: [nid], trash: true }),
      check: (n) => assert.equal(n.trash, true),
      keyRevision: true,
    },
    {
      cmd: 'mn',
      fields: (nid, ctx) => ({ nids: [nid], bid: (ctx.bid = bigId()) }),
      check: (n, ctx) => assert.equal(n.bid, ctx.bid),
      keyRevision: false,
    },
    {
      cmd: 'unc',
      fields: (nid) => ({ nid, baseRev: 0, changeset: 'Z:6>1=5*0+1$!', apool: { numToAttrib: { 0: ['author', 'a'] }, nextNum: 1 } }),
      extra: [{ numToAttrib: { 0: ['author', 'a'] }, nextNum: 1 }, { text: 'body!\n', attribs: '|1+6' }],
      result: true,
      check: (n) => {
        assert.equal(n.atext.text, 'body!\n');
        assert.deepEqual(n.pool, { numToAttrib: { 0: ['author', 'a'] }, nextNum: 1 });
      },
      keyRevision: true,
    },
  ];
  for (const c of cases) {
    const ctx = {};
    const nid = await createNote();
    const o = op(c.cmd, c.fields(nid, ctx));
    const result = await NoteRevisionModel.insertRevisions(o, ...(c.extra ?? []));
    if (c.result !== undefined) assert.equal(result, c.result, c.cmd);
    else {
      assert.equal(result.length, 1, c.cmd);
      assert.equal(result[0].nid, nid, c.cmd);
      assert.equal(result[0].updated_at, TS, c.cmd);
    }
    const stored = await NoteModel.findLocalNoteByIdAsync(nid);
    c.check(stored, ctx);
    const revs = await noteRevisions(nid);
    const last = revs[revs.length - 1];
    assert.equal(revs.length, 2, `${c.cmd}: one revision per write`);
    assert.equal(last.cli.key, o.key, c.cmd);
    assert.equal(last.author, UserModel.auth.identity, c.cmd);
    assert.equal(last.authorname, UserModel.authMeta.fullname, c.cmd);
    assert.equal(last.title !== '' && last.atext.text !== '', c.keyRevision, `${c.cmd}: key revision`);
  }
});

test('"tn" links and unlinks note by note; refusals write nothing', async () => {
  signIn();
  const [t1, t2] = [bigId(), bigId()];
  const a = await createNote({ tags: [t1] });
  const b = await createNote({ tags: [t1] });
  const rows = await NoteRevisionModel.insertRevisions(op('tn', { nids: [a, b], addTids: [t2], delTids: [String(t1)] }));
  assert.deepEqual(rows.map((r) => r.nid), [a, b]);
  for (const nid of [a, b]) assert.deepEqual((await NoteModel.findLocalNoteByIdAsync(nid)).tags, [t2]);
  assert.equal(await NoteRevisionModel.insertRevisions(op('tn', { nids: [a], addTids: [], delTids: [] })), false);
  assert.equal(await NoteRevisionModel.insertRevisions(op('tn', { addTids: [t1] })), false);
});

test('"dn" deletes the listed notes, "dnr" the signed-in user\'s whole trash only', async () => {
  const other = signIn('other');
  const othersTrashed = await createNote({ trash: true });
  signIn();
  const keep = await createNote();
  const t1 = await createNote({ trash: true });
  const t2 = await createNote({ trash: true });
  const gone = await createNote();
  const del = await NoteRevisionModel.insertRevisions(op('dn', { nids: [gone] }));
  assert.deepEqual(del.map((r) => r.nid), [gone]);
  assert.equal(await NoteModel.findLocalNoteByIdAsync(gone), false);
  const emptied = await NoteRevisionModel.insertRevisions(op('dnr'));
  assert.deepEqual(emptied.map((r) => r.nid).sort(), [t1, t2].sort());
  assert.ok(await NoteModel.findLocalNoteByIdAsync(keep));
  UserModel.auth.identity = other;
  assert.ok(await NoteModel.findLocalNoteByIdAsync(othersTrashed), "another account's trash stays");
  assert.equal(await NoteRevisionModel.insertRevisions(op('dn', { nids: [] })), false);
});

test('copies: taken from the store, not the list, "(Copy)", all tags, new ids recorded', async () => {
  const other = signIn('other');
  const othersNote = await createNote({ title: 'theirs' });
  signIn();
  const [t1, t2] = [bigId(), bigId()];
  const bid = bigId();
  const src = await createNote({ bid, title: 'src', tags: [t1] });
  await NoteRevisionModel.insertRevisions(op('tn', { nids: [src], addTids: [t2] }));
  const notInList = await createNote({ title: 'elsewhere', text: 'far\n', attribs: '|1+4' });
  // the list as it was read before the note was written again
  NoteModel.setNotes([{ ...(await NoteModel.findLocalNoteByIdAsync(src)), title: 'stale', atext: { text: 'old\n', attribs: '|1+4' } }], false, false);

  const cpn = op('cpn', { nids: [src, notInList, othersNote] });
  const rows = await NoteRevisionModel.insertRevisions(cpn);
  assert.equal(rows.length, 2, "the user's own notes, listed or not");
  assert.equal(cpn.newNids.length, 2);
  assert.deepEqual(new Set(rows.map((r) => r.nid)), new Set(cpn.newNids));
  const copy = await NoteModel.findLocalNoteByIdAsync(cpn.newNids[0]);
  assert.equal(copy.title, 'src(Copy)');
  assert.deepEqual(copy.atext, { text: 'body\n', attribs: '|1+5' });
  assert.equal(copy.bid, bid);
  assert.equal(copy.srcuid, '');
  assert.equal(copy.srcid, '');
  assert.deepEqual(new Set(copy.tags), new Set([t1, t2]));
  assert.equal(copy.created_at, TS);
  assert.match(stringifyWithBigInt(cpn), new RegExp(`"newNids":\\[${cpn.newNids[0]},${cpn.newNids[1]}\\]`));
  assert.equal((await NoteModel.findLocalNoteByIdAsync(cpn.newNids[1])).atext.text, 'far\n');

  const target = bigId();
  const cpn2 = op('cpn2', { nids: [src], bid: String(target) });
  await NoteRevisionModel.insertRevisions(cpn2);
  assert.equal((await NoteModel.findLocalNoteByIdAsync(cpn2.newNids[0])).bid, target);

  assert.equal(await NoteRevisionModel.insertRevisions(op('cpn', { nids: [othersNote] })), false);
  UserModel.auth.identity = other;
  assert.ok(await NoteModel.findLocalNoteByIdAsync(othersNote));
});

test('refused note operations write nothing', async () => {
  signIn();
  const nid = await createNote({ title: 'keep' });
  const refused = [
    [op('unt', { nid, title: '' })],
    [op('unt', { title: 'x' })],
    [op('unc', { nid, apool: {}, changeset: 'Z:1>0$' })], // no pool and atext: unchanged note
    [op('zz', { nids: [nid] })],
    [{ ...op('sn', { nids: [nid], starred: true }), uid: '' }], // nobody's operation
    [op('mn', { nids: [nid], bid: 'nope' })],
  ];
  for (const args of refused) assert.equal(await NoteRevisionModel.insertRevisions(...args), false, args[0].cmd);
  const n = await NoteModel.findLocalNoteByIdAsync(nid);
  assert.equal(n.title, 'keep');
  assert.equal(n.revhead, 0);
  assert.ok(logged('unknown operation code'));
});

test('notebook codes: plain creation as typed, escaped rename, move, delete of empty notebooks', async () => {
  signIn();
  const [root, child, full] = [bigId(), bigId(), bigId()];
  const cb = await NotebookRevisionModel.insertRevisions(op('cb', { bid: root, pid: 0, title: 'a<b', rank: 7, sl_type: 'sl', readonly: true }));
  assert.equal(cb.length, 1);
  assert.equal(cb[0].bid, root);
  assert.equal(cb[0].title, 'a<b');
  assert.equal(cb[0].rank, -1);
  assert.equal(cb[0].sl_type, 'src');
  assert.equal(cb[0].readonly, false);
  await NotebookRevisionModel.insertRevisions(op('cb', { bid: child, pid: String(root), title: 'c' }));
  await NotebookRevisionModel.insertRevisions(op('cb', { bid: full, pid: 0, title: 'f' }));

  const ub = op('ub', { bid: child, title: 'x<y>' });
  const renamed = await NotebookRevisionModel.insertRevisions(ub);
  assert.equal(renamed[0].title, 'x&lt;y&gt;');
  assert.equal(ub.title, 'x&lt;y&gt;', 'the logged operation carries the escaped title');

  const moved = await NotebookRevisionModel.insertRevisions(op('mb', { bid: child, pid: 0, siblings: [full, child, root] }));
  assert.ok(moved.length >= 1);
  const list = await NotebookModel.findLocalNotebooksAsync();
  const byId = Object.fromEntries(list.map((n) => [String(n.bid), n]));
  assert.equal(byId[child].pid, 0);
  assert.deepEqual([byId[full].rank, byId[child].rank, byId[root].rank], [0, 1, 2]);

  await createNote({ bid: full });
  assert.equal(await NotebookRevisionModel.insertRevisions(op('db', { bid: full })), false, 'holds a note');
  const del = await NotebookRevisionModel.insertRevisions(op('db', { bid: root }));
  assert.deepEqual(del.map((r) => r.bid), [root]);
  assert.deepEqual((await NotebookModel.findLocalNotebooksAsync()).map((n) => n.bid).sort(), [child, full].sort());
});

test('tag codes: creation as typed, escaped rename, reorder, delete of unlinked tags', async () => {
  signIn();
  const [a, b, c] = [bigId(), bigId(), bigId()];
  const ct = await TagRevisionModel.insertRevisions(op('ct', { tid: a, rank: -1, tag: 'a<b' }));
  assert.equal(ct[0].tid, a);
  assert.equal(ct[0].tag, 'a<b');
  await TagRevisionModel.insertRevisions(op('ct', { tid: b, rank: -1, tag: 'b' }));
  await TagRevisionModel.insertRevisions(op('ct', { tid: c, rank: -1, tag: 'c' }));
  const ut = op('ut', { tid: String(b), tag: '<b>' });
  assert.equal((await TagRevisionModel.insertRevisions(ut))[0].tag, '&lt;b&gt;');
  assert.equal(ut.tag, '&lt;b&gt;');
  assert.equal(await TagRevisionModel.insertRevisions(op('ut', { tid: b, tag: '' })), false);
  await TagRevisionModel.insertRevisions(op('mt', { siblings: [c, a, b] }));
  const ranks = Object.fromEntries((await TagModel.findLocalTagsAsync()).map((t) => [String(t.tid), t.rank]));
  assert.deepEqual([ranks[c], ranks[a], ranks[b]], [0, 1, 2]);
  await createNote({ tags: [c] });
  const del = await TagRevisionModel.insertRevisions(op('dt', { tids: [a, c] }));
  assert.deepEqual(del.map((r) => r.tid), [a], 'a tag linked to a note stays');
  assert.equal(await TagRevisionModel.insertRevisions(op('dt', {})), false);
});
