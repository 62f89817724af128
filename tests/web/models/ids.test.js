// Ids above 2^53 survive the round trip through every model: written from
// BigInt (and decimal text), read back as the same BigInt.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { CliModel } from '../../../src-web/static/models/cli.js';
import { NoteModel } from '../../../src-web/static/models/note.js';
import { NoteRevisionModel } from '../../../src-web/static/models/note-revision.js';
import { NotebookModel } from '../../../src-web/static/models/notebook.js';
import { NotebookRevisionModel } from '../../../src-web/static/models/notebook-revision.js';
import { StateModel } from '../../../src-web/static/models/state.js';
import { SysCodeModel } from '../../../src-web/static/models/sys-code.js';
import { TagModel } from '../../../src-web/static/models/tag.js';
import { TagRevisionModel } from '../../../src-web/static/models/tag-revision.js';
import { UserModel } from '../../../src-web/static/models/user.js';
import { bigId, signIn, startPage } from '../support/page.js';

await startPage();

const unsafe = (id) => {
  assert.equal(typeof id, 'bigint');
  assert.ok(id > BigInt(Number.MAX_SAFE_INTEGER), 'the id is beyond 2^53');
  return id;
};

const cases = [
  {
    model: 'NoteModel and NoteRevisionModel',
    async run(uid) {
      const [nid, bid, tid] = [bigId(), bigId(), bigId()].map(unsafe);
      const rows = await NoteRevisionModel.insertRevisions({ key: 'k', cmd: 'cn', uid, nid, bid: String(bid), title: 't', text: 'x\n', attribs: '|1+2', pool: {}, tags: [String(tid)] });
      assert.equal(rows[0].nid, nid);
      const n = await NoteModel.findLocalNoteByIdAsync(nid);
      assert.deepEqual([n.id, n.nid, n.bid, n.tags[0]], [nid, nid, bid, tid]);
      const revs = await NoteRevisionModel.findLocalRevisionsAsync({ $and: { nid: { $eq: nid } } });
      assert.equal(revs[0].nid, nid);
      assert.equal(revs[0].cli.nid, nid, 'the operation inside the revision too');
    },
  },
  {
    model: 'NotebookModel',
    async run(uid) {
      const [bid, pid] = [bigId(), bigId()].map(unsafe);
      await NotebookRevisionModel.insertRevisions({ key: 'k', cmd: 'cb', uid, bid, pid: String(pid), title: 'b' });
      const [nb] = await NotebookModel.findLocalNotebooksByNidsAsync([bid]);
      assert.deepEqual([nb.id, nb.bid, nb.pid], [bid, bid, pid]);
    },
  },
  {
    model: 'TagModel',
    async run(uid) {
      const tid = unsafe(bigId());
      await TagRevisionModel.insertRevisions({ key: 'k', cmd: 'ct', uid, tid: String(tid), rank: -1, tag: 't' });
      const [t] = await TagModel.findLocalTagsByTidsAsync([tid]);
      assert.deepEqual([t.id, t.tid], [tid, tid]);
    },
  },
  {
    model: 'CliModel',
    async run(uid) {
      const [id, nid] = [bigId(), bigId()].map(unsafe);
      const row = await CliModel.logDmpCliAsync(uid, { key: 'k', cmd: 'sn', uid, nids: [nid] }, String(id));
      assert.equal(row.id, id);
      const [back] = await CliModel.findLocalGtCliAsync(id - 1n);
      assert.deepEqual([back.id, back.cli.nids[0]], [id, nid]);
    },
  },
  {
    model: 'SysCodeModel',
    async run() {
      const id = unsafe(bigId());
      await SysCodeModel.tryUpdateLocalSysCodeAsyncWhenLtVal('local_cli_id', id);
      await SysCodeModel.tryUpdateLocalSysCodeAsyncWhenLtVal('local_cli_id', id + 1n);
      assert.equal(await SysCodeModel.findLocalSysCodeByKeyAsync('local_cli_id'), String(id + 1n));
    },
  },
  {
    model: 'StateModel',
    async run(uid) {
      const [note, notebook, tag] = [bigId(), bigId(), bigId()].map(unsafe);
      await StateModel.insertLocalStatesAsync([{
        uid, width: 0, height: 0, notebook_width: 0, notelist_width: 0, chat_width: 0, chat_list_width: 0, chat_input_height: 0,
        divide_mode: true, chat_show_mode: false, nav_type: 'latest', nav_notebook_id: notebook, nav_tag_id: 0, nav_view_mode: 'abstr',
        nav_sort_by: 'updated_at', nav_sort_order: '$desc', nav_searching_key: '', cur_note_id: 0, cur_nav_type: 'latest',
        cur_notebook_id: 0, cur_tag_id: 0, cur_sort_by: 'updated_at', cur_sort_order: '$desc', cur_searching_key: '',
        cur_view_mode: 'abstr', last_is_nav: true, theme: 'theme-JinSe', color_id: -1, ai_topic_id: 0, ai_always_new_topic: false,
        ai_selected_models: [], chat_read_head: -1,
      }]);
      UserModel.state = { width: 1, cur_note_id: note, nav_tag_id: String(tag), nav_type: 'latest' };
      await StateModel.updateLocalStateAsync(false, false);
      const [row] = await StateModel.findLocalStatesAsync({ $and: { uid: { $eq: uid } } }, 0, 1);
      assert.deepEqual([row.cur_note_id, row.nav_tag_id, row.nav_notebook_id], [note, tag, 0]);
    },
  },
];

for (const c of cases) {
  test(`ids beyond 2^53 through ${c.model}`, async () => {
    await c.run(signIn());
  });
}
