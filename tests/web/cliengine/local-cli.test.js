// The local executor against the real stores: what it applies and logs,
// the acknowledgement data it reads, the next current note it chooses.
import assert from 'node:assert/strict';
import { beforeEach, test } from 'node:test';
import { CliAck } from '../../../src-web/static/cliengine/cli-ack.js';
import { setChangesetApplier } from '../../../src-web/static/cliengine/local-apply.js';
import { LocalCli } from '../../../src-web/static/cliengine/local-cli.js';
import { CliModel } from '../../../src-web/static/models/cli.js';
import { request } from '../../../src-web/static/models/db.js';
import { NoteModel } from '../../../src-web/static/models/note.js';
import { NoteRevisionModel } from '../../../src-web/static/models/note-revision.js';
import { StateModel } from '../../../src-web/static/models/state.js';
import { SyncingLatestQueue } from '../../../src-web/static/models/sync-ext.js';
import { UserMetaModel } from '../../../src-web/static/models/user-meta.js';
import { UserModel } from '../../../src-web/static/models/user.js';
import { stringifyWithBigInt } from '../../../src-web/static/models/utils.js';
import { bigId, logged, logs, signIn, startPage } from '../support/page.js';

const ipc = await startPage();

// Every acknowledgement handed to the dispatcher, in arrival order.
const acks = [];
CliAck.doCliAck = async (ack, cli) => {
  acks.push({ ack, cli });
};
beforeEach(() => {
  acks.length = 0;
  setChangesetApplier(null);
});

let clock = 1712000000000;
const op = (cmd, fields = {}) => ({ key: `k${bigId()}`, cmd, uid: UserModel.auth.identity, ...fields });

// Runs one operation to its acknowledgement.
async function run(cli, items) {
  await LocalCli.handleCliOp(cli, items, false);
  const found = acks.find((a) => a.cli === cli);
  assert.ok(found, `acknowledged ${cli.cmd}`);
  return found.ack;
}

// Notes listed oldest first (sorted by creation).
async function notesInOrder(n) {
  UserModel.state = { nav_type: 'latest', nav_sort_by: 'created_at', nav_sort_order: '$asc' };
  const nids = [];
  for (let i = 0; i < n; i++) {
    const nid = bigId();
    nids.push(nid);
    await run(op('cn', { nid, title: `n${i}`, text: 'x\n', attribs: '|1+2', pool: {}, timestamp: (clock += 1000) }), []);
  }
  return nids;
}

test('next current note after trashing or deleting', async () => {
  const cases = [
    // [name, notes, cmd, picks nids by index, items, expected curNote index in the original list or null/false]
    ['trash the last two of five: the first of the new list', 5, 'rn', (l) => [l[3], l[4]], ['notes', 'curNote'], 0],
    ['trash the second of three: the third', 3, 'rn', (l) => [l[1]], ['notes', 'curNote'], 2],
    ['delete a note that is not listed: the first listed', 3, 'dn', () => [bigId()], ['notes', 'curNote'], 0],
    ['trash every note: false', 2, 'rn', (l) => [l[0], l[1]], ['notes', 'curNote'], false],
    ['{curNote: deleted} with "curNote": the fallback', 3, 'dn', (l) => [l[2]], [{ curNote: 'deleted' }, 'notes', 'curNote'], 0],
    ['{curNote: deleted} alone: false', 3, 'dn', (l) => [l[2]], [{ curNote: 'deleted' }], false],
  ];
  for (const [name, n, cmd, pick, items, want] of cases) {
    signIn();
    const list = await notesInOrder(n);
    const nids = pick(list);
    const resolved = items.map((it) => (it.curNote === 'deleted' ? { curNote: nids[nids.length - 1] } : it));
    const ack = await run(op(cmd, { nids, trash: true }), resolved);
    if (want === false) assert.equal(ack.data.curNote, false, name);
    else assert.equal(ack.data.curNote.nid, list[want], name);
  }
});

