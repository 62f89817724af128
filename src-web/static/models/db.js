// Reply parsing, the table creation at boot, and the calling conventions
// every model shares:
//  - callback forms call back with (code, msg, data) of the reply;
//  - promise forms (names ending in Async) return data on success and a
//    failure value (false, 0 for counts) after logging;
//  - a browser build sends nothing: code -2 / the failure value;
//  - a command the dispatcher rejects never escapes a model: callback forms
//    get (-1, the rejection text, undefined), promise forms the failure value.
import { Build } from '../utils/build.js';
import { log } from '../utils/log.js';
import { isWindows } from '../utils/page.js';
import { appDataDir, getInvoke, shellGeneration } from './bridge.js';
import { parseWithBigInt } from './utils.js';

const RETURN_NULL = 'Return value is null';

// Creation order at boot.
export const INIT_TABLE_COMMANDS = [
  'init_table_user',
  'init_table_user_meta',
  'init_table_state',
  'init_table_note',
  'init_table_note_tag',
  'init_table_notebook',
  'init_table_tag',
  'init_table_sys_code',
  'init_table_chat',
  'init_table_note_revision',
  'init_table_notebook_revision',
  'init_table_tag_revision',
  'init_table_chat_msg',
  'init_table_file',
  'init_table_cli',
];

const DB_FOLDER_NAME = 'velmora-app';

export function webGuardText() {
  return '不应该调用这个函数，模式IS_WEB is' + Build.IS_WEB;
}

// A reply text as {code, msg, data}, or null when it is empty, not JSON or
// not an object (a reply of another shape has no code to trust).
function parseReply(text) {
  if (typeof text !== 'string' || text === '') return null;
  let v;
  try {
    v = parseWithBigInt(text);
  } catch (e) {
    log.error('Reply is not JSON:', e.message);
    return null;
  }
  if (v === null || typeof v !== 'object' || Array.isArray(v)) return null;
  return { code: v.code, msg: v.msg, data: v.data };
}

function handleReturnAsync(text) {
  const r = parseReply(text);
  if (!r) {
    log.error(RETURN_NULL);
    return { code: -1, msg: RETURN_NULL, data: undefined };
  }
  return r;
}

function handleReturn(text, callback) {
  const r = handleReturnAsync(text);
  if (typeof callback === 'function') callback(r.code, r.msg, r.data);
}

function rejectionText(e) {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  try {
    return String(e);
  } catch {
    return 'command rejected';
  }
}

// Sends one command and reads its reply. The command is sent before the
// first pause, so calls made in a row reach the native side in that order.
// Replies of the note list's finds (asked with `keep`), kept until the next
// command that may change notes or their tag links: going back to a list
// shown before ("Newest" after a notebook, a search cleared) reads the same
// reply again instead of asking the store for every note. Commands run in
// the order they are sent, so a write sent before a find is seen by it; a
// reply that arrives after a later write is not kept. The records are read
// once and kept; each reader gets a copy of its own (reading 25 MB of text
// again costs far more than copying the objects, whose texts and numbers
// cannot change and are shared). Every navigation writes the interface
// state, which leaves the notes as they are, as do the stores below.
const KEPT_FINDS = new Set(['find_notes', 'find_notes_by_tag']);
const LEAVES_NOTES = [
  /^(find|count)_/,
  /^(insert|update|delete)_(users|user_metas|states|sys_codes|chats|chat_msgs|clis|note_revisions|notebook_revisions|tag_revisions|afiles)$/,
  /^new_\w+_id$/,
  /^(login_local_anon|insert_afile|delete_cached_afiles|new_note_init|get_notebook_path_by_id)$/,
];
const leavesNotes = (name) => LEAVES_NOTES.some((re) => re.test(name));
const KEPT_MAX = 16;
const KEPT_MAX_CHARS = 64 * 1024 * 1024;

const kept = { replies: new Map(), chars: 0, writes: 0, shell: -1 };

function forgetFinds() {
  kept.replies.clear();
  kept.chars = 0;
}

// A copy of read reply data: objects and arrays anew, everything else (texts,
// numbers, BigInts) shared, as none of them can change.
function copyRecords(v) {
  if (Array.isArray(v)) return v.map(copyRecords);
  if (v !== null && typeof v === 'object') {
    const o = {};
    for (const k of Object.keys(v)) o[k] = copyRecords(v[k]);
    return o;
  }
  return v;
}

// Keeps a reply's records, sized by the length of its text.
function keepFind(key, text, reply) {
  if (typeof text !== 'string' || text.length > KEPT_MAX_CHARS) return;
  if (kept.replies.has(key)) kept.chars -= kept.replies.get(key).size;
  kept.replies.delete(key);
  kept.replies.set(key, { reply, size: text.length });
  kept.chars += text.length;
  for (const [k, t] of kept.replies) {
    if (kept.replies.size <= KEPT_MAX && kept.chars <= KEPT_MAX_CHARS) break;
    kept.replies.delete(k);
    kept.chars -= t.size;
  }
}

