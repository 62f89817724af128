// The share dialog of a notebook or of selected notes: accounts found by
// the server's search on the left, the accounts the item is shared with on
// the right, each read-only or writable. Confirm sends the difference to
// the server ("us") and closes once the server has answered it with the
// new share lists; a change that was not sent, or not answered, keeps the
// dialog as it is and says so, so nothing the user arranged is lost.
// Account ids come from the server and are set as text.
import { SoftlinkModel } from '../models/softlink.js';
import { getLangTxt } from '../langs/index.js';
import { alertSelf } from '../utils/dialogs.js';
import { log } from '../utils/log.js';
import { el } from './views-markup.js';

const byId = (id) => globalThis.document?.getElementById(id) ?? null;
const TITLE = '提示';
const NOT_SAVED = '共享权限未更新，请重试';

export const SoftlinkTiming = { ackMs: 10000 };

const rowsOf = (listId) => [...(byId(listId)?.querySelectorAll('li[data-uid]') ?? [])];
const ticked = (listId) => rowsOf(listId).filter((li) => li.querySelector('input.sel')?.checked);

function renumber(listId) {
  rowsOf(listId).forEach((li, i) => {
    li.querySelector('.num').textContent = String(i + 1);
  });
}

// A row: selection box, number, account; assigned rows add the read-only
// box. The row keeps its share id ("new" for a fresh share) and account.
function row(share, assigned) {
  const uid = String(share.uid ?? '');
  const li = el('li', { 'data-uid': uid, 'data-slid': String(share.id ?? 'new'), 'data-readonly': share.readonly ? '1' : '0' }, [
    el('input', { type: 'checkbox', class: 'sel' }),
    el('span', { class: 'num' }),
    el('span', { class: 'uid', text: uid, title: uid }),
  ]);
  if (assigned) {
    const ro = el('input', { type: 'checkbox', class: 'ro' });
    ro.checked = !!share.readonly;
    li.append(el('label', { class: 'ro-label' }, [ro, el('span', { text: getLangTxt('readonly') })]));
  }
  return li;
}

const rowShare = (li) => ({
  id: li.dataset.slid,
  uid: li.dataset.uid,
  readonly: li.querySelector('input.ro') ? li.querySelector('input.ro').checked : li.dataset.readonly === '1',
});

