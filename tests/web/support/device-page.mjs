// The page of one device (see device.mjs): every controller in a jsdom
// window, its stores in a scratch folder, its channel to the stand-in.
// The loops are slowed right down: the test runs each pass itself.
import { performance } from 'node:perf_hooks';
import { io } from 'socket.io-client';
import { APIKEY } from '../../server/testlib/harness.mjs';
import { LocalCli } from '../../../src-web/static/cliengine/local-cli.js';
import { newCliOp } from '../../../src-web/static/cliengine/ops.js';
import { SocketTiming } from '../../../src-web/static/cliengine/socketio.js';
import { ChannelStart, ReadyTiming } from '../../../src-web/static/ctlers/account.js';
import { padeditbar } from '../../../src-web/static/editor/index.js';
import { setShell } from '../../../src-web/static/models/bridge.js';
import { CliModel } from '../../../src-web/static/models/cli.js';
import { INIT_TABLE_COMMANDS, request } from '../../../src-web/static/models/db.js';
import { ServerConf } from '../../../src-web/static/models/server.js';
import { UuTiming } from '../../../src-web/static/models/sync-ext.js';
import { SyncModel, SyncTiming } from '../../../src-web/static/models/sync.js';
import { SysCodeModel } from '../../../src-web/static/models/sys-code.js';
import { TagModel } from '../../../src-web/static/models/tag.js';
import { UserModel } from '../../../src-web/static/models/user.js';
import { stringifyWithBigInt } from '../../../src-web/static/models/utils.js';
import { setLogSink } from '../../../src-web/static/utils/log.js';
import { startControllers } from './controllers.mjs';
import { IpcHarness } from './ipc.js';

const logs = [];
setLogSink((level, args) => {
  logs.push(`${level} ${args.map((a) => (typeof a === 'string' ? a : a instanceof Error ? a.message : stringifyWithBigInt(a))).join(' ')}`);
  if (logs.length > 2000) logs.shift();
});

let ipc = null;
let passesDone = 0;

async function until(what, fn, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}; last logs:\n${logs.slice(-30).join('\n')}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

const client = () => UserModel.handshake?.getCollabClient() ?? null;
const awaitingSyncKeys = () => [...(client()?.cacheClis?.values() ?? [])].filter((op) => op.cmd === 'sync').map((op) => op.key);

const uidFilter = () => stringifyWithBigInt({ $and: { uid: { $eq: UserModel.auth.identity } } });
async function rows(cmd) {
  const r = await request(cmd, { filter: uidFilter(), pNum: -1, pSize: -1 });
  if (r.code !== 0 || !Array.isArray(r.data)) throw new Error(`${cmd} failed: ${r.msg}`);
  return r.data;
}

