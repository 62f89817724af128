// Starting an account: the start-up decision, the local entry with the
// new-user rows, the write-through of a server sign-in to the user rows,
// the reconciliation of profile and state with the server's copies, the
// first-data bundle, and the listeners that turn profile and state changes
// made in a view into operations.
import { getHandshake } from '../cliengine/handshake.js';
import { LocalCli } from '../cliengine/local-cli.js';
import { newCliOp } from '../cliengine/ops.js';
import * as Editor from '../editor/index.js';
import { getEditorParts, mergeNotesForSync, pushSums, sameContent, syncBases } from '../editor/index.js';
import { clearCachedFileKey2TrueUrl } from '../editor/plugins/index.js';
import { startAfileSyncLoop } from '../models/cos-local.js';
import { CosSts } from '../models/cos-sts.js';
import { noteWritesSent, request } from '../models/db.js';
import { NoteModel } from '../models/note.js';
import { NotebookModel } from '../models/notebook.js';
import { ServerConf } from '../models/server.js';
import { StateModel } from '../models/state.js';
import { startUuSyncLoop } from '../models/sync-ext.js';
import { SyncModel, startCliSyncLoop } from '../models/sync.js';
import { SysCodeModel } from '../models/sys-code.js';
import { TagModel } from '../models/tag.js';
import { UserMetaModel } from '../models/user-meta.js';
import { UserModel } from '../models/user.js';
import { stringifyWithBigInt, toBigId } from '../models/utils.js';
import { log } from '../utils/log.js';
import { alertSelf } from '../utils/dialogs.js';
import { Ctler } from './index.js';

// A new local user's interface state, in this order. The page's values
// differ from the table defaults in chat_show_mode, color_id and
// chat_read_head; these are the ones stored.
export function localStateDefaults() {
  return {
    width: 0,
    height: 0,
    notebook_width: 0,
    notelist_width: 0,
    chat_width: 0,
    chat_list_width: 0,
    chat_input_height: 0,
    divide_mode: true,
    chat_show_mode: false,
    nav_type: 'latest',
    nav_notebook_id: 0,
    nav_tag_id: 0,
    nav_view_mode: 'abstr',
    nav_sort_by: 'updated_at',
    nav_sort_order: '$desc',
    nav_searching_key: '',
    cur_note_id: 0,
    cur_nav_type: 'latest',
    cur_notebook_id: 0,
    cur_tag_id: 0,
    cur_sort_by: 'updated_at',
    cur_sort_order: '$desc',
    cur_searching_key: '',
    cur_view_mode: 'abstr',
    last_is_nav: true,
    theme: 'theme-JinSe',
    color_id: -1,
    ai_topic_id: 0,
    ai_always_new_topic: false,
    ai_selected_models: [],
    chat_read_head: -1,
  };
}

function localProfileDefaults() {
  return {
    fullname: 'local-user',
    avatar: '',
    mobile: '',
    alipay_username: '',
    alipay_userid: '',
    wechat_username: '',
    wechat_userid: '',
  };
}

const TIP = '提示';

// The keys that have a value: a stored row needs each of them.
const defined = (obj) => Object.fromEntries(Object.entries(obj).filter(([, v]) => v !== undefined && v !== null));
// An account's rows: null without an identity, which would scope nothing.
const isIdentity = (uid) => typeof uid === 'string' && uid !== '';
const byUid = (uid) => (isIdentity(uid) ? { $and: { uid: { $eq: uid } } } : null);
// The rows of one account, or false (logged) when there is no identity.
function findByUid(find, uid, what) {
  const filter = byUid(uid);
  if (filter === null) {
    log.error(`${what}: no identity to scope the rows, nothing read`);
    return Promise.resolve(false);
  }
  return find(filter, 0, 1);
}

// The active user row: {row} (row null when there is none) or {failed, msg}.
async function findActiveUser() {
  const filter = { $and: { active: { $eq: true } } };
  const r = await request('find_users', { filter: stringifyWithBigInt(filter), pNum: 0, pSize: 1 });
  if (r.code !== 0 || !Array.isArray(r.data)) return { failed: true, msg: r.msg };
  return { row: r.data[0] ?? null, msg: r.msg };
}

