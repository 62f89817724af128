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

// Commands that leave the notes and their tag links as they are: every
// navigation writes the interface state, as do the stores below. The others
// move noteWritesSent, so that a list read before the count moved is known
// to be possibly out of date.
const LEAVES_NOTES = [
  /^(find|count)_/,
  /^(insert|update|delete)_(users|user_metas|states|states_together|sys_codes|chats|chat_msgs|clis|note_revisions|notebook_revisions|tag_revisions|afiles)$/,
  /^new_\w+_id$/,
  /^(login_local_anon|insert_afile|replace_afile|delete_cached_afiles|new_note_init|get_notebook_path_by_id)$/,
  /^check_db_files$/,
];
const leavesNotes = (name) => LEAVES_NOTES.some((re) => re.test(name));

const sentWrites = { count: 0 };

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

// The database's own texts for a write that failed through no fault of its
// content, which replies carry after the store's text.
const STORAGE_FAILURES = [
  ['full', 'database or disk is full'],
  ['io', 'disk I/O error'],
  ['readonly', 'attempt to write a readonly database'],
];

// 'full', 'io' or 'readonly' when a reply's msg says the store could not
// write for one of those reasons; null otherwise.
function storageFailureOf(msg) {
  if (typeof msg !== 'string') return null;
  for (const [kind, text] of STORAGE_FAILURES) if (msg.includes(text)) return kind;
  return null;
}

// The storage failures replies reported, counted, with the last one's kind.
const storage = { seen: 0, last: null };

// How many storage failures replies have reported so far.
export const storageFailuresSeen = () => storage.seen;

// The kind of the last storage failure reported after `seen` failures, or
// null when none was reported since.
export const storageFailureSince = (seen) => (storage.seen > seen ? storage.last : null);

function noteStorageFailure(reply) {
  const kind = reply && reply.code !== 0 ? storageFailureOf(reply.msg) : null;
  if (kind === null) return;
  storage.seen++;
  storage.last = kind;
}

// Replies that say the notes' or the attachments' file is damaged where the
// command read or wrote (a page of a table that fails its check): the
// listener (the controller's) hears (name, file) and tells the user.
const damage = { listener: null };
export function onDamagedReply(listener) {
  damage.listener = typeof listener === 'function' ? listener : null;
}

function noteDamage(name, reply) {
  if (!reply || typeof reply.msg !== 'string' || /^init_table_|^check_db_files$/.test(name)) return;
  if (!reply.msg.includes(MALFORMED) && !reply.msg.includes(DAMAGED)) return;
  const file = /afiles?$/.test(name) ? ASSETS_FILE : MAIN_FILE;
  try {
    damage.listener?.(name, file);
  } catch (e) {
    log.error('damaged reply listener:', e);
  }
}

// A library whose data folder cannot be written is opened for reading: every
// command that may write is refused here, before it is sent, with one text,
// and the listener (the controller's) tells the user.
export const READ_ONLY_TEXT = 'data folder cannot be written';
const READS = [/^(find|count)_/, /^new_\w+_id$/, /^init_table_/, /^(login_local_anon|get_notebook_path_by_id|new_note_init|check_db_files)$/];
const readOnly = { on: false, listener: null };

export const isReadOnlyLibrary = () => readOnly.on;
// The listener hears (name) of each refused command.
export function onRefusedWrite(listener) {
  readOnly.listener = typeof listener === 'function' ? listener : null;
}
// For tests and the boot: whether the library is read-only from now on.
export function setReadOnlyLibrary(on) {
  readOnly.on = !!on;
}

function refuseWrite(name) {
  try {
    readOnly.listener?.(name);
  } catch (e) {
    log.error('refused write listener:', e);
  }
  return { code: 1, msg: `${READ_ONLY_TEXT}: ${name} not sent`, data: undefined };
}

// Sends one command and reads its reply. The command is sent before the
// first pause, so calls made in a row reach the native side in that order.
export async function request(name, args = {}) {
  if (readOnly.on && !READS.some((re) => re.test(name))) return refuseWrite(name);
  const invoke = getInvoke();
  if (!invoke) {
    const text = webGuardText();
    log.error(text);
    return { code: -2, msg: text, data: undefined };
  }
  if (!leavesNotes(name)) sentWrites.count++;
  let text;
  try {
    text = await invoke(name, args);
  } catch (e) {
    const msg = rejectionText(e);
    log.error(`Command ${name} rejected:`, msg);
    return { code: -1, msg, data: undefined };
  }
  const reply = handleReturnAsync(text);
  noteStorageFailure(reply);
  noteDamage(name, reply);
  return reply;
}

// How many commands that may change notes or their tag links were sent so
// far: a list read before the count last moved may be out of date.
export const noteWritesSent = () => sentWrites.count;

// Records a write answered as stored, held while no other command that may
// change notes is sent: `writes` is noteWritesSent() just after that write
// was sent (null when another one followed it already).
export function holdWritten(value, writes) {
  return writes === sentWrites.count ? { value: copyRecords(value), writes, shell: shellGeneration() } : null;
}

// A copy of what holdWritten holds, or null once it may be out of date.
export function stillWritten(held) {
  return held && held.writes === sentWrites.count && held.shell === shellGeneration() ? copyRecords(held.value) : null;
}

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
// key that does not open the file (the store has told it apart from a damaged
// file already). Creation replies carry it after their own prefix.
const NOT_A_DATABASE = 'file is not a database';
// The stores' texts for a file that is not the passphrase's fault: damaged
// ("database file damaged: <file>: why"), or of no bytes although it held a
// library ("database file empty: <file>"); and SQLite's for a damaged page.
const DAMAGED = 'database file damaged';
const EMPTY = 'database file empty';
// "database file not a file: <file>: <path> is <kind>": a folder, a device
// or a link to one in the file's place.
const NOT_A_FILE = /database file not a file: [^:]+: (.+) is ((?:a link to )?(?:a folder|a device or other special file))/;
const MALFORMED = 'database disk image is malformed';

