// The user's key/value settings (sys_code rows): the default content of new
// notes, the synchronisation high-water marks, the pending sign-in state.
//
// Upserts of one key run one after another (a chain per user and key), so
// two of them never both find the key absent and race for the insert. The
// marks are raised only upwards, compared as big integers (sys_code.value is
// text, where "9" > "10"), with a compare-and-set update.
import { log } from '../utils/log.js';
import { dataOr, request } from './db.js';
import { signedInIdentity } from './user.js';
import { stringifyWithBigInt } from './utils.js';

const ALL = -1;
const CAS_ATTEMPTS = 5;

const DEFAULT_KEYS = ['default_title', 'default_text', 'default_pool', 'default_attribs'];

const chains = new Map();

function chained(uid, key, task) {
  const k = `${uid}\u0000${key}`;
  const run = (chains.get(k) ?? Promise.resolve()).then(task);
  const tail = run.catch(() => {});
  chains.set(k, tail);
  tail.then(() => {
    if (chains.get(k) === tail) chains.delete(k);
  });
  return run;
}

function valueText(v) {
  if (typeof v === 'string') return v;
  if (typeof v === 'number' || typeof v === 'bigint' || typeof v === 'boolean') return String(v);
  if (v === undefined || v === null) return '';
  return stringifyWithBigInt(v);
}

function bigOf(text) {
  if (typeof text === 'bigint') return text;
  if (typeof text === 'number') return Number.isSafeInteger(text) ? BigInt(text) : null;
  if (typeof text === 'string' && /^-?\d+$/.test(text.trim())) return BigInt(text.trim());
  return null;
}

// {ok, row}: ok false when the find failed; row undefined when absent.
async function findRow(uid, key) {
  const filter = { $and: { uid: { $eq: uid }, key: { $eq: key } } };
  const r = await request('find_sys_codes', { filter: stringifyWithBigInt(filter), pNum: ALL, pSize: ALL });
  if (r.code !== 0 || !Array.isArray(r.data)) {
    if (r.code !== -1 && r.code !== -2) log.error(`find sys_code ${key} failed:`, r.msg);
    return { ok: false };
  }
  return { ok: true, row: r.data[0] };
}

async function insertRow(uid, key, value) {
  const r = await request('insert_sys_codes', { codesJson: stringifyWithBigInt([{ uid, key, value }]) });
  return r.code === 0 && Array.isArray(r.data) && r.data.length > 0 ? r.data : false;
}

// The update's row count (> 0), or 0 when no row matched.
async function updateRow(uid, key, value, expected) {
  const $and = { uid: { $eq: uid }, key: { $eq: key } };
  if (expected !== undefined) $and.value = { $eq: expected };
  const r = await request('update_sys_codes', { filterWithSet: stringifyWithBigInt({ $and, $set: { value } }) });
  return r.code === 0 && typeof r.data === 'number' && r.data > 0 ? r.data : 0;
}

async function upsert(uid, key, value) {
  for (let i = 0; i < CAS_ATTEMPTS; i++) {
    const found = await findRow(uid, key);
    if (!found.ok) return false;
    if (found.row) {
      const n = await updateRow(uid, key, value);
      if (n) return n;
      log.error(`update sys_code ${key} changed nothing`);
      return false;
    }
    const rows = await insertRow(uid, key, value);
    if (rows) return rows;
    // Refused: another writer inserted the key meanwhile; update it instead.
  }
  log.error(`upsert sys_code ${key} gave up`);
  return false;
}

async function raise(uid, key, value, target) {
  for (let i = 0; i < CAS_ATTEMPTS; i++) {
    const found = await findRow(uid, key);
    if (!found.ok) return false;
    if (!found.row) {
      const rows = await insertRow(uid, key, value);
      if (rows) return rows;
      continue;
    }
    const stored = found.row.value;
    const current = bigOf(stored);
    if (current === null) log.error(`sys_code ${key} holds no integer (${stored}); it is replaced`);
    else if (current >= target) return 0;
    const n = await updateRow(uid, key, value, stored);
    if (n) return n;
    // The value changed between the read and the write: read again.
  }
  log.error(`raise sys_code ${key} gave up`);
  return false;
}

// The default note ({title, text, pool, attribs}) as the four settings, or
// null for a missing one (logged).
function defaultNoteSettings(note) {
  if (!note || typeof note !== 'object') {
    log.error('initLocalSysCode: no default note given');
    return null;
  }
  return {
    default_title: note.title,
    default_text: note.text,
    default_pool: note.pool,
    default_attribs: note.attribs,
  };
}

