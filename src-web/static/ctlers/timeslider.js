// The revision viewer: a window over the note column that lists the key
// revisions of the current note, oldest first, shows the one chosen
// rendered with its formatting, and restores the note to it. It opens on
// the newest page, scrolled to the newest; "more" above the list brings the
// page of older ones before it.
// Listing and restoring are operations; their acknowledgements bring the
// list (the page controller hands it to `receiveRevs`) and the restored
// note, which the note view loads into the editor.
import { LocalCli } from '../cliengine/local-cli.js';
import { ACK_ITEMS, newCliOp } from '../cliengine/ops.js';
import { NoteRevModel } from '../models/note-rev.js';
import { KEY_REVS_PAGE_SIZE } from '../models/note-revision.js';
import { UserModel } from '../models/user.js';
import { alertSelf, confirmSelf } from '../utils/dialogs.js';
import { log } from '../utils/log.js';
import { millisecondsToLocalTime } from '../utils/text.js';
import { peer } from './hub.js';
import { renderedNote } from './rendered-note.js';
import { byId } from './tree-common.js';

const ITEM = 'timeslider-pad-rev';
const ACTIVE = 'timeslider-pad-rev-active';

const present = (v) => v !== undefined && v !== null && v !== '';
const sameId = (a, b) => present(a) && present(b) && String(a) === String(b);

// The shown object's time: a revision's, or the note's last change.
const shown = renderedNote({
  timeId: 'timesliderTitle',
  titleId: 'timesliderPadTitle',
  contentId: 'timesliderPadContent',
  timeText: (obj) => millisecondsToLocalTime(obj?.timestamp ?? obj?.updated_at),
});
const clearShown = () => shown.clear();

function itemOf(rev) {
  const div = globalThis.document.createElement('div');
  div.className = ITEM;
  div.setAttribute('uid', String(rev.uid ?? ''));
  div.setAttribute('rev', String(rev.rev ?? ''));
  div.setAttribute('nid', String(rev.nid ?? ''));
  div.setAttribute('revid', String(rev.id ?? ''));
  // the author's name as text: nothing in it becomes markup
  div.textContent = `${millisecondsToLocalTime(rev.timestamp)} ${typeof rev.authorname === 'string' ? rev.authorname : ''}`;
  return div;
}

