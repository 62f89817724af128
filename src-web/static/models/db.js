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
import { parseWithBigInt, stringifyWithBigInt } from './utils.js';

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
const KEPT_FINDS = new Set(['find_notes', 'find_notes_by_tag', 'find_note_items']);
const LEAVES_NOTES = [
  /^(find|count)_/,
  /^(insert|update|delete)_(users|user_metas|states|states_together|sys_codes|chats|chat_msgs|clis|note_revisions|notebook_revisions|tag_revisions|afiles)$/,
  /^new_\w+_id$/,
  /^(login_local_anon|insert_afile|replace_afile|delete_cached_afiles|new_note_init|get_notebook_path_by_id)$/,
  /^check_db_files$/,
];
const leavesNotes = (name) => LEAVES_NOTES.some((re) => re.test(name));
const KEPT_MAX = 16;
const KEPT_MAX_CHARS = 64 * 1024 * 1024;

const kept = { replies: new Map(), chars: 0, writes: 0, shell: -1 };

// The note list's kept replies outlive the writes that say which notes they
// changed: a list asked for again reads only those notes anew and puts them
// in place. Each such write is logged with a promise of the ids it changed
// (null: unknown, as after a failure); a kept reply remembers how far into
// the log it is up to date. Any other write forgets every kept reply.
const REFRESHED_FINDS = new Set(['find_note_items']);
const TELLS_CHANGED_NOTES = new Set([
  'insert_notes',
  'update_notes',
  'update_notes_logged',
  'update_note_content_logged',
  'update_notes_move',
  'delete_notes',
  'sync_notes',
  'update_note_tags',
]);
// More changed notes than this are read with the whole list.
const REFRESH_MAX_IDS = 500;
// `epoch` moves with every forgetting: a find sent before it is not kept.
const changes = { log: [], seq: 0, epoch: 0 };

function forgetFinds() {
  kept.replies.clear();
  kept.chars = 0;
  changes.log = [];
  changes.epoch++;
}

// The note ids (decimal text) a write's reply says it changed, or null.
function changedNoteIds(name, args, reply) {
  if (!reply || reply.code !== 0 || !Array.isArray(reply.data)) return null;
  const ids = [];
  for (const row of reply.data) {
    if (row === null || typeof row !== 'object' || row.nid === undefined || row.nid === null) return null;
    ids.push(String(row.nid));
  }
  if (name === 'sync_notes') {
    let gone;
    try {
      gone = parseWithBigInt(args?.delIds || '[]');
    } catch {
      return null;
    }
    if (!Array.isArray(gone)) return null;
    for (const id of gone) ids.push(String(id));
  }
  return ids;
}

// Logs a write that changes notes; `answered` settles with its reply.
function logNoteWrite(name, args, answered) {
  const seq = ++changes.seq;
  const ids = answered.then(
    (reply) => changedNoteIds(name, args, reply),
    () => null,
  );
  changes.log.push({ seq, ids });
}

// The ids changed by the writes logged after `seq`, or null when one of
// them cannot tell (or they are too many).
async function changedSince(seq) {
  const all = new Set();
  for (const entry of changes.log) {
    if (entry.seq <= seq) continue;
    const ids = await entry.ids;
    if (ids === null) return null;
    for (const id of ids) all.add(id);
    if (all.size > REFRESH_MAX_IDS) return null;
  }
  return all;
}

// A UTF-16 unit's rank in code point order: surrogates (U+10000 and above)
// after U+E000..U+FFFF.
const unitRank = (c) => (c >= 0xd800 && c <= 0xdfff ? c + 0x2000 : c >= 0xe000 ? c - 0x800 : c);

// Texts in the store's order: by code point, as their UTF-8 bytes compare.
function compareTexts(a, b) {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) {
    const x = a.charCodeAt(i);
    const y = b.charCodeAt(i);
    if (x !== y) return unitRank(x) - unitRank(y);
  }
  return a.length - b.length;
}

function compareValues(a, b) {
  if (typeof a === 'string' || typeof b === 'string') return compareTexts(String(a ?? ''), String(b ?? ''));
  const x = typeof a === 'bigint' || typeof b === 'bigint' ? BigInt(a ?? 0) : Number(a ?? 0);
  const y = typeof a === 'bigint' || typeof b === 'bigint' ? BigInt(b ?? 0) : Number(b ?? 0);
  return x < y ? -1 : x > y ? 1 : 0;
}

// A comparison of records by a find's "$sort" list, as the store orders
// them; null for a list it cannot read.
function storeOrder(sort) {
  if (!Array.isArray(sort)) return null;
  const keys = [];
  for (const k of sort) {
    const e = k && typeof k === 'object' ? Object.entries(k) : [];
    if (e.length !== 1) return null;
    keys.push(e[0]);
  }
  return (a, b) => {
    for (const [col, order] of keys) {
      const c = compareValues(a[col], b[col]);
      if (c !== 0) return order === '$asc' ? c : -c;
    }
    return 0;
  };
}

