// End-to-end test of the server channel through the real window against
// the stand-in server (64-bit ids bare on its channel), which this suite
// starts itself. One account's story, as a table of scenarios run in
// order, each with its own start of the program: connect and client-ready;
// a theme and a profile change pushed within two periods and acknowledged
// over the channel; the socket ended by the server; a dropped transport; a
// change pushed for the open note while the user types in it; a drop while
// typing; a disconnect message; a restart whose state merge fails, and the
// one after it. Screenshots go to $E2E_ARTIFACTS/channel-*.png.
import { APIKEY, startServer } from '../server/testlib/harness.mjs';
import { check, clickElement, equal, openApp, removeStaleDatabase, rows, screenshot, stopStandInClean, suite, waitFor, writeSettings } from './lib.mjs';
import { all, caretAtEnd, cliOf, invoke, newNote, openNote, shownLines, storedNote, type, writeMode } from './editing.mjs';

const { test, run } = suite({ timeoutMs: 120000 });

const EMAIL = 'ren@example.org';
const PERIOD_MS = 10000;
let server = null;

// ---- the stand-in ------------------------------------------------------------

async function journal(since = 0) {
  return server.ctl(`/journal?since=${since}`);
}
const lastSeq = async () => (await journal()).last;

// What the server received on the channel from the account after `since`.
async function channelIn(since, type) {
  const { entries } = await journal(since);
  return entries.filter((e) => e.via === 'channel' && e.dir === 'in' && e.identity === EMAIL && (!type || e.type === type)).map((e) => e.message);
}
async function channelOut(since, type) {
  const { entries } = await journal(since);
  return entries.filter((e) => e.via === 'channel' && e.dir === 'out' && e.identity === EMAIL && e.type === type).map((e) => e.message);
}
const serverAccount = async () => (await server.ctl('/state')).accounts[EMAIL];
const connections = async () => (await server.ctl('/state')).connections.filter((c) => c.identity === EMAIL).length;

// ---- the page ------------------------------------------------------------------

// A command of the page's own channel to the stores that must succeed.
async function command(s, cmd, args) {
  const reply = await invoke(s, cmd, args);
  check(reply.code === 0, `${cmd}: ${JSON.stringify(reply)}`);
  return reply.data;
}

const bodyState = (s) => s.exec('return document.body.dataset.state || ""');
const pageShown = (s) => waitFor('the page shown', async () => (await bodyState(s)) === 'shown', 20000);
const shown = (s, id) => s.exec('const e = document.getElementById(arguments[0]); return !!e && !e.classList.contains("displayNone") && e.getClientRects().length > 0;', id);
const stateRow = async (s) => (await rows(s, 'find_states', { $and: { uid: { $eq: EMAIL } } }))[0];
const openOnline = async () => {
  const s = await openApp();
  await pageShown(s);
  return s;
};
// The page's channel: its state, and whether it was closed for good.
const channel = async (s) => (await s.execAsync(`const { UserModel } = await import('/static/models/user.js');
  const h = UserModel.handshake;
  return { state: h?.getCollabClient()?.getChannelState() ?? null, closed: !h || h.isClosed() };`)).value;
const activeIdentities = async (s) => (await rows(s, 'find_users', { $and: { active: { $eq: true } } })).map((r) => r.identity);
// The push queues of the page, as lengths.
const queued = (s) => s.execAsync("const { SyncingLatestQueue: q } = await import('/static/models/sync-ext.js'); return [q.uua.length, q.uus.length];");

let openNoteId = null;

// ---- the story -----------------------------------------------------------------

