// The views on the real page markup, over the real data layer and stores:
// a jsdom window with the tree plugin, a brisvane-ipc child behind the
// invoke seam, a signed-in local account with its state row, and the page
// boot's wiring (controllers and acknowledgement rows).
// Every operation the views hand to the executor is recorded, and settle()
// waits until all of them (and what their acknowledgements start) are done.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT, installTreeDom, tick } from './tree-dom.mjs';

export async function startViews() {
  const html = readFileSync(join(ROOT, 'src-web', 'index.html'), 'utf8');
  installTreeDom(html);
  const support = await import('../support/page.js');
  const ipc = await support.startPage();
  const { LocalCli } = await import('../../../src-web/static/cliengine/local-cli.js');
  const { CliAck } = await import('../../../src-web/static/cliengine/cli-ack.js');
  const { NoteModel } = await import('../../../src-web/static/models/note.js');
  const { NotebookModel } = await import('../../../src-web/static/models/notebook.js');
  const { TagModel } = await import('../../../src-web/static/models/tag.js');
  const { UserModel } = await import('../../../src-web/static/models/user.js');
  const { StateModel } = await import('../../../src-web/static/models/state.js');
  const { Lang } = await import('../../../src-web/static/langs/index.js');
  const { Note } = await import('../../../src-web/static/ctlers/notelist.js');
  const { Notebook } = await import('../../../src-web/static/ctlers/notebooktree.js');
  const { Tag } = await import('../../../src-web/static/ctlers/tags.js');
  const { Batch } = await import('../../../src-web/static/ctlers/batch.js');
  const { CtxMenu } = await import('../../../src-web/static/ctlers/ctxmenu.js');
  const { Ctler } = await import('../../../src-web/static/ctlers/index.js');
  const { installWriteListeners } = await import('../../../src-web/static/ctlers/account.js');
  const { bindUserModel } = await import('../../../src-web/static/ctlers/user-binding.js');

  Lang.init();

  // Every operation a view starts, and the work still running.
  const sent = [];
  const pending = new Set();
  const realHandle = LocalCli.handleCliOp.bind(LocalCli);
  LocalCli.handleCliOp = (op, items, online) => {
    sent.push({ op, items });
    const p = realHandle(op, items, online);
    pending.add(p);
    p.finally(() => pending.delete(p));
    return p;
  };
  // Quiet means no operation running and no command in flight for a few
  // turns (a view may await a command before it sends its operation).
  const settle = async () => {
    for (let quiet = 0; quiet < 4; ) {
      if (pending.size) {
        quiet = 0;
        await Promise.allSettled([...pending]);
      } else if (ipc.pending.length) {
        quiet = 0;
      } else quiet += 1;
      await tick(3);
    }
  };

  // The page boot's wiring: the view controllers, the acknowledgement
  // rows, and the listener that turns view state changes into "uus".
  bindUserModel(UserModel);
  installWriteListeners();
  CliAck.resetCallbacks();
  Ctler.inited = false;
  Ctler.init();

  // A fresh account with its state row, and the first (empty) data.
  async function signIn(name) {
    const uid = support.signIn(name);
    UserModel.state = { uid, nav_type: 'latest', nav_sort_by: 'created_at', nav_sort_order: '$desc', cur_note_id: '', notebook_width: 200, notelist_width: 300 };
    await StateModel.insertLocalStatesAsync([{ uid, nav_type: 'latest', notebook_width: 200, notelist_width: 300, theme: 'theme-JinSe' }]);
    NotebookModel.setNotebooks([], true, false);
    TagModel.setTags([], true, false);
    NoteModel.setNotes([], true, false, [false]);
    NoteModel.setNoteCnt(0, true, false, true);
    NoteModel.setNoteCntByStar(0, true, false, true);
    NoteModel.setNoteCntByTrash(0, true, false, true);
    NoteModel.setCurNote(false, true, false);
    sent.length = 0;
    await settle();
    return uid;
  }

  return { ipc, sent, settle, signIn, support, LocalCli, NoteModel, NotebookModel, TagModel, UserModel, Note, Notebook, Tag, Batch, CtxMenu };
}

export const $id = (id) => globalThis.document.getElementById(id);
export const $q = (sel) => globalThis.document.querySelector(sel);
export const $all = (sel) => [...globalThis.document.querySelectorAll(sel)];
export const listTitles = () => $all('#notelist li.item .itemTitle p').map((p) => p.textContent);
export const alertText = () => ($id('alertModal')?.classList.contains('show') ? $id('alertBody').textContent : null);
export function closeAlert() {
  $id('alertConfirm')?.click();
}
