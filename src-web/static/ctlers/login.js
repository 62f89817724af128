// The sign-in box and sign-out: the start-up decision, the four flows
// (e-mail link, WeChat QR code, Alipay authorisation, the local anonymous
// account), the invitation code, the account display and the signed-out
// display. The account start that follows a sign-in is the account module's.
//
// The OAuth state strings of the WeChat and Alipay flows are kept in memory
// only, for the flow that drew them: before a sign-in there is no account
// to file a setting under, and nothing needs them after a restart.
import { getLangTxt } from '../langs/index.js';
import { CosSts } from '../models/cos-sts.js';
import { API_PATH, ServerConf, usableOrigin } from '../models/server.js';
import { UserModel } from '../models/user.js';
import { log } from '../utils/log.js';
import { alertSelf } from '../utils/dialogs.js';
import { md5Hex } from '../utils/md5.js';
import { secureRandomString } from '../utils/random.js';
import { DEFAULT_THEME, THEME_CLASSES } from '../utils/themes.js';
import { ChannelStart, checkLocalStatus, installStartListeners, installWriteListeners, loginLocalByAnon, onStateForStart } from './account.js';
import { Ctler } from './index.js';

const byId = (id) => globalThis.document?.getElementById(id) ?? null;

const PANELS = ['loginCtxWechatPre', 'loginCtxWechat', 'loginCtxAlipay', 'loginCtxEmail', 'loginCtxEmailSent', 'loginRegLoading'];
const FLOW_PANELS = ['loginCtxWechat', 'loginCtxAlipay', 'loginCtxEmail'];
const AVATAR_IMAGE = '/img/user-3-line.svg';
const TIP = '提示';
const NETWORK_ERROR = '网络错误，请重试';

export const MIN_INVIDE_CODE = 100000;
const EMAIL_RE = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const MAIL_HOST_RE = /^[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)*$/;

const hide = (el) => {
  el?.classList.remove('displayBlock');
  el?.classList.add('displayNone');
};
const show = (el) => {
  el?.classList.remove('displayNone');
  el?.classList.add('displayBlock');
};

// "mm:ss" of a number of seconds, each part two digits.
export function formatCountdown(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  return `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
}

// An OAuth state: the raw string (the server id, "_" and 16 random letters
// or digits) that only our poll sends, and its public form for the outside
// page: Base64 of the MD5 hex digest of the raw string, then "_APP".
export async function newOAuthState(id) {
  const raw = `${id}_${secureRandomString(16)}`;
  const digest = globalThis.btoa(await md5Hex(raw));
  return { raw, digest, pub: `${digest}_APP` };
}

// The web-mail address of an e-mail address's domain, or null when the
// domain is not a plain host name.
export function mailHostUrl(email) {
  const at = String(email).lastIndexOf('@');
  if (at < 0) return null;
  const host = String(email).slice(at + 1).replace(/\.$/, '');
  return MAIL_HOST_RE.test(host) ? `https://mail.${host}` : null;
}

// The address the server's activation pages answer at, URL-encoded.
function redirectUri(path) {
  return encodeURIComponent(`${usableOrigin(ServerConf.origin) ?? ''}${API_PATH}/${path}`);
}

const pageSettings = () => globalThis.__BRISVANE_SETTINGS__ ?? {};