test('acknowledgement items', async () => {
  signIn();
  const bid = bigId();
  await run(op('cb', { bid, pid: 0, title: 'B' }), []);
  const [tA, tB] = [bigId(), bigId()];
  await run(op('ct', { tid: tA, rank: -1, tag: 'alpha' }), []);
  await run(op('ct', { tid: tB, rank: -1, tag: 'beta' }), []);
  const [n1, n2, n3] = [bigId(), bigId(), bigId()];
  for (const [nid, fields] of [[n1, { bid, tags: [tA] }], [n2, { bid, tags: [tA] }], [n3, { tags: [tB] }]]) {
    await run(op('cn', { nid, title: 't', text: 'x\n', attribs: '|1+2', pool: {}, ...fields }), []);
  }
  await run(op('rn', { nids: [n2], trash: true }), []);

  const cases = [
    {
      items: ['noteCntByNotebook', 'notebooks'],
      check: (d, sent) => {
        assert.deepEqual(d.noteCntByNotebook, { [bid]: 1 });
        assert.deepEqual(d.notebooks.map((b) => b.bid), [bid]);
        assert.equal(sent.filter((c) => c.name === 'find_notebooks').length, 1, 'notebooks read once');
      },
    },
    {
      items: ['noteCntByTag'],
      check: (d) => {
        assert.deepEqual(d.noteCntByTag, { [tA]: 1, [tB]: 1 }, 'a trashed note does not count');
        assert.equal(d.tags.length, 2, 'the tag list comes along');
      },
    },
    {
      items: [{ noteCntByTag: [tA] }, { noteCntByNotebook: [bid, 0] }],
      check: (d) => {
        assert.deepEqual(d.noteCntByTag, { [tA]: 1 });
        assert.deepEqual(d.noteCntByNotebook, { [bid]: 1, 0: 1 });
        assert.ok(!('tags' in d));
      },
    },
    {
      items: [{ batchOpNotes: [n3, bigId(), n1] }, 'noteCnt', 'noteCntByStar', 'noteCntByTrash'],
      check: (d) => {
        assert.deepEqual(d.batchOpNotes.map((n) => n.nid), [n3, n1]);
        assert.deepEqual([d.noteCnt, d.noteCntByStar, d.noteCntByTrash], [2, 0, 1]);
      },
    },
    {
      items: ['topics', 'curTopic', 'softlinks', 'noteSlCnt', 'bogus', 7, null],
      check: (d) => {
        assert.deepEqual(d, { topics: [], curTopic: 'remoteCurTopic', softlinks: {}, noteSlCnt: {} });
        assert.ok(logged('不支持的返回数据类型1:'));
      },
    },
    { items: [{ curTopic: 5 }, { nothing: 1 }], check: (d) => assert.deepEqual(d, { curTopic: { remoteCurTopic: 5 } }) },
  ];
  for (const c of cases) {
    ipc.calls = [];
    const ack = await run(op('ls'), c.items);
    assert.equal(ack.type, 'CLI_OP_ACK');
    assert.equal(ack.for, 'ls');
    c.check(ack.data, ipc.calls);
  }

  // Searches: a blank key reads nothing.
  ipc.calls = [];
  const st = await run(op('st', { skey: '  ' }), ['s-tags', 'tags']);
  assert.deepEqual(st.data['s-tags'], []);
  assert.equal(st.data.tags.length, 2);
  assert.equal(ipc.calls.filter((c) => c.name === 'find_tags').length, 1);
  const sb = await run(op('sb', { skey: ' B ' }), ['s-notebooks', 'notebooks']);
  assert.deepEqual(sb.data['s-notebooks'].map((b) => b.bid), [bid]);
});

