// The account dialog, opened from the user menu: the avatar (chosen from a
// file and cropped square) and the nickname, saved as one profile change
// that the profile push carries to the server; the account id and the own
// invitation code, shown as sign-in filled them. Everything from the
// profile or the server is set as text or as an image address, never as
// markup.
import Cropper from '../vendor/cropper.esm.js';
import { getLangTxt } from '../langs/index.js';
import { isValidFileSize } from '../utils/dom.js';
import { log } from '../utils/log.js';
import { userModel } from './user-binding.js';
import { el } from './views-markup.js';

const byId = (id) => globalThis.document?.getElementById(id) ?? null;

export const DEFAULT_AVATAR = '/img/user-3-line.svg';

// The largest avatar file accepted: 2 MB counted in decimal.
export const maxFileSize = 2000000;

// The cropped avatar's largest side: the profile carries the picture as a
// data URL in every push, so a photo's full size is never kept.
export const AVATAR_SIDE = 256;

// A profile avatar the page can show: a data URL of an image, else ''.
export function shownAvatar(avatar) {
  return typeof avatar === 'string' && avatar.startsWith('data:image/') ? avatar : '';
}

// What Save sends: the avatar shown ('' for the default picture) when it
// is not what the profile shows, and the trimmed nickname when it is not
// empty and not the profile's. An empty object sends nothing.
export function profileChanges(meta, avatar, nickname) {
  const changes = {};
  if (avatar !== shownAvatar(meta?.avatar)) changes.avatar = avatar;
  const name = String(nickname ?? '').trim();
  if (name !== '' && name !== (meta?.fullname ?? '')) changes.fullname = name;
  return changes;
}

const TABS = [
  ['baseUserInfo', 'baseUserInfoPane'],
  ['invideCodeSetting', 'invideCodeSettingPane'],
];

function build(box) {
  const t = (key) => getLangTxt(key);
  const button = (id, key) => el('button', { id, type: 'button', class: 'btn dialog-btn', text: t(key) });
  box.replaceChildren(
    el('div', { class: 'modal-dialog account-dialog' }, [
      el('div', { id: 'userInfoContent', class: 'modal-content', 'data-tab': 'baseUserInfo' }, [
        el('div', { class: 'modal-header account-tabs' }, [
          ...TABS.map(([key], i) => el('span', { id: `${key}Tab`, class: `account-tab${i === 0 ? ' active' : ''}`, 'data-tab': key, text: t(key) })),
          el('a', { id: 'closeUserInfo', class: 'account-close', href: '#' }, [el('i', { class: 'ri-close-line' })]),
        ]),
        el('div', { id: 'baseUserInfoPane', class: 'modal-body account-pane' }, [
          el('div', { class: 'account-row' }, [
            el('label', { text: t('avatarAvatar') }),
            el('img', { id: 'userAvatar', class: 'account-avatar', src: DEFAULT_AVATAR, alt: '', title: t('avatarUploadBtnSpec') }),
            el('div', { class: 'account-avatar-side' }, [
              el('a', { id: 'useDefaultAvatar', href: '#', text: t('useDefaultAvatar') }),
              el('small', { text: t('avatarUploadSpecs') }),
            ]),
            el('input', { id: 'userAvatarInput', type: 'file', class: 'displayNone', accept: 'image/jpeg, image/png, image/gif' }),
          ]),
          el('div', { class: 'account-row' }, [el('label', { text: t('avatarAccount') }), el('span', { id: 'userAccountId' })]),
          el('div', { class: 'account-row' }, [
            el('label', { for: 'userNickname', text: t('avatarNickname') }),
            el('input', { id: 'userNickname', type: 'text', class: 'form-control', spellcheck: 'false' }),
          ]),
          el('div', { class: 'modal-footer account-buttons' }, [button('baseInfoSettingCancel', 'univPopCancel'), button('baseInfoSettingConfirm', 'univInfoSave')]),
        ]),
        el('div', { id: 'invideCodeSettingPane', class: 'modal-body account-pane displayNone' }, [
          el('div', { class: 'account-invite-title', text: t('invideCodeTitle') }),
          el('div', { class: 'account-invite' }, [
            el('span', { id: 'invideCodeCode' }),
            el('i', { id: 'invideCodeCopy', class: 'ri-file-copy-line', title: t('invideCodeCopyHoverTips') }),
          ]),
        ]),
      ]),
    ]),
    el('div', { id: 'avatarUploadBox', class: 'modal' }, [
      el('div', { class: 'modal-dialog avatar-crop-dialog' }, [
        el('div', { class: 'modal-content' }, [
          el('div', { class: 'modal-body avatar-crop-body' }, [
            el('div', { class: 'avatar-crop-stage' }, [el('img', { id: 'userImagePreview', alt: '' })]),
            el('img', { id: 'userAvatarPreview', class: 'account-avatar', alt: '' }),
          ]),
          el('div', { class: 'modal-footer account-buttons' }, [button('avatarUploadCancel', 'univPopCancel'), button('avatarUploadConfirm', 'univPopConfirm')]),
        ]),
      ]),
    ]),
  );
}

