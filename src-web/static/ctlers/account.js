// Starting an account: the start-up decision, the local entry with the
// new-user rows, the first-data bundle, and the listeners that turn profile
// and state changes made in a view into operations.
import { LocalCli } from '../cliengine/local-cli.js';
import { newCliOp } from '../cliengine/ops.js';
import { getEditorParts } from '../editor/index.js';
import { request } from '../models/db.js';
import { NoteModel } from '../models/note.js';
import { NotebookModel } from '../models/notebook.js';
import { StateModel } from '../models/state.js';
import { SysCodeModel } from '../models/sys-code.js';
import { TagModel } from '../models/tag.js';
import { UserMetaModel } from '../models/user-meta.js';
import { UserModel } from '../models/user.js';
import { stringifyWithBigInt, toBigId } from '../models/utils.js';
import { log } from '../utils/log.js';
import { alertSelf } from '../utils/dialogs.js';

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
const byUid = (uid) => ({ $and: { uid: { $eq: uid } } });

// The active user row: {row} (row null when there is none) or {failed, msg}.
async function findActiveUser() {
  const filter = { $and: { active: { $eq: true } } };
  const r = await request('find_users', { filter: stringifyWithBigInt(filter), pNum: 0, pSize: 1 });
  if (r.code !== 0 || !Array.isArray(r.data)) return { failed: true, msg: r.msg };
  return { row: r.data[0] ?? null, msg: r.msg };
}

async function enterProfile(uid, create) {
  const rows = await UserMetaModel.findLocalUserMetasAsync(byUid(uid), 0, 1);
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
  const rows = await StateModel.findLocalStatesAsync(byUid(uid), 0, 1);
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
  if (found.failed || !found.row) {
    log.warn('User not found, warning: ', found.msg);
    show();
    return 'signin';
  }
  if (found.row.identity_type === 'local') {
    await enterLocal(found.row, true);
    return 'local';
  }
  // Server accounts start through the sign-in flows, which this build does
  // not carry yet: their user rows stay as they are and the box is shown.
  log.warn('a server account is active, but server sign-in is not available: showing the sign-in box');
  show();
  return 'signin';
}

// Activates (or creates) the local anonymous account; true on success.
export async function loginLocalByAnon() {
  const r = await request('login_local_anon', {});
  if (r.code === 0) return true;
  log.error('Login anon err:', r.code, r.msg);
  return false;
}

// The first-data bundle of the signed-in account, from the local database.
async function prepareClientVars(callback) {
  const noteCnt = await NoteModel.countLocalAllNotesAsync();
  const noteCntByStar = await NoteModel.countLocalByStarAsync();
  const noteCntByTrash = await NoteModel.countLocalByTrashAsync();
  const notebooks = (await NotebookModel.findLocalNotebooksAsync()) || [];
  // One query for every notebook.
  const noteCntByNotebook = await NoteModel.countLocalNotesByNotebooksAsync(notebooks.map((nb) => nb.bid));
  const tags = (await TagModel.findLocalTagsAsync()) || [];
  // One query for every tag; a tag whose count fails is left out.
  const noteCntByTag = tags.length > 0 ? await NoteModel.countLocalNotesByTagsAsync(tags.map((t) => t.tid)) : {};
  const notes = (await NoteModel.findNotesAsync()) || [];
  const curNote = await chooseCurNote(notes);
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
  };
  if (typeof callback === 'function') callback(clientVars);
  return clientVars;
}

// The note of the state's cur_note_id when it exists and is the user's own,
// else the first of the list, else false.
async function chooseCurNote(notes) {
  const id = toBigId(UserModel.state?.cur_note_id);
  if (id !== null && id !== 0n) {
    const note = await NoteModel.findLocalNoteByIdAsync(id);
    if (note && note.sl_type === 'src') return note;
  }
  return notes.length > 0 ? notes[0] : false;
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

// Makes sure the default settings exist, then builds the bundle.
export function initLocalAll(callback) {
  SysCodeModel.initLocalSysCode(defaultNote());
  return prepareClientVars(callback);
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
