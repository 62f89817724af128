// Two devices of one account editing the same notes against the stand-in:
// no edit is lost, whatever the order of their passes, a lost or garbled
// acknowledgement included, and a device's own push is never pulled back.
// Each device is a real page in its own process with its own database
// folder (support/device.mjs); the test runs every pass.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import * as Changeset from '../../../src-web/static/editor/model/changeset.js';
import { closePair, openPair, signInFresh } from '../support/device-pair.mjs';

let s;
let A;
let B;
before(async () => {
  ({ s, A, B } = await openPair());
});
after(() => closePair({ s, A, B }));

let who = '';
async function account() {
  who = await signInFresh(s, 'merge', [A, B]);
  return who;
}

const noteOf = async (d, nid) => (await d.call('read')).notes.find((n) => n.nid === String(nid));
const serverNote = async (nid) => (await s.ctl('/state')).accounts[who].records.note[String(nid)];
const journalSince = async (seq) => (await s.ctl(`/journal?since=${seq}`)).entries;
const lastSeq = async () => (await s.ctl('/journal?since=0')).last;

// A note made on A with the text, pulled by B.
async function shared(text, fields = {}) {
  const nid = await A.call('newId', 'note');
  await A.call('op', 'cn', {
    nid, bid: 0, title: 'shared', text, attribs: Changeset.makeAText(text).attribs, pool: { numToAttrib: {}, nextNum: 0 }, pinned: false,
    starred: false, trash: false, tags: [], sl_type: 'src', srcuid: '', srcid: '', readonly: false, path: '0-', ...fields,
  }, ['notes']);
  await A.call('pass');
  await B.call('pass');
  assert.equal((await noteOf(B, nid))?.text, text, 'B holds the note');
  return nid;
}

// The device's edit of the note: `find` replaced by `by` (first match).
async function edit(d, nid, find, by) {
  const n = await noteOf(d, nid);
  const at = n.text.indexOf(find);
  assert.ok(at >= 0, `"${find}" in ${JSON.stringify(n.text)}`);
  const changeset = Changeset.makeSplice(n.text, at, find.length, by);
  await d.call('op', 'unc', { nid, baseRev: n.revhead, changeset, apool: { numToAttrib: {}, nextNum: 0 }, path: '0-' });
  assert.equal((await noteOf(d, nid)).text, n.text.slice(0, at) + by + n.text.slice(at + find.length));
}

// Passes until both devices and the server hold the same note; the text.
async function converged(nid) {
  for (const d of [A, B, A]) await d.call('pass');
  const [a, b, srv] = [await noteOf(A, nid), await noteOf(B, nid), await serverNote(nid)];
  const { revhead: ra, ...restA } = a;
  const { revhead: rb, ...restB } = b;
  assert.deepEqual(restB, restA, 'A and B hold the same note');
  assert.equal(srv.atext.text, a.text, 'the server holds it too');
  assert.equal(srv.title, a.title);
  return a.text;
}

// Waits until the server's copy of the note holds the text (a push sent
// without its acknowledgement has arrived).
async function atServer(nid, text) {
  for (let i = 0; i < 200; i += 1) {
    if ((await serverNote(nid))?.atext?.text?.includes(text)) return;
    await new Promise((r) => setTimeout(r, 25));
  }
  assert.fail(`"${text}" never reached the server`);
}

// Each word once, in the order given.
function holdsOnce(text, words) {
  let at = -1;
  for (const w of words) {
    assert.equal(text.split(w).length - 1, 1, `"${w}" once in ${JSON.stringify(text)}`);
    const i = text.indexOf(w);
    assert.ok(i > at, `"${w}" in its place in ${JSON.stringify(text)}`);
    at = i;
  }
}