export const AccountDialog = {
  // The avatar the dialog shows: a data URL, or '' for the default picture.
  avatar: '',
  avatarCropper: null,
  inited: false,

  init() {
    if (this.inited) return;
    const box = byId('userInfoModal');
    if (!box) return;
    this.inited = true;
    build(box);
    const on = (id, type, fn) => byId(id)?.addEventListener(type, fn);
    const link = (id, fn) =>
      on(id, 'click', (e) => {
        e.preventDefault();
        fn();
      });
    for (const [key] of TABS) on(`${key}Tab`, 'click', () => this.selectTab(key));
    link('closeUserInfo', () => this.close());
    on('baseInfoSettingCancel', 'click', () => this.close());
    on('baseInfoSettingConfirm', 'click', () => this.save());
    on('userAvatar', 'click', () => byId('userAvatarInput')?.click());
    link('useDefaultAvatar', () => this.showAvatar(''));
    on('userAvatarInput', 'change', (e) => {
      const input = e.currentTarget;
      const file = input.files?.[0];
      // the same file can be chosen again
      this.chooseFile(file).finally(() => {
        input.value = '';
      });
    });
    on('avatarUploadConfirm', 'click', () => this.confirmCrop());
    on('avatarUploadCancel', 'click', () => this.closeCropBox());
    on('invideCodeCopy', 'click', () => this.copyInviteCode());
  },

  // Fills the dialog from the profile and shows it.
  open() {
    this.init();
    const meta = userModel()?.authMeta ?? {};
    this.showAvatar(shownAvatar(meta.avatar));
    const nickname = byId('userNickname');
    if (nickname) nickname.value = typeof meta.fullname === 'string' ? meta.fullname : '';
    byId('userInfoModal')?.classList.add('show');
  },

  close() {
    this.closeCropBox();
    byId('userInfoModal')?.classList.remove('show');
  },

  selectTab(key) {
    for (const [k, pane] of TABS) {
      byId(`${k}Tab`)?.classList.toggle('active', k === key);
      byId(pane)?.classList.toggle('displayNone', k !== key);
    }
    const content = byId('userInfoContent');
    if (content) content.dataset.tab = key;
  },

  showAvatar(avatar) {
    this.avatar = avatar;
    const img = byId('userAvatar');
    if (img) img.src = avatar || DEFAULT_AVATAR;
  },

  // A file from the chooser: refused with the size alert above the limit,
  // else read into the crop box.
  async chooseFile(file) {
    if (!file) return;
    if (!isValidFileSize(file, maxFileSize)) return;
    let url;
    try {
      url = await readAsDataUrl(file);
    } catch (err) {
      log.error('the avatar file could not be read:', err);
      return;
    }
    this.startCropper(url);
  },

  startCropper(url) {
    this.destroyCropper();
    const source = byId('userImagePreview');
    const preview = byId('userAvatarPreview');
    if (!source) return;
    source.src = url;
    if (preview) preview.src = '';
    byId('avatarUploadBox')?.classList.add('show');
    this.avatarCropper = new Cropper(source, {
      aspectRatio: 1,
      viewMode: 1,
      dragMode: 'move',
      background: false,
      crop: () => {
        const cropped = this.croppedUrl();
        if (cropped && preview) preview.src = cropped;
      },
    });
  },

  croppedUrl() {
    const canvas = this.avatarCropper?.getCroppedCanvas({ maxWidth: AVATAR_SIDE, maxHeight: AVATAR_SIDE });
    return canvas ? canvas.toDataURL('image/png') : '';
  },

  destroyCropper() {
    this.avatarCropper?.destroy();
    this.avatarCropper = null;
  },

  confirmCrop() {
    const url = this.croppedUrl() || byId('userAvatarPreview')?.getAttribute('src') || '';
    this.closeCropBox();
    if (shownAvatar(url)) this.showAvatar(url);
  },

  closeCropBox() {
    this.destroyCropper();
    byId('avatarUploadBox')?.classList.remove('show');
  },

  // Closes the dialog; what changed becomes one profile change with
  // write-back (the push sends it as "uua"); nothing changed sends nothing.
  save() {
    this.close();
    const model = userModel();
    if (!model) return;
    const changes = profileChanges(model.authMeta, this.avatar, byId('userNickname')?.value);
    if (Object.keys(changes).length === 0) return;
    model.setAuthMeta(changes, false, true);
  },

  async copyInviteCode() {
    const code = byId('invideCodeCode')?.textContent ?? '';
    try {
      await globalThis.navigator.clipboard.writeText(code);
    } catch (err) {
      log.error('the invitation code was not copied:', err);
    }
  },
};

function readAsDataUrl(file) {
  return new Promise((resolve, reject) => {
    const reader = new (globalThis.window?.FileReader ?? globalThis.FileReader)();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}
