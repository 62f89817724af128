// The feedback dialog: a signed-in user writes a report with up to five
// images (uploaded to the object store) and reads earlier reports with the
// service's replies. Reports and the history travel as server operations
// ("cf", "sf") over the channel; the acknowledgement's list comes back
// through the page controller (`Feedback.receiveFeedbacks`).
//
// A report leaves the form once the server answers it (the acknowledgement
// of its "cf", or a list holding it): until then Submit shows it is on its
// way and the text and images stay, and a report the channel did not take,
// or did not answer, is told as not sent. Server text (the report, the reply,
// the replier's name) is always set as text.
import { getLangTxt } from '../langs/index.js';
import { saveShownFile } from '../editor/plugins/index.js';
import { openExternal } from '../models/bridge.js';
import { getObjectUrl, handleFileInUploading, refreshObjectUrl } from '../models/cos.js';
import { serverOp, sendServerOp } from '../models/server-ops.js';
import { UserModel } from '../models/user.js';
import { CountDown } from '../utils/countdown.js';
import { alertSelf } from '../utils/dialogs.js';
import { getUniqueFileKeyWithinDom, isValidFileSize, showDomAndResizeLeftTop } from '../utils/dom.js';
import { log } from '../utils/log.js';
import { hideUploadProgress, showUploadProgress } from '../utils/progress.js';
import { genDesc, millisecondsToLocalTime, unescapeTitle } from '../utils/text.js';
import { listen } from './hub.js';
import { el } from './views-markup.js';

const TIP = '提示';
const UPLOAD_ERROR = 'ep_upload.error.title';
export const NOT_SENT = '反馈未能发送，内容和图片已保留，请稍后重试';

const byId = (id) => globalThis.document?.getElementById(id) ?? null;
const shown = (id, on) => byId(id)?.classList.toggle('displayNone', !on);

// A listed report of this text and these images, in this order.
function sameReport(fb, ctx, imgs) {
  if (String(fb?.ctx ?? '').trim() !== ctx) return false;
  const theirs = Array.isArray(fb.imgs) ? fb.imgs.map(String) : [];
  return theirs.length === imgs.length && theirs.every((u, i) => u === imgs[i]);
}

// The text shown for a report in the history list: its time, a blank and
// the first 16 characters of its plain text.
export function historyLabel(fb) {
  return `${millisecondsToLocalTime(fb?.updated_at)} ${unescapeTitle(genDesc(String(fb?.ctx ?? ''), 16))}`;
}

// The reply line's text, or null when the report has no reply yet.
export function replyMeta(fb) {
  if (String(fb?.reply ?? '').trim() === '') return null;
  return getLangTxt('feedbackCtxReplyMeta', { reply_at: millisecondsToLocalTime(fb.reply_at), reply_by: String(fb.reply_by ?? '') });
}

function fillMarkup() {
  const box = byId('feedbackModal');
  if (!box || byId('feedbackNewCtx')) return;
  const t = (key) => getLangTxt(key);
  const input = el('input', { id: 'feedbackImageInput', type: 'file', class: 'displayNone', accept: 'image/png, image/jpeg, image/jpg, image/gif' });
  box.replaceChildren(
    el('div', { class: 'modal-dialog feedback-dialog' }, [
      el('div', { class: 'modal-content' }, [
        el('div', { class: 'modal-header feedback-header' }, [
          el('span', { id: 'feedbackNew', class: 'feedback-tab feedback-tab-active', text: t('feedbackNew') }),
          el('span', { id: 'feedbackHistory', class: 'feedback-tab', text: t('feedbackHistory') }),
          el('a', { id: 'closeFeedback', class: 'feedback-close', href: '#', text: t('closeFeedback') }),
        ]),
        el('div', { id: 'feedbackNewCtx', class: 'modal-body feedback-pane' }, [
          el('label', { class: 'feedback-label required', for: 'feedbackText', text: t('feedbackCtxLabel') }),
          el('textarea', { id: 'feedbackText', placeholder: t('feedbackPlaceholderTips'), spellcheck: 'false' }),
          el('label', { class: 'feedback-label', text: t('feedbackImagePreviewTips') }),
          el('div', { id: 'feedbackImages' }, [el('div', { id: 'feedbackImageUpload', class: 'feedback-image-add' }, [el('i', { class: 'ri-add-line' }), input])]),
          el('div', { id: 'feedbackState', class: 'feedback-state displayNone' }),
          el('div', { class: 'modal-footer' }, [
            el('button', { id: 'feedbackCancel', type: 'button', class: 'btn dialog-btn', text: t('feedbackCancel') }),
            el('button', { id: 'feedbackSubmit', type: 'button', class: 'btn dialog-btn', text: t('feedbackSubmit') }),
          ]),
        ]),
        el('div', { id: 'feedbackHistoryCtx', class: 'modal-body feedback-pane displayNone' }, [
          el('ul', { id: 'feedbackList', class: 'feedback-list scrollable-element' }),
          el('div', { id: 'feedbackDetail', class: 'feedback-detail scrollable-element displayNone' }, [
            el('label', { class: 'feedback-label', text: t('feedbackCtxLabel') }),
            el('div', { id: 'feedbackCurCtx' }),
            el('label', { id: 'feedbackCurImgsLabel', class: 'feedback-label', text: t('feedbackCtxImgs') }),
            el('div', { id: 'feedbackCurImgs' }),
            el('div', { id: 'feedbackCurReplyMeta', class: 'feedback-label' }),
            el('div', { id: 'feedbackCurReply' }),
          ]),
        ]),
      ]),
    ]),
  );
  const menu = byId('imgCtxMenu');
  if (menu && !menu.firstChild) {
    const item = (id) => el('li', { id, class: 'disabled-btn' }, [el('span', { text: t(id) })]);
    menu.replaceChildren(el('ul', {}, [item('viewInNewTab'), item('copyImgUrl'), item('saveAsImg')]));
  }
}