// The key of a find's arguments, or null when they have no JSON text.
function findKey(name, args) {
  try {
    return `${name}\n${JSON.stringify(args)}`;
  } catch {
    return null;
  }
}

export async function request(name, args = {}, { keep = false } = {}) {
  const invoke = getInvoke();
  if (!invoke) {
    const text = webGuardText();
    log.error(text);
    return { code: -2, msg: text, data: undefined };
  }
  if (kept.shell !== shellGeneration()) {
    kept.shell = shellGeneration();
    forgetFinds();
  }
  if (!leavesNotes(name)) {
    kept.writes++;
    forgetFinds();
  }
  const key = keep && KEPT_FINDS.has(name) ? findKey(name, args) : null;
  if (key !== null) {
    const entry = kept.replies.get(key);
    if (entry !== undefined) {
      kept.replies.delete(key);
      kept.replies.set(key, entry);
      return copyRecords(entry.reply);
    }
  }
  const writes = kept.writes;
  let text;
  try {
    text = await invoke(name, args);
  } catch (e) {
    const msg = rejectionText(e);
    log.error(`Command ${name} rejected:`, msg);
    return { code: -1, msg, data: undefined };
  }
  const reply = handleReturnAsync(text);
  if (key === null || writes !== kept.writes || kept.shell !== shellGeneration()) return reply;
  keepFind(key, text, reply);
  return copyRecords(reply);
}

// How many commands that may change notes or their tag links were sent so
// far: a list read before the count last moved may be out of date.
export const noteWritesSent = () => kept.writes;

// Callback form: (code, msg, data) unchanged.
export async function requestCb(name, args, callback) {
  const r = await request(name, args);
  if (typeof callback === 'function') callback(r.code, r.msg, r.data);
  return r;
}

// Promise form: data when code is 0 and data is truthy, else the failure value.
export function dataOr(r, failure = false, what = '') {
  if (r.code === 0 && r.data) return r.data;
  if (r.code !== -1 && r.code !== -2) log.error(what ? `${what}:` : 'Command failed:', r.msg);
  return failure;
}

// A write counts when code is 0 and data is a non-empty list.
export function rowsOr(r, what = '') {
  if (r.code === 0 && Array.isArray(r.data) && r.data.length > 0) return r.data;
  if (r.code !== -1 && r.code !== -2) log.error(what ? `${what}:` : 'Write failed:', r.code, r.msg);
  return false;
}

// Counts: the number, or 0 on any failure (a store answers -1).
export function countOr(r, what = '') {
  if (r.code === 0 && typeof r.data === 'number' && r.data >= 0) return r.data;
  if (r.code !== -1 && r.code !== -2) log.error(what ? `${what}:` : 'Count failed:', r.msg);
  return 0;
}

async function databaseFolder() {
  if (Build.IS_DEBUG) return '';
  let dir = null;
  try {
    dir = await appDataDir();
  } catch (e) {
    log.error('No data folder:', rejectionText(e));
  }
  if (typeof dir !== 'string' || dir === '') {
    // The stores then open in the program's own folder; the boot goes on.
    log.error('No data folder reported; the database opens in the program folder');
    return '';
  }
  const sep = isWindows() ? '\\' : '/';
  if (dir.endsWith(sep)) dir = dir.slice(0, -1);
  return dir + sep + DB_FOLDER_NAME;
}

// SQLite's text for a file it cannot read as a database: with SQLCipher, a
// key that does not open the file. Creation replies carry it after their
// own prefix.
const NOT_A_DATABASE = 'file is not a database';

// Whether a creation reply says the database does not open with the
// passphrase in use.
function opensWithOtherKey(replyText) {
  const r = parseReply(replyText);
  return !!r && r.code !== 0 && typeof r.msg === 'string' && r.msg.includes(NOT_A_DATABASE);
}

// Creates every table, one command after the other, then calls back
// whatever the commands answered, with null; or with {locked: true} at the
// first creation that finds the database keyed with another passphrase,
// sending nothing more, so nothing is created or changed.
async function initDB(callback) {
  let problem = null;
  try {
    if (Build.IS_WEB) {
      log.info('不需要init db');
      return;
    }
    const dbDir = await databaseFolder();
    const isPro = String(!Build.IS_DEBUG);
    const invoke = getInvoke();
    if (!invoke) {
      log.error(webGuardText());
      return;
    }
    for (const cmd of INIT_TABLE_COMMANDS) {
      let reply;
      try {
        reply = await invoke(cmd, { dbDir, isPro });
      } catch (e) {
        log.error(`Command ${cmd} rejected:`, rejectionText(e));
        continue;
      }
      if (opensWithOtherKey(reply)) {
        log.error(`${cmd}: the database does not open with this passphrase`);
        problem = { locked: true };
        break;
      }
    }
  } catch (e) {
    log.error('initDB:', e);
  } finally {
    if (typeof callback === 'function') callback(problem);
  }
}

export const DB = { handleReturn, handleReturnAsync, initDB, request, requestCb };
