// The page controller's acknowledgement wiring, first data load and first
// layout, with the real models.
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { CliAck } from '../../../src-web/static/cliengine/cli-ack.js';
import { NoteModel } from '../../../src-web/static/models/note.js';
import { NotebookModel } from '../../../src-web/static/models/notebook.js';
import { SysCodeModel } from '../../../src-web/static/models/sys-code.js';
import { TagModel } from '../../../src-web/static/models/tag.js';
import { UserModel } from '../../../src-web/static/models/user.js';
import { Ctler } from '../../../src-web/static/ctlers/index.js';
import { Measure } from '../../../src-web/static/ctlers/resize.js';
import { bindUserModel } from '../../../src-web/static/ctlers/user-binding.js';
import { signIn, startPage } from '../support/page.js';
import { byId, installDom } from '../utils/dom-env.mjs';

await startPage();

installDom();
bindUserModel(UserModel);
Measure.bodyWidth = () => 1260;
Measure.bodyHeight = () => 715;
Ctler.init();

const ack = (forCmd, data) => ({ type: 'CLI_OP_ACK', for: forCmd, ckey: 'k', data });
const op = (cmd, extra = {}) => ({ key: 'k', cmd, uid: UserModel.auth.identity, ...extra });

// Records what each model tells its views.
function watch(model, name) {
  const calls = [];
  model[`addAfterSet${name}Callbacks`]((...args) => calls.push(args), true);
  return calls;
}
const curNoteCalls = watch(NoteModel, 'CurNote');
const notesCalls = watch(NoteModel, 'Notes');
const tagsCalls = watch(TagModel, 'Tags');
const notebooksCalls = watch(NotebookModel, 'Notebooks');

const note = (id, updated_at, extra = {}) => ({ id, nid: id, title: `n${id}`, updated_at, sl_type: 'src', ...extra });

describe('acknowledgement wiring', () => {
  beforeEach(() => {
    for (const list of [curNoteCalls, notesCalls, tagsCalls, notebooksCalls]) list.length = 0;
  });

  test('an "unc" acknowledgement replaces the current note without telling the views', async () => {
    NoteModel.curNote = note(1n, 1);
    CliAck.setOnUncHandler(() => {});
    await CliAck.doCliAck(ack('unc', { curNote: note(1n, 2) }), op('unc'));
    assert.equal(NoteModel.curNote.updated_at, 2);
    assert.deepEqual(curNoteCalls, []);
  });

  test('any other current-note acknowledgement reloads the editor except for "unt" and "tn", and closes the batch except for "tn"', async () => {
    const cases = [
      ['sn', true, true],
      ['unt', false, true],
      ['tn', false, false],
    ];
    for (const [cmd, reloadEditor, closeBatch] of cases) {
      curNoteCalls.length = 0;
      await CliAck.doCliAck(ack(cmd, { curNote: note(2n, 5) }), op(cmd));
      assert.equal(curNoteCalls.length, 1, cmd);
      assert.deepEqual(curNoteCalls[0].slice(1), [reloadEditor, closeBatch], cmd);
      assert.equal(NoteModel.curNote.id, 2n);
    }
  });

  test('notes with batch notes and no current note keep the open note in step with its newest copy', async () => {
    NoteModel.curNote = note(3n, 10);
    const batch = [note(4n, 1), note(3n, 11, { title: 'newer' })];
    await CliAck.doCliAck(ack('sn', { notes: [note(4n, 1), note(3n, 11)], batchOpNotes: batch }), op('sn'));
    assert.equal(notesCalls.length, 1);
    assert.deepEqual(notesCalls[0][0], [], 'no current note to refresh');
    assert.equal(NoteModel.curNote.title, 'newer');
    assert.deepEqual(curNoteCalls, [], 'replaced without notification');
    // The same copy again changes nothing.
    const before = NoteModel.curNote;
    await CliAck.doCliAck(ack('sn', { notes: [], batchOpNotes: [note(3n, 11, { title: 'same time' })] }), op('sn'));
    assert.equal(NoteModel.curNote, before);
  });

  test('tags tell the views only when the operation asks for it; notebooks reload except for "ub"', async () => {
    await CliAck.doCliAck(ack('ct', { tags: [{ id: 7n, tid: 7n, tag: 't', rank: 1 }] }), op('ct', { needUpdateUi: false }));
    assert.equal(tagsCalls.length, 0);
    assert.equal(TagModel.cache.length, 1);
    await CliAck.doCliAck(ack('ct', { tags: [] }), op('ct', { needUpdateUi: true, cbKey: 'cb' }));
    assert.equal(tagsCalls.length, 1);
    assert.equal(tagsCalls[0][1], 'cb');
    await CliAck.doCliAck(ack('ub', { notebooks: [] }), op('ub'));
    await CliAck.doCliAck(ack('cb', { notebooks: [] }), op('cb'));
    assert.deepEqual(notebooksCalls.map((c) => c[1]), [false, true]);
  });

  test('counts reach the note model', async () => {
    await CliAck.doCliAck(
      ack('cn', { noteCnt: 4, noteCntByStar: 1, noteCntByTrash: 2, noteCntByNotebook: { 9: 3 }, noteCntByTag: { 8: 1 } }),
      op('cn'),
    );
    assert.deepEqual(
      [NoteModel.noteCnt, NoteModel.noteCntByStar, NoteModel.noteCntByTrash, NoteModel.countByNotebook(9n), NoteModel.countByTag(8n)],
      [4, 1, 2, 3, 1],
    );
  });

  test('a state acknowledgement renders the theme', async () => {
    UserModel.state = { theme: 'theme-HuangDan' };
    await CliAck.doCliAck(ack('uus', { state: { theme: 'theme-HuangDan' } }), op('uus'));
    assert.ok(document.body.classList.contains('theme-HuangDan'));
    assert.ok(!document.body.classList.contains('theme-JinSe'));
  });

  test('operation-id marks only rise; the remote mark never takes the value of the acknowledgement itself', async () => {
    signIn('marks');
    const mark = (key) => SysCodeModel.findLocalSysCodeByKeyAsync(key);
    // The remote mark rises only to the entries a pass handled (none here):
    // another device's entry logged before the push's own would fall below
    // the push's id and never be fetched.
    const cases = [
      // [remoteCliId, op cliId, remote after, local after]
      ['1817085303345672200', 1817085303345672300n, false, '1817085303345672300'],
      ['1817085303345672100', 1817085303345672200n, false, '1817085303345672300'],
      [undefined, undefined, false, '1817085303345672300'],
      ['', undefined, false, '1817085303345672300'],
      ['1817085303345672999', 1817085303345673000n, false, '1817085303345673000'],
    ];
    for (const [remote, cliId, wantRemote, wantLocal] of cases) {
      await Ctler.raiseCliIds(remote, cliId === undefined ? op('sn') : op('sn', { cliId }));
      assert.equal(await mark('remote_cli_id'), wantRemote, `remote after ${remote}`);
      assert.equal(await mark('local_cli_id'), wantLocal, `local after ${cliId}`);
    }
  });
});