export const Login = {
  inited: false,
  signingIn: false,
  // The WeChat flow: its state while the QR panel or its confirm is open.
  wechat: null,
  // The Alipay flow's state string, while its panel is open.
  alipay: null,
  // Raised by every panel change, so an answer of a left flow is dropped.
  flowSeq: 0,
  widgetLoading: null,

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

  // Back to the main panel: every poll stopped, the OAuth states dropped,
  // the QR frame removed.
  cancelOthers() {
    this.flowSeq += 1;
    UserModel.cancelAuthCheck();
    this.wechat = null;
    this.alipay = null;
    const qr = byId('loginCtxWechatPre');
    if (qr) qr.replaceChildren();
    for (const id of PANELS) hide(byId(id));
    hide(byId('loginTitle'));
    hide(byId('loginTearOthers'));
    show(byId('loginCtx'));
    show(byId('loginTear'));
  },

  // --- the loading panel ---------------------------------------------------

  showLoading(key) {
    this.showPanel('loginRegLoading');
    const panel = byId('loginRegLoading');
    panel?.querySelector('.loading-spinner')?.classList.remove('loading-fail');
    const text = panel?.querySelector('.login-loading-text');
    if (text) text.textContent = getLangTxt(key);
  },

  loadingFailed() {
    const panel = byId('loginRegLoading');
    panel?.querySelector('.loading-spinner')?.classList.add('loading-fail');
    const text = panel?.querySelector('.login-loading-text');
    if (text) text.textContent = getLangTxt('fail');
  },

  hideLoading() {
    hide(byId('loginRegLoading'));
  },

  // --- the invitation code -------------------------------------------------

  codeOf(panelId) {
    const panel = byId(panelId);
    return panel?.querySelector('.login-code')?.value.trim() ?? '';
  },

  setCodeMessage(panelId, key) {
    const msg = byId(panelId)?.querySelector('.login-code-msg');
    if (msg) msg.textContent = key ? getLangTxt(key) : '';
  },

  // Empty: valid without a request. Otherwise six or more digits worth at
  // least 100000, and the server must know it.
  async isValidInvideCode(text) {
    const code = typeof text === 'string' ? text : '';
    if (code === '') return true;
    if (!/^\d{6,}$/.test(code) || Number(code) < MIN_INVIDE_CODE) return false;
    return UserModel.checkInvideCode(code);
  },

  // The panel's code, or null (with the message shown) when it is refused.
  async checkedCode(panelId) {
    const code = this.codeOf(panelId);
    if (!(await this.isValidInvideCode(code))) {
      this.setCodeMessage(panelId, 'invalidInvideCode');
      return null;
    }
    this.setCodeMessage(panelId, '');
    return code;
  },

  // --- e-mail link -------------------------------------------------------

  async emailConfirm() {
    if (this.signingIn) return;
    const email = (byId('loginEmailAdr')?.value ?? '').trim();
    const emailMsg = byId('loginEmailMsg');
    if (!EMAIL_RE.test(email)) {
      if (emailMsg) emailMsg.textContent = getLangTxt('invalidEmail');
      return;
    }
    if (emailMsg) emailMsg.textContent = '';
    this.signingIn = true;
    try {
      const seq = this.flowSeq;
      const code = await this.checkedCode('loginCtxEmail');
      if (code === null || seq !== this.flowSeq) return;
      this.showLoading('sending');
      await UserModel.postEmailLogin(
        email,
        code,
        (data) => {
          if (seq === this.flowSeq) this.linkSent(email, data.token);
        },
        () => {
          if (seq === this.flowSeq) this.loadingFailed();
        },
      );
    } finally {
      this.signingIn = false;
    }
  },

  // The sent panel with its countdown; the poll takes the sign-in itself.
  linkSent(email, checkT) {
    this.setCodeMessage('loginCtxEmail', '');
    this.hideLoading();
    this.showPanel('loginCtxEmailSent');
    const adr = byId('loginCtxEmailSentAdr');
    if (adr) {
      adr.textContent = email;
      const url = mailHostUrl(email);
      if (url) adr.setAttribute('href', url);
      else adr.removeAttribute('href');
    }
    const status = byId('loginCtxEmailSentStatus');
    if (status) {
      status.style.color = '#333';
      status.textContent = '';
    }
    const timer = byId('loginTimer');
    const container = globalThis.document.querySelector('.login-timer-container');
    show(container);
    UserModel.tryInitAuthByInterval(checkT, {
      tick: (left) => {
        if (timer) timer.textContent = formatCountdown(left);
      },
      expired: () => {
        if (timer) timer.textContent = formatCountdown(0);
        hide(container);
        if (status) {
          status.style.color = 'red';
          status.textContent = getLangTxt('relogin');
        }
      },
    }).catch((e) => log.error('the link poll failed:', e));
  },

  // --- WeChat QR code ---------------------------------------------------

  // The widget script (a setting), loaded once.
  loadWidget() {
    if (typeof globalThis.WxLogin === 'function') return Promise.resolve(globalThis.WxLogin);
    if (!this.widgetLoading) {
      this.widgetLoading = new Promise((resolve, reject) => {
        const src = pageSettings().wechatWidgetScript;
        if (typeof src !== 'string' || src === '') {
          reject(new Error('no WeChat widget script is configured'));
          return;
        }
        const el = globalThis.document.createElement('script');
        el.src = src;
        el.onload = () => (typeof globalThis.WxLogin === 'function' ? resolve(globalThis.WxLogin) : reject(new Error('the widget defined no WxLogin')));
        el.onerror = () => reject(new Error(`the widget script ${src} could not be loaded`));
        globalThis.document.head.appendChild(el);
      }).catch((e) => {
        this.widgetLoading = null;
        throw e;
      });
    }
    return this.widgetLoading;
  },

  async wechatStart() {
    const started = await this.startOAuthFlow('loginCtxWechatPre');
    if (!started) return;
    const { seq, state } = started;
    this.wechat = { ...state, authorised: false };
    let WxLogin;
    try {
      WxLogin = await this.loadWidget();
    } catch (e) {
      log.error('WeChat sign-in:', e.message);
      if (seq === this.flowSeq) alertSelf(NETWORK_ERROR, TIP);
      return;
    }
    if (seq !== this.flowSeq) return;
    // eslint-disable-next-line no-new
    new WxLogin({
      self_redirect: true,
      id: 'loginCtxWechatPre',
      appid: pageSettings().wechatAppId ?? '',
      scope: 'snsapi_login',
      redirect_uri: redirectUri('activateByWechat'),
      state: state.pub,
      stylelite: 1,
      fast_login: 0,
    });
  },

  // The QR frame's message: trusted only from the server's origin, and
  // only while the WeChat flow that drew the state is open.
  onWindowMessage(e) {
    const server = usableOrigin(ServerConf.origin);
    if (!server || e.origin !== server) {
      log.warn('Received message from an untrusted origin:', e.origin);
      return;
    }
    const data = e.data;
    if (!data || typeof data !== 'object' || !Object.prototype.hasOwnProperty.call(data, 'loginSuccess')) return;
    const flow = this.wechat;
    if (!flow || flow.authorised || data.loginSuccess !== flow.digest) {
      log.warn('A sign-in message that no open sign-in awaits was ignored');
      return;
    }
    flow.authorised = true;
    this.showPanel('loginCtxWechat');
  },

  wechatConfirm() {
    return this.oauthConfirm('wechat', 'loginCtxWechat', (code, raw) => UserModel.postWechatLogin(code, raw));
  },

  // --- Alipay ------------------------------------------------------------

  // The user authorises in the outside window, so the confirm is open at
  // once.
  async alipayStart() {
    const started = await this.startOAuthFlow(null);
    if (!started) return;
    const { state } = started;
    this.alipay = { ...state, authorised: true };
    this.showPanel('loginCtxAlipay');
    const base = pageSettings().alipayAuthorizeUrl;
    const link = byId('loginAlipayA');
    if (typeof base !== 'string' || base === '' || !link) {
      log.error('Alipay sign-in: no authorisation page is configured');
      return;
    }
    const query = `app_id=${encodeURIComponent(pageSettings().alipayAppId ?? '')}&redirect_uri=${redirectUri('activateByAlipay')}`
      + `&scope=auth_user&state=${encodeURIComponent(state.pub)}`;
    link.setAttribute('href', `${base}${base.includes('?') ? '&' : '?'}${query}`);
    link.click();
  },

  alipayConfirm() {
    return this.oauthConfirm('alipay', 'loginCtxAlipay', (code, raw) => UserModel.postAlipayLogin(code, raw));
  },

  // --- the two OAuth flows -----------------------------------------------

  // A flow just started: the other flows stopped, `panelId` shown at once
  // when given, a new server id and the state drawn from it. Null (after
  // the alert) without an id, or when the user left the flow meanwhile.
  async startOAuthFlow(panelId) {
    this.cancelOthers();
    if (panelId) this.showPanel(panelId);
    const seq = this.flowSeq;
    const id = await UserModel.newUniversalId();
    if (seq !== this.flowSeq) return null;
    if (!id) {
      alertSelf(NETWORK_ERROR, TIP);
      return null;
    }
    const state = await newOAuthState(id);
    return seq === this.flowSeq ? { seq, state } : null;
  },

  // The confirm of an authorised flow (`this[flowKey]`): the panel's code
  // checked, then `poll(code, raw state)` until it signs in, gives up or
  // is cancelled. The flow's state is dropped once the poll has ended.
  async oauthConfirm(flowKey, panelId, poll) {
    const flow = this[flowKey];
    if (this.signingIn || !flow || !flow.authorised) return;
    this.signingIn = true;
    try {
      const seq = this.flowSeq;
      const code = await this.checkedCode(panelId);
      if (code === null || seq !== this.flowSeq) return;
      this.showLoading('loading');
      const outcome = await poll(code, flow.raw);
      if (outcome === 'cancelled') return;
      if (this[flowKey] === flow) this[flowKey] = null;
      if (outcome === 'ok') {
        this.setCodeMessage(panelId, '');
        this.hideLoading();
      } else if (seq === this.flowSeq) {
        this.loadingFailed();
      }
    } finally {
      this.signingIn = false;
    }
  },

  // --- the local account -------------------------------------------------

  // Activates the local account and enters it. When the command fails the
  // box stays: running the decision again could enter some other account
  // that is still marked active.
  async loginLocal() {
    if (this.signingIn) return;
    this.signingIn = true;
    this.showPanel(null);
    try {
      if (await loginLocalByAnon()) {
        await checkLocalStatus(() => this.failToRefreshAuth());
      } else {
        this.cancelOthers();
        alertSelf('fail', 'loginTitle');
      }
    } finally {
      this.signingIn = false;
    }
  },

  // The start-up decision found no account to enter, or the server refused
  // its token.
  failToRefreshAuth() {
    this.wechat = null;
    this.showBox();
  },

  // --- sign-out ----------------------------------------------------------

  // Always completes here: the editor read-only, the channel closed, the
  // written-out attachments removed, no user row active, the box shown.
  // Revoking the token on the server is tried on the side; a failure is
  // only logged.
  async logout() {
    if (!UserModel.auth.identity) {
      log.info('没有在登录状态');
      return;
    }
    const online = UserModel.onlineMode;
    const removed = Ctler.handleEditorWhenSocketDisconnect('logout');
    if (online) {
      UserModel.logoutRemoteAuth().then(
        (ok) => ok || log.error('退出登录失败'),
        (e) => log.error('退出登录失败', e),
      );
    }
    await removed;
    await UserModel.logoutLocalAsync();
    UserModel.clearUserModel();
    CosSts.clear();
    this.showSignedOut();
  },

  // The page as at a first start: no account shown, the default theme,
  // the cover, the main panel of the box with its fields emptied.
  showSignedOut() {
    const doc = globalThis.document;
    byId('userOpsCtxMenu')?.classList.remove('show');
    const settingName = byId('userSettingBtn')?.querySelector('span');
    if (settingName) settingName.textContent = '';
    for (const id of ['userAccountId', 'invideCodeCode']) {
      const el = byId(id);
      if (el) el.textContent = '';
    }
    const nickname = byId('userNickname');
    if (nickname) nickname.value = '';
    const avatar = byId('userAvatar');
    if (avatar) avatar.src = AVATAR_IMAGE;
    this.showAvatarButton('');
    doc.body.classList.remove(...THEME_CLASSES);
    doc.body.classList.add(DEFAULT_THEME, 'init');
    byId('cover')?.classList.remove('displayNone');
    this.cancelOthers();
    const email = byId('loginEmailAdr');
    if (email) email.value = '';
    const emailMsg = byId('loginEmailMsg');
    if (emailMsg) emailMsg.textContent = '';
    for (const panelId of FLOW_PANELS) this.setInvite(panelId, false);
    this.showBox();
  },

  // --- the account display -----------------------------------------------

  showAvatarButton(avatar) {
    const btn = byId('userOpsBtn');
    if (!btn) return;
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
  },

  // The account's name and avatar where the page shows them.
  updateUserMetaName() {
    const meta = UserModel.authMeta ?? {};
    const auth = UserModel.auth ?? {};
    const name = typeof meta.fullname === 'string' ? meta.fullname : '';
    const avatar = typeof meta.avatar === 'string' && meta.avatar.startsWith('data:image/') ? meta.avatar : '';
    const settings = byId('userSettingBtn');
    if (settings) {
      settings.classList.toggle('disabled-btn', auth.identity_type === 'local');
      const label = settings.querySelector('span');
      if (label) label.textContent = name;
    }
    this.showAvatarButton(avatar);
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

  // --- wiring ------------------------------------------------------------

  // Ticking shows the code field; unticking empties it and its message.
  setInvite(panelId, on) {
    const panel = byId(panelId);
    if (!panel) return;
    const box = panel.querySelector('.login-invite');
    if (box) box.checked = on;
    panel.classList.toggle('login-ctx-new-user', on);
    const field = panel.querySelector('.login-code');
    (on ? show : hide)(field);
    if (!on && field) field.value = '';
    if (!on) this.setCodeMessage(panelId, '');
  },

  wireBox() {
    const on = (id, type, fn) => byId(id)?.addEventListener(type, fn);
    const link = (id, fn) =>
      on(id, 'click', (e) => {
        e.preventDefault();
        fn();
      });
    on('loginLocal', 'click', () => this.loginLocal());
    on('loginEmail', 'click', () => {
      this.cancelOthers();
      this.showPanel('loginCtxEmail');
    });
    on('loginWechat', 'click', () => this.wechatStart().catch((e) => log.error('WeChat sign-in failed:', e)));
    on('loginAlipay', 'click', () => this.alipayStart().catch((e) => log.error('Alipay sign-in failed:', e)));
    link('cancelOthers', () => this.cancelOthers());
    link('exitSys', () => {
      this.wechat = null;
      globalThis.location.reload();
    });
    const confirms = {
      loginCtxEmail: () => this.emailConfirm(),
      loginCtxWechat: () => this.wechatConfirm(),
      loginCtxAlipay: () => this.alipayConfirm(),
    };
    for (const [panelId, confirm] of Object.entries(confirms)) {
      const panel = byId(panelId);
      if (!panel) continue;
      const button = panel.querySelector('.login-confirm');
      button?.addEventListener('click', () => confirm().catch((e) => log.error('sign-in failed:', e)));
      panel.querySelector('.login-invite')?.addEventListener('change', (e) => this.setInvite(panelId, e.target.checked));
      panel.addEventListener('keydown', (e) => {
        if (e.key === 'Enter' && e.target?.tagName === 'INPUT' && e.target.type !== 'checkbox') {
          e.preventDefault();
          button?.click();
        }
      });
    }
    on('logoutBtn', 'click', () => this.logout().catch((e) => log.error('sign-out failed:', e)));
    on('logoutConfirm', 'click', () => {
      byId('logoutConfirm')?.closest('.modal')?.classList.remove('show');
      this.logout().catch((e) => log.error('sign-out failed:', e));
    });
    globalThis.window?.addEventListener('message', (e) => this.onWindowMessage(e));
  },

  // Wires the box, registers the account listeners, then takes the
  // start-up decision. Called once by the boot.
  init() {
    if (this.inited) return Promise.resolve();
    this.inited = true;
    this.wireBox();
    ChannelStart.showSignedOut = () => this.showSignedOut();
    installStartListeners();
    UserModel.addAfterSetAuthCallbacks(() => this.hideBox(), true);
    UserModel.addAfterSetAuthMetaCallbacks(() => this.updateUserMetaName(), true);
    UserModel.addAfterSetAuthMetaCallbacks(() => this.updateUserMetaName(), false);
    UserModel.addAfterSetStateCallbacks((...args) => onStateForStart(...args), true);
    UserModel.addAfterSetOnlineModeCallbacks((online) => this.renderOnlineMode(online));
    installWriteListeners();
    return checkLocalStatus(() => this.failToRefreshAuth()).catch((e) => {
      log.error('the start-up decision failed:', e);
      this.showBox();
    });
  },
};