async function enterProfile(uid, create) {
  const rows = await findByUid((f, p, n) => UserMetaModel.findLocalUserMetasAsync(f, p, n), uid, 'the profile');
  if (Array.isArray(rows) && rows.length > 0) {
    UserModel.setAuthMeta(rows[0], true, false);
    return;
  }
  // A failed find is no proof the row is missing: creating one then could
  // leave the account with two profiles.
  if (create && Array.isArray(rows)) {
    const profile = localProfileDefaults();
    const inserted = await UserMetaModel.insertLocalUserMetasAsync([{ uid, ...profile }]);
    if (!inserted) log.error('the local profile row was not stored');
    UserModel.setAuthMeta(profile, true, false);
    return;
  }
  alertSelf('获取用户额外信息失败，请检查', TIP);
}

async function enterState(uid, create) {
  const rows = await findByUid((f, p, n) => StateModel.findLocalStatesAsync(f, p, n), uid, 'the state');
  if (Array.isArray(rows) && rows.length > 0) {
    UserModel.setState(rows[0], true, false, false, [], false, true);
    return;
  }
  if (create && Array.isArray(rows)) {
    const state = localStateDefaults();
    const inserted = await StateModel.insertLocalStatesAsync([{ uid, ...state }]);
    if (!inserted) log.error('the local state row was not stored');
    UserModel.setState(state, true, false, false, [], false, true);
    return;
  }
  alertSelf('获取用户状态失败，请检查', TIP);
}

// Enters an account offline with its user row; missing profile and state
// rows are created only when `create` is set.
export async function enterLocal(row, create) {
  UserModel.setOnlineMode(false);
  UserModel.setAuth(row, true, false, true);
  const uid = UserModel.auth.identity;
  await Promise.all([enterProfile(uid, create), enterState(uid, create)]);
}

// The start-up decision: the one active user row is the account to enter;
// without one the sign-in box is shown (`showBox`).
export async function checkLocalStatus(showBox) {
  const show = typeof showBox === 'function' ? showBox : () => {};
  const found = await findActiveUser();
  globalThis.performance?.mark?.('bv-account-read');
  if (found.failed || !found.row) {
    log.warn('User not found, warning: ', found.msg);
    show();
    return 'signin';
  }
  if (found.row.identity_type === 'local') {
    await enterLocal(found.row, true);
    return 'local';
  }
  // A server account: its stored token is refreshed. Refused, the box is
  // shown and the rows stay as they are (the next sign-in replaces the
  // active row); unreachable, the account opens offline with what is stored.
  UserModel.setAuth({ login_t: found.row.login_t ?? null }, false, false);
  const result = await UserModel.refreshAuth();
  if (result === 'NetworkError') {
    await enterLocal(found.row, false);
    return 'offline';
  }
  if (result === 'LoginFailure') {
    UserModel.setAuth({ login_t: null }, false, false);
    show();
    return 'signin';
  }
  UserModel.takeLoginResult(result);
  return 'online';
}

// The server copy of a profile or state against the local row: `local`
// changed since the last reconciliation when its revhead passed its
// rev_offline, `server` when the server's revhead did.
export function reconcileCase(localRow, serverRevhead) {
  const revhead = Number(localRow.revhead);
  const revOffline = Number(localRow.rev_offline);
  const server = Number(serverRevhead);
  const local = revhead > revOffline;
  const remote = server > revOffline;
  if (local && !remote) return 'push';
  return 'take';
}

// The seven profile texts, empty.
const emptyProfile = () => Object.fromEntries(Object.keys(UserMetaModel.getAllStringAuthMeta({})).map((k) => [k, '']));

// A server copy stored as reconciled: both counters at the server's revhead.
function revisionPair(server) {
  const revhead = Number.isSafeInteger(Number(server.revhead)) ? Number(server.revhead) : 0;
  return { revhead, rev_offline: revhead };
}

