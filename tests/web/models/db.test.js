import assert from 'node:assert/strict';
import { afterEach, test } from 'node:test';
import { setShell } from '../../../src-web/static/models/bridge.js';
import {
  DB,
  INIT_TABLE_COMMANDS,
  isReadOnlyLibrary,
  noteWritesSent,
  onDamagedReply,
  onRefusedWrite,
  request,
  requestCb,
  setAsideDamagedDb,
  setReadOnlyLibrary,
  storageFailureSince,
  storageFailuresSeen,
  dataFilesChecked,
  watchDataFiles,
} from '../../../src-web/static/models/db.js';
import { NoteModel } from '../../../src-web/static/models/note.js';
import { SysCodeModel } from '../../../src-web/static/models/sys-code.js';
import { Build } from '../../../src-web/static/utils/build.js';
import { logged, signIn, startPage } from '../support/page.js';

const ipc = await startPage({ createTables: false });

afterEach(() => {
  Build.IS_WEB = false;
  Build.IS_DEBUG = false;
  setShell({ invoke: ipc.invoke });
  delete globalThis.navigator;
});

function withUserAgent(ua) {
  Object.defineProperty(globalThis, 'navigator', { value: { userAgent: ua }, configurable: true });
}

// A shell that records calls and answers them one at a time, later.
function recordingShell({ dataDir = '/home/u/.local/share', fail = new Set() } = {}) {
  const calls = [];
  let inFlight = 0;
  let maxInFlight = 0;
  return {
    calls,
    maxInFlight: () => maxInFlight,
    appDataDir: async () => dataDir,
    invoke: (name, args) => {
      calls.push({ name, args });
      inFlight += 1;
      maxInFlight = Math.max(maxInFlight, inFlight);
      return new Promise((resolve, reject) =>
        setTimeout(() => {
          inFlight -= 1;
          if (fail.has(name)) reject(`command ${name} not found`);
          else resolve('{"code":0,"msg":"","data":[]}');
        }, 1),
      );
    },
  };
}

test('replies: parsed fields, or (-1, "Return value is null") for empty, null and unreadable texts', () => {
  const seen = [];
  DB.handleReturn('{"code":3,"msg":"m","data":[1817085303345672192]}', (...a) => seen.push(a));
  for (const text of ['', 'null', undefined, 'not json', '5', '[1]']) DB.handleReturn(text, (...a) => seen.push(a));
  assert.deepEqual(seen[0], [3, 'm', [1817085303345672192n]]);
  for (const a of seen.slice(1)) assert.deepEqual(a, [-1, 'Return value is null', undefined]);
  assert.deepEqual(DB.handleReturnAsync(''), { code: -1, msg: 'Return value is null', data: undefined });
  DB.handleReturn('{"code":0}'); // no callback: nothing thrown
});

test('boot folder: data folder, one separator and velmora-app; keyed', async () => {
  const cases = [
    ['Mozilla/5.0 (Windows NT 10.0)', 'C:\\Users\\u\\AppData\\Roaming\\', 'C:\\Users\\u\\AppData\\Roaming\\velmora-app'],
    ['Mozilla/5.0 (Windows NT 10.0)', 'C:\\Users\\u\\AppData\\Roaming', 'C:\\Users\\u\\AppData\\Roaming\\velmora-app'],
    ['Mozilla/5.0 (X11; Linux x86_64)', '/home/u/.local/share/', '/home/u/.local/share/velmora-app'],
    ['Mozilla/5.0 (X11; Linux x86_64)', '/home/u/.local/share', '/home/u/.local/share/velmora-app'],
  ];
  for (const [ua, dataDir, want] of cases) {
    withUserAgent(ua);
    const shell = recordingShell({ dataDir });
    setShell(shell);
    await new Promise((resolve) => DB.initDB(resolve));
    assert.deepEqual(shell.calls.map((c) => c.name), INIT_TABLE_COMMANDS);
    for (const c of shell.calls) assert.deepEqual(c.args, { dbDir: want, isPro: 'true' }, dataDir);
    assert.equal(shell.maxInFlight(), 1, 'each creation awaited before the next');
  }
});

