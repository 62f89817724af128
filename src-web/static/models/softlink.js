// Sharing: the shares the server reported (item id -> shares, and the share
// counts per note and notebook), the account search of the share dialog and
// the share change "us", which only the server carries out.
import { log } from '../utils/log.js';
import { trimTitle } from '../utils/page.js';
import { addObserverLists, notifyObservers } from './observers.js';
import { sendServerOp, serverOp } from './server-ops.js';
import { UserModel } from './user.js';
import { idText } from './utils.js';

export const OFFLINE_SOFTLINK = '本地模式下不允许发送Softlink请求';

const isMap = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

// The key shares are kept under: an id as decimal text, a list of note ids
// comma-joined.
export function softlinkKey(srcid) {
  const one = (v) => idText(v) ?? String(v ?? '');
  return Array.isArray(srcid) ? srcid.map(one).join(',') : one(srcid);
}

export const SoftlinkModel = {
  softlinks: {},
  notebookSlCnt: {},
  noteSlCnt: {},

  // A falsy value keeps the shares as they are.
  setSoftlinks(value, notifyModel2ui, notifyUi2model) {
    if (isMap(value)) this.softlinks = value;
    else if (value) log.error('shares are not a map:', value);
    notifyObservers(this, 'Softlinks', notifyModel2ui, notifyUi2model, [this.softlinks]);
  },

  setNotebookSlCnt(value, notifyModel2ui, notifyUi2model) {
    this.notebookSlCnt = isMap(value) ? value : {};
    notifyObservers(this, 'NotebookSlCnt', notifyModel2ui, notifyUi2model, [this.notebookSlCnt]);
  },

  setNoteSlCnt(value, notifyModel2ui, notifyUi2model) {
    this.noteSlCnt = isMap(value) ? value : {};
    notifyObservers(this, 'NoteSlCnt', notifyModel2ui, notifyUi2model, [this.noteSlCnt]);
  },

  // The shares of a notebook id or of a list of note ids ([] when none).
  findSoftlinks(srcid) {
    const list = this.softlinks[softlinkKey(srcid)];
    return Array.isArray(list) ? list : [];
  },

  // Accounts matching the typed text ("/searchUser", angle brackets sent
  // escaped); false when none match or the request fails.
  async searchShareUsers(text, callback) {
    const r = await UserModel.withToken('/searchUser', { searchKey: trimTitle(text) }, { needData: false });
    const found = r.ok && r.data && (!Array.isArray(r.data) || r.data.length > 0) ? r.data : false;
    if (typeof callback === 'function') callback(found);
    return found;
  },

  // Sends a share change: the operation when it left, else false.
  updateSoftlink(srcid, srctype, adds, changes, dels) {
    const op = serverOp('us', { srcid, srctype, adds: adds ?? {}, changes: changes ?? {}, dels: dels ?? {} });
    const counts = srctype === 'note' ? 'noteSlCnt' : 'notebookSlCnt';
    return sendServerOp(op, ['softlinks', counts], OFFLINE_SOFTLINK) ? op : false;
  },
};

addObserverLists(SoftlinkModel, ['Softlinks', 'NotebookSlCnt', 'NoteSlCnt']);