export const Feedback = {
  cacheFeedbacks: [],
  feedbackImageMaxFile: 5,
  feedbackImageMaxFileSize: 20000000,
  newFeedbackId: -1,
  // How long a sent report waits for the server's list before the form
  // says it was not sent (the report stays in the form either way).
  ackWaitMs: 15000,
  // The report on its way, until the server answers it:
  // {key (of its "cf", null while its id is asked for), ctx, imgs, known, timer}.
  pending: null,
  // The image the image menu acts on.
  menuImage: null,
  inited: false,

  init() {
    if (this.inited) return;
    this.inited = true;
    fillMarkup();
    const click = (id, fn) => byId(id)?.addEventListener('click', (e) => {
      e.preventDefault();
      fn(e);
    });
    // the user menu's entry asks for the dialog
    listen('openFeedback', () => this.open());
    click('closeFeedback', () => this.hide());
    click('feedbackNew', () => this.selectTab('new'));
    click('feedbackHistory', () => this.showHistory());
    click('feedbackCancel', () => {
      this.clearForm();
      this.hide();
    });
    click('feedbackSubmit', () => this.submit());
    byId('feedbackImageUpload')?.addEventListener('click', (e) => {
      if (e.target.id === 'feedbackImageInput') return;
      this.chooseImage();
    });
    this.watchInput();
    byId('feedbackImages')?.addEventListener('click', (e) => {
      const remove = e.target.closest?.('.feedback-image-remove');
      if (!remove) return;
      remove.closest('.feedback-image-uploaded')?.remove();
      this.refreshAddTile();
    });
    byId('feedbackList')?.addEventListener('click', (e) => {
      const item = e.target.closest?.('li.feedback-item');
      if (item) this.selectItem(item);
    });
    this.initImageMenu();
  },

  open() {
    this.init();
    byId('feedbackModal')?.classList.add('show');
  },

  // Closing keeps what was typed and the images.
  hide() {
    byId('feedbackModal')?.classList.remove('show');
  },

  selectTab(which) {
    const isNew = which === 'new';
    byId('feedbackNew')?.classList.toggle('feedback-tab-active', isNew);
    byId('feedbackHistory')?.classList.toggle('feedback-tab-active', !isNew);
    shown('feedbackNewCtx', isNew);
    shown('feedbackHistoryCtx', !isNew);
  },

  // The history tab; online it asks the server for the list.
  showHistory() {
    this.selectTab('history');
    shown('feedbackDetail', false);
    if (UserModel.onlineMode) sendServerOp(serverOp('sf'), ['feedbacks'], 'feedback history: offline');
  },

  // --- images ------------------------------------------------------------

  tiles() {
    return [...(byId('feedbackImages')?.querySelectorAll('.feedback-image-uploaded') ?? [])];
  },

  refreshAddTile() {
    shown('feedbackImageUpload', this.tiles().length < this.feedbackImageMaxFile);
  },

  chooseImage() {
    if (this.tiles().length >= this.feedbackImageMaxFile) {
      alertSelf(`最多上传${this.feedbackImageMaxFile}张图片`, TIP);
      return;
    }
    byId('feedbackImageInput')?.click();
  },

  // Every choice replaces the input by a fresh one, so the same file can be
  // chosen again.
  watchInput() {
    const input = byId('feedbackImageInput');
    input?.addEventListener('change', () => {
      const file = input.files?.[0];
      const fresh = input.cloneNode(false);
      input.replaceWith(fresh);
      this.watchInput();
      if (file) this.addImage(file);
    }, { once: true });
  },

  // Uploads the image under a fresh key and adds its tile; true when added.
  async addImage(file) {
    if (!isValidFileSize(file, this.feedbackImageMaxFileSize)) return false;
    if (!UserModel.onlineMode) {
      alertSelf('本地模式下不允许上传图片', TIP);
      return false;
    }
    showUploadProgress();
    const id = await UserModel.newRemoteObjId('feedback');
    if (!id) {
      alertSelf('获取远程对象id失败', getLangTxt(UPLOAD_ERROR));
      hideUploadProgress(true);
      return false;
    }
    const key = getUniqueFileKeyWithinDom(String(id), file.name, byId('feedbackImages'));
    try {
      const data = await new Promise((resolve, reject) => handleFileInUploading(file, key, resolve, null, reject));
      if (data?.statusCode !== 200) {
        alertSelf(JSON.stringify(data), getLangTxt(UPLOAD_ERROR));
        hideUploadProgress(true);
        return false;
      }
      const url = await new Promise((resolve, reject) => getObjectUrl(key, resolve, reject));
      this.addTile(url);
      hideUploadProgress(false);
      return true;
    } catch (e) {
      log.error('feedback image not uploaded:', e);
      hideUploadProgress(true);
      return false;
    }
  },

  addTile(url) {
    const add = byId('feedbackImageUpload');
    if (!add) return;
    const tile = el('div', { class: 'feedback-image-uploaded' }, [el('img', { src: url, alt: '' }), el('i', { class: 'ri-close-circle-fill feedback-image-remove' })]);
    add.before(tile);
    this.refreshAddTile();
  },

  // --- sending -------------------------------------------------------------

  clearForm() {
    for (const tile of this.tiles()) tile.remove();
    this.refreshAddTile();
    const text = byId('feedbackText');
    if (text) text.value = '';
    this.tellState(null);
  },

  // A line under the form: what became of the last report (null hides it).
  tellState(message) {
    const line = byId('feedbackState');
    if (!line) return;
    line.textContent = message ?? '';
    line.classList.toggle('displayNone', !message);
  },

  // Submit shows that a report is on its way and takes no second one.
  showSending(on) {
    const btn = byId('feedbackSubmit');
    if (!btn) return;
    btn.textContent = getLangTxt(on ? 'sending' : 'feedbackSubmit');
    btn.classList.toggle('disabled-btn', on);
    btn.toggleAttribute('aria-busy', on);
  },

  // The report has left: no more waiting.
  settle() {
    clearTimeout(this.pending?.timer);
    this.pending = null;
    this.showSending(false);
  },

  async submit() {
    const ctx = String(byId('feedbackText')?.value ?? '').trim();
    if (ctx === '') {
      alertSelf('请填写反馈内容', TIP);
      return false;
    }
    if (this.pending) return false;
    if (!UserModel.onlineMode) {
      this.tellState(NOT_SENT);
      alertSelf(NOT_SENT, TIP);
      return false;
    }
    const imgs = this.tiles().map((t) => t.querySelector('img')?.getAttribute('src')).filter(Boolean);
    // Reports of the same text and images the list held already are not
    // this one.
    const known = new Set(this.cacheFeedbacks.filter((f) => sameReport(f, ctx, imgs)).map((f) => String(f.updated_at)));
    this.pending = { key: null, ctx, imgs, known, timer: null };
    this.showSending(true);
    this.tellState(null);
    const fid = await UserModel.newRemoteObjId('feedback');
    if (!fid) {
      this.settle();
      alertSelf('获取远程对象id失败', TIP);
      return false;
    }
    const op = serverOp('cf', { fid: String(fid), ctx, imgs });
    if (!sendServerOp(op, ['feedbacks'], 'feedback: offline, not sent')) {
      this.settle();
      this.tellState(NOT_SENT);
      alertSelf(NOT_SENT, TIP);
      return false;
    }
    const pending = this.pending;
    pending.key = op.key;
    pending.timer = setTimeout(() => {
      if (this.pending !== pending) return;
      this.settle();
      this.tellState(NOT_SENT);
      alertSelf(NOT_SENT, TIP);
    }, this.ackWaitMs);
    return true;
  },

  // Whether a list answers the report on its way: it is the acknowledgement
  // of that very "cf", or the list holds a report of the same text and
  // images that was not there before it was sent.
  answersPending(list, op) {
    const p = this.pending;
    if (!p?.key) return false;
    if (op?.cmd === 'cf' && op.key === p.key) return true;
    return list.some((f) => sameReport(f, p.ctx, p.imgs) && !p.known.has(String(f?.updated_at)));
  },

  // An acknowledgement's list (with the operation it answers, when known):
  // kept, shown, and when it answers the report on its way, the form is
  // cleared and the history shown.
  receiveFeedbacks(list, op = null) {
    this.cacheFeedbacks = Array.isArray(list) ? list : [];
    if (this.answersPending(this.cacheFeedbacks, op)) {
      this.settle();
      this.clearForm();
      this.selectTab('history');
    }
    this.renderFeedbacks(this.cacheFeedbacks);
  },

  // --- history -------------------------------------------------------------

  renderFeedbacks(list) {
    const ul = byId('feedbackList');
    if (!ul) return;
    const items = (Array.isArray(list) ? list : []).map((fb, i) => el('li', { class: 'feedback-item', idx: String(i), text: historyLabel(fb) }));
    ul.replaceChildren(...items);
    if (items[0]) this.selectItem(items[0]);
  },

  selectItem(item) {
    shown('feedbackDetail', true);
    for (const li of byId('feedbackList')?.querySelectorAll('.feedback-item-active') ?? []) li.classList.remove('feedback-item-active');
    item.classList.add('feedback-item-active');
    this.refreshFeedbackShow(Number(item.getAttribute('idx')));
  },

  refreshFeedbackShow(idx) {
    const fb = this.cacheFeedbacks[idx];
    if (!fb) return;
    const setText = (id, text) => {
      const node = byId(id);
      if (node) node.textContent = text;
    };
    setText('feedbackCurCtx', String(fb.ctx ?? ''));
    const pane = byId('feedbackCurImgs');
    pane?.replaceChildren();
    const imgs = Array.isArray(fb.imgs) ? fb.imgs.map((u) => String(u).trim()).filter(Boolean) : [];
    const withImages = UserModel.onlineMode && imgs.length > 0;
    if (withImages) {
      CountDown.set(imgs.length, () => this.enableImageMenu(true));
      for (const address of imgs) {
        refreshObjectUrl(address, (url) => {
          // a later report's detail may be shown by now
          if (this.cacheFeedbacks[idx] !== fb) return;
          pane?.appendChild(el('img', { src: url, alt: '', class: 'feedback-cur-img' }));
          CountDown.doTick();
        }, (e) => log.error('feedback image address not refreshed:', e));
      }
    }
    shown('feedbackCurImgsLabel', withImages);
    shown('feedbackCurImgs', withImages);
    const meta = replyMeta(fb);
    setText('feedbackCurReplyMeta', meta ?? '');
    setText('feedbackCurReply', meta === null ? '' : String(fb.reply));
    shown('feedbackCurReplyMeta', meta !== null);
    shown('feedbackCurReply', meta !== null);
  },

  // --- image menu of the detail pane ---------------------------------------

  enableImageMenu(on) {
    for (const li of byId('imgCtxMenu')?.querySelectorAll('li') ?? []) li.classList.toggle('disabled-btn', !on);
  },

  initImageMenu() {
    const menu = byId('imgCtxMenu');
    if (!menu) return;
    byId('feedbackCurImgs')?.addEventListener('contextmenu', (e) => {
      const img = e.target.closest?.('img');
      if (!img) return;
      e.preventDefault();
      e.stopPropagation();
      this.menuImage = img.getAttribute('src');
      this.enableImageMenu(true);
      showDomAndResizeLeftTop(e.clientX, e.clientY, menu);
    });
    const close = () => {
      menu.classList.remove('show');
      this.menuImage = null;
    };
    globalThis.document.addEventListener('mousedown', (e) => {
      if (menu.classList.contains('show') && !menu.contains(e.target)) close();
    });
    menu.addEventListener('click', (e) => {
      e.stopPropagation();
      const li = e.target.closest?.('li[id]');
      const address = this.menuImage;
      if (!li || !address || li.classList.contains('disabled-btn')) return;
      close();
      if (li.id === 'viewInNewTab') openExternal(address);
      else if (li.id === 'copyImgUrl') globalThis.navigator?.clipboard?.writeText(address).catch((err) => log.error('copy: clipboard refused', err));
      else if (li.id === 'saveAsImg') this.saveImage(address);
    });
  },

  saveImage(address) {
    return saveShownFile(address, { name: 'Image', extensions: ['png', 'jpg', 'jpeg', 'gif'] });
  },
};