test('boot in a development build: empty folder, unkeyed; in a browser build: nothing sent', async () => {
  Build.IS_DEBUG = true;
  let shell = recordingShell();
  setShell(shell);
  await new Promise((resolve) => DB.initDB(resolve));
  assert.equal(shell.calls.length, 15);
  for (const c of shell.calls) assert.deepEqual(c.args, { dbDir: '', isPro: 'false' });

  Build.IS_DEBUG = false;
  Build.IS_WEB = true;
  shell = recordingShell();
  setShell(shell);
  await new Promise((resolve) => DB.initDB(resolve));
  assert.equal(shell.calls.length, 0);
  assert.ok(logged('不需要init db'));
});

test('boot always calls back: rejected creations, no data folder, a throwing shell', async () => {
  const shell = recordingShell({ fail: new Set(['init_table_note', 'init_table_cli']) });
  setShell(shell);
  await new Promise((resolve) => DB.initDB(resolve));
  assert.equal(shell.calls.length, 15, 'the boot goes on after a rejected creation');

  setShell({ invoke: () => Promise.resolve(''), appDataDir: () => Promise.reject(new Error('no folder')) });
  await new Promise((resolve) => DB.initDB(resolve));
  setShell({
    invoke: () => {
      throw new Error('synchronous failure');
    },
    appDataDir: async () => '/x',
  });
  await new Promise((resolve) => DB.initDB(resolve));
});

test('boot: a notes file that does not open stops the creations, saying why; a damaged attachments file does not', async () => {
  const cases = [
    // [the creation that fails, its reply, commands sent, what the callback gets]
    ['init_table_user', '{"code":1,"msg":"Create User Table/Index Error: file is not a database","data":{}}', 1, { locked: true }],
    ['init_table_user', '{"code":1,"msg":"Create User Table/Index Error: database file damaged: ferrowick.db: its first page fails its check","data":{}}', 1, { damaged: 'ferrowick.db' }],
    ['init_table_user', '{"code":1,"msg":"Create User Table/Index Error: database file empty: ferrowick.db","data":{}}', 1, { empty: 'ferrowick.db' }],
    ['init_table_note', '{"code":1,"msg":"Create Note Table/Index Error: database disk image is malformed","data":{}}', 4, { damaged: 'ferrowick.db' }],
    ['init_table_file', '{"code":1,"msg":"Create AFile Table/Index Error: database file damaged: assets.db: the file is cut short","data":{}}', 15, { damaged: 'assets.db' }],
    ['init_table_file', '{"code":1,"msg":"Create AFile Table/Index Error: file is not a database","data":{}}', 15, { damaged: 'assets.db' }],
    // an empty attachments file is told as such, and the notes open
    ['init_table_file', '{"code":1,"msg":"Create AFile Table/Index Error: database file empty: assets.db","data":{}}', 15, { damaged: 'assets.db', empty: 'assets.db' }],
    // a folder or a device in the notes file's place: named, nothing more sent
    ['init_table_user', '{"code":1,"msg":"Create User Table/Index Error: database file not a file: ferrowick.db: /d/velmora-app/ferrowick.db is a folder","data":{}}', 1,
      { notAFile: 'ferrowick.db', path: '/d/velmora-app/ferrowick.db', kind: 'a folder' }],
    ['init_table_user', '{"code":1,"msg":"Create User Table/Index Error: database file not a file: ferrowick.db: /d/x: y/ferrowick.db is a link to a device or other special file","data":{}}', 1,
      { notAFile: 'ferrowick.db', path: '/d/x: y/ferrowick.db', kind: 'a link to a device or other special file' }],
    ['init_table_file', '{"code":1,"msg":"Create AFile Table/Index Error: database file not a file: assets.db: /d/velmora-app/assets/assets.db is a folder","data":{}}', 15, { damaged: 'assets.db' }],
    ['init_table_user', '{"code":1,"msg":"Create User Table/Index Error: disk I/O error","data":{}}', 15, null],
    ['init_table_user', '{"code":0,"msg":"file is not a database","data":{}}', 15, null],
    ['init_table_user', '', 15, null],
    // a folder that cannot be written: read, or not even that
    ['init_table_user', '{"code":0,"msg":"data folder cannot be written: opened for reading only","data":{}}', 15, { readOnly: true }],
    ['init_table_user', '{"code":1,"msg":"Create User Table/Index Error: data folder cannot be written: cannot open /d/ferrowick.db: unable to open database file","data":{}}', 1, { unreadable: 'ferrowick.db' }],
    ['init_table_file', '{"code":1,"msg":"Create AFile Table/Index Error: data folder cannot be written: cannot open /d/assets.db","data":{}}', 15, { readOnly: true }],
  ];
  for (const [failing, reply, sent, want] of cases) {
    setReadOnlyLibrary(false);
    const calls = [];
    setShell({
      appDataDir: async () => '/d',
      invoke: async (name) => {
        calls.push(name);
        return name === failing ? reply : '{"code":0,"msg":"","data":{}}';
      },
    });
    assert.deepEqual(await new Promise((resolve) => DB.initDB(resolve)), want, reply);
    assert.equal(calls.length, sent, reply);
    assert.equal(isReadOnlyLibrary(), !!want?.readOnly, reply);
  }
  setReadOnlyLibrary(false);
});

