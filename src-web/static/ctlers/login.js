// The sign-in box and the account start of this build: the start-up
// decision, the local anonymous sign-in and the listeners that start an
// account once it is entered. The server sign-in flows (e-mail, WeChat,
// Alipay) join here; until then their buttons stay disabled.
import { UserModel } from '../models/user.js';
import { log } from '../utils/log.js';
import { alertSelf } from '../utils/dialogs.js';
import { checkLocalStatus, initLocalAll, installWriteListeners, loginLocalByAnon } from './account.js';
import { Ctler } from './index.js';

const byId = (id) => globalThis.document?.getElementById(id) ?? null;

const PANELS = ['loginCtxWechatPre', 'loginCtxWechat', 'loginCtxAlipay', 'loginCtxEmail', 'loginCtxEmailSent', 'loginRegLoading'];
const AVATAR_IMAGE = '/img/user-3-line.svg';

const hide = (el) => {
  el?.classList.remove('displayBlock');
  el?.classList.add('displayNone');
};
const show = (el) => {
  el?.classList.remove('displayNone');
  el?.classList.add('displayBlock');
};

export const Login = {
  inited: false,
  signingIn: false,

  showBox() {
    show(byId('loginRegInner'));
    globalThis.document.body.dataset.state = 'signin';
  },

  hideBox() {
    hide(byId('loginRegInner'));
  },

  // A button's panel in place of the main panel and its footer.
  showPanel(panelId) {
    hide(byId('loginCtx'));
    hide(byId('loginTear'));
    show(byId('loginTitle'));
    show(byId('loginTearOthers'));
    for (const id of PANELS) (id === panelId ? show : hide)(byId(id));
  },

  // Back to the main panel.
  cancelOthers() {
    for (const id of PANELS) hide(byId(id));
    hide(byId('loginTitle'));
    hide(byId('loginTearOthers'));
    show(byId('loginCtx'));
    show(byId('loginTear'));
  },

  // Activates the local account and enters it. When the command fails the
  // box stays: running the decision again could enter some other account
  // that is still marked active.
  async loginLocal() {
    if (this.signingIn) return;
    this.signingIn = true;
    this.showPanel(null);
    try {
      if (await loginLocalByAnon()) {
        await checkLocalStatus(() => this.showBox());
      } else {
        this.cancelOthers();
        alertSelf('fail', 'loginTitle');
      }
    } finally {
      this.signingIn = false;
    }
  },

  // The account's name and avatar where the page shows them.
  updateUserMetaName() {
    const meta = UserModel.authMeta ?? {};
    const auth = UserModel.auth ?? {};
    const name = typeof meta.fullname === 'string' ? meta.fullname : '';
    const avatar = typeof meta.avatar === 'string' && meta.avatar.startsWith('data:image/') ? meta.avatar : '';
    const settings = byId('userSettingsBtn');
    if (settings) {
      settings.classList.toggle('disabled-btn', auth.identity_type === 'local');
      settings.textContent = name;
    }
    const btn = byId('userOpsBtn');
    if (btn) {
      let img = btn.querySelector('img.user-avatar');
      if (avatar) {
        if (!img) {
          img = globalThis.document.createElement('img');
          img.className = 'user-avatar';
          btn.prepend(img);
        }
        img.src = avatar;
        btn.classList.remove('ri-user-3-line', 'ri-lg');
      } else {
        img?.remove();
        btn.classList.add('ri-user-3-line', 'ri-lg');
      }
    }
    const dialogAvatar = byId('userAvatar');
    if (dialogAvatar) dialogAvatar.src = avatar || AVATAR_IMAGE;
    const accountId = byId('userAccountId');
    if (accountId) accountId.textContent = auth.identity ?? '';
    const nickname = byId('userNickname');
    if (nickname) nickname.value = name;
    const code = byId('invideCodeCode');
    if (code) code.textContent = auth.invide_code === -1 || auth.invide_code === undefined ? '' : String(auth.invide_code);
  },

  renderOnlineMode(online) {
    for (const el of globalThis.document.querySelectorAll('.online-enable')) el.classList.toggle('disabled-online-btn', !online);
  },

  // The state listener that starts an account once its state is known: a
  // local entry loads the first data; other announcements only lay out.
  onStateForViews(needUpdateDatas, changed, isSyncBetween, isLocalReady) {
    if (isSyncBetween) {
      log.warn('server state reconciliation is not available in this build');
      return;
    }
    if (isLocalReady) {
      initLocalAll((clientVars) => {
        Ctler.setLayoutWidth();
        if (clientVars) Ctler.doInitData(clientVars);
      }).catch((e) => log.error('loading the first data failed:', e));
      return;
    }
    Ctler.setLayoutWidth();
  },

  wireBox() {
    byId('loginLocal')?.addEventListener('click', () => this.loginLocal());
    byId('cancelOthers')?.addEventListener('click', (e) => {
      e.preventDefault();
      this.cancelOthers();
    });
    byId('exitSys')?.addEventListener('click', (e) => {
      e.preventDefault();
      globalThis.location.reload();
    });
  },

  // Wires the box, registers the account listeners, then takes the
  // start-up decision. Called once by the boot.
  init() {
    if (this.inited) return Promise.resolve();
    this.inited = true;
    this.wireBox();
    UserModel.addAfterSetAuthCallbacks(() => this.hideBox(), true);
    UserModel.addAfterSetAuthMetaCallbacks(() => this.updateUserMetaName(), true);
    UserModel.addAfterSetAuthMetaCallbacks(() => this.updateUserMetaName(), false);
    UserModel.addAfterSetStateCallbacks((...args) => this.onStateForViews(...args), true);
    UserModel.addAfterSetOnlineModeCallbacks((online) => this.renderOnlineMode(online));
    installWriteListeners();
    return checkLocalStatus(() => this.showBox()).catch((e) => {
      log.error('the start-up decision failed:', e);
      this.showBox();
    });
  },
};