const SCENARIOS = [
  ['connect and client-ready: the stored account starts online, the channel opens with its new token', async () => {
    removeStaleDatabase();
    server = await startServer({ channelIds: 'bare' });
    writeSettings({ serverOrigin: server.api, apiKey: APIKEY });
    const { login_t: token } = await server.account(EMAIL, { state: { theme: 'theme-light' }, profile: { fullname: 'Ren' } });
    // The account a previous run left: its row active with its token.
    let s = await openApp();
    equal(await bodyState(s), 'signin', 'the first start');
    await command(s, 'insert_users', { usersJson: JSON.stringify([{ identity: EMAIL, identity_type: 'email', login_t: token, active: true }]) });
    await s.end();

    const since = await lastSeq();
    s = await openApp();
    await pageShown(s);
    const [ready] = await waitFor('CLIENT_READY', async () => (await channelIn(since, 'CLIENT_READY')).length === 1 && channelIn(since, 'CLIENT_READY'));
    const fresh = (await serverAccount()).tokens[0];
    equal(ready, { component: 'all', type: 'CLIENT_READY', identity: EMAIL, jwt: fresh, data: { latestCliId: 'IS_APP' } }, 'the client-ready message');
    check(fresh !== token, 'the channel uses the refreshed token');
    check((await channelOut(since, 'CLIENT_READY_ACK')).length === 1, 'the ready acknowledgement');
    check(await s.exec('return document.body.classList.contains("theme-light")'), "the server's theme");
    check(!(await shown(s, 'channelStatus')), 'no sign of a channel down');
    await screenshot(s, 'channel-online');
  }],

  ['a theme and a profile change are pushed within two periods, each acknowledged over the channel', async () => {
    const s = await openOnline();
    const since = await lastSeq();
    await clickElement(s, '#themeBtn');
    await clickElement(s, '#themeDark');
    await waitFor('the dark theme', () => s.exec('return document.body.classList.contains("theme-dark")'));
    // The account dialog is not part of the page: the change comes in as
    // the dialog would hand it over.
    const r = await s.execAsync("const { UserModel } = await import('/static/models/user.js'); UserModel.setAuthMeta({ fullname: 'Ren Again' }, false, true); return true;");
    check(r.value === true, `the profile change: ${JSON.stringify(r)}`);
    const started = Date.now();
    await waitFor('the server holding both', async () => {
      const a = await serverAccount();
      return a.state.theme === 'theme-dark' && a.authMeta.fullname === 'Ren Again';
    }, 2 * PERIOD_MS + 3000);
    check(Date.now() - started <= 2 * PERIOD_MS + 2000, `pushed after ${Date.now() - started} ms`);
    for (const cmd of ['uus', 'uua']) {
      const sent = (await channelIn(since, 'CLI_OP')).filter((m) => m.cli.cmd === cmd);
      check(sent.length >= 1, `${cmd} sent`);
      const keys = new Set(sent.map((m) => m.cli.key));
      equal(keys.size, 1, `one ${cmd} operation`);
      const acks = await waitFor(`the acknowledgement of ${cmd}`, async () => {
        const list = (await channelOut(since, 'CLI_OP_ACK')).filter((m) => keys.has(m.ckey));
        return list.length > 0 && list;
      });
      equal(acks[0].for, cmd, 'acknowledged for its code');
    }
    await waitFor('the push queues emptied by the acknowledgements', async () => (await queued(s)).value?.join() === '0,0');
    await screenshot(s, 'channel-pushed');
  }],

  ['the server ends the socket: the channel is back by itself and announces the reconnection', async () => {
    const s = await openOnline();
    await waitFor('connected', async () => (await connections()) === 1);
    const since = await lastSeq();
    await server.ctl('/channel/disconnect', { identity: EMAIL, mode: 'server' });
    const readies = await waitFor('a new CLIENT_READY', async () => {
      const list = await channelIn(since, 'CLIENT_READY');
      return list.length > 0 && list;
    });
    equal(readies.map((m) => m.reconnect), [true], 'reconnect announced');
    await waitFor('connected again', async () => (await connections()) === 1);
    await waitFor('the sign gone', async () => !(await shown(s, 'channelStatus')));
    equal(await bodyState(s), 'shown', 'the page stays shown');
  }],

  ['the transport drops: the header shows the channel down until it is back', async () => {
    const s = await openOnline();
    await waitFor('connected', async () => (await connections()) === 1);
    const since = await lastSeq();
    await server.ctl('/channel/disconnect', { identity: EMAIL, mode: 'transport' });
    await waitFor('the sign', () => shown(s, 'channelStatus'), 5000);
    await screenshot(s, 'channel-down');
    await waitFor('the sign gone', async () => !(await shown(s, 'channelStatus')), 15000);
    await waitFor('reconnect announced', async () => (await channelIn(since, 'CLIENT_READY')).length > 0);
    equal((await channelIn(since, 'CLIENT_READY')).map((m) => m.reconnect), [true], 'reconnect announced');
  }],

  ['a change pushed for the open note shows while the user types elsewhere in it; both are kept', async () => {
    const s = await openOnline();
    const nid = await newNote(s);
    await writeMode(s);
    await caretAtEnd(s);
    await type(s, 'first line', 'Enter', 'second line', 'Enter', 'local-words');
    await waitFor('the typing stored', async () => (await storedNote(s, nid))?.atext?.text.endsWith('\nlocal-words\n'));
    // Another device put a word at the start of the note. The push must
    // follow the editor's revision; a commit in flight can make one miss,
    // which the editor ignores, so it is sent again until it shows.
    await type(s, ' more');
    let pushes = 0;
    for (; pushes < 10 && !(await shownLines(s))[0].startsWith('REMOTE '); pushes++) {
      const stored = await storedNote(s, nid);
      await server.ctl('/channel/send', {
        identity: EMAIL,
        message: {
          type: 'NEW_CHANGES',
          data: { newRev: Number(stored.revhead) + 1, changeset: `Z:${stored.atext.text.length.toString(36)}>7*0+7$REMOTE `, author: EMAIL, apool: { numToAttrib: { 0: ['author', EMAIL] }, nextNum: 1 } },
        },
      });
      // Shown, or missed: then sent again.
      await waitFor('the push shown', async () => (await shownLines(s))[0].startsWith('REMOTE '), 1500).catch(() => {});
    }
    await type(s, '-typing');
    const lines = await waitFor('both texts shown', async () => {
      const l = await shownLines(s);
      return l[0] === 'REMOTE first line' && l.at(-1) === 'local-words more-typing' && l;
    });
    check(lines.join('\n').split('REMOTE').length === 2, `the pushed word once (${pushes} sent): ${JSON.stringify(lines)}`);
    await screenshot(s, 'channel-new-changes');
    await waitFor('both texts stored', async () => (await storedNote(s, nid))?.atext?.text === `${lines.join('\n')}\n`);
    openNoteId = nid;
  }],

  ['the connection drops while the user types: nothing is lost, the channel comes back, typing goes on', async () => {
    const s = await openOnline();
    await openNote(s, openNoteId);
    await caretAtEnd(s);
    await waitFor('connected', async () => (await connections()) === 1);
    const since = await lastSeq();
    await type(s, ' drop-1');
    await server.ctl('/channel/disconnect', { identity: EMAIL, mode: 'transport' });
    await waitFor('the sign', () => shown(s, 'channelStatus'), 5000);
    await type(s, ' drop-2');
    await waitFor('stored while down', async () => (await storedNote(s, openNoteId))?.atext?.text.endsWith('more-typing drop-1 drop-2\n'));
    await waitFor('back', async () => (await channelIn(since, 'CLIENT_READY')).some((m) => m.reconnect === true), 15000);
    await waitFor('the sign gone', async () => !(await shown(s, 'channelStatus')));
    await waitFor('the channel connected', async () => (await channel(s)).state === 'CONNECTED');
    await type(s, ' drop-3');
    const lines = await waitFor('the typing shown', async () => {
      const l = await shownLines(s);
      return l.at(-1).endsWith(' drop-1 drop-2 drop-3') && l;
    });
    await waitFor('all of it stored', async () => (await storedNote(s, openNoteId))?.atext?.text === `${lines.join('\n')}\n`);
    const logged = (await invoke(s, 'find_clis', { filter: '{}', ...all })).data.map(cliOf).filter((op) => op?.cmd === 'unc' && String(op.nid) === String(openNoteId));
    check(logged.length > 3, `the content changes in the operation log: ${logged.length}`);
    await screenshot(s, 'channel-typed-through-drop');
  }],

  ['a disconnect message: the sign-in box, the account row left for the next start, no reconnection', async () => {
    const s = await openOnline();
    await waitFor('connected', async () => (await connections()) === 1);
    await server.ctl('/channel/disconnect', { identity: EMAIL, mode: 'message', value: 'kicked' });
    await waitFor('the sign-in box', () => shown(s, 'loginRegInner'));
    equal(await activeIdentities(s), [EMAIL], 'the active row');
    // Closed for good: a closed channel never tries again.
    await waitFor('the channel closed for good', async () => (await channel(s)).closed);
    await waitFor('no open connection', async () => (await connections()) === 0);
    await screenshot(s, 'channel-kicked');
  }],

  ['a restart whose state merge fails keeps the local state; the start after it sends it', async () => {
    // The theme changed here while the server was not looking.
    let s = await openOnline();
    const before = await stateRow(s);
    await command(s, 'update_states', { filterWithSet: JSON.stringify({ $and: { uid: { $eq: EMAIL } }, $set: { theme: 'theme-MoLv' } }) });
    const changed = await stateRow(s);
    check(changed.revhead > before.revhead && changed.revhead > changed.rev_offline, 'the local row changed');
    await s.end();

    await server.ctl('/faults', { target: 'http:/updateState', mode: 'code' });
    s = await openApp();
    await pageShown(s);
    await waitFor('the local theme', () => s.exec('return document.body.classList.contains("theme-MoLv")'));
    const kept = await stateRow(s);
    equal([kept.theme, kept.revhead, kept.rev_offline], [changed.theme, changed.revhead, changed.rev_offline], 'the local row as it was');
    equal((await serverAccount()).state.theme, 'theme-dark', "the server's copy");
    await screenshot(s, 'channel-merge-failed');
    await s.end();

    s = await openApp();
    await pageShown(s);
    await waitFor('the local theme at the server', async () => (await serverAccount()).state.theme === 'theme-MoLv');
    const merged = await waitFor('the row reconciled', async () => {
      const row = await stateRow(s);
      return row.rev_offline === row.revhead && row;
    });
    equal(merged.theme, 'theme-MoLv', 'the local row');
    await s.end();
  }],
];

for (const [name, fn] of SCENARIOS) test(name, fn);

test('the stand-in saw no protocol fault', async () => {
  await stopStandInClean(server);
  server = null;
});

run();