test('a read-only library: every command that may write is refused before it is sent, with one text; reads go on', async () => {
  const sent = [];
  const refused = [];
  setShell({ appDataDir: async () => '/d', invoke: async (name) => (sent.push(name), '{"code":0,"msg":"","data":[]}') });
  onRefusedWrite((name) => refused.push(name));
  setReadOnlyLibrary(true);
  try {
    const writes = ['update_notes', 'insert_notes', 'delete_notes', 'sync_notes', 'update_states', 'insert_clis', 'insert_afile', 'replace_afile', 'update_note_tags'];
    const reads = ['find_notes', 'count_notes', 'find_afile', 'new_note_id', 'login_local_anon', 'init_table_note', 'get_notebook_path_by_id'];
    for (const name of writes) {
      const r = await request(name, {});
      assert.equal(r.code, 1, name);
      assert.ok(r.msg.startsWith('data folder cannot be written'), r.msg);
    }
    for (const name of reads) assert.equal((await request(name, {})).code, 0, name);
    assert.deepEqual(sent, reads);
    assert.deepEqual(refused, writes);
  } finally {
    setReadOnlyLibrary(false);
    onRefusedWrite(null);
  }
});

test('replies that met damage are heard with their file; others, and the creations and the check, are not', async () => {
  const heard = [];
  onDamagedReply((name, file) => heard.push(`${name} ${file}`));
  try {
    const cases = [
      ['find_notes', '{"code":0,"msg":"Error: database disk image is malformed","data":[]}', 'find_notes ferrowick.db'],
      ['insert_notes', '{"code":1,"msg":"Total Num: 1, Ok Num: 0, Err Num: 1: database disk image is malformed","data":[]}', 'insert_notes ferrowick.db'],
      ['find_afiles', '{"code":0,"msg":"database file damaged: assets.db: x","data":[]}', 'find_afiles assets.db'],
      ['init_table_note', '{"code":1,"msg":"Create Note Table/Index Error: database disk image is malformed","data":[]}', null],
      ['check_db_files', '{"code":0,"msg":"database disk image is malformed","data":{}}', null],
      ['find_notes', '{"code":0,"msg":"","data":[]}', null],
      ['update_notes', '{"code":1,"msg":"No note updated, please check log: database or disk is full","data":[]}', null],
    ];
    for (const [name, reply, want] of cases) {
      heard.length = 0;
      setShell({ appDataDir: async () => '/d', invoke: async () => reply });
      await request(name, {});
      assert.deepEqual(heard, want ? [want] : [], reply);
    }
  } finally {
    onDamagedReply(null);
  }
});