// The two copies a sign-in reconciles: how each finds, stores, sends,
// shows and writes back its local row.
const COPIES = {
  profile: {
    memory: () => UserModel.authMeta,
    find: (uid) => findByUid((f, p, n) => UserMetaModel.findLocalUserMetasAsync(f, p, n), uid, 'the profile'),
    newRow: (server) => ({ ...emptyProfile(), ...defined(UserMetaModel.getAllStringAuthMeta(server)) }),
    insert: (rows) => UserMetaModel.insertLocalUserMetasAsync(rows),
    post: (row) => UserModel.updateAuthMetaByPost(UserMetaModel.getAllStringAuthMeta(row)),
    show: (values) => UserModel.setAuthMeta(values, true, false),
    writeBack: () => UserMetaModel.updateLocalUserMetaAsync(true, true),
  },
  state: {
    memory: () => UserModel.state,
    find: (uid) => findByUid((f, p, n) => StateModel.findLocalStatesAsync(f, p, n), uid, 'the state'),
    newRow: (server) => ({ ...localStateDefaults(), ...defined(StateModel.getAllStringState(server)) }),
    insert: (rows) => StateModel.insertLocalStatesAsync(rows),
    post: (row) => UserModel.updateStateByPost(StateModel.getAllStringState(row)),
    show: (values) => UserModel.setState(values, true, false),
    writeBack: () => StateModel.updateLocalStateAsync(true, true),
  },
};

// Reconciles the profile or the state at a sign-in, the server's copy
// being in memory. No local row: the server's copy is stored as reconciled
// (a row that cannot be read is left alone). Local unchanged, or both
// changed: the server's copy wins and is stored. Only the local copy
// changed: it goes to the server, whose answer is shown and stored; when
// that fails the local row and its marks stay as they are (so the next
// start tries again) and the local values are shown.
async function reconcile(kind, uid) {
  const copy = COPIES[kind];
  const server = copy.memory();
  const rows = await copy.find(uid);
  // A failed find is no proof the row is missing: inserting one then could
  // leave the account with two rows. The local row is left for the next start.
  if (!Array.isArray(rows)) {
    log.error(`the local ${kind} row could not be read; it is reconciled at the next start`);
    return;
  }
  if (rows.length === 0) {
    if (!(await copy.insert([{ ...copy.newRow(server), uid, ...revisionPair(server) }]))) {
      log.error(`the ${kind} row of the account was not stored`);
    }
    return;
  }
  const local = rows[0];
  if (reconcileCase(local, server.revhead) === 'push') {
    const merged = await copy.post(local);
    copy.show(merged || local);
    if (!merged) return;
  }
  await copy.writeBack();
}

// The first data of an online account come with the channel's ready
// acknowledgement; when none has come this long after the channel was
// started, the account is shown from its local data meanwhile (a later
// acknowledgement loads the data again). A test may shorten it.
export const ReadyTiming = { fallbackMs: 15000 };

// The ready acknowledgements are handled one at a time, in arrival order.
let readyChain = Promise.resolve();

// A ready acknowledgement of `handshake`: one synchronisation pass with the
// server's newer entries, then the first-data bundle from the local
// database, shown with the server's topics and shares. Only with data, and
// only while that handshake is the account's.
export async function handleClientReadyAck(handshake, msg) {
  if (!msg || typeof msg !== 'object' || !msg.data || typeof msg.data !== 'object') return;
  const current = () => UserModel.handshake === handshake && !handshake.isClosed();
  if (!current()) return;
  const { clis, topics, curTopic, softlinks } = msg.data;
  try {
    await SyncModel.handleSyncBetweenLocalAndServer(Array.isArray(clis) ? clis : false);
  } catch (e) {
    log.error('the synchronisation pass failed:', e);
  }
  if (!current()) return;
  const clientVars = await prepareClientVars({ firstPage: true });
  SysCodeModel.initLocalSysCode(defaultNote());
  if (!current()) return;
  const server = {
    topics: Array.isArray(topics) ? topics : [],
    curTopic: curTopic ?? null,
    softlinks: softlinks && typeof softlinks === 'object' ? softlinks : {},
  };
  showFirstData(clientVars, (cv) => Ctler.doInitData({ ...cv, ...server }), current);
}