test('what is stamped, logged and acknowledged', async () => {
  const uid = signIn();
  const nid = bigId();
  const cn = op('cn', { nid, title: 'x', text: 'x\n', attribs: '|1+2', pool: {}, timestamp: 1700000000123 });
  await run(cn, []);
  assert.equal(cn.timestamp, 1700000000123, 'a time already present is kept');
  const mt = op('mt', { siblings: [] });
  const before = Date.now();
  const ackMt = await run(mt, undefined);
  assert.ok(mt.timestamp >= before);
  assert.deepEqual(ackMt.data, {}, '"mt" asks for nothing and is still acknowledged');
  await run(op('lnrev', { nid }), []);
  const zz = await run(op('zz', { nid }), ['notes']);
  assert.deepEqual([zz.for, zz.data], ['zz', {}]);
  assert.ok(logged('不支持的操作类型:zz'));
  const ce = await run(op('ce', { q: 'hi' }), ['topics']);
  assert.deepEqual(ce.data, {});
  assert.ok(logged('本地模式下不支持ai操作'));

  const rows = await CliModel.findLocalGtCliAsync(0);
  assert.deepEqual(rows.map((r) => r.cli.cmd), ['cn', 'mt'], 'read and refused codes are not logged');
  assert.equal(rows[0].uid, uid);
  assert.equal(rows[0].cli.nid, nid, 'the logged operation keeps its 64-bit ids');
  assert.ok(rows[0].id < rows[1].id, 'log ids grow with insertion');
  assert.equal((await CliModel.findLocalLatestCliAsync()).cli.cmd, 'mt');
});

test('each code is carried out as its row of the vocabulary says: applied and logged, read, refused or not executed', async () => {
  signIn();
  const { OP_CODES } = await import('../../../src-web/static/cliengine/ops.js');
  const fields = { mt: { siblings: [] }, dnr: {} };
  const codes = Object.entries(OP_CODES).filter(([cmd, row]) => row.local !== 'apply' && row.local !== 'awaited' ? true : cmd in fields);
  assert.ok(codes.length >= 15);
  for (const [cmd, row] of codes) {
    const cli = op(cmd, { skey: '', ...fields[cmd] });
    const before = (await CliModel.findLocalGtCliAsync(0)) || [];
    const ack = await run(cli, ['noteCnt']);
    const after = (await CliModel.findLocalGtCliAsync(0)) || [];
    const executed = row.local === 'apply' || row.local === 'awaited';
    assert.equal('noteCnt' in ack.data, executed || row.local === 'read', `${cmd}: acknowledged with data`);
    assert.equal(after.length - before.length, executed && row.logged ? 1 : 0, `${cmd}: logged`);
    assert.equal(typeof cli.timestamp === 'number', executed && row.logged, `${cmd}: stamped`);
  }
});

test('operations started without waiting: each acknowledgement shows its own write and every earlier one', async () => {
  signIn();
  UserModel.state = { nav_type: 'latest' };
  const [a, b] = [bigId(), bigId()];
  const cnA = op('cn', { nid: a, title: 'a', text: 'x\n', attribs: '|1+2', pool: {} });
  const cnB = op('cn', { nid: b, title: 'b', text: 'x\n', attribs: '|1+2', pool: {} });
  const snA = op('sn', { nids: [a], starred: true });
  const rnB = op('rn', { nids: [b], trash: true });
  const heavy = ['notes', 'noteCnt', 'noteCntByNotebook', 'noteCntByTag', 'noteCntByTrash'];
  const all = [
    LocalCli.handleCliOp(cnA, heavy),
    LocalCli.handleCliOp(cnB, ['notes']),
    LocalCli.handleCliOp(snA, ['noteCntByStar']),
    LocalCli.handleCliOp(rnB, ['noteCntByTrash', 'notes']),
  ];
  await Promise.all(all);
  const ackOf = (cli) => acks.find((x) => x.cli === cli).ack.data;
  assert.notEqual(acks[0].cli, cnA, 'the heavier first acknowledgement arrives later');
  const listed = (d) => d.notes.map((n) => n.nid);
  assert.ok(listed(ackOf(cnA)).includes(a));
  assert.ok(listed(ackOf(cnB)).includes(a) && listed(ackOf(cnB)).includes(b));
  assert.equal(ackOf(snA).noteCntByStar, 1, "the star sees the earlier creation");
  assert.equal(ackOf(rnB).noteCntByTrash, 1);
  assert.deepEqual(listed(ackOf(rnB)), [a]);
  const rows = await CliModel.findLocalGtCliAsync(0);
  assert.deepEqual(rows.map((r) => r.cli.key), [cnA, cnB, snA, rnB].map((o) => o.key), 'logged in execution order');
});