test('a write the store could not make is told from a refused one by the database text after the store\'s', async () => {
  const cases = [
    ['{"code":1,"msg":"No note updated, please check log: database or disk is full","data":[]}', 'full'],
    ['{"code":1,"msg":"No note updated, please check log: disk I/O error","data":[]}', 'io'],
    ['{"code":1,"msg":"No note updated, please check log: attempt to write a readonly database","data":[]}', 'readonly'],
    ['{"code":1,"msg":"No note updated, please check log","data":[]}', null],
    ['{"code":1,"msg":"No note updated, please check log: no such column: x","data":[]}', null],
    ['{"code":0,"msg":"Note updated count 1 database or disk is full","data":[]}', null],
  ];
  for (const [reply, kind] of cases) {
    setShell({ appDataDir: async () => '/d', invoke: async () => reply });
    const seen = storageFailuresSeen();
    await request('update_notes', {});
    assert.equal(storageFailureSince(seen), kind, reply);
  }
});

test('a browser build sends nothing: callback forms get -2, promise forms their failure value', async () => {
  Build.IS_WEB = true;
  const shell = recordingShell();
  setShell(shell);
  signIn();
  const seen = [];
  await requestCb('find_notes', { filter: '{}', pNum: -1, pSize: -1 }, (...a) => seen.push(a));
  assert.deepEqual(seen, [[-2, '不应该调用这个函数，模式IS_WEB istrue', undefined]]);
  assert.equal(await NoteModel.findNotesAsync(), false);
  assert.equal(await NoteModel.countLocalAllNotesAsync(), 0);
  assert.equal(await SysCodeModel.findLocalSysCodeByKeyAsync('default_title'), false);
  assert.equal(shell.calls.length, 0);
});

test('a rejected command never escapes a model', async () => {
  // The real dispatcher rejects a command it does not know.
  const r = await request('no_such_command', {});
  assert.deepEqual(r, { code: -1, msg: 'command no_such_command not found', data: undefined });
  const seen = [];
  await requestCb('find_notes', {}, (...a) => seen.push(a));
  assert.equal(seen[0][0], -1);
  assert.match(seen[0][1], /invalid args `filter` for command `find_notes`|command find_notes not found/);
  setShell({ invoke: () => Promise.reject(new Error('channel closed')) });
  signIn();
  assert.equal(await NoteModel.findNotesAsync(), false);
  assert.equal(await NoteModel.countLocalByTrashAsync(), 0);
  assert.deepEqual(await NoteModel.findLocalNotesByIdsAsync([1n]), []);
});

test('boot against the real stores creates the fifteen tables in order', async () => {
  const sent = [];
  setShell({
    invoke: (name, args) => {
      sent.push([name, args.dbDir, args.isPro]);
      return ipc.invoke(name, args);
    },
    appDataDir: async () => ipc.scratch + '/',
  });
  withUserAgent('Mozilla/5.0 (X11; Linux x86_64)');
  await new Promise((resolve) => DB.initDB(resolve));
  assert.deepEqual(
    sent,
    INIT_TABLE_COMMANDS.map((c) => [c, ipc.scratch + '/velmora-app', 'true']),
  );
  // Every store answers over its keyed connection.
  signIn();
  assert.equal(await NoteModel.countLocalAllNotesAsync(), 0);
  assert.ok(!logged('Count notes error'));
});

// A shell over a store of one number: "bump" writes, every find reads.
function numberShell() {
  const shell = { value: 0, sent: [], hold: null };
  shell.invoke = async (name) => {
    shell.sent.push(name);
    if (name === 'bump') shell.value += 1;
    const text = `{"code":0,"msg":"","data":[{"id":1817085303345672192,"n":${shell.value}}]}`;
    if (shell.hold) await shell.hold;
    return text;
  };
  return shell;
}