export const Softlink = {
  inited: false,
  srcid: null,
  srctype: null,
  cacheId2Sl: {},
  // The change sent and not yet answered: {key, timer}.
  pending: null,

  init() {
    if (this.inited) return;
    this.inited = true;
    const box = byId('shareNotesEditModal');
    if (!box) return;
    box.replaceChildren(
      el('div', { class: 'modal-dialog share-dialog' }, [
        el('div', { class: 'modal-content' }, [
          el('div', { class: 'modal-header' }, [
            el('i', { class: 'ri-share-line' }),
            el('span', { text: getLangTxt('shareNotesStatus') }),
            el('i', { id: 'closeShareNotes', class: 'ri-close-line share-close', title: getLangTxt('closeShareNotes') }),
          ]),
          el('div', { class: 'modal-body share-body' }, [
            el('div', { class: 'share-side' }, [
              el('input', { id: 'shareUserSearch', type: 'text', placeholder: getLangTxt('Search User...') }),
              el('ul', { id: 'shareCandidates', class: 'share-list scrollable-element' }),
            ]),
            el('div', { class: 'share-moves' }, [
              el('button', { id: 'assignShareUserPermission', type: 'button', class: 'btn dialog-btn', title: getLangTxt('assignShareUserPermission') }, [el('i', { class: 'ri-arrow-right-line' })]),
              el('button', { id: 'cancelShareUserPermission', type: 'button', class: 'btn dialog-btn', title: getLangTxt('cancelShareUserPermission') }, [el('i', { class: 'ri-arrow-left-line' })]),
            ]),
            el('div', { class: 'share-side' }, [
              el('label', { class: 'share-check-all' }, [el('input', { id: 'checkAllShare', type: 'checkbox' }), el('span', { text: getLangTxt('checkAllShare') })]),
              el('ul', { id: 'shareAssigned', class: 'share-list scrollable-element' }),
            ]),
          ]),
          el('div', { id: 'shareStatus', class: 'share-status' }),
          el('div', { class: 'modal-footer' }, [
            el('button', { id: 'shareCancel', type: 'button', class: 'btn dialog-btn', text: getLangTxt('Cancel') }),
            el('button', { id: 'shareConfirm', type: 'button', class: 'btn dialog-btn', text: getLangTxt('OK') }),
          ]),
        ]),
      ]),
    );
    byId('closeShareNotes').addEventListener('click', () => this.close());
    byId('shareCancel').addEventListener('click', () => this.close());
    byId('shareConfirm').addEventListener('click', () => this.confirm());
    byId('assignShareUserPermission').addEventListener('click', () => this.moveRight());
    byId('cancelShareUserPermission').addEventListener('click', () => this.moveLeft());
    byId('checkAllShare').addEventListener('change', (e) => {
      for (const li of rowsOf('shareAssigned')) li.querySelector('input.sel').checked = e.target.checked;
    });
    byId('shareUserSearch').addEventListener('keydown', (e) => {
      if (e.key !== 'Enter') return;
      e.preventDefault();
      this.search(e.target.value);
    });
  },

  // Prepares the dialog for an item (a notebook id, or a list of note ids)
  // with the shares it has.
  loadSoftlinks(srcid, srctype, shares) {
    this.srcid = srcid;
    this.srctype = srctype;
    this.cacheId2Sl = {};
    this.setStatus('');
    byId('shareAssigned')?.replaceChildren();
    byId('shareCandidates')?.replaceChildren();
    if (!Array.isArray(shares)) return;
    for (const s of shares) {
      if (!s || typeof s !== 'object') continue;
      this.cacheId2Sl[String(s.id)] = s;
      byId('shareAssigned')?.appendChild(row(s, true));
    }
    renumber('shareAssigned');
  },

  // Opens the dialog on an item with the shares the server reported.
  open(srcid, srctype) {
    this.loadSoftlinks(srcid, srctype, SoftlinkModel.findSoftlinks(srcid));
    byId('shareNotesEditModal')?.classList.add('show');
  },

  isShown() {
    return !!byId('shareNotesEditModal')?.classList.contains('show');
  },

  async search(text) {
    const found = await SoftlinkModel.searchShareUsers(text);
    const list = byId('shareCandidates');
    if (!list) return;
    const accounts = Array.isArray(found) ? found.filter((a) => a && typeof a === 'object' && a.uid) : [];
    list.replaceChildren(...accounts.map((a) => row({ id: a.id ?? 'new', uid: a.uid, readonly: a.readonly }, false)));
    renumber('shareCandidates');
  },

  // Ticked candidates join the assigned list (an account already there
  // is not added twice); they all leave the candidates.
  moveRight() {
    this.moveTicked('shareCandidates', 'shareAssigned', '未选择要添加的账号');
  },

  // Ticked assigned rows go back among the candidates, keeping their share
  // id and read-only tick; they all leave the assigned list.
  moveLeft() {
    this.moveTicked('shareAssigned', 'shareCandidates', '未选择要移除的账号');
  },

  moveTicked(fromId, toId, noneMessage) {
    const picked = ticked(fromId);
    if (picked.length === 0) {
      alertSelf(noneMessage, TITLE);
      return;
    }
    const there = new Set(rowsOf(toId).map((li) => li.dataset.uid));
    for (const li of picked) {
      const share = rowShare(li);
      if (!there.has(share.uid)) {
        byId(toId).appendChild(row(share, toId === 'shareAssigned'));
        there.add(share.uid);
      }
      li.remove();
    }
    renumber('shareAssigned');
    renumber('shareCandidates');
  },

  // The difference between the assigned list and the shares the dialog
  // opened with: {adds, changes, dels}, each account -> flag.
  changes() {
    const adds = {};
    const changes = {};
    const dels = {};
    const seen = new Set();
    for (const li of rowsOf('shareAssigned')) {
      const share = rowShare(li);
      const had = this.cacheId2Sl[share.id];
      if (!had) {
        adds[share.uid] = share.readonly;
        continue;
      }
      seen.add(share.id);
      if (share.readonly !== !!had.readonly) changes[share.uid] = share.readonly;
    }
    for (const [id, had] of Object.entries(this.cacheId2Sl)) if (!seen.has(id)) dels[String(had.uid)] = 1;
    return { adds, changes, dels };
  },

  confirm() {
    if (this.pending) return;
    const { adds, changes, dels } = this.changes();
    if (Object.keys(adds).length + Object.keys(changes).length + Object.keys(dels).length === 0) {
      log.info('没有待更新的共享权限');
      this.close();
      return;
    }
    const op = SoftlinkModel.updateSoftlink(this.srcid, this.srctype, adds, changes, dels);
    if (!op) {
      this.setStatus(NOT_SAVED);
      return;
    }
    const timer = setTimeout(() => {
      this.pending = null;
      this.setStatus(NOT_SAVED);
    }, SoftlinkTiming.ackMs);
    this.pending = { key: op.key, timer };
    this.setStatus('...');
  },

  // The server answered an operation of this page: the dialog's change
  // closes the dialog when the answer carries the share lists.
  onOpAck(ack, op) {
    if (!this.pending || !op || op.key !== this.pending.key) return;
    clearTimeout(this.pending.timer);
    this.pending = null;
    if (ack?.data && typeof ack.data === 'object' && Object.hasOwn(ack.data, 'softlinks')) this.close();
    else this.setStatus(NOT_SAVED);
  },

  setStatus(text) {
    const s = byId('shareStatus');
    if (s) s.textContent = text;
  },

  close() {
    if (this.pending) clearTimeout(this.pending.timer);
    this.pending = null;
    const search = byId('shareUserSearch');
    if (search) search.value = '';
    byId('shareCandidates')?.replaceChildren();
    byId('shareAssigned')?.replaceChildren();
    const all = byId('checkAllShare');
    if (all) all.checked = false;
    this.setStatus('');
    this.cacheId2Sl = {};
    this.srcid = null;
    this.srctype = null;
    byId('shareNotesEditModal')?.classList.remove('show');
  },
};