// Where an online account's channel starts.
export const ChannelStart = {
  // Given to the handshake (tests give their socket factory).
  deps: {},
  // The signed-out display, which the sign-in box installs.
  showSignedOut: () => {},

  // A new handshake for the account (an earlier one is closed), the page's
  // listeners on it, the socket opened with the account's token, then the
  // first layout and the listener of a server-forced disconnect: the user
  // model is cleared and the sign-in box shown; the local user rows stay,
  // so the next start tries the same account again.
  start() {
    UserModel.handshake?.close?.();
    UserModel.handshake = null;
    const origin = ServerConf.checkedOrigin();
    if (origin === null) {
      Ctler.setLayoutWidth();
      return initLocalAll((clientVars) => {
        if (clientVars) Ctler.doInitData(clientVars);
      });
    }
    const handshake = getHandshake(origin, this.deps);
    UserModel.handshake = handshake;
    Ctler.doHandshakeOnCallbacks(handshake);
    handshake.getCollabClient().setOnClientReadyAcks((msg) => {
      readyChain = readyChain
        .then(() => handleClientReadyAck(handshake, msg))
        .catch((e) => log.error('the ready acknowledgement failed:', e));
    });
    handshake.connect(UserModel.auth);
    Ctler.setLayoutWidth();
    Ctler.addSocketMsgDisconnectHandler(() => {
      if (UserModel.handshake !== handshake) return;
      UserModel.clearUserModel();
      CosSts.clear();
      this.showSignedOut();
    });
    const fallback = setTimeout(() => {
      if (UserModel.handshake !== handshake || handshake.isClosed() || globalThis.document?.body?.dataset.state === 'shown') return;
      log.warn('no ready acknowledgement yet; the account is shown from its local data');
      initLocalAll((clientVars) => {
        if (clientVars && UserModel.handshake === handshake) Ctler.doInitData(clientVars);
      }).catch((e) => log.error('loading the first data failed:', e));
    }, ReadyTiming.fallbackMs);
    fallback?.unref?.(); // a wait that never holds a test process open
    return Promise.resolve();
  },
};

// Server entries are replayed through the local executor, with no
// acknowledgement items.
SyncModel.setReplayer((op) => LocalCli.handleCliOp(op, [], true));
// A note changed here and on the server merges before the push.
SyncModel.setMerger({ merge: mergeNotesForSync, same: sameContent, bases: syncBases, line: pushSums });
// The sync sign says "pending" while local work waits to be pushed; it is
// looked at again after each pass and each acknowledged push.
Editor.padeditbar.setPendingWork(() => SyncModel.hasPendingWork());
SyncModel.setOnSettled(() => Editor.padeditbar.refreshSyncStatus());
// The local account never synchronises: its note header shows no sync sign.
Editor.padeditbar.setSyncsAtAll(() => UserModel.auth?.identity_type !== 'local');
// A pass that changed the open note loads it again in the editor, which
// rebases the edits it still holds over the new text.
SyncModel.setOnNotesChanged((nids) => {
  const open = NoteModel.curNote?.nid;
  if (open === undefined || open === null || !nids.includes(String(open))) return undefined;
  return typeof Editor.reloadOpenNote === 'function' ? Editor.reloadOpenNote(open, { reason: 'sync' }) : undefined;
});

// After a pass of the loop that changed local records, the views show the
// local data again (the open note stays in the editor).
async function reloadAfterPass(changed) {
  if (!changed || !UserModel.onlineMode || globalThis.document?.body?.dataset.state !== 'shown') return;
  const { topics, curTopic, softlinks, ...clientVars } = await prepareClientVars();
  if (UserModel.onlineMode) Ctler.doInitData(clientVars);
}