test('what may change notes or their tag links moves the count of writes sent; reads and the interface state do not', async () => {
  const shell = numberShell();
  setShell(shell);
  const cases = [
    ['find_notes', false],
    ['count_notes', false],
    ['update_states', false],
    ['update_states_together', false],
    ['insert_clis', false],
    ['new_note_init', false],
    ['new_note_id', false],
    ['update_notes', true],
    ['update_note_tags', true],
    ['delete_tags', true],
    ['sync_notebooks', true],
  ];
  for (const [name, moves] of cases) {
    const before = noteWritesSent();
    await request(name, {});
    assert.equal(noteWritesSent(), before + (moves ? 1 : 0), name);
  }
  // counted when sent, before the reply
  const before = noteWritesSent();
  let release;
  shell.hold = new Promise((r) => (release = r));
  const write = request('bump', {});
  assert.equal(noteWritesSent(), before + 1);
  release();
  await write;
  shell.hold = null;
  // every command reaches the store: no reply is kept
  shell.sent.length = 0;
  await request('find_notes', { filter: 'f', pNum: -1, pSize: -1 });
  await request('find_notes', { filter: 'f', pNum: -1, pSize: -1 });
  assert.deepEqual(shell.sent, ['find_notes', 'find_notes']);
});

test('the check of the data files: asked until done, the damage told once; moving a file aside uses the boot folder', async () => {
  const calls = [];
  const answers = [
    '{"done":false}',
    '{"done":false}',
    '{"done":true,"damaged":[{"file":"ferrowick.db","why":"page 60"},{"file":"assets.db","why":"page 1"}]}',
  ];
  setShell({
    appDataDir: async () => '/home/u/.local/share',
    invoke: async (name, args) => {
      calls.push({ name, args });
      if (name === 'check_db_files') return `{"code":0,"msg":"","data":${answers.length > 1 ? answers.shift() : answers[0]}}`;
      // The start finds the attachments' file damaged and tells it then.
      if (name === 'init_table_file') return '{"code":1,"msg":"Create Afile Table/Index Error: database file damaged: assets.db: x","data":[]}';
      return '{"code":0,"msg":"","data":[]}';
    },
  });
  await new Promise((resolve) => DB.initDB(resolve));
  const told = [];
  const checkedWhenTold = [];
  watchDataFiles((damaged) => { told.push(damaged); checkedWhenTold.push(dataFilesChecked()); }, { everyMs: 5 });
  watchDataFiles((damaged) => told.push(['a second watcher', damaged]), { everyMs: 5 });
  assert.equal(dataFilesChecked(), false);
  // Finished only once what it found has been told.
  while (!dataFilesChecked()) await new Promise((r) => setTimeout(r, 5));
  assert.deepEqual(checkedWhenTold, [false]);
  const asked = calls.filter((c) => c.name === 'check_db_files');
  assert.equal(asked.length, 3);
  assert.deepEqual(asked[0].args, { dbDir: '/home/u/.local/share/velmora-app', isPro: 'true' });
  assert.deepEqual(told, [[{ file: 'ferrowick.db', why: 'page 60' }]]);

  // Asking how the check goes is no write, and a read-only library still
  // asks.
  setReadOnlyLibrary(true);
  try {
    const r = await request('check_db_files', { dbDir: '', isPro: 'true' });
    assert.equal(r.code, 0);
  } finally {
    setReadOnlyLibrary(false);
  }
  const before = noteWritesSent();
  await request('check_db_files', { dbDir: '', isPro: 'true' });
  assert.equal(noteWritesSent(), before);

  calls.length = 0;
  await setAsideDamagedDb();
  assert.deepEqual(calls, [{ name: 'set_aside_damaged_db', args: { dbDir: '/home/u/.local/share/velmora-app', isPro: 'true' } }]);
});
