// The user's profile row: written from UserModel.authMeta, read back.
import { log } from '../utils/log.js';
import { dataOr, request, requestCb } from './db.js';
import { UserModel, signedInIdentity } from './user.js';
import { stringifyWithBigInt } from './utils.js';

const PROFILE_KEYS = ['avatar', 'fullname', 'mobile', 'alipay_username', 'alipay_userid', 'wechat_username', 'wechat_userid'];

export const UserMetaModel = {
  insertLocalUserMetas(list, callback) {
    return requestCb('insert_user_metas', { userMetasJson: stringifyWithBigInt(list ?? []) }, callback);
  },
  async insertLocalUserMetasAsync(list) {
    return dataOr(await request('insert_user_metas', { userMetasJson: stringifyWithBigInt(list ?? []) }), false, 'insertLocalUserMetasAsync');
  },

  findLocalUserMetas(filter, pNum, pSize, callback) {
    return requestCb('find_user_metas', { filter: stringifyWithBigInt(filter ?? {}), pNum, pSize }, callback);
  },
  async findLocalUserMetasAsync(filter, pNum, pSize) {
    return dataOr(await request('find_user_metas', { filter: stringifyWithBigInt(filter ?? {}), pNum, pSize }), false, 'findLocalUserMetasAsync');
  },

  // One update of the user's row with the seven profile keys.
  async updateLocalUserMetaAsync(updateRevhead = false, updateRevOffline = false, callback) {
    const what = 'updateLocalUserMetaAsync';
    const done = (v) => {
      if (typeof callback === 'function') callback(v);
      return v;
    };
    const uid = signedInIdentity(what);
    if (uid === null) return done(false);
    const meta = UserModel.authMeta ?? {};
    const $set = {};
    for (const k of PROFILE_KEYS) if (meta[k] !== undefined) $set[k] = meta[k];
    if (Object.keys($set).length === 0) {
      log.error(`${what}: no profile values to write`);
      return done(false);
    }
    if (updateRevhead) $set.revhead = meta.revhead;
    if (updateRevOffline) $set.rev_offline = meta.revhead;
    const r = await request('update_user_metas', { filterWithSet: stringifyWithBigInt({ $set, $and: { uid: { $eq: uid } } }) });
    if (r.code === 0 && typeof r.data === 'number' && r.data > 0) return done(r.data);
    if (r.code !== -1 && r.code !== -2) log.error(`${what}: nothing updated:`, r.msg);
    return done(false);
  },

  getAllStringAuthMeta(meta = UserModel.authMeta) {
    const m = meta ?? {};
    return Object.fromEntries(PROFILE_KEYS.map((k) => [k, m[k]]));
  },
};