// A kept list with the notes `ids` read anew: sent as the same find kept to
// those notes. Null when the find cannot be narrowed (it names notes
// itself, or has no order to place them by) or the narrowed find failed.
async function refreshedList(invoke, name, args, list, ids) {
  let filter;
  try {
    filter = parseWithBigInt(args.filter);
  } catch {
    return null;
  }
  const order = storeOrder(filter?.$sort);
  const and = filter?.$and;
  if (!order || filter.$or !== undefined || !and || typeof and !== 'object' || and.nid !== undefined) return null;
  const narrowed = { ...filter, $and: { ...and, nid: { $in: [...ids].map((id) => BigInt(id)) } } };
  let text;
  try {
    text = await invoke(name, { ...args, filter: stringifyWithBigInt(narrowed), pNum: -1, pSize: -1 });
  } catch {
    return null;
  }
  const reply = parseReply(text);
  if (!reply || reply.code !== 0 || !Array.isArray(reply.data)) return null;
  const out = list.filter((n) => !ids.has(String(n?.nid)));
  for (const n of reply.data) {
    // after the last item that comes before it or ties with it
    let lo = 0;
    let hi = out.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (order(out[mid], n) <= 0) lo = mid + 1;
      else hi = mid;
    }
    out.splice(lo, 0, n);
  }
  return { reply: { ...reply, data: out }, size: text.length };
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

// Keeps a reply's records, sized by the length of its text; `seq`: the
// last logged write it saw.
function keepFind(key, text, reply, seq) {
  if (typeof text !== 'string' || text.length > KEPT_MAX_CHARS) return;
  if (kept.replies.has(key)) kept.chars -= kept.replies.get(key).size;
  kept.replies.delete(key);
  kept.replies.set(key, { reply, size: text.length, seq });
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

export async function request(name, args = {}, { keep = false } = {}) {
  if (readOnly.on && !READS.some((re) => re.test(name))) return refuseWrite(name);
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
  let answered = null;
  if (!leavesNotes(name)) {
    kept.writes++;
    if (TELLS_CHANGED_NOTES.has(name) && kept.replies.size > 0) {
      let settle;
      answered = new Promise((resolve) => {
        settle = resolve;
      });
      answered.settle = settle;
      logNoteWrite(name, args, answered);
    } else {
      forgetFinds();
    }
  }
  const key = keep && KEPT_FINDS.has(name) ? findKey(name, args) : null;
  if (key !== null) {
    const entry = kept.replies.get(key);
    if (entry !== undefined) {
      const fresh = await keptReply(invoke, name, args, key, entry);
      if (fresh) return fresh;
    }
  }
  const writes = kept.writes;
  const seq = changes.seq;
  const epoch = changes.epoch;
  let text;
  try {
    text = await invoke(name, args);
  } catch (e) {
    const msg = rejectionText(e);
    log.error(`Command ${name} rejected:`, msg);
    answered?.settle(null);
    return { code: -1, msg, data: undefined };
  }
  const reply = handleReturnAsync(text);
  answered?.settle(reply);
  noteStorageFailure(reply);
  noteDamage(name, reply);
  if (key === null || kept.shell !== shellGeneration()) return reply;
  // a reply that a later write may have outdated is kept only when that
  // write tells which notes it changed
  if (writes !== kept.writes && (!REFRESHED_FINDS.has(name) || epoch !== changes.epoch)) return reply;
  keepFind(key, text, reply, seq);
  pruneLog();
  return copyRecords(reply);
}

// A kept reply brought up to date, or null when it must be read whole.
async function keptReply(invoke, name, args, key, entry) {
  const seq = changes.seq;
  if (entry.seq === seq) {
    touchKept(key, entry);
    return copyRecords(entry.reply);
  }
  // a page of a list is read again whole
  if (!REFRESHED_FINDS.has(name) || !(args.pSize < 0)) return null;
  const ids = await changedSince(entry.seq);
  if (ids === null || kept.replies.get(key) !== entry) return null;
  if (ids.size > 0) {
    const fresh = await refreshedList(invoke, name, args, entry.reply.data, ids);
    if (!fresh || kept.replies.get(key) !== entry || kept.shell !== shellGeneration()) return null;
    entry.reply = fresh.reply;
  }
  entry.seq = seq;
  touchKept(key, entry);
  return copyRecords(entry.reply);
}

function touchKept(key, entry) {
  kept.replies.delete(key);
  kept.replies.set(key, entry);
  pruneLog();
}

// The log keeps only what some kept reply has not seen.
function pruneLog() {
  let oldest = changes.seq;
  for (const e of kept.replies.values()) oldest = Math.min(oldest, e.seq ?? 0);
  if (changes.log.length > 0 && changes.log[0].seq <= oldest) changes.log = changes.log.filter((e) => e.seq > oldest);
}

// How many commands that may change notes or their tag links were sent so
// far: a list read before the count last moved may be out of date.
export const noteWritesSent = () => kept.writes;

// Records a write answered as stored, held while no other command that may
// change notes is sent: `writes` is noteWritesSent() just after that write
// was sent (null when another one followed it already).
export function holdWritten(value, writes) {
  return writes === kept.writes ? { value: copyRecords(value), writes, shell: shellGeneration() } : null;
}

// A copy of what holdWritten holds, or null once it may be out of date.
export function stillWritten(held) {
  return held && held.writes === kept.writes && held.shell === shellGeneration() ? copyRecords(held.value) : null;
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