// What runs at every change of the online mode: on a switch to online the
// profile and state push, the synchronisation loop and the attachment
// upload loop start (each ends by itself at its first firing offline);
// either way the attachment address cache and the storage credentials are
// dropped (an address or a credential of the other mode is not to be
// trusted).
export const OnlineLoops = {
  modeChanged(online) {
    clearCachedFileKey2TrueUrl();
    CosSts.clear();
    if (!online) return;
    startUuSyncLoop();
    startCliSyncLoop(reloadAfterPass);
    startAfileSyncLoop();
  },
};

// The account's user row after a sign-in: every row inactive, then the
// account's row active with the new token.
async function writeThroughAuth() {
  const a = UserModel.auth;
  await UserModel.logoutLocalAsync();
  const stored = await UserModel.updateUserIfNotExistThenNewAsync({
    identity: a.identity,
    identity_type: a.identity_type,
    login_t: a.login_t,
    last_login_at: a.last_login_at,
    login_try_cnt: a.login_try_cnt,
    updated_at: a.updated_at,
    created_at: a.created_at,
    active: true,
  });
  if (!stored) log.error('User.afterSetCallbacks: 更新本地数据库失败');
}

// The state listener of the account start: after a sign-in the state is
// reconciled and the channel started; a local entry loads the first data;
// any other announcement only lays the panes out.
export function onStateForStart(needUpdateDatas, changed, isSyncBetween, isLocalReady) {
  if (isSyncBetween) {
    const uid = UserModel.auth.identity;
    reconcile('state', uid)
      .catch((e) => log.error('reconciling the state failed:', e))
      .then(() => ChannelStart.start())
      .catch((e) => log.error('starting the account failed:', e));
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
}

let startListenersInstalled = false;

// The write-through and the profile reconciliation, registered before the
// views' own listeners.
export function installStartListeners() {
  if (startListenersInstalled) return;
  startListenersInstalled = true;
  UserModel.addAfterSetAuthCallbacks(() => {
    writeThroughAuth().catch((e) => log.error('User.afterSetCallbacks: 更新本地数据库失败', e));
  }, false);
  UserModel.addAfterSetAuthMetaCallbacks((needUpdateDatas, changed, isSyncBetween) => {
    if (!isSyncBetween) return;
    reconcile('profile', UserModel.auth.identity).catch((e) => log.error('reconciling the profile failed:', e));
  }, true);
  UserModel.addAfterSetOnlineModeCallbacks((online) => OnlineLoops.modeChanged(online));
  // another account may sync where the last did not, or the other way round
  UserModel.addAfterSetAuthCallbacks(() => Editor.padeditbar.redrawSyncStatus(), true);
}

// Activates (or creates) the local anonymous account; true on success.
export async function loginLocalByAnon() {
  const r = await request('login_local_anon', {});
  if (r.code === 0) return true;
  log.error('Login anon err:', r.code, r.msg);
  return false;
}

// The notes of a start's first list; the rest follow once it is shown.
export const FIRST_LIST_PAGE = 100;

// The first-data bundle of the signed-in account, from the local database.
// Its reads are sent together: the store answers them in turn while the
// page waits once, and the note list, the longest, goes last. With
// `firstPage` the list holds at most its first FIRST_LIST_PAGE notes, and
// `partial` says whether there may be more.
async function prepareClientVars({ firstPage = false } = {}) {
  const counted = Promise.all([
    NoteModel.countLocalAllNotesAsync(),
    NoteModel.countLocalByStarAsync(),
    NoteModel.countLocalByTrashAsync(),
  ]);
  const byNotebook = NotebookModel.findLocalNotebooksAsync().then(async (found) => {
    const notebooks = found || [];
    // One query for every notebook.
    return [notebooks, await NoteModel.countLocalNotesByNotebooksAsync(notebooks.map((nb) => nb.bid))];
  });
  const byTag = TagModel.findLocalTagsAsync().then(async (found) => {
    const tags = found || [];
    // One query for every tag; a tag whose count fails is left out.
    return [tags, tags.length > 0 ? await NoteModel.countLocalNotesByTagsAsync(tags.map((t) => t.tid)) : {}];
  });
  const open = stateCurNote();
  const listed = NoteModel.findNotesAsync(firstPage ? FIRST_LIST_PAGE : 0);
  const [[noteCnt, noteCntByStar, noteCntByTrash], [notebooks, noteCntByNotebook], [tags, noteCntByTag], stated, found] =
    await Promise.all([counted, byNotebook, byTag, open, listed]);
  const notes = found || [];
  // The state's note, else the first of the list, else false.
  // (list items hold no content: the first is read whole)
  const curNote = stated ?? (notes.length > 0 ? (await NoteModel.findLocalNoteByIdAsync(notes[0].nid)) || false : false);
  const clientVars = {
    noteCnt,
    noteCntByStar,
    noteCntByTrash,
    notebooks,
    noteCntByNotebook,
    notebookSlCnt: {},
    tags,
    noteCntByTag,
    notes,
    noteSlCnt: {},
    curNote,
    topics: [],
    curTopic: null,
    softlinks: {},
    partial: firstPage && notes.length >= FIRST_LIST_PAGE,
  };
  return clientVars;
}

export const FillTiming = { tries: 5, pauseMs: 500 };

// A start's first data: shown with the first page of the note list, then
// the whole list, read in the background. The whole list replaces the page
// only while no other list was set since (a navigation's list is newer) and
// `alive` holds. When a command that may change notes was sent during its
// find, it is read again after a pause; the last try is shown as it is, as
// a navigation's list would be.
function showFirstData(clientVars, show, alive) {
  show(clientVars);
  if (!clientVars?.partial) return;
  fillNoteList(alive).catch((e) => log.error('reading the whole note list failed:', e));
}

async function fillNoteList(alive) {
  for (let tries = 1; ; tries++) {
    const generation = NoteModel.notesGeneration;
    const writes = noteWritesSent();
    const notes = await NoteModel.findNotesAsync();
    if (notes === false || NoteModel.notesGeneration !== generation || !alive()) return;
    if (noteWritesSent() === writes || tries >= FillTiming.tries) {
      Ctler.fillNotes(notes);
      return;
    }
    await new Promise((r) => setTimeout(r, FillTiming.pauseMs));
    if (NoteModel.notesGeneration !== generation) return;
  }
}

// The note of the state's cur_note_id when it exists and is the user's own,
// else null.
async function stateCurNote() {
  const id = toBigId(UserModel.state?.cur_note_id);
  if (id === null || id === 0n) return null;
  const note = await NoteModel.findLocalNoteByIdAsync(id);
  return note && note.sl_type === 'src' ? note : null;
}

// The editor's default note, or null (logged): then no default is stored.
function defaultNote() {
  try {
    return getEditorParts();
  } catch (e) {
    log.error('the editor gives no default note:', e?.message ?? e);
    return null;
  }
}

// Makes sure the default settings exist, then builds the bundle for a
// start: `callback` gets it with the first page of the note list, and the
// whole list follows.
export async function initLocalAll(callback) {
  SysCodeModel.initLocalSysCode(defaultNote());
  const identity = UserModel.auth?.identity;
  const clientVars = await prepareClientVars({ firstPage: true });
  const show = (cv) => {
    if (typeof callback === 'function') callback(cv);
  };
  showFirstData(clientVars, show, () => UserModel.auth?.identity === identity);
  return clientVars;
}

// A profile or state change made in a view becomes one operation of the
// changed keys, applied locally and queued for the push.
function changeListener(cmd, field) {
  return (needUpdateDatas, changed) => {
    if (!changed || Object.keys(changed).length === 0) return;
    const op = newCliOp(cmd, { [field]: changed });
    LocalCli.handleCliOp(op, Array.isArray(needUpdateDatas) ? needUpdateDatas : [], UserModel.onlineMode);
  };
}

let writeListenersInstalled = false;

export function installWriteListeners() {
  if (writeListenersInstalled) return;
  writeListenersInstalled = true;
  UserModel.addAfterSetAuthMetaCallbacks(changeListener('uua', 'authMeta'), false);
  UserModel.addAfterSetStateCallbacks(changeListener('uus', 'state'), false);
}