export const calls = {
  async boot({ api }) {
    ipc = new IpcHarness();
    setShell({ invoke: ipc.invoke });
    await ipc.createTables(INIT_TABLE_COMMANDS);
    startControllers();
    ServerConf.origin = api;
    ServerConf.apiKey = APIKEY;
    ChannelStart.deps = { io };
    SocketTiming.reconnectionDelay = 40;
    SocketTiming.reconnectionDelayMax = 80;
    SyncTiming.intervalMs = 3600000;
    UuTiming.intervalMs = 3600000;
    ReadyTiming.fallbackMs = 3600000;
    const pass = SyncModel.handleSyncBetweenLocalAndServer;
    SyncModel.handleSyncBetweenLocalAndServer = async (clis) => {
      try {
        return await pass.call(SyncModel, clis);
      } finally {
        passesDone += 1;
      }
    };
  },

  // Takes a sign-in result; resolves once the first pass ran and the page
  // is shown (within `waitMs`: a large account's first pull takes longer).
  async signIn(result, { waitMs = 15000 } = {}) {
    const before = passesDone;
    document.body.dataset.state = '';
    UserModel.takeLoginResult(result);
    await until('the page shown', () => document.body.dataset.state === 'shown' && passesDone > before, waitMs);
    await calls.settle();
    return UserModel.auth.identity;
  },

  // The channel closed (the account's data stay) and opened again: the
  // ready acknowledgement's pass runs.
  offline() {
    UserModel.handshake?.close();
  },
  async online() {
    const before = passesDone;
    await ChannelStart.start();
    await until('the ready pass', () => passesDone > before);
    await calls.settle();
  },

  newId(kind) {
    return new Promise((resolve) => UserModel.newRemoteObjId(kind, resolve));
  },

  // One user operation through the executor, to its acknowledgement.
  async op(cmd, fields = {}, items = []) {
    const op = newCliOp(cmd, fields);
    await LocalCli.handleCliOp(op, items, true);
    return op;
  },

  // Operations one after another; the milliseconds they took.
  async ops(cmd, fieldsList) {
    const started = performance.now();
    for (const fields of fieldsList) await LocalCli.handleCliOp(newCliOp(cmd, fields), [], true);
    return performance.now() - started;
  },

  // The next pass reads its local records only after this operation ran
  // (a user action between the pass's start and its push).
  opDuringNextPush(cmd, fields = {}) {
    const read = TagModel.findLocalTagsByTidsAsync;
    TagModel.findLocalTagsByTidsAsync = async (...args) => {
      TagModel.findLocalTagsByTidsAsync = read;
      await calls.op(cmd, fields);
      return read.apply(TagModel, args);
    };
  },

  // The next push, once built, is sent only `ms` later (another device's
  // push lands meanwhile).
  holdNextPush(ms) {
    const c = client();
    const send = c.sendCliOpMsg;
    c.sendCliOpMsg = (op, items) => {
      if (op?.cmd !== 'sync') return send.call(c, op, items);
      c.sendCliOpMsg = send;
      setTimeout(() => send.call(c, op, items), ms);
      return true;
    };
  },

  latest() {
    return SyncModel.getLatestClis();
  },

  // One pass with the given entries (fetched now when absent), then its
  // push acknowledged unless `unanswered` says the acknowledgement will not
  // come.
  async pass(clis, { unanswered = false } = {}) {
    const entries = clis === undefined || clis === null ? await SyncModel.getLatestClis() : clis;
    const before = new Set(awaitingSyncKeys());
    const started = performance.now();
    const changed = await SyncModel.handleSyncBetweenLocalAndServer(entries);
    calls.lastPassMs = performance.now() - started;
    if (!unanswered) await calls.settle(before);
    return changed;
  },

  // Every push sent since `before` (keys then awaited) acknowledged.
  async settle(before = new Set()) {
    await until('the push acknowledged', () => !awaitingSyncKeys().some((k) => !before.has(k)), 5000);
    // The acknowledgement's marks are raised after it arrived.
    await new Promise((r) => setTimeout(r, 50));
  },

  async read() {
    const notes = (await rows('find_notes')).map((n) => ({
      nid: String(n.nid), bid: String(n.bid), title: n.title, revhead: n.revhead, text: n.atext?.text ?? '', trash: !!n.trash, starred: !!n.starred, pinned: !!n.pinned,
      tags: (n.tags ?? []).map(String).sort(),
    }));
    const notebooks = (await rows('find_notebooks')).map((b) => ({ bid: String(b.bid), pid: String(b.pid), title: b.title }));
    const tags = (await rows('find_tags')).map((t) => ({ tid: String(t.tid), tag: t.tag }));
    const byId = (k) => (a, b) => (a[k] < b[k] ? -1 : a[k] > b[k] ? 1 : 0);
    return {
      notes: notes.sort(byId('nid')),
      notebooks: notebooks.sort(byId('bid')),
      tags: tags.sort(byId('tid')),
      marks: {
        local: await SysCodeModel.findLocalSysCodeByKeyAsync('local_cli_id'),
        remote: await SysCodeModel.findLocalSysCodeByKeyAsync('remote_cli_id'),
      },
    };
  },

  lastPassMs: 0,
  passMs() {
    return calls.lastPassMs;
  },

  async clis() {
    return (await CliModel.findLocalGtCliAsync(0)).map((r) => ({ id: r.id, cli: r.cli }));
  },

  // Every revision row of the account's notes: {nid, rev, cmd, text}.
  async revisions() {
    return (await rows('find_note_revisions')).map((r) => ({ nid: String(r.nid), rev: r.rev, cmd: r.cli?.cmd ?? '', text: r.atext?.text ?? '' }));
  },

  // The sync sign shown ("syncing", "pending", "done" or ''), after `said`
  // (what the editor says after a commit, when given) had time to settle.
  async syncSign(said) {
    if (said) padeditbar.setSyncStatus(said);
    await new Promise((r) => setTimeout(r, 100));
    const shown = ['syncing', 'pending', 'done'].filter((k) => !document.getElementById(`syncstatus${k}`)?.classList.contains('displayNone'));
    return shown.join(',');
  },

  // The device forgets what it knew of the note's server copy.
  async forgetBase(nid) {
    await SysCodeModel.deleteLocalSysCodeAsync(`sync_base_${nid}`);
    const filter = stringifyWithBigInt({ $and: { nid: { $eq: BigInt(nid) }, cli: { $like: 'r-sync' } } });
    await request('delete_note_revisions', { filter });
  },

  // The page's diagnostics containing the fragment.
  logs(fragment) {
    return logs.filter((l) => l.includes(fragment));
  },

  async close() {
    UserModel.handshake?.close();
    await ipc?.close();
  },
};
