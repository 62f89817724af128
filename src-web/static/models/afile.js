// The attachment store's commands (table `afile` of `assets.db`), each
// answering the parsed reply {code, msg, data}. A file is the set of rows of
// one (uid, name, ext), its parts numbered from 0; paging is never used.
//
// A file is replaced atomically: its new parts go in under a staging name
// of their own, and only when every part is stored do they take the file's
// name, the old parts going in the same store transaction. A failure on the
// way removes the staged parts and leaves the old file as it was.
import { log } from '../utils/log.js';
import { secureRandomString } from '../utils/random.js';
import { request } from './db.js';
import { STAGING_PREFIX } from './file-keys.js';
import { stringifyWithBigInt } from './utils.js';

const ALL = { pNum: -1, pSize: -1 };

const fileFilter = (uid, name, ext) => ({ $and: { name: { $eq: name }, ext: { $eq: ext }, uid: { $eq: uid } } });

export const AfileModel = {
  // One part: meta {uid, name, ext, synced, idx}, part the base64 text.
  insertPart(meta, part) {
    return request('insert_afile', { afileMeta: stringifyWithBigInt(meta), afilePart: part });
  },

  // [path] of the file written out (again, with forceNew), [] when none is
  // stored ("Not Found", or "Incomplete..." for a file with a part missing).
  findFile(uid, name, ext, forceNew) {
    return request('find_afile', { uid, name, ext, forceNew: !!forceNew, ...ALL });
  },

  // The paths of the complete files of an upload state, written out.
  listFiles(uid, synced) {
    return request('find_afiles', { uid, synced: !!synced, ...ALL });
  },

  // Marks a file uploaded; `storedBefore` (ms) keeps a file stored again
  // while it was on its way from being marked by the upload of the copy
  // it replaced.
  markSynced(uid, name, ext, storedBefore) {
    const f = fileFilter(uid, name, ext);
    if (storedBefore !== undefined) f.$and.created_at = { $lt: storedBefore };
    return request('update_afiles', { filterWithSet: stringifyWithBigInt({ ...f, $set: { synced: true } }) });
  },

  deleteFile(uid, name, ext) {
    return request('delete_afiles', { filter: stringifyWithBigInt(fileFilter(uid, name, ext)) });
  },

  // A fresh staging name for the new parts of a file.
  stagingName() {
    return STAGING_PREFIX + secureRandomString(20);
  },

  // The staged parts take the file's name and the old parts go, in one
  // store command that commits both or neither. {ok} or {ok: false, code,
  // msg}; on failure the staged parts are removed.
  async commitStaged(uid, staging, name, ext, parts) {
    const r = await request('replace_afile', { uid, stagingName: staging, name, ext, partCount: parts });
    if (r.code === 0 && r.data === parts) return { ok: true };
    await this.dropStaged(uid, staging, ext);
    return { ok: false, code: r.code, msg: r.msg || `${r.data} of ${parts} parts renamed` };
  },

  async dropStaged(uid, staging, ext) {
    const r = await this.deleteFile(uid, staging, ext);
    if (r.code !== 0 || r.data < 0) log.error('the staged parts of a file were not removed:', r.msg);
  },

  // Removes the attachment files written out in plain form, so that no
  // copy of the user's files stays behind; true when the store answered so.
  async deleteCachedAfilesLocal() {
    const r = await request('delete_cached_afiles', {});
    if (r.code === 0) return true;
    if (r.code !== -1 && r.code !== -2) log.error('deleteCachedAfilesLocal:', r.msg);
    return false;
  },
};