describe('the same note edited on two devices', () => {
  const CASES = [
    // [what, text, A's edit, B's edit, words in order, B offline meanwhile]
    ['different paragraphs, both online', 'one\ntwo\nthree\n', ['one', 'one ALPHA'], ['three', 'three BRAVO'], ['ALPHA', 'two', 'BRAVO']],
    ['the same paragraph', 'a long line of text\n', ['long', 'long ALPHA'], ['text', 'text BRAVO'], ['ALPHA', 'of', 'BRAVO']],
    ['the same place', 'ab\n', ['a', 'a ALPHA'], ['a', 'a BRAVO'], ['ALPHA'], false],
    ['one offline while both edit, then back', 'first\nsecond\n', ['first', 'first ALPHA'], ['second', 'BRAVO second'], ['ALPHA', 'BRAVO', 'second'], true],
  ];
  for (const [what, text, ea, eb, words, offline] of CASES) {
    test(what, async () => {
      await account();
      const nid = await shared(text);
      if (offline) await B.call('offline');
      await edit(A, nid, ...ea);
      await edit(B, nid, ...eb);
      await A.call('pass');
      if (offline) await B.call('online');
      const merged = await converged(nid);
      holdsOnce(merged, words);
      for (const w of ['ALPHA', 'BRAVO']) assert.ok(merged.includes(w), `${w} kept: ${JSON.stringify(merged)}`);
    });
  }

  test('overlapping passes: A merges against B\'s first push while B pushes a second edit; A\'s push does not erase it', async () => {
    await account();
    const nid = await shared('start\n');
    await edit(B, nid, 'start', 'start ONE');
    await B.call('pass');
    await edit(A, nid, 'start', 'ALPHA start');
    await A.call('holdNextPush', 2500);
    const passA = A.call('pass');
    await new Promise((r) => setTimeout(r, 700));
    await edit(B, nid, 'ONE', 'ONE TWO');
    await B.call('pass');
    await passA;
    for (let i = 0; i < 100 && !(await serverNote(nid)).atext.text.includes('ALPHA'); i += 1) await new Promise((r) => setTimeout(r, 50));
    assert.equal((await serverNote(nid)).atext.text, 'ALPHA start ONE\n', 'A wrote its merge over the second edit');
    const text = await converged(nid);
    holdsOnce(text, ['ALPHA', 'start', 'ONE', 'TWO']);
  });

  describe('moved on A while B edits: the move and the edit both stay', () => {
    // B's pass that had not seen A's move (its entries read before A's push
    // landed) writes B's whole record, in the old notebook, over the move.
    const stalePass = async (nid, meanwhile) => {
      const entries = await B.call('latest');
      await A.call('pass');
      await meanwhile?.(nid);
      await B.call('pass', entries);
    };
    const CASES = [
      // [what, what happens after both changes, A's final text]
      ['B passes after A pushed the move', () => A.call('pass'), 'draft BRAVO\n'],
      ['B pushes from a pass that had not seen the move', (nid) => stalePass(nid), 'draft BRAVO\n'],
      ['the same while A holds another change of the note', (nid) => stalePass(nid, () => A.call('op', 'sn', { nids: [nid], starred: true })), 'draft BRAVO\n'],
      ['the same while A edits its text', (nid) => stalePass(nid, () => edit(A, nid, 'draft', 'ALPHA draft')), 'ALPHA draft BRAVO\n'],
    ];
    for (const [what, after, want] of CASES) {
      test(what, async () => {
        await account();
        const bid = await A.call('newId', 'notebook');
        await A.call('op', 'cb', { bid, pid: 0, rank: -1, title: 'Work', sl_type: 'src', readonly: false, path: '0-' });
        const nid = await shared('draft\n');
        await A.call('op', 'mn', { nids: [nid], bid, path: '0-' });
        await edit(B, nid, 'draft', 'draft BRAVO');
        await after(nid);
        const text = await converged(nid);
        assert.equal(text, want);
        assert.equal((await noteOf(B, nid)).bid, String(bid));
        assert.equal(String((await serverNote(nid)).bid), String(bid));
      });
    }
  });

  test('a notebook emptied and deleted on A while B edits a note in it: the note goes to the trash with the edit, the notebook goes everywhere', async () => {
    await account();
    const bid = await A.call('newId', 'notebook');
    await A.call('op', 'cb', { bid, pid: 0, rank: -1, title: 'Old', sl_type: 'src', readonly: false, path: '0-' });
    const nid = await shared('kept words\n', { bid });
    await A.call('op', 'rn', { nids: [nid], trash: true });
    await A.call('op', 'db', { bid, path: '0-' });
    await edit(B, nid, 'kept', 'kept BRAVO');
    await A.call('pass');
    const text = await converged(nid);
    assert.equal(text, 'kept BRAVO words\n');
    for (const d of [A, B]) {
      const r = await d.call('read');
      assert.equal(r.notes.find((n) => n.nid === String(nid)).trash, true);
      assert.deepEqual(r.notebooks.filter((b) => b.bid === String(bid)), [], `${d.name} has no notebook left`);
    }
    assert.equal((await s.ctl('/state')).accounts[who].records.notebook[String(bid)], undefined);
  });

  test('a tag renamed on both: one tag with one name everywhere', async () => {
    await account();
    const tid = await A.call('newId', 'tag');
    await A.call('op', 'ct', { tid, rank: -1, tag: 'plain', needUpdateUi: false });
    await A.call('pass');
    await B.call('pass');
    await A.call('op', 'ut', { tid, tag: 'by A', needUpdateUi: false });
    await B.call('op', 'ut', { tid, tag: 'by B', needUpdateUi: false });
    for (const d of [A, B, A]) await d.call('pass');
    const [a, b] = [(await A.call('read')).tags, (await B.call('read')).tags];
    assert.deepEqual(a, b);
    assert.equal(a.length, 1);
  });

  test('no known base: the note takes the server text everywhere and this device\'s text is kept as a conflict copy in the same notebook', async () => {
    await account();
    const nid = await shared('base\n');
    await edit(A, nid, 'base', 'ALPHA');
    await A.call('pass');
    await edit(B, nid, 'base', 'BRAVO');
    await B.call('forgetBase', nid);
    await B.call('pass');
    await A.call('pass');
    assert.equal(await converged(nid), 'ALPHA\n');
    for (const d of [A, B]) {
      const copies = (await d.call('read')).notes.filter((n) => n.title === 'shared (conflict)');
      assert.deepEqual(copies.map((n) => [n.text, n.bid]), [['BRAVO\n', (await noteOf(d, nid)).bid]], d.name);
    }
  });
});

