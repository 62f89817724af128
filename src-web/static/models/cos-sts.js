// Temporary credentials of the cloud object storage ("/cosSts"), shared by
// every upload and download: fetched one at a time, callers served in the
// order they asked, and kept for 1,500,000 ms.
import { log } from '../utils/log.js';
import { UserModel } from './user.js';

export const STS_CACHE_MS = 1500000;

export const CosSts = {
  cached: null,
  fetchedAt: 0,
  queue: [],
  running: false,

  // The callback gets the credentials' data, or false.
  newCosSts(callback) {
    if (typeof callback !== 'function') throw new Error('Callback is required');
    this.queue.push(callback);
    if (!this.running) this.serveNext();
  },

  newCosStsAsync() {
    return new Promise((resolve) => this.newCosSts(resolve));
  },

  async serveNext() {
    this.running = true;
    while (this.queue.length > 0) {
      const callback = this.queue.shift();
      let out = false;
      try {
        out = await this.credentials();
      } catch (e) {
        log.error('cosSts:', e);
      }
      try {
        callback(out);
      } catch (e) {
        log.error('cosSts caller failed:', e);
      }
    }
    this.running = false;
  },

  async credentials() {
    if (this.cached && Date.now() - this.fetchedAt < STS_CACHE_MS) return this.cached;
    const r = await UserModel.withToken('/cosSts', {});
    if (!r.ok || typeof r.data !== 'object') return false;
    this.cached = r.data;
    this.fetchedAt = Date.now();
    return this.cached;
  },

  // Forgets the credentials (another account signs in).
  clear() {
    this.cached = null;
    this.fetchedAt = 0;
  },
};