export const SysCodeModel = {
  // The value of the user's setting, or false (also when absent).
  async findLocalSysCodeByKeyAsync(key) {
    const uid = signedInIdentity('findLocalSysCodeByKeyAsync');
    if (uid === null) return false;
    const found = await findRow(uid, key);
    return found.ok && found.row ? found.row.value : false;
  },

  // Stores the default content of new notes (the editor's default note,
  // given by the caller) once per user, a value already there staying, and
  // drops a pending sign-in state.
  initLocalSysCode(defaultNote) {
    const uid = signedInIdentity('initLocalSysCode');
    if (uid === null) return;
    const lookups = DEFAULT_KEYS.map((key) => [key, findRow(uid, key)]);
    const filter = { $and: { uid: { $eq: uid }, key: { $eq: 'wechat-state' } } };
    request('delete_sys_codes', { filter: stringifyWithBigInt(filter) });
    const parts = defaultNoteSettings(defaultNote);
    for (const [key, lookup] of lookups) {
      lookup.then((found) => {
        // Without a default note nothing is stored: a stored
        // value is never replaced, so a wrong default would stay for good.
        if (!found.ok || found.row || !parts) return undefined;
        const v = parts[key];
        // The store keeps a non-text value (the pool) as its JSON text.
        return insertRow(uid, key, v === undefined || v === null ? '' : v).then((rows) => {
          if (!rows) log.error(`initLocalSysCode: ${key} not stored`);
        });
      });
    }
  },

  // Inserts or replaces the user's setting.
  tryUpdateLocalSysCodeAsync(key, value) {
    const uid = signedInIdentity('tryUpdateLocalSysCodeAsync');
    if (uid === null) return Promise.resolve(false);
    return chained(uid, key, () => upsert(uid, key, valueText(value)));
  },

  // The values of several of the user's settings in one read: key -> value
  // (an absent key is missing), or false when the read failed.
  async findLocalSysCodesByKeysAsync(keys) {
    const uid = signedInIdentity('findLocalSysCodesByKeysAsync');
    if (uid === null) return false;
    const out = new Map();
    if (keys.length === 0) return out;
    const filter = { $and: { uid: { $eq: uid }, key: { $in: keys } } };
    const r = await request('find_sys_codes', { filter: stringifyWithBigInt(filter), pNum: ALL, pSize: ALL });
    if (r.code !== 0 || !Array.isArray(r.data)) {
      if (r.code !== -1 && r.code !== -2) log.error('find sys_codes failed:', r.msg);
      return false;
    }
    for (const row of r.data) out.set(row.key, row.value);
    return out;
  },

  // Inserts or replaces several settings: [key, value] pairs, `present` the
  // keys already stored. The absent ones go in one write, the present ones
  // are updated together; a key the one write could not take (another
  // writer inserted it meanwhile) is stored on its own. True when every
  // one was stored.
  async tryUpdateLocalSysCodesAsync(pairs, present) {
    const uid = signedInIdentity('tryUpdateLocalSysCodesAsync');
    if (uid === null) return false;
    const fresh = pairs.filter(([k]) => !present.has(k));
    const known = pairs.filter(([k]) => present.has(k));
    const single = (k, v) => chained(uid, k, () => upsert(uid, k, valueText(v)));
    const writes = known.map(([k, v]) => chained(uid, k, () => updateRow(uid, k, valueText(v))).then((n) => n || single(k, v)));
    if (fresh.length > 0) {
      const r = await request('insert_sys_codes', { codesJson: stringifyWithBigInt(fresh.map(([key, v]) => ({ uid, key, value: valueText(v) }))) });
      const ok = r.code === 0 && Array.isArray(r.data) && r.data.length === fresh.length;
      if (!ok) writes.push(...fresh.map(([k, v]) => single(k, v)));
    }
    const results = await Promise.all(writes);
    return results.every((x) => !!x);
  },

  // Raises an integer setting (a high-water mark) to value; a stored value
  // as high or higher stays (the result is then 0).
  tryUpdateLocalSysCodeAsyncWhenLtVal(key, value) {
    const uid = signedInIdentity('tryUpdateLocalSysCodeAsyncWhenLtVal');
    if (uid === null) return Promise.resolve(false);
    const target = bigOf(value);
    if (target === null) {
      log.error(`tryUpdateLocalSysCodeAsyncWhenLtVal: ${key} value is not an integer:`, value);
      return Promise.resolve(false);
    }
    return chained(uid, key, () => raise(uid, key, target.toString(), target));
  },

  // Removes the user's setting; the number of rows deleted, or false.
  async deleteLocalSysCodeAsync(key) {
    const uid = signedInIdentity('deleteLocalSysCodeAsync');
    if (uid === null) return false;
    const filter = { $and: { uid: { $eq: uid }, key: { $eq: key } } };
    const r = await request('delete_sys_codes', { filter: stringifyWithBigInt(filter) });
    return r.code === 0 && typeof r.data === 'number' && r.data >= 0 ? r.data : dataOr(r, false, 'deleteLocalSysCodeAsync');
  },
};
