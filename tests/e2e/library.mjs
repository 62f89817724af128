// A library of notes for the tests and benchmarks that need many: built
// through the command harness (brisvane-ipc, the program's own
// dispatcher) into a database folder, then put in place as the program's
// data before it starts.
import { spawn } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, mkdtempSync, renameSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';

import { INIT_TABLE_COMMANDS } from '../../src-web/static/models/db.js';
import { appDataDir, env } from './lib.mjs';

// A word only one note in a hundred carries, in its title and its text.
export const SEARCH_WORD = 'kestrel';

// Deterministic words, so every run builds the same library.
function rng(seed) {
  let x = seed >>> 0 || 1;
  return () => {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    return (x >>> 0) / 4294967296;
  };
}
const WORDS = ('river stone garden window paper winter orchard lantern meadow harbour copper willow ' +
  'thunder pocket ribbon marble candle valley engine silver forest bridge letter season ' +
  'morning kettle basket feather island compass mirror ladder pepper').split(' ');

// JSON text in which BigInt values are bare numbers.
function jsonText(v) {
  return JSON.stringify(v, (_k, x) => (typeof x === 'bigint' ? `#big#${x}` : x)).replace(/"#big#(-?\d+)"/g, '$1');
}

// Snowflake-shaped ids (time since the id epoch above bit 22), as the
// program's own.
const ID_BASE = BigInt(Date.now() - 1288834974657 - 86400000) << 22n;
const idOf = (kind, i) => ID_BASE + (BigInt(kind) << 17n) + BigInt(i);

// The library of the account `uid`: `notes` notes of about `chars`
// characters, spread over `notebooks` notebooks in turn, each linked to two
// of `tags` tags; one in 500 pinned, one in 10 starred, one in 100 in the
// trash; note i changed i minutes after the first.
function makeLibrary(uid, { notes: count, notebooks: notebookCount = 50, tags: tagCount = 100, chars = 2000 }) {
  const day = Date.now() - 400 * 86400000;
  const notebooks = [];
  for (let i = 0; i < notebookCount; i++) {
    const bid = idOf(1, i);
    notebooks.push({ id: bid, uid, bid, pid: 0n, rank: i, title: `Notebook ${i + 1}`, sl_type: 'src', srcuid: '', srcid: '', readonly: false, revhead: 1, rev_offline: 1, updated_at: day, created_at: day });
  }
  const tags = [];
  for (let i = 0; i < tagCount; i++) {
    const tid = idOf(2, i);
    tags.push({ id: tid, uid, tid, rank: i, tag: `tag${i + 1}`, revhead: 1, rev_offline: 1, updated_at: day, created_at: day });
  }
  const random = rng(7);
  const word = () => WORDS[Math.floor(random() * WORDS.length)];
  const notes = [];
  for (let i = 0; i < count; i++) {
    const nid = idOf(3, i);
    const marked = i % 100 === 37;
    const lines = [];
    let len = 0;
    while (len < chars) {
      const words = [];
      for (let w = 0; w < Math.min(40, Math.ceil(chars / 7)); w++) words.push(word());
      if (marked && lines.length === 0) words.splice(1, 0, SEARCH_WORD);
      const line = words.join(' ');
      lines.push(line);
      len += line.length + 1;
    }
    const text = lines.join('\n') + '\n';
    const t1 = i % tagCount;
    const t2 = (i * 7 + 13) % tagCount;
    const at = day + i * 60000;
    notes.push({
      id: nid, uid, nid, bid: notebooks[i % notebookCount].bid,
      title: `${word()} ${marked ? SEARCH_WORD : word()} ${i + 1}`,
      text, attribs: `|${lines.length}+${text.length.toString(36)}`, pool: '{"numToAttrib":{},"nextNum":0}',
      pinned: i % 500 === 3, starred: i % 10 === 1, trash: i % 100 === 99,
      sl_type: 'src', srcuid: '', srcid: '', readonly: false, revhead: 1, rev_offline: 1,
      updated_at: at, created_at: at,
      tags: t1 === t2 ? [tags[t1].tid] : [tags[t1].tid, tags[t2].tid],
    });
  }
  return { notebooks, tags, notes };
}