test('"unc" without the changeset application fails clearly and is not logged', async () => {
  signIn();
  const nid = bigId();
  await run(op('cn', { nid, title: 'x', text: 'x\n', attribs: '|1+2', pool: {} }), []);
  const unc = op('unc', { nid, baseRev: 0, changeset: 'Z:2>1*0+1$y', apool: { numToAttrib: {}, nextNum: 0 } });
  const ack = await run(unc, [{ curNote: nid }]);
  assert.equal(ack.data.curNote.atext.text, 'x\n', 'nothing written');
  assert.ok(logs.some((l) => l.text.includes('handleCliOp 异常:unc') && l.text.includes('not installed')));
  assert.deepEqual((await CliModel.findLocalGtCliAsync(0)).map((r) => r.cli.cmd), ['cn']);

  // Once the editor installs it, the result is written and the change logged.
  setChangesetApplier(async (note, cli) => {
    assert.equal(note.nid, nid);
    assert.equal(cli, unc2);
    return { pool: { numToAttrib: { 0: ['author', cli.uid] }, nextNum: 1 }, atext: { text: 'xy\n', attribs: '*0+1|1+2' } };
  });
  const unc2 = { ...unc, key: 'k2' };
  const ack2 = await run(unc2, [{ curNote: nid }]);
  assert.equal(ack2.data.curNote.atext.text, 'xy\n');
  assert.deepEqual((await CliModel.findLocalGtCliAsync(0)).map((r) => r.cli.cmd), ['cn', 'unc']);
  assert.equal(ack.applyFailed, true, 'not applied: acknowledged as failed');
  assert.equal(ack2.applyFailed, undefined);
});

test('a content change is acknowledged as failed when it was not stored, and as done when nothing needed storing; only a stored one is logged', async () => {
  const uid = signIn();
  const nid = bigId();
  const linked = bigId();
  await run(op('cn', { nid, title: 'x', text: 'x\n', attribs: '|1+2', pool: {} }), []);
  await run(op('cn', { nid: linked, title: 'l', text: 'x\n', attribs: '|1+2', pool: {}, sl_type: 'lnk' }), []);
  const written = { pool: { numToAttrib: {}, nextNum: 0 }, atext: { text: 'z\n', attribs: '|1+2' } };
  const cases = [
    // [name, applier, operation fields, failed, stored text]
    ['the application refuses it', async () => { throw new Error('refused'); }, {}, true, 'x\n'],
    ['nothing changes', async () => ({ pool: undefined, atext: undefined }), {}, undefined, 'x\n'],
    ['the write changes no row', async () => written, { uid: `${uid}-other` }, true, 'x\n'],
    ['no such note', async () => written, { nid: bigId() }, true, 'x\n'],
    ['not a source note', async () => written, { nid: linked }, true, 'x\n'],
    ['written', async () => written, {}, undefined, 'z\n'],
  ];
  for (const [name, applier, fields, failed, text] of cases) {
    setChangesetApplier(applier);
    const unc = op('unc', { nid, baseRev: 0, changeset: 'Z:2>0$', apool: { numToAttrib: {}, nextNum: 0 }, ...fields });
    const ack = await run(unc, [{ curNote: nid }]);
    assert.equal(ack.applyFailed, failed, name);
    assert.equal(ack.ckey, unc.key);
    assert.equal((await NoteModel.findLocalNoteByIdAsync(nid)).atext.text, text, name);
    const rows = (await CliModel.findLocalGtCliAsync(0)) || [];
    assert.equal(rows.some((r) => r.cli.key === unc.key), !failed, `${name}: logged`);
  }
});

