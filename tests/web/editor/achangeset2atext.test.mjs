// Content changes applied to stored notes through the local executor and
// the real stores: rebasing over stored revisions, the checks, the repairs.
import assert from 'node:assert/strict';
import { beforeEach, test } from 'node:test';
import { CliAck } from '../../../src-web/static/cliengine/cli-ack.js';
import { setChangesetApplier } from '../../../src-web/static/cliengine/local-apply.js';
import { LocalCli } from '../../../src-web/static/cliengine/local-cli.js';
import { achangeset2atext } from '../../../src-web/static/editor/model/achangeset2atext.js';
import { AttributePool } from '../../../src-web/static/editor/model/attribpool.js';
import * as attributes from '../../../src-web/static/editor/model/attributes.js';
import * as Changeset from '../../../src-web/static/editor/model/changeset.js';
import { NoteModel } from '../../../src-web/static/models/note.js';
import { NoteRevisionModel } from '../../../src-web/static/models/note-revision.js';
import { stringifyWithBigInt } from '../../../src-web/static/models/utils.js';
import { bigId, logged, signIn, startPage } from '../support/page.js';

const ipc = await startPage();

const acks = [];
CliAck.doCliAck = async (ack, cli) => {
  acks.push({ ack, cli });
};
beforeEach(() => {
  acks.length = 0;
  setChangesetApplier(achangeset2atext);
});

let uid = '';
let seq = 0;
const op = (cmd, fields) => ({ key: `k${(seq += 1)}-${bigId()}`, cmd, uid, ...fields });

async function run(cli, items = []) {
  await LocalCli.handleCliOp(cli, items, false);
  return acks.find((a) => a.cli === cli).ack;
}

const EMPTY_POOL = { numToAttrib: {}, nextNum: 0 };

async function newNote(text, pool = EMPTY_POOL, attribs = Changeset.makeAText(text).attribs) {
  const nid = bigId();
  await run(op('cn', { nid, bid: 0, title: 't', text, attribs, pool }));
  return nid;
}

// A change made against `text` in its own wire pool.
function wire(text, pos, del, ins, pairs = [['author', uid]]) {
  const pool = new AttributePool();
  return { changeset: Changeset.makeSplice(text, pos, del, ins, pairs, pool), apool: pool.toJsonable() };
}

const commit = (nid, baseRev, change) => run(op('unc', { nid, baseRev, ...change }), [{ curNote: nid }]);
const stored = (nid) => NoteModel.findLocalNoteByIdAsync(nid);

// Attribute pairs of the runs of a stored note.
function runs(note) {
  const pool = new AttributePool().fromJsonable(note.pool);
  let pos = 0;
  return [...Changeset.deserializeOps(note.atext.attribs)].map((o) => {
    const piece = note.atext.text.substr(pos, o.chars);
    pos += o.chars;
    return [piece, Object.fromEntries(attributes.attribsFromString(o.attribs, pool))];
  });
}

async function insertRevisionRow(nid, rev, fields) {
  const row = {
    id: 1 + seq++, uid, rev, cli: JSON.stringify({ cmd: 'tn' }), author: uid, timestamp: 1, authorname: 'x',
    nid, bid: 0, title: '', text: '', attribs: '', pool: '{}', pinned: false, starred: false, trash: false,
    tags: '', sl_type: 'src', srcuid: '', srcid: '', readonly: false, updated: 1, created: 1, ...fields,
  };
  const reply = JSON.parse(await ipc.invoke('insert_note_revisions', { revisionsJson: stringifyWithBigInt([row]) }));
  assert.equal(reply.code, 0, reply.msg);
}