describe('first data and layout', () => {
  test('doInitData fills the models, tells the views and removes the cover after the current turn', async () => {
    curNoteCalls.length = 0;
    const first = note(11n, 1);
    Ctler.doInitData({
      notebooks: [], tags: [], notes: [first, note(12n, 1)], curNote: first,
      noteCnt: 2, noteCntByStar: 0, noteCntByTrash: 1, noteCntByNotebook: {}, noteCntByTag: {},
      notebookSlCnt: {}, noteSlCnt: {}, softlinks: {}, topics: [], curTopic: null,
    });
    assert.equal(NoteModel.cache.length, 2);
    assert.equal(NoteModel.noteCnt, 2);
    assert.equal(NoteModel.curNote, first);
    assert.equal(curNoteCalls.length, 1);
    assert.ok(!byId('cover').classList.contains('displayNone'), 'shown on a timer, not at once');
    await new Promise((r) => setTimeout(r, 0));
    assert.ok(byId('cover').classList.contains('displayNone'));
    assert.ok(!document.body.classList.contains('init'));
  });

  test('a bundle loaded while the page is shown leaves the open note in the editor; any other note is loaded', async () => {
    const open = note(21n, 1);
    const bundle = (curNote) => ({ notebooks: [], tags: [], notes: [open, note(22n, 1)], curNote, noteCnt: 2 });
    const reloads = [];
    for (const [state, shownNote, cur] of [
      ['shown', open, { ...open, updated_at: 2 }],
      ['shown', open, note(22n, 1)],
      ['shown', null, open],
      ['', open, { ...open }],
    ]) {
      document.body.dataset.state = state;
      NoteModel.curNote = shownNote;
      curNoteCalls.length = 0;
      Ctler.doInitData(bundle(cur));
      reloads.push(curNoteCalls[0][1]);
    }
    assert.deepEqual(reloads, [false, true, true, true]);
    await new Promise((r) => setTimeout(r, 0));
  });

  test('sizes never known come from the style sheet and are stored in two changes', () => {
    const changes = [];
    UserModel.addAfterSetStateCallbacks((_needs, changed) => changes.push(changed), false);
    const sheet = { notebook_width: 159, notelist_width: 199, chat_width: 450, chat_list_width: 113, chat_input_height: 152 };
    for (const [k, v] of Object.entries(sheet)) Ctler.measure[k] = () => v;
    UserModel.state = { divide_mode: true, chat_show_mode: false, notebook_width: 0, notelist_width: 0, chat_width: 0, chat_list_width: 0, chat_input_height: 0, width: 0, height: 0 };
    Ctler.setLayoutWidth();
    assert.equal(changes.length, 2);
    assert.deepEqual(changes[0], { width: 1260, height: 715, notebook_width: 159, notelist_width: 199, chat_width: 450 });
    assert.deepEqual(changes[1], { chat_list_width: 113, chat_input_height: 152 });
  });

  test('a column that measures nothing (hidden) falls back to the style sheet width, and stored sizes stay', () => {
    for (const k of Object.keys(Ctler.measure)) Ctler.measure[k] = () => 0;
    UserModel.state = { divide_mode: true, chat_show_mode: false, notebook_width: 230, notelist_width: 0, chat_width: 0, chat_list_width: 0, chat_input_height: 0 };
    Ctler.setLayoutWidth();
    assert.deepEqual(
      [UserModel.state.notebook_width, UserModel.state.notelist_width, UserModel.state.chat_width, UserModel.state.chat_list_width, UserModel.state.chat_input_height],
      [230, 199, 450, 113, 152],
    );
  });
});

describe('selection in the panes', () => {
  test('drag selection is cancelled on labels, never in the search fields inside them', () => {
    const starts = (node) => {
      const e = new globalThis.window.Event('selectstart', { bubbles: true, cancelable: true });
      node.dispatchEvent(e);
      return !e.defaultPrevented;
    };
    const cases = [
      ['#searchNote', true],
      ['#searchNotebook', true],
      ['#searchTag', true],
      ['#starArea span', false],
      ['#notelistHeader', false],
    ];
    for (const [css, allowed] of cases) assert.equal(starts(document.querySelector(css)), allowed, css);
    // from a text node under a label as well
    assert.equal(starts(document.querySelector('#starArea span').firstChild), false);
  });
});

