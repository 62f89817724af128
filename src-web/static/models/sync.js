// The synchronisation engine's requests: the server's operation log after
// a mark ("/latestClis") and the current server records of given ids
// ("/syncData", in batches of 100).
import { log } from '../utils/log.js';
import { postApi } from './server.js';
import { SysCodeModel } from './sys-code.js';
import { UserModel } from './user.js';
import { idText } from './utils.js';

export const SYNC_BATCH_SIZE = 100;

// Consecutive slices of at most `size` elements, in order.
export function splitArrayBatch(array, size) {
  const list = Array.isArray(array) ? array : [];
  const out = [];
  for (let i = 0; i < list.length; i += size) out.push(list.slice(i, i + size));
  return out;
}

export const SyncModel = {
  // The server's operation-log entries after `cid` (else the stored
  // "remote_cli_id", else "0"), oldest first; false when the request fails.
  async getLatestClis(callback, cid) {
    const done = (v) => (typeof callback === 'function' && callback(v), v);
    if (!UserModel.auth.login_t) {
      log.error('登录失败: login token is null');
      return done(false);
    }
    let after = cid;
    if (after === undefined || after === null || after === '') after = await SysCodeModel.findLocalSysCodeByKeyAsync('remote_cli_id');
    const text = after === false || after === undefined || after === null || after === '' ? '0' : idText(after);
    if (text === null) {
      log.error('获取数据失败: the mark is not an id:', after);
      return done(false);
    }
    const r = await postApi('/latestClis', { loginT: UserModel.auth.login_t, cid: text }, { transportText: '获取数据失败，网络错误: ' });
    return done(r.ok ? r.data : false);
  },

  // The server's current records of `ids` (one kind), fetched in batches of
  // 100 sent together: {records, failedIds}. Records of the batches that
  // answered come in batch order; the ids of a batch that failed are listed
  // in failedIds and must not be taken as deleted on the server.
  async sendBatchRequests(ids, path, dataType) {
    const list = Array.isArray(ids) ? ids : [];
    if (list.length === 0 || !UserModel.auth.login_t) return { records: [], failedIds: UserModel.auth.login_t ? [] : list.slice() };
    const batches = splitArrayBatch(list, SYNC_BATCH_SIZE);
    const answers = await Promise.all(
      batches.map((batch) =>
        postApi(`/${path}`, { loginT: UserModel.auth.login_t, dataType, ids: batch.map((id) => idText(id) ?? String(id)) }, { needData: false }),
      ),
    );
    const records = [];
    const failedIds = [];
    answers.forEach((r, i) => {
      if (r.ok && (Array.isArray(r.data) || r.data === null || r.data === undefined)) {
        if (Array.isArray(r.data)) records.push(...r.data);
      } else {
        log.error('sync 获取失败', dataType, batches[i].length);
        failedIds.push(...batches[i]);
      }
    });
    return { records, failedIds };
  },

  // One synchronisation pass with the server's log entries newer than the
  // announced mark (false when they could not be had). The channel's ready
  // acknowledgement runs it before the first data are loaded. The pass is
  // not part of this build yet: it returns at once and nothing is pulled or
  // pushed.
  async handleSyncBetweenLocalAndServer(clis) {
    log.info('synchronisation pass with', Array.isArray(clis) ? clis.length : 0, 'server entries: not run');
    return false;
  },

  sendTagBatchRequests(ids) {
    return this.sendBatchRequests(ids, 'syncData', 'tag');
  },
  sendNoteboookBatchRequests(ids) {
    return this.sendBatchRequests(ids, 'syncData', 'notebook');
  },
  sendNoteBatchRequests(ids) {
    return this.sendBatchRequests(ids, 'syncData', 'note');
  },
};