test('rebasing over what was stored after the base revision', async () => {
  uid = signIn();
  const cases = [
    {
      name: 'base is the head: applied directly, no revision looked up',
      before: async () => {},
      base: 0,
      change: () => wire('hello\n', 5, 0, '!'),
      text: 'hello!\n',
      lookups: 0,
    },
    {
      name: 'a title change in between is skipped',
      before: async (nid) => run(op('unt', { nid, title: 'renamed' })),
      base: 0,
      change: () => wire('hello\n', 0, 1, 'J'),
      text: 'Jello\n',
      lookups: 2,
    },
    {
      name: 'two content changes in between, in revision order',
      before: async (nid) => {
        await commit(nid, 0, wire('hello\n', 0, 0, '1'));
        await commit(nid, 1, wire('1hello\n', 6, 0, '2'));
      },
      base: 0,
      change: () => wire('hello\n', 1, 2, 'LP'),
      text: '1hLPlo2\n',
      lookups: 3,
    },
    {
      name: 'another row under the content change\'s revision (written first) does not hide it',
      before: async (nid) => {
        await commit(nid, 0, wire('hello\n', 0, 0, 'X'));
        await insertRevisionRow(nid, 1, { cli: JSON.stringify({ cmd: 'tn', nids: [String(nid)] }) });
      },
      base: 0,
      change: () => wire('hello\n', 5, 0, '?'),
      text: 'Xhello?\n',
      lookups: 2,
    },
  ];
  for (const c of cases) {
    const nid = await newNote('hello\n');
    await c.before(nid);
    const head = (await stored(nid)).revhead;
    ipc.calls = [];
    const ack = await commit(nid, c.base, c.change());
    assert.equal(ipc.calls.filter((x) => x.name === 'find_note_revisions').length, c.lookups, `${c.name}: lookups`);
    assert.equal(ack.data.curNote.atext.text, c.text, c.name);
    assert.equal(ack.data.curNote.revhead, head + 1, `${c.name}: one revision more`);
  }
});

test('a stored change is read in its own pool\'s numbering: a marker inserted meanwhile stays at the line start', async () => {
  uid = signIn();
  // the note numbers insertorder 0; the stored change numbers its author 0
  const pool = { numToAttrib: { 0: ['insertorder', 'first'], 1: ['author', uid], 2: ['lmkr', '1'], 3: ['list', 'bullet1'] }, nextNum: 4 };
  const nid = await newNote('hello\n', pool);
  await commit(nid, 0, wire('hello\n', 0, 0, 'abc'));
  const marker = [['author', uid], ['insertorder', 'first'], ['lmkr', '1'], ['list', 'bullet1']];
  const ack = await commit(nid, 0, wire('hello\n', 0, 0, '*', marker));
  const note = ack.data.curNote;
  assert.equal(note.atext.text, '*abchello\n');
  assert.deepEqual(runs(note)[0], ['*', { author: uid, insertorder: 'first', list: 'bullet1', lmkr: '1' }]);
});

test('the same change sent twice on one base changes nothing the second time', async () => {
  uid = signIn();
  const nid = await newNote('hello\n');
  const change = wire('hello\n', 0, 0, 'Hi ');
  await commit(nid, 0, change);
  const ack = await commit(nid, 0, change);
  assert.equal(ack.data.curNote.atext.text, 'Hi hello\n');
  assert.equal(ack.data.curNote.revhead, 1, 'nothing written');
  assert.equal(ack.applyFailed, undefined, 'no change is not a failure');
  assert.ok(logged(`Note的更新后的content没有变化 for ${nid}`));
});

test('a revision that rewrote the text without a changeset: the change follows the rewrite; refused only when its own text cannot be read', async () => {
  uid = signIn();
  const bold = { numToAttrib: { 0: ['bold', 'true'] }, nextNum: 1 };
  // a row written under `rev` and the note rewritten the same way, as a record synchronisation does
  // (null: no row, the head moved on all the same; an empty text: a row without content)
  const rewrite = async (nid, rev, fields) => {
    if (fields?.text) await insertRevisionRow(nid, rev, { cli: JSON.stringify({ cmd: 'r-sync', nids: [String(nid)] }), ...fields });
    else if (fields) await insertRevisionRow(nid, rev, fields);
    const set = fields?.text ? { text: fields.text, attribs: fields.attribs, pool: fields.pool ?? {} } : { title: `t${rev}` };
    await ipc.invoke('update_notes', {
      filterWithSet: stringifyWithBigInt({ $set: set, $and: { nid: { $eq: nid } } }),
      ids: stringifyWithBigInt([nid]), key: 'k', cli: '{}', keyRev: 'false', author: 'nobody', authorname: '',
    });
  };
  const cases = [
    // [name, rows written after the base (rev -> fields), base rev, change on 'hello\n', stored text or null (refused), runs]
    ['a record sync replaced a letter before the spot', { 1: { text: 'hullo\n', attribs: '|1+6' } }, 0,
      wire('hello\n', 5, 0, '!'), 'hullo!\n'],
    ['a record sync kept the text', { 1: { text: 'hello\n', attribs: '|1+6' } }, 0, wire('hello\n', 5, 0, '!'), 'hello!\n'],
    ['a record sync cut the word the change edits, and added a line', { 1: { text: 'he\nnew\n', attribs: '+2|2+5' } }, 0,
      wire('hello\n', 2, 3, 'LP'), 'heLP\nnew\n'],
    ['a record sync made the text bold: the bold stays, the letter joins it', { 1: { text: 'hello\n', attribs: '*0+5|1+1', pool: bold } }, 0,
      wire('hello\n', 0, 0, 'J'), 'Jhello\n',
      (note) => assert.deepEqual(runs(note).map(([t, a]) => [t, a.bold ?? '']), [['J', ''], ['hello', 'true'], ['\n', '']])],
    ['the base revision holds no content: the text is the one before it', { 1: { text: '' }, 2: { text: 'hullo\n', attribs: '|1+6' } }, 1,
      wire('hello\n', 5, 0, '!'), 'hullo!\n'],
    ['the base revision has no row', { 1: null, 2: { text: 'hello there\n', attribs: '|1+12' } }, 1,
      wire('hello\n', 5, 0, '!'), null],
  ];
  for (const [name, rows, base, change, want, check] of cases) {
    const nid = await newNote('hello\n');
    for (const [rev, fields] of Object.entries(rows)) await rewrite(nid, Number(rev), fields);
    const before = await stored(nid);
    const ack = await commit(nid, base, change);
    const now = await stored(nid);
    assert.equal(now.atext.text, want ?? before.atext.text, name);
    assert.equal(ack.applyFailed, want === null ? true : undefined, `${name}: acknowledged`);
    if (check) check(now);
  }
  assert.ok(logged('cannot be read'));
});