test('a stored content change is written and logged by one command; its acknowledgement and rows are as the update and the log insert made them', async () => {
  const uid = signIn();
  const nid = bigId();
  await run(op('cn', { nid, title: 'x', text: 'x\n', attribs: '|1+2', pool: {} }), []);
  const before = await NoteModel.findLocalNoteByIdAsync(nid);
  const pool = { numToAttrib: { 0: ['author', uid] }, nextNum: 1 };
  const cases = [
    // [name, what the changeset application answers, commands sent to store it, stored text]
    ['written', async () => ({ pool, atext: { text: 'xy\n', attribs: '*0+1|1+2' } }), ['update_notes_logged'], 'xy\n'],
    ['nothing changes', async () => ({}), ['insert_clis'], 'xy\n'],
  ];
  for (const [name, applier, writes, text] of cases) {
    setChangesetApplier(applier);
    const unc = op('unc', { nid, baseRev: 0, changeset: 'Z:2>1*0+1$y', apool: pool });
    ipc.calls = [];
    const ack = await run(unc, [{ curNote: nid }]);
    const sent = ipc.calls.map((c) => c.name).filter((n) => !n.startsWith('find_'));
    assert.deepEqual(sent, writes, `${name}: one write`);
    assert.equal(ack.applyFailed, undefined, name);
    assert.equal(ack.ckey, unc.key, name);
    assert.equal(ack.for, 'unc', name);
    assert.equal(ack.data.curNote.atext.text, text, name);
    const rows = await CliModel.findLocalGtCliAsync(0);
    const logRow = rows.find((r) => r.cli.key === unc.key);
    assert.equal(stringifyWithBigInt(logRow.cli), stringifyWithBigInt(unc), `${name}: the operation logged whole`);
    assert.equal(logRow.uid, uid, name);
    assert.equal(rows.filter((r) => r.cli.key === unc.key).length, 1, `${name}: logged once`);
  }
  const after = await NoteModel.findLocalNoteByIdAsync(nid);
  assert.equal(after.revhead, before.revhead + 1, 'one revision for the written change');
  const revs = await NoteRevisionModel.findLocalRevisionsAsync({ $and: { nid: { $eq: nid } } });
  const uncRevs = revs.filter((r) => r.cli?.cmd === 'unc');
  assert.equal(uncRevs.length, 1);
  assert.equal(uncRevs[0].atext.text, 'xy\n');
  assert.equal(uncRevs[0].rev, after.revhead);
});

