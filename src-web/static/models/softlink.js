// Sharing: the server's account search for the share dialog.
import { trimTitle } from '../utils/page.js';
import { UserModel } from './user.js';

export const SoftlinkModel = {
  // Accounts matching the typed text ("/searchUser", angle brackets sent
  // escaped); false when none match or the request fails.
  async searchShareUsers(text, callback) {
    const r = await UserModel.withToken('/searchUser', { searchKey: trimTitle(text) }, { needData: false });
    const found = r.ok && r.data && (!Array.isArray(r.data) || r.data.length > 0) ? r.data : false;
    if (typeof callback === 'function') callback(found);
    return found;
  },
};
