// The attachment store's page side: what the account start and sign-out
// need of it.
import { log } from '../utils/log.js';
import { request } from './db.js';

export const AfileModel = {
  // Removes the attachment files written out in plain form, so that no
  // copy of the user's files stays behind; true when the store answered so.
  async deleteCachedAfilesLocal() {
    const r = await request('delete_cached_afiles', {});
    if (r.code === 0) return true;
    if (r.code !== -1 && r.code !== -2) log.error('deleteCachedAfilesLocal:', r.msg);
    return false;
  },
};