test('a commit right after a commit takes the note from its write and sends only the change; after any other write it reads the store and sends it whole', async () => {
  const uid = signIn();
  const [nid, tid] = [bigId(), bigId()];
  await run(op('ct', { tid, rank: -1, tag: 'held' }), []);
  await run(op('cn', { nid, title: 'x', text: 'x\u{1F600}\n', attribs: '|1+4', pool: {} }), []);
  await run(op('tn', { nids: [nid], addTids: [tid] }), []);
  const pool = { numToAttrib: { 0: ['author', uid] }, nextNum: 1 };
  let given = null;
  setChangesetApplier(async (note) => {
    given = structuredClone(note);
    // after the first character a pair that starts as the next one does
    const text = `x\u{1F601}${note.atext.text.slice(1)}`;
    return { pool, atext: { text, attribs: `*0+${text.length - 1}|1+1` } };
  });
  const stored = async () => {
    const filter = stringifyWithBigInt({ $and: { nid: { $eq: nid }, uid: { $eq: uid } } });
    return (await request('find_notes', { filter, pNum: 0, pSize: 1 })).data[0];
  };
  const cases = [
    // [name, what runs before the commit, whether the commit reads the note from the store]
    ['the first commit', null, true],
    ['right after a commit', null, false],
    ['after a star', op('sn', { nids: [nid], starred: true }), true],
    ['after a write to another note', op('cn', { nid: bigId(), title: 'o', text: 'o\n', attribs: '|1+2', pool: {} }), true],
    ['right after that commit', null, false],
  ];
  let commits = 0;
  for (const [name, between, reads] of cases) {
    if (between) await run(between, []);
    const before = await stored();
    ipc.calls = [];
    const ack = await run(op('unc', { nid, baseRev: before.revhead, changeset: 'Z:2>1*0+1$y', apool: pool }), [{ curNote: nid }]);
    const finds = ipc.calls.filter((c) => c.name === 'find_notes').length;
    assert.equal(finds > 0, reads, `${name}: read from the store`);
    const writes = ipc.calls.map((c) => c.name).filter((n) => n.startsWith('update_'));
    assert.deepEqual(writes, [reads ? 'update_notes_logged' : 'update_note_content_logged'], `${name}: sent`);
    commits++;
    assert.equal((await stored()).atext.text, `x${'\u{1F601}'.repeat(commits)}\u{1F600}\n`, name);
    assert.deepEqual(given, before, `${name}: the note applied to is the stored one`);
    assert.deepEqual(ack.data.curNote, await stored(), `${name}: acknowledged as stored`);
  }
  assert.equal((await stored()).starred, true);
  assert.deepEqual((await stored()).tags, [tid]);
  // Held for its owner only: another account's reads go to the store.
  signIn('other');
  assert.equal(await NoteModel.findLocalNoteByIdAsync(nid), false);
});

test('a splice the store refuses, its note having moved on unseen, is sent again whole', async () => {
  const uid = signIn();
  const nid = bigId();
  await run(op('cn', { nid, title: 'x', text: 'x\n', attribs: '|1+2', pool: {} }), []);
  const pool = { numToAttrib: { 0: ['author', uid] }, nextNum: 1 };
  setChangesetApplier(async (note) => {
    const text = note.atext.text.replace('\n', 'y\n');
    return { pool, atext: { text, attribs: `*0+${text.length - 1}|1+1` } };
  });
  const commit = async () => run(op('unc', { nid, baseRev: 0, changeset: 'Z:2>1*0+1$y', apool: pool }), [{ curNote: nid }]);
  await commit();
  // A star written past the page's own count of writes: the note it holds
  // is at an older revision than the store's.
  const filterWithSet = stringifyWithBigInt({ $set: { starred: true }, $and: { uid: { $eq: uid }, nid: { $in: [nid] } } });
  const starred = JSON.parse(await ipc.invoke('update_notes', {
    filterWithSet, ids: stringifyWithBigInt([nid]), key: 'k', cli: '{}', keyRev: 'false', author: uid, authorname: '',
  }));
  assert.equal(starred.code, 0);
  ipc.calls = [];
  const ack = await commit();
  assert.equal(ack.applyFailed, undefined);
  assert.deepEqual(ipc.calls.map((c) => c.name).filter((n) => n.startsWith('update_')), ['update_note_content_logged', 'update_notes_logged']);
  const filter = stringifyWithBigInt({ $and: { nid: { $eq: nid }, uid: { $eq: uid } } });
  const stored = (await request('find_notes', { filter, pNum: 0, pSize: 1 })).data[0];
  assert.equal(stored.atext.text, 'xyy\n');
  assert.equal(stored.starred, true);
  assert.deepEqual(ack.data.curNote, stored);
});