test('repairs: a marker inside a line is removed, a missing final newline added', async () => {
  uid = 'me';
  const note = (text, attribs, pool = EMPTY_POOL) => ({ nid: 7n, uid, revhead: 3, atext: { text, attribs }, pool });
  const marker = [['author', uid], ['insertorder', 'first'], ['lmkr', '1'], ['list', 'bullet1']];
  const inMiddle = await achangeset2atext(note('ab\ncd\n', '|2+6'), { uid, baseRev: 3, ...wire('ab\ncd\n', 4, 0, '*', marker) });
  assert.equal(inMiddle.atext.text, 'ab\ncd\n');
  const atStart = await achangeset2atext(note('ab\ncd\n', '|2+6'), { uid, baseRev: 3, ...wire('ab\ncd\n', 3, 0, '*', marker) });
  assert.equal(atStart.atext.text, 'ab\n*cd\n');
  const noNewline = await achangeset2atext(note('ab', '+2'), { uid, baseRev: 3, ...wire('ab', 2, 0, 'c') });
  assert.equal(noNewline.atext.text, 'abc\n');
  assert.equal(noNewline.atext.attribs, '+2*0+1|1+1', 'the added newline carries nothing');
});

test('pools: one without numToAttrib is repaired, one without nextNum continues after its highest number', async () => {
  uid = 'me';
  const cases = [
    ['no numToAttrib', { nextNum: 0 }, 'ab\n', '|1+3', 0],
    ['no nextNum', { numToAttrib: { 0: ['bold', 'true'], 5: ['italic', 'true'] } }, 'ab\n', '*0+1*5|1+2', 6],
  ];
  for (const [name, pool, text, attribs, authorNum] of cases) {
    const result = await achangeset2atext({ nid: 1n, uid, revhead: 0, atext: { text, attribs }, pool },
        { uid, baseRev: 0, ...wire(text, 0, 0, 'x') });
    assert.deepEqual(result.pool.numToAttrib[authorNum], ['author', uid], name);
    assert.equal(result.pool.nextNum, authorNum + 1, name);
    assert.ok(result.atext.attribs.startsWith(`*${authorNum.toString(36)}+1`), name);
    for (const [n, pair] of Object.entries(pool.numToAttrib ?? {})) assert.deepEqual(result.pool.numToAttrib[n], pair, `${name}: ${n} kept`);
  }
});

