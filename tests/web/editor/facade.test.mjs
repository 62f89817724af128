import { test, describe, before, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from '../utils/dom-env.mjs';
import { setLogSink } from '../../../src-web/static/utils/log.js';

let Editor;
let ace;
let NoteModel;
let Changeset;
let logged;
let doc;

before(async () => {
  const dom = installDom();
  doc = dom.window.document;
  setLogSink((level, args) => logged.push(`${level}:${args.map(String).join(' ')}`));
  ({ UserModel: globalThis.__user } = await import('../../../src-web/static/models/user.js'));
  globalThis.__user.auth = { identity: 'me' };
  ({ NoteModel } = await import('../../../src-web/static/models/note.js'));
  Changeset = await import('../../../src-web/static/editor/model/changeset.js');
  Editor = await import('../../../src-web/static/editor/index.js');
  ({ ace2info: ace } = await import('../../../src-web/static/editor/surface/ace.js'));
  Editor.init();
  // commits are acknowledged as stored at once, unless a test holds them
  const collab = await import('../../../src-web/static/editor/commit/index_collab.js');
  collab.configureCommitLoop({
    submit: (op) => {
      submitted.push(op);
      if (!holdAcks) setTimeout(() => collab.handlePadUnc({ ckey: op.key, data: { curNote: { revhead: 1 } } }), 0);
      return Promise.resolve();
    },
    notebookPath: async () => '',
  });
});

const submitted = [];
let holdAcks = false;

beforeEach(() => {
  logged = [];
});

const note = (nid, text, attribs, pool = { numToAttrib: {}, nextNum: 0 }) => ({
  id: nid, nid, bid: 0, uid: 'me', revhead: 3, atext: { text, attribs: attribs ?? Changeset.makeAText(text).attribs }, pool,
});
const lines = () => [...doc.getElementById('innerPadBody').children].map((l) => l.textContent);
const root = () => doc.getElementById('innerPadBody');

async function open(n) {
  NoteModel.curNote = n;
  let called = 0;
  await Editor.load(() => {
    called += 1;
  });
  return called;
}

describe('editor facade', () => {
  test('a loaded note is shown read-only until enabled; a pool without an attribute map still loads', async () => {
    assert.equal(await open(note('1', 'one\ntwo\n')), 1);
    assert.deepEqual(lines(), ['one', 'two']);
    assert.equal(root().getAttribute('contenteditable'), 'false');
    Editor.enable();
    assert.equal(root().getAttribute('contenteditable'), 'true');
    // attribute 0 is unknown to a pool without a map: the text shows plain
    assert.equal(await open(note('2', 'bold\n', '*0+4|1+1', {})), 1);
    assert.deepEqual(lines(), ['bold']);
    assert.equal(root().querySelector('b'), null);
  });

  test('another note chosen: the note shown takes no input until the chosen one is shown, even when editing is asked for meanwhile', async () => {
    await open(note('11', 'shown\n'));
    Editor.enable();
    assert.equal(root().getAttribute('contenteditable'), 'true');
    Editor.choose('12');
    assert.equal(root().getAttribute('contenteditable'), 'false');
    Editor.enable();
    assert.equal(root().getAttribute('contenteditable'), 'false', 'the edit button pressed before the chosen note came');
    await open(note('12', 'chosen\n'));
    Editor.enable();
    assert.deepEqual(lines(), ['chosen']);
    assert.equal(root().getAttribute('contenteditable'), 'true');
    // the note shown chosen again changes nothing
    Editor.choose('12');
    assert.equal(root().getAttribute('contenteditable'), 'true');
  });

  test('a corrupt note is refused: the surface is emptied, stays read-only and nothing is committed for it', async () => {
    const { TABLES } = await import('../../../src-web/static/langs/index.js');
    await open(note('3', 'kept\n'));
    Editor.enable();
    const cases = [
      note('4', 'a\nb\n', '|1+2'),
      note('4', 'no break', '+8'),
      note('4', 'x\n', 'garbage'),
      note('4', 'x\n', '|1+2', '{not json'),
      // pools whose numbers could not be given out again soundly
      note('4', 'bold\n', '*0+4|1+1', { numToAttrib: [['bold', 'true']], nextNum: -5 }),
      note('4', 'bold\n', '*0+4|1+1', { numToAttrib: { 0: ['bold', 'true'] }, nextNum: -5 }),
      note('4', 'bold\n', '*1+4|1+1', { numToAttrib: { 0: ['author', 'me'], 1: ['bold', 'true'] }, nextNum: 1 }),
      note('4', 'bold\n', '*0+4|1+1', { numToAttrib: { x: ['bold', 'true'] }, nextNum: 1 }),
      note('4', 'bold\n', '*0+4|1+1', '{"numToAttrib":"0","nextNum":1}'),
    ];
    for (const bad of cases) {
      logged = [];
      const before = submitted.length;
      // called back, so the page shows this note's own title
      assert.equal(await open(bad), 1);
      assert.deepEqual(lines(), ['']);
      assert.ok(logged.some((l) => l.startsWith('error:corrupt pad')), JSON.stringify(logged));
      assert.equal(doc.getElementById('alertBody').textContent, TABLES['en-us'].noteContentUnreadable);
      Editor.enable();
      assert.equal(root().getAttribute('contenteditable'), 'false');
      assert.equal(ace.ace_hasUncommittedChanges(), false);
      assert.equal(await Editor.flush(100), true);
      assert.equal(submitted.length, before);
    }
    // the next good note loads and can be written again
    await open(note('5', 'fine\n'));
    Editor.enable();
    assert.equal(root().getAttribute('contenteditable'), 'true');
  });

  test('an attribute the pool lacks is only dropped: the note opens editable, without the unreadable alert', async () => {
    const cases = [
      // [stored note, the line drawn]
      [note('7', 'bold\n', '*1+4|1+1', { numToAttrib: { 0: ['author', 'me'] }, nextNum: 1 }), '<span class="">bold</span>'],
      [note('71', 'bold\n', '*0*2+4|1+1', { numToAttrib: { 0: ['bold', 'true'], 1: 'nonsense' }, nextNum: 3 }), '<span class="tag:b"><b>bold</b></span>'],
      [note('72', 'bold\n', '*0*1+4|1+1', { numToAttrib: { 0: ['bold', 'true'] } }), '<span class="tag:b"><b>bold</b></span>'],
      [note('73', 'bold\n', '*0+4|1+1', '{"numToAttrib":{"0":["bold","true"]},"nextNum":1}'), '<span class="tag:b"><b>bold</b></span>'],
    ];
    for (const [n, drawn] of cases) {
      logged = [];
      doc.getElementById('alertBody').textContent = '';
      assert.equal(await open(n), 1);
      Editor.enable();
      assert.equal(root().children[0].innerHTML, drawn, JSON.stringify(n.pool));
      assert.equal(root().getAttribute('contenteditable'), 'true');
      assert.equal(doc.getElementById('alertBody').textContent, '');
      assert.ok(!logged.some((l) => l.includes('corrupt pad')), JSON.stringify(logged));
    }
  });

  test('inserting text for other features: only into an editable surface, only something', async () => {
    await open(note('6', 'abc\n'));
    const calls = [];
    Editor.performDocumentReplaceBySelection('zz', true, (line) => calls.push(line));
    Editor.enable();
    Editor.performDocumentReplaceBySelection('', true, (line) => calls.push(line));
    assert.deepEqual(calls, []);
    ace.ace_callWithAce((a) => a.ace_performSelectionChange([0, 1], [0, 2]), 'select');
    Editor.performDocumentReplaceBySelection('X\nY', true, (line) => calls.push(line));
    assert.deepEqual(lines(), ['abX', 'Yc']);
    assert.deepEqual(calls, [1]);
    Editor.performDocumentReplaceBySelection('\t!', false, (line) => calls.push(line));
    assert.deepEqual(lines(), ['abX', 'Y\t!c']);
    assert.equal(ace.ace_getRep().alltext, 'abX\nY\t!c\n');
  });

  test('a change the store refused is not taken for stored: the note comes back as stored, and the user is told', async (t) => {
    const collab = await import('../../../src-web/static/editor/commit/index_collab.js');
    const { TABLES } = await import('../../../src-web/static/langs/index.js');
    const stored = note('8', 'as stored\n');
    const find = NoteModel.findLocalNoteByIdAsync;
    NoteModel.findLocalNoteByIdAsync = async () => stored;
    t.after(() => {
      NoteModel.findLocalNoteByIdAsync = find;
      holdAcks = false;
    });
    await open(note('8', 'as stored\n'));
    holdAcks = true;
    Editor.enable();
    const text = doc.querySelector('#innerPadBody span').firstChild;
    text.data = 'as typed';
    ace.ace_fastIncorp();
    collab.handleUserChanges();
    await new Promise((r) => setTimeout(r, 0));
    const op = submitted.at(-1);
    assert.equal(op.nid, '8');
    // another note's acknowledgement, or a replayed one, changes nothing
    collab.handlePadUnc({ ckey: 'someone else', data: { curNote: stored } });
    assert.deepEqual(lines(), ['as typed']);
    collab.handlePadUnc({ ckey: op.key, applyFailed: true, data: { curNote: stored } });
    await new Promise((r) => setTimeout(r, 10));
    assert.deepEqual(lines(), ['as stored']);
    assert.equal(ace.ace_hasUncommittedChanges(), false);
    assert.ok(doc.getElementById('alertModal').classList.contains('show'));
    assert.equal(doc.getElementById('alertBody').textContent, TABLES['en-us'].noteContentNotSaved);
    assert.equal(root().getAttribute('contenteditable'), 'true');
  });

  test('the open note read again while an edit is pending: store and screen agree, nothing stored twice, the caret kept', async (t) => {
    const collab = await import('../../../src-web/static/editor/commit/index_collab.js');
    // a store of one note: commits apply to it, reads return a copy
    const stale = note('9', 'one\n');
    let stored = structuredClone(stale);
    let duringRead = null;
    const find = NoteModel.findLocalNoteByIdAsync;
    NoteModel.findLocalNoteByIdAsync = async () => {
      if (duringRead) duringRead();
      return structuredClone(stored);
    };
    collab.configureCommitLoop({
      submit: (op) => {
        submitted.push(op);
        // a change made against another revision is refused
        const fits = op.baseRev === stored.revhead;
        if (fits) {
          stored.atext = Changeset.makeAText(Changeset.applyToText(op.changeset, stored.atext.text));
          stored.revhead += 1;
        }
        setTimeout(() => collab.handlePadUnc({ ckey: op.key, applyFailed: !fits, data: { curNote: structuredClone(stored) } }), 0);
        return Promise.resolve();
      },
    });
    t.after(() => {
      NoteModel.findLocalNoteByIdAsync = find;
      collab.configureCommitLoop({
        submit: (op) => {
          submitted.push(op);
          if (!holdAcks) setTimeout(() => collab.handlePadUnc({ ckey: op.key, data: { curNote: { revhead: 1 } } }), 0);
          return Promise.resolve();
        },
      });
    });
    // the line's text as the web view leaves it after typing
    const type = (text) => {
      root().firstElementChild.textContent = text;
      ace.ace_fastIncorp();
    };
    await open(structuredClone(stale));
    Editor.enable();
    type('one!');
    collab.handleUserChanges();
    await new Promise((r) => setTimeout(r, 10));
    assert.equal(stored.atext.text, 'one!\n');
    // typed within the commit window: pending when the note is rewritten
    // behind the editor and an acknowledgement loads it again from its
    // stale cached copy
    type('one!?');
    ace.ace_callWithAce((a) => a.ace_performSelectionChange([0, 3], [0, 3]), 'caret');
    stored = { ...stored, atext: Changeset.makeAText('Zone!\n'), revhead: stored.revhead + 1 };
    duringRead = () => {
      duringRead = null;
      // typed while the store is read
      type(`${root().firstElementChild.textContent}#`);
    };
    assert.equal(await open(structuredClone(stale)), 1);
    assert.deepEqual(lines(), ['Zone!?#']);
    // the caret stays after "one"
    assert.deepEqual(ace.ace_getRep().selStart, [0, 4]);
    assert.equal(await Editor.flush(1000), true);
    assert.equal(stored.atext.text, 'Zone!?#\n');
    assert.equal(ace.ace_getRep().alltext, stored.atext.text);
  });

  test('the first-line jump: Up on line 0 every time, on line n after n + 1 presses there', async () => {
    await open(note('7', 'zero\none\ntwo\nthree\n'));
    Editor.enable();
    let jumps = 0;
    Editor.setFirstLineTagCallback(() => {
      jumps += 1;
    });
    const up = () => {
      const e = new KeyboardEvent('keydown', { keyCode: 38, bubbles: true, cancelable: true });
      doc.getElementById('outerPadBody').dispatchEvent(e);
    };
    const at = (line) => ace.ace_callWithAce((a) => a.ace_performSelectionChange([line, 0], [line, 0]), 'caret');
    at(0);
    up();
    up();
    assert.equal(jumps, 2);
    at(2);
    up();
    up();
    assert.equal(jumps, 2);
    up();
    assert.equal(jumps, 3);
    // another key in between starts the count again
    up();
    doc.getElementById('outerPadBody').dispatchEvent(new KeyboardEvent('keydown', { keyCode: 40, bubbles: true }));
    up();
    up();
    assert.equal(jumps, 3);
  });
});