test('"lnrev" lists the revisions with content a page at a time from the newest, untitled ones included', async () => {
  signIn();
  const nid = bigId();
  await run(op('cn', { nid, title: '', text: 'one\n', attribs: '|1+4', pool: {} }), []);
  for (const title of ['a', 'b', 'c']) await run(op('unt', { nid, title }), []);
  await run(op('sn', { nids: [nid], starred: true }), []);
  const titles = async (fields) => (await run(op('lnrev', { nid, ...fields }), ['noteRevs'])).data.noteRevs.map((r) => r.title);
  const cases = [
    [{}, ['', 'a', 'b', 'c']],
    // the newest page first, each page oldest first
    [{ pNum: 0, pSize: 3 }, ['a', 'b', 'c']],
    [{ pNum: 1, pSize: 3 }, ['']],
    [{ pNum: 2, pSize: 3 }, []],
    [{ pNum: -1, pSize: 3 }, ['', 'a', 'b', 'c']],
    [{ pNum: 0, pSize: 1e9 }, ['', 'a', 'b', 'c']],
  ];
  for (const [fields, want] of cases) assert.deepEqual(await titles(fields), want, JSON.stringify(fields));
});

test('"r2nrev" restores the revision row it names; a revision without content is refused', async () => {
  const uid = signIn();
  const nid = bigId();
  await run(op('cn', { nid, title: 'first', text: 'one\n', attribs: '|1+4', pool: {} }), []);
  await run(op('unt', { nid, title: 'second' }), []);
  await run(op('sn', { nids: [nid], starred: true }), []);
  const note = await NoteModel.findLocalNoteByIdAsync(nid);
  // Two rows of one rev with different content, as a synchronisation that
  // keeps the server's revision head leaves them.
  const row = (title, text) => ({
    id: 0, uid, rev: note.revhead, cli: '', author: uid, timestamp: 1, authorname: '', nid, bid: 0, title, text,
    attribs: `|1+${text.length}`, pool: { numToAttrib: { 0: ['bold', 'true'] }, nextNum: 1 }, pinned: false, starred: true,
    trash: false, tags: '', sl_type: 'src', srcuid: '', srcid: '', readonly: false, updated: 1, created: 1,
  });
  const put = await request('insert_note_revisions', { revisionsJson: stringifyWithBigInt([row('twin-a', 'aa\n'), row('twin-b', 'bb\n')]) });
  assert.equal(put.code, 0);
  const revs = (await run(op('lnrev', { nid }), ['noteRevs'])).data.noteRevs;
  assert.deepEqual(revs.map((r) => r.title), ['first', 'second', 'twin-a', 'twin-b']);

  const cases = [
    ['the second of two rows of one rev', { rev: note.revhead, revId: revs[3].id }, 'twin-b', 'bb\n'],
    ['the first revision', { rev: revs[0].rev, revId: revs[0].id }, 'first', 'one\n'],
    ['by rev alone: a row of that rev with content', { rev: revs[1].rev }, 'second', 'one\n'],
    ['a row of another note', { rev: 0, revId: bigId() }, 'second', 'one\n'],
  ];
  for (const [name, fields, title, text] of cases) {
    await run(op('r2nrev', { nid, ...fields }), []);
    const now = await NoteModel.findLocalNoteByIdAsync(nid);
    assert.deepEqual([now.title, now.atext.text], [title, text], name);
  }
  const restored = await run(op('r2nrev', { nid, rev: revs[3].rev, revId: revs[3].id }), ['noteRevs', { curNote: nid }]);
  assert.deepEqual(restored.data.curNote.pool, row('', '').pool, 'the pool comes with the text');
  assert.equal(restored.data.noteRevs.at(-1).title, 'twin-b', 'the restore is itself a key revision');

  // A star change's row holds no content: restoring it would blank the note.
  const starRow = (await NoteRevisionModel.findLocalRevisionsAsync({ $and: { nid: { $eq: nid }, text: { $eq: '' } } }))[0];
  const refused = await run(op('r2nrev', { nid, rev: starRow.rev, revId: starRow.id }), [{ curNote: nid }]);
  assert.equal(refused.data.curNote.title, 'twin-b');
  assert.ok(logged('doRestoreNoteRev: the revision holds no content'));
});