test('a change made against what the editor loaded applies to the stored bytes: an empty text, attributes the pool lacks', async () => {
  uid = 'me';
  const bold = { numToAttrib: { 0: ['bold', 'true'] }, nextNum: 1 };
  const cases = [
    // [name, stored text, stored attribs, pool, text the editor loaded, expected text, expected runs]
    ['an empty text', '', '', EMPTY_POOL, '\n', 'x\n', [['x', { author: uid }], ['\n', {}]]],
    // 35 ("z") is not in the pool; the line's list marker check reads every run
    ['a number the pool lacks', 'ab\n', '*z*0+2|1+1', bold, 'ab\n', 'xab\n', [['x', { author: uid }], ['ab', { bold: 'true' }], ['\n', {}]]],
  ];
  for (const [name, text, attribs, pool, loaded, want, wantRuns] of cases) {
    const note = { nid: 1n, uid, revhead: 0, atext: { text, attribs }, pool: structuredClone(pool) };
    const result = await achangeset2atext(note, { uid, baseRev: 0, ...wire(loaded, 0, 0, 'x') });
    assert.equal(result.atext.text, want, name);
    assert.deepEqual(runs(result), wantRuns, name);
  }
});

test('a note never given a revision is written even when the change alters nothing', async () => {
  uid = 'me';
  const note = { nid: 1n, uid, revhead: -1, atext: { text: 'a\n', attribs: '|1+2' }, pool: EMPTY_POOL };
  const result = await achangeset2atext(note, { uid, baseRev: -1, changeset: Changeset.identity(2), apool: EMPTY_POOL });
  assert.deepEqual(result.atext, { text: 'a\n', attribs: '|1+2' });
  const again = await achangeset2atext({ ...note, revhead: 0, pool: EMPTY_POOL }, { uid, baseRev: 0, changeset: Changeset.identity(2), apool: EMPTY_POOL });
  assert.deepEqual(again, { pool: undefined, atext: undefined });
});

test('checks that refuse a change, with their reasons', async () => {
  uid = 'me';
  const note = () => ({ nid: 1n, uid, revhead: 0, atext: { text: 'ab\n', attribs: '|1+3' }, pool: EMPTY_POOL });
  const good = wire('ab\n', 0, 0, 'x');
  const cases = [
    [{ ...good, apool: undefined }, 'missing apool'],
    [{ ...good, changeset: '' }, 'missing changeset'],
    [{ ...good, changeset: 'Z:3>1+1$xy' }, 'Failed assertion: Invalid changeset: excess characters in the charBank'],
    [{ ...good, changeset: 'nope' }, 'Not a changeset: nope'],
    [{ ...good, apool: EMPTY_POOL }, 'attribute 0 does not exist in pool'],
    [wire('ab\n', 0, 0, 'x', [['author', 'mallory']]),
      `Author me tried to submit changes as author mallory in changeset ${wire('ab\n', 0, 0, 'x', [['author', 'mallory']]).changeset}`],
    [wire('abcd\n', 0, 0, 'x'), `Can't apply changeset ${wire('abcd\n', 0, 0, 'x').changeset} with oldLen 5 to document of length 3`],
    [{ ...good, baseRev: 'soon' }, 'bad baseRev soon in the change of note 1'],
  ];
  for (const [change, message] of cases) {
    await assert.rejects(achangeset2atext(note(), { uid, baseRev: 0, ...change }), { message });
  }
});

test('a restore and a content change of one note in the executor together: the restore is never overwritten', async () => {
  uid = signIn();
  // [name, the restore enters first, stored text, texts of the two revisions after the restore point]
  const cases = [
    ['the letter in flight when the restore enters', false, 'first\n', ['first secondX\n', 'first\n']],
    ['the restore in flight when the letter enters: the letter follows it', true, 'firstX\n', ['first\n', 'firstX\n']],
  ];
  for (const [name, restoreFirst, want, wantRevs] of cases) {
    const nid = await newNote('first\n');
    await commit(nid, 0, wire('first\n', 5, 0, ' second'));
    const [restoreTo] = (await run(op('lnrev', { nid }), ['noteRevs'])).data.noteRevs;
    const letter = () => commit(nid, 1, wire('first second\n', 12, 0, 'X'));
    const restore = () => run(op('r2nrev', { nid, rev: restoreTo.rev, revId: restoreTo.id }), [{ curNote: nid }]);
    await Promise.all(restoreFirst ? [restore(), letter()] : [letter(), restore()]);
    const note = await stored(nid);
    assert.equal(note.atext.text, want, `${name}: stored`);
    const revs = await Promise.all([2, 3].map((r) => NoteRevisionModel.findLocalRevisionByRevAndNidAndUidAsync(r, nid, uid)));
    assert.deepEqual(revs.map((r) => r?.atext?.text ?? null), wantRevs, `${name}: revisions`);
  }
});
