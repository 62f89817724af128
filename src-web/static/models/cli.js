// The local operation log (table cli): every operation that changed local
// data, appended in execution order; its ids are the local high-water marks
// of synchronisation. The page only appends and reads.
import { log } from '../utils/log.js';
import { request, requestCb } from './db.js';
import { withUserScope } from './user.js';
import { stringifyWithBigInt, toBigId } from './utils.js';

const ALL = -1;

export const CliModel = {
  insertLocalClis(list, callback) {
    return requestCb('insert_clis', { clisJson: stringifyWithBigInt(list ?? []) }, callback);
  },

  async insertLocalClisAsync(list) {
    const r = await request('insert_clis', { clisJson: stringifyWithBigInt(list ?? []) });
    if (r.code === 0 && r.data) return r.data;
    log.error('New cli error: ', r.msg);
    return false;
  },

  // Appends one operation; the stored row, false, or nothing without uid
  // or operation.
  async logDmpCliAsync(uid, operation, id) {
    if (!uid || !operation) return undefined;
    const el = { uid, cli: operation };
    if (id !== undefined && id !== null) {
      const b = toBigId(id);
      if (b === null) {
        log.error('New cli error: ', 'bad id', id);
        return false;
      }
      el.id = b;
    }
    const rows = await this.insertLocalClisAsync([el]);
    return Array.isArray(rows) && rows.length > 0 ? rows[0] : false;
  },

  findLocalClis(filter, pNum, pSize, callback) {
    return requestCb('find_clis', { filter: stringifyWithBigInt(filter ?? {}), pNum, pSize }, callback);
  },

  async findLocalClisAsync(filter, pNum, pSize) {
    const r = await request('find_clis', { filter: stringifyWithBigInt(filter ?? {}), pNum, pSize });
    if (r.code === 0 && r.data) return r.data;
    log.error('Find cls error: ', r.msg);
    return false;
  },

  async findLocalLatestCliAsync() {
    const f = withUserScope({ $and: {}, $sort: [{ id: '$desc' }] }, 'findLocalLatestCliAsync');
    if (!f) return false;
    const rows = await this.findLocalClisAsync(f, 0, 1);
    return Array.isArray(rows) && rows.length > 0 ? rows[0] : false;
  },

  // The account's rows after `bound` (0 when absent), oldest first.
  async findLocalGtCliAsync(bound) {
    const b = toBigId(bound);
    if (b === null) {
      log.error('findLocalGtCliAsync: bad bound', bound);
      return false;
    }
    const f = withUserScope({ $and: { id: { $gt: b } }, $sort: [{ id: '$asc' }] }, 'findLocalGtCliAsync');
    if (!f) return false;
    return this.findLocalClisAsync(f, ALL, ALL);
  },
};