test('"uua" and "uus": written, queued for the push, never logged', async () => {
  const uid = signIn();
  await UserMetaModel.insertLocalUserMetasAsync([{ uid, fullname: 'a', mobile: '', alipay_username: '', alipay_userid: '', wechat_username: '', wechat_userid: '' }]);
  UserModel.authMeta = { fullname: 'b', avatar: '', mobile: '1', alipay_username: '', alipay_userid: '', wechat_username: '', wechat_userid: '' };
  const uua = op('uua', { authMeta: { fullname: 'b' } });
  const ack = await run(uua, ['authMeta']);
  assert.equal(ack.data.authMeta[0].fullname, 'b');
  assert.deepEqual(SyncingLatestQueue.uua, [uua]);

  // No state row: the write fails, the operation is queued all the same.
  UserModel.state = { width: 5, nav_type: 'latest' };
  const s1 = op('uus', { state: { width: 5 } });
  const s2 = op('uus', { state: { width: 6 } });
  await run(s1, []);
  await run(s2, []);
  assert.deepEqual(SyncingLatestQueue.uus, [s2]);
  assert.deepEqual(await CliModel.findLocalGtCliAsync(0), []);
  assert.equal(await StateModel.findLocalStatesAsync({ $and: { uid: { $eq: uid } } }, 0, 1).then((r) => r.length), 0);
});

test('a navigation\'s list is asked for right behind its state write, before that write answers', async () => {
  const uid = signIn();
  await StateModel.insertLocalStatesAsync([{ uid, nav_type: 'latest', notebook_width: 200, notelist_width: 300 }]);
  const nid = bigId();
  await run(op('cn', { nid, title: 'listed', text: 'x\n', attribs: '|1+2', pool: {} }), []);
  UserModel.state = { uid, nav_type: 'latest', nav_searching_key: 'listed', notebook_width: 201, notelist_width: 300 };
  // the commands sent while the state write is still unanswered
  const sentBeforeAnswer = [];
  const send = ipc.send;
  ipc.send = (name, args) => {
    const p = send.call(ipc, name, args);
    if (name === 'update_states_together') {
      const at = ipc.calls.length;
      return p.then((r) => {
        sentBeforeAnswer.push(...ipc.calls.slice(at).map((c) => c.name));
        return r;
      });
    }
    return p;
  };
  try {
    const ack = await run(op('uus', { state: { notebook_width: 201 } }), ['notes']);
    assert.deepEqual(sentBeforeAnswer, ['find_note_items', 'find_note_ids']);
    assert.deepEqual(ack.data.notes.map((n) => String(n.nid)), [String(nid)]);
  } finally {
    ipc.send = send;
  }
});

test('an acknowledgement whose data cannot be read is still handed over, with no data; a content change is then reported as failed', async () => {
  signIn();
  const nid = bigId();
  await run(op('cn', { nid, title: 'x', text: 'x\n', attribs: '|1+2', pool: {} }), []);
  setChangesetApplier(async () => ({ pool: { numToAttrib: {}, nextNum: 0 }, atext: { text: 'w\n', attribs: '|1+2' } }));
  const read = NoteModel.findLocalNoteByIdAsync;
  NoteModel.findLocalNoteByIdAsync = async () => {
    throw new Error('store gone');
  };
  try {
    for (const [cli, failed] of [
      [op('unc', { nid, baseRev: 0, changeset: 'Z:2>0$', apool: { numToAttrib: {}, nextNum: 0 } }), true],
      [op('sn', { nids: [nid], starred: true }), undefined],
    ]) {
      const ack = await run(cli, [{ curNote: nid }]);
      assert.deepEqual(ack.data, {}, cli.cmd);
      assert.equal(ack.applyFailed, failed, cli.cmd);
    }
  } finally {
    NoteModel.findLocalNoteByIdAsync = read;
  }
});