export const Timeslider = {
  curNote: null,
  curNoteRev: null,
  alreadyInit: false,
  // the page the next "more" asks for
  nextPage: 1,

  init() {
    if (this.alreadyInit) return;
    this.alreadyInit = true;
    const modal = byId('timesliderModal');
    modal?.addEventListener('click', (e) => {
      e.stopPropagation();
      e.preventDefault();
    });
    byId('timesliderBtn')?.addEventListener('click', (e) => {
      e.preventDefault();
      e.stopPropagation();
      this.open();
    });
    byId('closeTimesliderNote')?.addEventListener('click', () => this.close());
    byId('timesliderPadRevListBody')?.addEventListener('click', (e) => {
      const item = e.target.closest?.(`.${ITEM}`);
      if (item) this.choose(item);
    });
    byId('timesliderMoreRevs')?.addEventListener('click', () => {
      if (this.curNote) this.findKeyRevs(this.curNote.nid, this.nextPage);
    });
    byId('restoreTimesliderBtn')?.addEventListener('click', () => this.askRestore());
    NoteRevModel.addAfterSetRevsCallbacks(() => this.renderList(), true);
  },

  isOpen() {
    return !!byId('timesliderModal')?.classList.contains('show');
  },

  open() {
    this.curNoteRev = null;
    this.refreshTitleAndContent();
    this.refreshPadRevs();
    byId('timesliderModal')?.classList.add('show');
  },

  close() {
    this.curNoteRev = null;
    clearShown();
    this.curNote = null;
    NoteRevModel.setRevs([], false, false);
    byId('timesliderPadRevListBody')?.replaceChildren();
    byId('timesliderMoreRevs')?.classList.add('displayNone');
    byId('timesliderModal')?.classList.remove('show');
  },

  // With a list, redraws it; without, asks for the current note's newest
  // page.
  refreshPadRevs(revs) {
    if (Array.isArray(revs)) {
      NoteRevModel.setRevs(revs, true, false);
      return;
    }
    peer('note').getCurNote((cur) => {
      if (present(cur?.nid)) this.findKeyRevs(cur.nid, 0);
      else log.error('当前的note不能为空');
    });
  },

  findKeyRevs(nid, pNum = 0) {
    if (!present(nid)) {
      log.warn('不能查找空id的历史记录');
      return;
    }
    const op = newCliOp('lnrev', { nid, pNum, pSize: KEY_REVS_PAGE_SIZE });
    LocalCli.handleCliOp(op, ACK_ITEMS.lnrev(), UserModel.onlineMode);
  },

  // The restore names the row as well as its rev: several rows of a note
  // can carry one rev.
  restore2rev(nid, rev, revId) {
    if (!present(nid) || !(Number(rev) >= -1)) {
      log.warn('不能恢复空id或空rev的历史记录');
      return;
    }
    const op = newCliOp('r2nrev', { nid, rev, revId });
    LocalCli.handleCliOp(op, ACK_ITEMS.r2nrev({ nid }), UserModel.onlineMode);
  },

  // A page of revisions from an acknowledgement, kept when it belongs to
  // the note the viewer is open for: the newest page replaces the list and
  // shows its end, an older one goes before it with the list's view kept
  // where it was.
  receiveRevs(revs, op) {
    if (!this.curNote || !sameId(op?.nid, this.curNote.nid)) return;
    const listing = op.cmd === 'lnrev';
    const page = listing && Number.isInteger(op.pNum) && op.pNum > 0 ? op.pNum : 0;
    const size = listing && Number.isInteger(op.pSize) && op.pSize > 0 ? op.pSize : KEY_REVS_PAGE_SIZE;
    const list = Array.isArray(revs) ? revs : [];
    NoteRevModel.hasMore = list.length >= size;
    this.nextPage = page + 1;
    const scroller = byId('timesliderPadRevList');
    if (page > 0) {
      const fromBottom = scroller ? scroller.scrollHeight - scroller.scrollTop : 0;
      NoteRevModel.addOlderRevs(list, true, false);
      if (scroller) scroller.scrollTop = scroller.scrollHeight - fromBottom;
    } else {
      NoteRevModel.setRevs(list, true, false);
      if (scroller) scroller.scrollTop = scroller.scrollHeight;
    }
  },

  renderList() {
    const body = byId('timesliderPadRevListBody');
    if (!body) return;
    const chosen = this.curNoteRev?.id;
    // "more" shows before the list is drawn, so that the list's height is
    // final when it is scrolled
    byId('timesliderMoreRevs')?.classList.toggle('displayNone', !NoteRevModel.hasMore);
    body.replaceChildren(...NoteRevModel.revs.map((rev) => {
      const item = itemOf(rev);
      if (sameId(rev.id, chosen)) item.classList.add(ACTIVE);
      return item;
    }));
  },

  choose(item) {
    if (item.classList.contains(ACTIVE)) {
      item.classList.remove(ACTIVE);
      this.curNoteRev = null;
      clearShown();
      this.refreshTitleAndContent();
      return;
    }
    for (const el of byId('timesliderPadRevListBody')?.querySelectorAll(`.${ACTIVE}`) ?? []) el.classList.remove(ACTIVE);
    item.classList.add(ACTIVE);
    const rev = NoteRevModel.revById(item.getAttribute('revid'));
    if (rev) {
      this.curNoteRev = rev;
      this.refreshTitleAndContent(rev);
    } else {
      this.curNoteRev = null;
      clearShown();
    }
  },

  // Shows the revision, or (without one) the current note, which the
  // viewer then belongs to.
  refreshTitleAndContent(revision) {
    if (revision) return shown.show(revision);
    let done = Promise.resolve();
    peer('note').getCurNote((cur) => {
      this.curNote = cur || null;
      if (cur) done = shown.show(cur);
      else clearShown();
    });
    return done;
  },

  askRestore() {
    const note = this.curNote;
    const rev = this.curNoteRev;
    if (!note || !rev) {
      alertSelf('请选择要恢复到的版本', '提示');
      return;
    }
    confirmSelf(() => this.restore2rev(note.nid, rev.rev, rev.id), '确定从该版本还原？', '确认');
  },
};