describe('fields of one note changed on two devices: both changes where they do not contradict, the same record everywhere, no push once it agrees', () => {
  const tag = async (name) => {
    const tid = await A.call('newId', 'tag');
    await A.call('op', 'ct', { tid, rank: -1, tag: name, needUpdateUi: false });
    return tid;
  };
  const notebook = async (title) => {
    const bid = await A.call('newId', 'notebook');
    await A.call('op', 'cb', { bid, pid: 0, rank: -1, title, sl_type: 'src', readonly: false, path: '0-' });
    return bid;
  };
  const tags = (d, nid, addTids, delTids = []) => d.call('op', 'tn', { nids: [nid], addTids, delTids });
  const flag = (d, nid, cmd, field, value) => d.call('op', cmd, { nids: [nid], [field]: value });
  const ROWS = [
    // [what, make (-> {nid, ...}), changes, expected fields of the note, words once]
    ['a tag added on each side', async () => {
      const [t1, t2] = [await tag('t1'), await tag('t2')];
      return { nid: await shared('tagged\n'), t1, t2 };
    }, async ({ nid, t1, t2 }) => {
      await tags(A, nid, [t1]);
      await tags(B, nid, [t2]);
      await A.call('pass');
    }, ({ t1, t2 }) => ({ tags: [String(t1), String(t2)].sort() })],
    ['a tag removed on one side while the other adds another', async () => {
      const [t1, t3] = [await tag('t1'), await tag('t3')];
      return { nid: await shared('tagged\n', { tags: [t1] }), t1, t3 };
    }, async ({ nid, t1, t3 }) => {
      await tags(A, nid, [], [t1]);
      await tags(B, nid, [t3]);
      await A.call('pass');
    }, ({ t3 }) => ({ tags: [String(t3)] })],
    ['trashed on A; B, having seen it, restores it', async () => ({ nid: await shared('kept\n') }), async ({ nid }) => {
      await flag(A, nid, 'rn', 'trash', true);
      await A.call('pass');
      await B.call('pass');
      await flag(B, nid, 'rn', 'trash', false);
      await B.call('pass');
    }, () => ({ trash: false })],
    ['starred on A; B, having seen it, unstars it', async () => ({ nid: await shared('kept\n') }), async ({ nid }) => {
      await flag(A, nid, 'sn', 'starred', true);
      await A.call('pass');
      await B.call('pass');
      await flag(B, nid, 'sn', 'starred', false);
      await B.call('pass');
    }, () => ({ starred: false })],
    ['pinned and moved on A; B, having seen it, unpins it and moves it back', async () => {
      const bid = await notebook('Second');
      return { nid: await shared('kept\n'), bid };
    }, async ({ nid, bid }) => {
      await flag(A, nid, 'pn', 'pinned', true);
      await A.call('op', 'mn', { nids: [nid], bid, path: '0-' });
      await A.call('pass');
      await B.call('pass');
      await flag(B, nid, 'pn', 'pinned', false);
      await B.call('op', 'mn', { nids: [nid], bid: 0, path: '0-' });
      await B.call('pass');
    }, () => ({ pinned: false, bid: '0' })],
    ['trashed on A, then restored on B and typed in', async () => ({ nid: await shared('word\n') }), async ({ nid }) => {
      await flag(A, nid, 'rn', 'trash', true);
      await A.call('pass');
      await B.call('pass');
      await flag(B, nid, 'rn', 'trash', false);
      await edit(B, nid, 'word', 'word BRAVO');
      await B.call('pass');
    }, () => ({ trash: false, text: 'word BRAVO\n' })],
    ['trashed with its notebook deleted on A while B types; once agreed, B restores it', async () => {
      const bid = await notebook('Going');
      return { nid: await shared('kept words\n', { bid }), bid };
    }, async ({ nid, bid }) => {
      await flag(A, nid, 'rn', 'trash', true);
      await A.call('op', 'db', { bid, path: '0-' });
      await edit(B, nid, 'kept', 'kept BRAVO');
      await A.call('pass');
      await converged(nid);
      await flag(B, nid, 'rn', 'trash', false);
      await B.call('pass');
    }, () => ({ trash: false, text: 'kept BRAVO words\n' })],
    ['words A added deleted on B, which had them', async () => ({ nid: await shared('draft\n') }), async ({ nid }) => {
      await edit(A, nid, 'draft', 'draft ALPHA BETA');
      await A.call('pass');
      await B.call('pass');
      await edit(B, nid, ' ALPHA BETA', '');
      await B.call('pass');
    }, () => ({ text: 'draft\n' })],
  ];
  for (const [what, make, changes, want] of ROWS) {
    test(what, async () => {
      await account();
      const ctx = await make();
      await changes(ctx);
      await converged(ctx.nid);
      const expected = want(ctx);
      for (const d of [A, B]) {
        const n = await noteOf(d, ctx.nid);
        for (const [k, v] of Object.entries(expected)) assert.deepEqual(n[k], v, `${d.name}: ${k}`);
      }
      const srv = await serverNote(ctx.nid);
      const a = await noteOf(A, ctx.nid);
      assert.deepEqual([!!srv.trash, !!srv.starred, !!srv.pinned, String(srv.bid), (srv.tags ?? []).map(String).sort()], [a.trash, a.starred, a.pinned, a.bid, a.tags], 'the server holds the same record');
      // Once the copies agree, passes push nothing.
      const { seq } = await s.ctl('/journal/mark', { label: `agreed: ${what}` });
      for (const d of [A, B, A, B]) await d.call('pass');
      assert.deepEqual((await s.ctl(`/journal/pushes?since=${seq}`)).pushes, []);
    });
  }
});