// The order the note list shows: pinned first, then the newest change.
export const listOrder = (notes) =>
  notes.filter((n) => !n.trash).sort((a, b) => Number(b.pinned) - Number(a.pinned) || b.updated_at - a.updated_at);

// Runs command lines through brisvane-ipc (one process) and answers the
// parsed replies; a rejection or a failing code stops the benchmark.
function ipc(calls) {
  return new Promise((resolve, reject) => {
    const child = spawn(env.ipc, [], { stdio: ['pipe', 'pipe', 'ignore'] });
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
    });
    child.on('error', reject);
    child.on('close', () => {
      const lines = out.trim().split('\n');
      const replies = [];
      calls.forEach((c, i) => {
        const line = lines[i] ? JSON.parse(lines[i]) : { error: 'no answer' };
        if (line.error !== undefined) return reject(new Error(`${c.cmd}: ${line.error}`));
        const reply = JSON.parse(line.reply);
        if (reply.code !== 0 && !c.anyCode) return reject(new Error(`${c.cmd}: ${line.reply.slice(0, 300)}`));
        replies.push(reply);
      });
      resolve(replies);
    });
    for (const c of calls) child.stdin.write(JSON.stringify({ cmd: c.cmd, args: c.args }) + '\n');
    child.stdin.end();
  });
}

const syncArgs = (uid, field, list) => ({
  [field]: jsonText(list), delIds: '[]', key: 'benchlibrary0000', author: uid, authorname: 'local-user',
  cli: jsonText({ key: 'benchlibrary0000', cmd: 'r-sync', uid }),
});

// Builds a database folder holding the local account's library (see
// makeLibrary for the sizes); answers the library as written. The local
// account is the active user; the program creates its profile and state
// on its first start.
export async function buildLibrary(dir, sizes) {
  mkdirSync(dir, { recursive: true });
  // Each harness process opens the stores through the table creation.
  const init = INIT_TABLE_COMMANDS.map((cmd) => ({ cmd, args: { dbDir: dir, isPro: 'true' } }));
  const replies = await ipc([
    ...init,
    { cmd: 'login_local_anon', args: {} },
    { cmd: 'find_users', args: { filter: '{"$and":{"active":{"$eq":true}}}', pNum: 0, pSize: 1 } },
  ]);
  const uid = replies[replies.length - 1].data[0].identity;
  const lib = makeLibrary(uid, sizes);
  if (lib.notes.length === 0) return lib;
  const calls = [
    { cmd: 'sync_notebooks', args: syncArgs(uid, 'notebooksJson', lib.notebooks) },
    { cmd: 'sync_tags', args: syncArgs(uid, 'tagsJson', lib.tags) },
  ];
  for (let i = 0; i < lib.notes.length; i += 500) {
    calls.push({ cmd: 'sync_notes', args: syncArgs(uid, 'notesJson', lib.notes.slice(i, i + 500)) });
  }
  await ipc([...init, ...calls]);
  return lib;
}

// Builds the library where writing is cheap (every statement of the stores
// commits by itself) and copies it to `dir`.
export async function buildLibraryCopy(dir, sizes) {
  const root = existsSync('/dev/shm') ? mkdtempSync('/dev/shm/bv-library-') : mkdtempSync(join(env.scratch, 'library-'));
  try {
    const lib = await buildLibrary(join(root, 'data'), sizes);
    rmSync(dir, { recursive: true, force: true });
    mkdirSync(dirname(dir), { recursive: true });
    cpSync(join(root, 'data'), dir, { recursive: true });
    return lib;
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
}

// Makes the library folder `dir` the program's data (moving it), and back
// once fn has finished.
export async function withLibrary(dir, fn) {
  rmSync(appDataDir(), { recursive: true, force: true });
  mkdirSync(dirname(appDataDir()), { recursive: true });
  renameSync(dir, appDataDir());
  try {
    return await fn();
  } finally {
    renameSync(appDataDir(), dir);
  }
}