export const MAIN_FILE = 'ferrowick.db';
export const ASSETS_FILE = 'assets.db';

// What a creation reply says about its database file: null when it opened
// (or failed for another reason, which its store reports), else
// {locked: true}, {damaged: file}, {empty: file}, {notAFile: file, path,
// kind} (a folder or a device in its place), {readOnly: true} (opened
// for reading, as its folder cannot be written) or {unreadable: file} (its
// folder cannot be written, and it cannot be opened either).
function creationProblem(cmd, replyText) {
  const r = parseReply(replyText);
  if (!r || typeof r.msg !== 'string') return null;
  const file = cmd === 'init_table_file' ? ASSETS_FILE : MAIN_FILE;
  if (r.msg.includes(READ_ONLY_TEXT)) return r.code === 0 ? { readOnly: true } : { unreadable: file };
  if (r.code === 0) return null;
  const odd = NOT_A_FILE.exec(r.msg);
  if (odd) return file === ASSETS_FILE ? { damaged: file } : { notAFile: file, path: odd[1], kind: odd[2] };
  if (r.msg.includes(EMPTY)) return { empty: file };
  if (r.msg.includes(DAMAGED) || r.msg.includes(MALFORMED)) return { damaged: file };
  // The notes' file opened with this passphrase, so it is the attachments'
  // file that is at fault.
  if (r.msg.includes(NOT_A_DATABASE)) return file === ASSETS_FILE ? { damaged: file } : { locked: true };
  return null;
}

// The folder and keying the tables were created with, for the commands that
// work on the files themselves.
const opened = { args: null, watching: false, checked: false, damagedAtBoot: new Set() };

// Creates every table, one command after the other, then calls back with
// null when every file opened; with {locked: true}, {damaged: 'ferrowick.db'},
// {empty: 'ferrowick.db'}, {notAFile: 'ferrowick.db', path, kind} or
// {unreadable: 'ferrowick.db'} at the first
// creation that finds the notes' file so, sending nothing more, so nothing
// is created or changed; or, when only the attachments' file is damaged, with
// {damaged: 'assets.db'} after all of them (the notes open without
// attachments), {damaged: 'assets.db', empty: 'assets.db'} when it is empty. A library opened for reading only is marked read-only (every
// later write refused) and reported with {readOnly: true}, beside a damaged
// attachments' file as {readOnly: true, damaged: 'assets.db'}.
async function initDB(callback) {
  let problem = null;
  try {
    if (Build.IS_WEB) {
      log.info('不需要init db');
      return;
    }
    const dbDir = await databaseFolder();
    const isPro = String(!Build.IS_DEBUG);
    opened.args = { dbDir, isPro };
    opened.damagedAtBoot.clear();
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
      const found = creationProblem(cmd, reply);
      if (!found) continue;
      log.error(`${cmd}:`, parseReply(reply)?.msg);
      if (found.readOnly || found.unreadable === ASSETS_FILE) {
        readOnly.on = true;
        problem = { ...problem, readOnly: true };
        continue;
      }
      // An empty attachments' file is reported as a damaged one: the notes
      // open without attachments.
      const seen = found.empty === ASSETS_FILE ? { damaged: ASSETS_FILE, empty: ASSETS_FILE } : found;
      problem = { ...seen, ...(readOnly.on && !found.unreadable ? { readOnly: true } : {}) };
      if (found.locked || found.notAFile || found.empty === MAIN_FILE || found.damaged === MAIN_FILE || found.unreadable) break;
    }
  } catch (e) {
    log.error('initDB:', e);
  } finally {
    if (problem?.damaged) opened.damagedAtBoot.add(problem.damaged);
    if (typeof callback === 'function') callback(problem);
  }
}

const CHECK_ASK_MS = 2000;

// Starts the check of the database files (the native side runs it while no
// command runs) and asks how it went every `everyMs` until it is done; then
// calls `onDamaged` with the [{file, why}] found damaged, once, when there
// are any besides a file the start found damaged. Only the first call of a
// page's life starts it.
export function watchDataFiles(onDamaged, { everyMs = CHECK_ASK_MS } = {}) {
  if (opened.watching || !opened.args) return;
  opened.watching = true;
  const ask = async () => {
    const r = await request('check_db_files', opened.args);
    const data = r.code === 0 && r.data && typeof r.data === 'object' ? r.data : null;
    if (!data) {
      log.error('The check of the data files did not answer:', r.msg);
      return;
    }
    if (!data.done) {
      setTimeout(ask, everyMs);
      return;
    }
    // A file the start found damaged was told of then.
    const damaged = (Array.isArray(data.damaged) ? data.damaged : []).filter((d) => !opened.damagedAtBoot.has(d?.file));
    if (damaged.length > 0) {
      log.error('Damage found in the data files:', JSON.stringify(damaged));
      try {
        onDamaged?.(damaged);
      } catch (e) {
        log.error('damage listener:', e);
      }
    }
    opened.checked = true;
  };
  void ask();
}

// Whether the check after the start has finished and its finding been told
// (or found nothing new to tell).
export const dataFilesChecked = () => opened.checked;

// Moves the damaged notes' file aside (the native side refuses a sound one)
// so that the stores start an empty library; the reply as request gives it.
export async function setAsideDamagedDb() {
  if (!opened.args) return { code: -2, msg: 'the tables were not created', data: undefined };
  return request('set_aside_damaged_db', opened.args);
}

export const DB = { handleReturn, handleReturnAsync, initDB, request, requestCb };