test('the sync sign: "pending" while a local change waits to be pushed, "done" once its push is acknowledged', async () => {
  await account();
  const nid = await shared('start\n');
  await A.call('pass');
  assert.equal(await A.call('syncSign', 'done'), 'done');
  await edit(A, nid, 'start', 'start ALPHA');
  assert.equal(await A.call('syncSign', 'done'), 'pending', 'the editor said done after its commit');
  await s.ctl('/faults', { target: 'channel:CLI_OP:sync', mode: 'drop' });
  await A.call('pass', undefined, { unanswered: true });
  await atServer(nid, 'ALPHA');
  assert.equal(await A.call('syncSign'), 'pending', 'pushed, not acknowledged');
  await A.call('pass');
  assert.equal(await A.call('syncSign'), 'done', 'the next pass met the push on the server');
});

describe('acknowledgements', () => {
  for (const mode of ['drop', 'garbage']) {
    test(`a push whose acknowledgement is lost (${mode}) never overwrites the other device's later edit`, async () => {
      await account();
      const nid = await shared('start\n');
      await edit(A, nid, 'start', 'start ALPHA');
      await s.ctl('/faults', { target: 'channel:CLI_OP:sync', mode });
      await A.call('pass', undefined, { unanswered: true });
      await atServer(nid, 'ALPHA');
      await B.call('pass');
      assert.equal((await noteOf(B, nid)).text, 'start ALPHA\n');
      await edit(B, nid, 'ALPHA', 'ALPHA BRAVO');
      await B.call('pass');
      await A.call('pass');
      assert.equal((await serverNote(nid)).atext.text, 'start ALPHA BRAVO\n');
      assert.equal(await converged(nid), 'start ALPHA BRAVO\n');
    });
  }

  test('a lost acknowledgement, then the device offline and back: the same', async () => {
    await account();
    const nid = await shared('start\n');
    await edit(A, nid, 'start', 'start ALPHA');
    await s.ctl('/faults', { target: 'channel:CLI_OP:sync', mode: 'drop' });
    await A.call('pass', undefined, { unanswered: true });
    await atServer(nid, 'ALPHA');
    await A.call('offline');
    await B.call('pass');
    await edit(B, nid, 'ALPHA', 'ALPHA BRAVO');
    await B.call('pass');
    await A.call('online');
    assert.equal(await converged(nid), 'start ALPHA BRAVO\n');
  });

  test('an own push met on the next pass: no fetch for it, no revision row, no log row', async () => {
    await account();
    const nid = await shared('start\n');
    await edit(A, nid, 'start', 'start ALPHA');
    await A.call('pass');
    const [revs, rows, seq] = [(await A.call('revisions')).length, (await A.call('clis')).length, await lastSeq()];
    await A.call('pass');
    const fetched = (await journalSince(seq)).filter((e) => e.via === 'http' && String(e.path).endsWith('/syncData'));
    assert.deepEqual(fetched, []);
    assert.equal((await A.call('revisions')).length, revs);
    assert.equal((await A.call('clis')).length, rows);
    const marks = (await A.call('read')).marks;
    const cid = (await s.ctl('/state')).accounts[who].log.at(-1).cid;
    assert.equal(String(marks.remote), String(cid), 'the remote mark passed the own entry');
  });
});
