// Two devices of one account at once: two instances of the program, each
// with its own data folder (device B gets a second WebKitWebDriver whose
// programs keep their data elsewhere), against the stand-in (64-bit ids bare
// on its channel). A table of scenarios, each on a note of its own, runs the
// devices' passes in a chosen order and counts the edits lost, duplicated
// and misplaced; at the end of each row both devices and the server hold the
// same note; rows that change the note's other fields (tags, trash, star,
// pin, notebook) count a field that any copy lost as a change lost. After
// each row both devices pass once more, and the stand-in's journal (from a
// mark set once the copies agree) must show no push. A row that cannot run
// fails. Screenshots go to $E2E_ARTIFACTS/devices-*.png.
// e2e-time-limit: 1500
import { spawn } from 'node:child_process';
import { mkdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { APIKEY, startServer } from '../server/testlib/harness.mjs';
import { Failure, check, clickElement, env, equal, openOnline, removeStaleDatabase, screenshot, sleep, stopStandInClean, suite, waitFor, writeSettings } from './lib.mjs';
import { invoke, all, openNote, writeMode, caretAtEnd, type } from './editing.mjs';
import { Session, waitForDriver } from './webdriver.mjs';

const { test, run } = suite({ timeoutMs: 1400000 });

const EMAIL = 'pair@example.org';
let server = null;
let driverB = null;

// ---- the second driver -------------------------------------------------------

const freePort = () => new Promise((resolve) => {
  const s = createServer();
  s.listen(0, '127.0.0.1', () => {
    const { port } = s.address();
    s.close(() => resolve(port));
  });
});

// A WebKitWebDriver whose programs keep their data in a folder of B's own.
async function startDriverB() {
  const port = await freePort();
  const data = join(env.scratch, 'data-b');
  // B starts empty, also when the table runs again after a lost session:
  // an account kept from the first try belongs to a stand-in that is gone.
  rmSync(data, { recursive: true, force: true });
  mkdirSync(data, { recursive: true });
  const child = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: { ...process.env, BRISVANE_AUTOMATION: '1', XDG_DATA_HOME: data, XDG_CACHE_HOME: join(env.scratch, 'cache-b') },
    detached: true,
    stdio: 'ignore',
  });
  const url = `http://127.0.0.1:${port}`;
  await waitForDriver(url);
  return { url, pid: child.pid };
}

function stopDriverB() {
  if (!driverB) return;
  try {
    process.kill(-driverB.pid, 'SIGTERM');
  } catch {
    // gone already
  }
  driverB = null;
}

// B's program: started through its own driver, signed in as A's is.
async function openB() {
  const settled = (s) => s.exec('return document.readyState === "complete" && document.body && document.body.dataset.state || false');
  let s = await Session.start(driverB.url, env.bin);
  await waitFor('B settled', () => settled(s), 20000);
  if ((await s.exec('return document.body.dataset.state')) === 'signin') {
    const { login_t: token } = await server.account(EMAIL);
    const users = JSON.stringify([{ identity: EMAIL, identity_type: 'email', login_t: token, active: true }]);
    await s.execAsync('return await window.__BRISVANE__.invoke("insert_users", { usersJson: arguments[0] });', users);
    await s.end();
    s = await Session.start(driverB.url, env.bin);
  }
  await waitFor('B shown online', () => s.exec('return document.body.dataset.state === "shown"'), 20000);
  return s;
}

// ---- what a device does ------------------------------------------------------

// Runs script in the page with the page's own modules at hand.
async function page(s, script, ...args) {
  const got = await s.execAsync(script, ...args);
  if (got && got.rejected) throw new Failure(`page: ${got.rejected}`);
  return got?.value;
}

// One synchronisation pass, to its push's acknowledgement; `entries` an
// expression in the page for the server entries it takes (else read now).
async function pass(s, entries = 'await SyncModel.getLatestClis()') {
  await page(s, `const { SyncModel } = await import('/static/models/sync.js');
    await SyncModel.handleSyncBetweenLocalAndServer(${entries});
    const { UserModel } = await import('/static/models/user.js');
    const c = UserModel.handshake?.getCollabClient();
    for (let i = 0; i < 100 && c && [...c.cacheClis.values()].some((op) => op.cmd === 'sync'); i += 1) await new Promise((r) => setTimeout(r, 50));
    await new Promise((r) => setTimeout(r, 100));
    return true;`);
}

// The device's channel closed (its data stay), and started again: the
// ready acknowledgement's pass runs.
async function offline(s) {
  await page(s, "const { UserModel } = await import('/static/models/user.js'); UserModel.handshake?.close(); return true;");
}
async function online(s) {
  await page(s, `const { ChannelStart } = await import('/static/ctlers/account.js');
    const { UserModel } = await import('/static/models/user.js');
    await ChannelStart.start();
    for (let i = 0; i < 200 && UserModel.handshake?.getCollabClient().getChannelState() !== 'CONNECTED'; i += 1) await new Promise((r) => setTimeout(r, 50));
    await new Promise((r) => setTimeout(r, 1500));
    return true;`);
}

// A user operation through the page's executor.
async function op(s, cmd, fields) {
  await page(s, `const { LocalCli } = await import('/static/cliengine/local-cli.js');
    const { newCliOp } = await import('/static/cliengine/ops.js');
    const { parseWithBigInt } = await import('/static/models/utils.js');
    await LocalCli.handleCliOp(newCliOp(arguments[0], parseWithBigInt(arguments[1])), [], true);
    return true;`, cmd, JSON.stringify(fields).replace(/"(\d{16,})"/g, '$1'));
}

const note = async (s, nid) => (await invoke(s, 'find_notes', { filter: JSON.stringify({ $and: { uid: { $eq: EMAIL } } }), ...all })).data.find((n) => String(n.nid) === nid);
const notes = async (s) => (await invoke(s, 'find_notes', { filter: JSON.stringify({ $and: { uid: { $eq: EMAIL } } }), ...all })).data;
const serverState = async () => (await server.ctl('/state')).accounts[EMAIL];
// A tag made on A (pulled by B with the next note it shares); its id.
async function newTag(s, name) {
  const tid = await newId(s, 'tag');
  await op(s, 'ct', { tid, rank: -1, tag: name, needUpdateUi: false });
  return tid;
}
const newId = async (s, kind) => String(await page(s, `const { UserModel } = await import('/static/models/user.js'); return String(await UserModel.newRemoteObjId(arguments[0]));`, kind));

// The device's content edit: the first `find` replaced by `by`, as the
// editor's commit would store it.
async function edit(s, nid, find, by) {
  const n = await note(s, nid);
  const at = n.atext.text.indexOf(find);
  check(at >= 0, `"${find}" in ${JSON.stringify(n.atext.text)}`);
  await page(s, `const Changeset = await import('/static/editor/model/changeset.js');
    const { LocalCli } = await import('/static/cliengine/local-cli.js');
    const { newCliOp } = await import('/static/cliengine/ops.js');
    const [nid, rev, text, at, len, by] = arguments;
    const changeset = Changeset.makeSplice(text, at, len, by);
    await LocalCli.handleCliOp(newCliOp('unc', { nid: BigInt(nid), baseRev: rev, changeset, apool: { numToAttrib: {}, nextNum: 0 } }), [], true);
    return true;`, nid, n.revhead, n.atext.text, at, find.length, by);
}

// The note open in the device's editor, in writing mode: the list shown
// again first, as a pass of the loop would (the test's passes leave the
// views alone). False when the note is not listed.
async function openInEditor(s, nid) {
  const listed = () => page(s, 'return !!document.querySelector(`#notelist li.item[noteId="${arguments[0]}"]`);', nid);
  if (!(await listed())) {
    await clickElement(s, '#trashArea');
    await clickElement(s, '#latestNotes');
    for (let i = 0; i < 50 && !(await listed()); i += 1) await sleep(200);
    if (!(await listed())) return false;
  }
  await openNote(s, nid);
  await writeMode(s);
  return true;
}

// The same edit as `edit`, typed: the note opened in the editor, the caret
// moved there by keys (End, Home, Right) and the inserted text typed; `by`
// is `find` with text before or after it. Resolves once it is stored.
async function typed(s, nid, find, by) {
  const n = await note(s, nid);
  const at = n.atext.text.indexOf(find);
  check(at >= 0 && by.length > find.length && (by.startsWith(find) || by.endsWith(find)), `"${find}" in ${JSON.stringify(n.atext.text)}, "${by}" an insert beside it`);
  const [pos, text] = by.startsWith(find) ? [at + find.length, by.slice(find.length)] : [at, by.slice(0, by.length - find.length)];
  const before = n.atext.text.slice(0, pos);
  const line = before.split('\n').length - 1;
  const col = pos - (before.lastIndexOf('\n') + 1);
  check(await openInEditor(s, nid), `note ${nid} listed in the window`);
  await s.exec(`const root = document.getElementById('innerPadBody'); root.focus();
    const line = root.children[arguments[0]]; const r = document.createRange(); r.selectNodeContents(line); r.collapse(false);
    const sel = getSelection(); sel.removeAllRanges(); sel.addRange(r);`, line);
  await type(s, 'End', 'Home', ...Array(col).fill('Right'), text);
  const want = n.atext.text.slice(0, pos) + text + n.atext.text.slice(pos);
  await waitFor(`the typed "${text.trim()}" stored`, async () => (await note(s, nid)).atext.text === want, 15000);
}

// A note made on A, pulled by B; its id.
async function shared(A, B, text, fields = {}) {
  const nid = await newId(A, 'note');
  await op(A, 'cn', { nid, bid: '0', title: `row ${nid.slice(-4)}`, text, attribs: `|${text.split('\n').length - 1}+${text.length.toString(36)}`,
    pool: { numToAttrib: {}, nextNum: 0 }, pinned: false, starred: false, trash: false, tags: [], sl_type: 'src', srcuid: '', srcid: '', readonly: false, path: '0-', ...fields });
  await pass(A);
  await pass(B);
  check((await note(B, nid))?.atext.text === text, 'B holds the new note');
  return nid;
}

// The fields of each copy that differ from those wanted: changes lost.
function fieldsLost(end, fields = {}) {
  let lost = 0;
  for (const copy of [end.a, end.b, end.srv]) {
    for (const [k, v] of Object.entries(fields)) {
      const got = k === 'tags' ? (copy?.tags ?? []).map(String).sort() : k === 'bid' ? String(copy?.bid) : !!copy?.[k];
      if (JSON.stringify(got) !== JSON.stringify(v)) lost += 1;
    }
  }
  return lost;
}

// The pushes the stand-in received while both devices passed once more,
// after the copies agreed (a mark in its journal).
async function pushesAfterAgreement(A, B, name) {
  const { seq } = await server.ctl('/journal/mark', { label: `agreed: ${name}` });
  for (const d of [A, B]) await pass(d);
  return (await server.ctl(`/journal/pushes?since=${seq}`)).pushes.length;
}

// Counts of the words: lost (absent), duplicated (extra copies), misplaced
// (out of the expected order).
function count(text, words) {
  let lost = 0;
  let dup = 0;
  let misplaced = 0;
  let at = -1;
  for (const w of words) {
    const n = text.split(w).length - 1;
    if (n === 0) lost += 1;
    if (n > 1) dup += n - 1;
    const i = text.indexOf(w);
    if (i >= 0 && i < at) misplaced += 1;
    if (i >= 0) at = i;
  }
  return { lost, dup, misplaced };
}

// Passes until the three copies agree: {text, equal}.
async function settle(A, B, nid) {
  for (const d of [A, B, A]) await pass(d);
  const [a, b, srv] = [await note(A, nid), await note(B, nid), (await serverState()).records.note[nid]];
  const tagSet = (x) => (x.tags ?? []).map(String).sort().join(',');
  const same = (x, y) => x && y && x.atext.text === y.atext.text && x.title === y.title && String(x.bid) === String(y.bid) && !!x.trash === !!y.trash
    && !!x.starred === !!y.starred && !!x.pinned === !!y.pinned && tagSet(x) === tagSet(y);
  return { text: a?.atext.text ?? '', equal: same(a, b) && same(a, srv), a, b, srv };
}

// ---- the table -------------------------------------------------------------------

const ROWS = [
  ['(1) open note changed by the other device, then typed in', async (A, B) => {
    const nid = await shared(A, B, 'open note\n');
    const reloads = await page(B, "return typeof (await import('/static/editor/index.js')).reloadOpenNote === 'function';");
    if (!reloads) return { skipped: 'the editor does not load the open note again yet' };
    if (!(await openInEditor(B, nid))) return { skipped: 'the note made through the executor is not listed in the window on B' };
    await edit(A, nid, 'note', 'note ALPHA');
    await pass(A);
    await pass(B);
    await caretAtEnd(B);
    await type(B, ' BRAVO');
    await waitFor('B\'s word stored', async () => (await note(B, nid)).atext.text.includes('BRAVO'));
    await screenshot(B, 'devices-open-note');
    return { nid, words: ['open', 'ALPHA', 'BRAVO'] };
  }],
  ['(2) same note, different paragraphs, both online', async (A, B) => {
    const nid = await shared(A, B, 'one\ntwo\nthree\n');
    await typed(A, nid, 'one', 'one ALPHA');
    await typed(B, nid, 'three', 'three BRAVO');
    await pass(A);
    return { nid, words: ['ALPHA', 'two', 'BRAVO'] };
  }],
  ['(3) same paragraph', async (A, B) => {
    const nid = await shared(A, B, 'a long line of text\n');
    await typed(A, nid, 'long', 'long ALPHA');
    await typed(B, nid, 'text', 'text BRAVO');
    await pass(A);
    return { nid, words: ['ALPHA', 'of', 'BRAVO'] };
  }],
  ['(4) one offline, both edit, reconnect', async (A, B) => {
    const nid = await shared(A, B, 'first\nsecond\n');
    await offline(B);
    await typed(B, nid, 'second', 'BRAVO second');
    await typed(A, nid, 'first', 'first ALPHA');
    await pass(A);
    await online(B);
    return { nid, words: ['ALPHA', 'BRAVO', 'second'] };
  }],
  // A's push acknowledgement goes wrong, then B edits over A's word.
  ...[
    ['(5) lost push acknowledgement, then the other edits', 'drop'],
    ['(6) garbage reply', 'garbage'],
  ].map(([name, mode]) => [name, async (A, B) => {
    const nid = await shared(A, B, 'start\n');
    await edit(A, nid, 'start', 'start ALPHA');
    await server.ctl('/faults', { target: 'channel:CLI_OP:sync', mode });
    await pass(A);
    await pass(B);
    await edit(B, nid, 'ALPHA', 'ALPHA BRAVO');
    await pass(B);
    return { nid, words: ['start', 'ALPHA', 'BRAVO'] };
  }]),
  // A's move, B's edit; then B's pass either after A's push or from
  // entries B read before it landed (B's push then writes the note in its
  // old notebook over the move).
  ...[
    ['(7) note moved on A while B edits', false],
    ['(7b) the same, B pushing from a pass that had not seen the move', true],
  ].map(([name, stale]) => [name, async (A, B) => {
    const bid = await newId(A, 'notebook');
    await op(A, 'cb', { bid, pid: '0', rank: -1, title: 'Moved here', sl_type: 'src', readonly: false, path: '0-' });
    const nid = await shared(A, B, 'draft\n');
    await op(A, 'mn', { nids: [nid], bid, path: '0-' });
    await edit(B, nid, 'draft', 'draft BRAVO');
    if (!stale) await pass(A);
    else {
      await page(B, "window.__earlyEntries = await (await import('/static/models/sync.js')).SyncModel.getLatestClis(); return true;");
      await pass(A);
      await pass(B, 'window.__earlyEntries');
    }
    return { nid, words: ['draft', 'BRAVO'], check: (r) => String(r.a.bid) === bid && String(r.b.bid) === bid && String(r.srv.bid) === bid };
  }]),
  ['(8) notebook deleted on A while B edits a note in it', async (A, B) => {
    const bid = await newId(A, 'notebook');
    await op(A, 'cb', { bid, pid: '0', rank: -1, title: 'Going', sl_type: 'src', readonly: false, path: '0-' });
    const nid = await shared(A, B, 'kept words\n', { bid });
    await op(A, 'rn', { nids: [nid], trash: true });
    await op(A, 'db', { bid, path: '0-' });
    await edit(B, nid, 'kept', 'kept BRAVO');
    await pass(A);
    return {
      nid, words: ['kept', 'BRAVO', 'words'],
      check: async (r) => !!r.b.trash && (await serverState()).records.notebook[bid] === undefined
        && !(await invoke(B, 'find_notebooks', { filter: JSON.stringify({ $and: { uid: { $eq: EMAIL } } }), ...all })).data.some((b) => String(b.bid) === bid),
    };
  }],
  ['(9) tag renamed on both', async (A, B) => {
    const tid = await newId(A, 'tag');
    await op(A, 'ct', { tid, rank: -1, tag: 'plain', needUpdateUi: false });
    const nid = await shared(A, B, 'tagged\n', { tags: [tid] });
    await op(A, 'ut', { tid, tag: 'by A', needUpdateUi: false });
    await op(B, 'ut', { tid, tag: 'by B', needUpdateUi: false });
    await pass(A);
    const tags = async (s) => (await invoke(s, 'find_tags', { filter: JSON.stringify({ $and: { uid: { $eq: EMAIL } } }), ...all })).data.filter((t) => String(t.tid) === tid).map((t) => t.tag);
    return { nid, words: ['tagged'], check: async () => { const [a, b] = [await tags(A), await tags(B)]; return a.length === 1 && b.length === 1 && a[0] === b[0] && (await serverState()).records.tag[tid].tag === a[0]; } };
  }],
  ['(10) overlapping passes: A merges while B pushes a second edit of the same note', async (A, B) => {
    const nid = await shared(A, B, 'start\n');
    await edit(B, nid, 'start', 'start ONE');
    await pass(B);
    await edit(A, nid, 'start', 'ALPHA start');
    // A's push, once built, is held back while B's second edit lands.
    await page(A, `const { UserModel } = await import('/static/models/user.js');
      const c = UserModel.handshake.getCollabClient();
      const send = c.sendCliOpMsg;
      c.sendCliOpMsg = (op, items) => {
        if (op?.cmd !== 'sync') return send.call(c, op, items);
        c.sendCliOpMsg = send;
        setTimeout(() => { send.call(c, op, items); window.__heldPushSent = true; }, 3000);
        return true;
      };
      const { SyncModel } = await import('/static/models/sync.js');
      await SyncModel.handleSyncBetweenLocalAndServer(await SyncModel.getLatestClis());
      return true;`);
    await edit(B, nid, 'ONE', 'ONE TWO');
    await pass(B);
    // The held push has gone out; the passes that follow meet its answer.
    await waitFor('the held push sent', () => page(A, 'return window.__heldPushSent === true;'), 15000);
    return { nid, words: ['ALPHA', 'start', 'ONE', 'TWO'] };
  }],
  ['(11) own push met on the next pass: no "/syncData" for it, no new revision row', async (A, B) => {
    const nid = await shared(A, B, 'own\n');
    await edit(A, nid, 'own', 'own ALPHA');
    await pass(A);
    const revs = async () => (await invoke(A, 'find_note_revisions', { filter: JSON.stringify({ $and: { nid: { $eq: nid } } }), ...all })).data.length;
    const before = await revs();
    const since = (await server.ctl('/journal?since=0')).last;
    await pass(A);
    const fetched = (await server.ctl(`/journal?since=${since}`)).entries.filter((e) => e.via === 'http' && String(e.path).endsWith('/syncData')).length;
    const after = await revs();
    return { nid, words: ['own', 'ALPHA'], check: () => fetched === 0 && after === before, detail: `syncData ${fetched}, revision rows ${before} -> ${after}` };
  }],
  // Fields of the note changed on both devices: `fields` is what every copy
  // must end with; each copy's field that differs counts as a change lost.
  ['(12) A adds tag t1 to a note while B adds t2', async (A, B) => {
    const [t1, t2] = [await newTag(A, 't1'), await newTag(A, 't2')];
    const nid = await shared(A, B, 'tags\n');
    await op(A, 'tn', { nids: [nid], addTids: [t1], delTids: [] });
    await op(B, 'tn', { nids: [nid], addTids: [t2], delTids: [] });
    await pass(A);
    return { nid, words: ['tags'], fields: { tags: [t1, t2].sort() } };
  }],
  ['(13) then A removes t1 while B adds t3', async (A, B) => {
    const [t1, t2, t3] = [await newTag(A, 't1'), await newTag(A, 't2'), await newTag(A, 't3')];
    const nid = await shared(A, B, 'tags\n');
    await op(A, 'tn', { nids: [nid], addTids: [t1, t2], delTids: [] });
    await pass(A);
    await pass(B);
    await waitFor('B shows both tags', async () => ((await note(B, nid)).tags ?? []).length === 2);
    await op(A, 'tn', { nids: [nid], addTids: [], delTids: [t1] });
    await op(B, 'tn', { nids: [nid], addTids: [t3], delTids: [] });
    await pass(A);
    return { nid, words: ['tags'], fields: { tags: [t2, t3].sort() } };
  }],
  ['(14) A trashes a note; once B shows it trashed, B restores it', async (A, B) => {
    const nid = await shared(A, B, 'trashed\n');
    await op(A, 'rn', { nids: [nid], trash: true });
    await pass(A);
    await pass(B);
    await waitFor('B shows it trashed', async () => !!(await note(B, nid)).trash);
    await op(B, 'rn', { nids: [nid], trash: false });
    await pass(B);
    return { nid, words: ['trashed'], fields: { trash: false } };
  }],
  ['(15) A stars; B, having seen it, unstars', async (A, B) => {
    const nid = await shared(A, B, 'starred\n');
    await op(A, 'sn', { nids: [nid], starred: true });
    await pass(A);
    await pass(B);
    await waitFor('B shows it starred', async () => !!(await note(B, nid)).starred);
    await op(B, 'sn', { nids: [nid], starred: false });
    await pass(B);
    return { nid, words: ['starred'], fields: { starred: false } };
  }],
  ['(16) A trashes a note and deletes its notebook while B types; once agreed, B restores it', async (A, B) => {
    const bid = await newId(A, 'notebook');
    await op(A, 'cb', { bid, pid: '0', rank: -1, title: 'Gone soon', sl_type: 'src', readonly: false, path: '0-' });
    const nid = await shared(A, B, 'kept words\n', { bid });
    await op(A, 'rn', { nids: [nid], trash: true });
    await op(A, 'db', { bid, path: '0-' });
    await typed(B, nid, 'kept', 'kept BRAVO');
    await pass(A);
    const agreed = await settle(A, B, nid);
    check(agreed.equal, 'the copies agree before the restore');
    await op(B, 'rn', { nids: [nid], trash: false });
    await pass(B);
    return { nid, words: ['kept', 'BRAVO', 'words'], fields: { trash: false } };
  }],
  ['(17) B restores a note A trashed, then types one word in it', async (A, B) => {
    const nid = await shared(A, B, 'restored\n');
    await op(A, 'rn', { nids: [nid], trash: true });
    await pass(A);
    await pass(B);
    await waitFor('B shows it trashed', async () => !!(await note(B, nid)).trash);
    await op(B, 'rn', { nids: [nid], trash: false });
    await typed(B, nid, 'restored', 'restored BRAVO');
    await pass(B);
    return { nid, words: ['restored', 'BRAVO'], fields: { trash: false } };
  }],
  ['(18) B deletes, after seeing them, the words A added', async (A, B) => {
    const nid = await shared(A, B, 'draft\n');
    await typed(A, nid, 'draft', 'draft ALPHA BETA');
    await pass(A);
    await pass(B);
    await waitFor('B holds A\'s words', async () => (await note(B, nid)).atext.text.includes('ALPHA BETA'));
    await edit(B, nid, ' ALPHA BETA', '');
    await pass(B);
    return { nid, words: ['draft'], gone: ['ALPHA', 'BETA'], fields: {} };
  }],
  ['(19) A pins a note and moves it; B, having seen it, unpins it and moves it back to its first notebook', async (A, B) => {
    const [first, second] = [await newId(A, 'notebook'), await newId(A, 'notebook')];
    await op(A, 'cb', { bid: first, pid: '0', rank: -1, title: 'First', sl_type: 'src', readonly: false, path: '0-' });
    await op(A, 'cb', { bid: second, pid: '0', rank: -1, title: 'Second', sl_type: 'src', readonly: false, path: '0-' });
    const nid = await shared(A, B, 'pinned\n', { bid: first });
    await op(A, 'pn', { nids: [nid], pinned: true });
    await op(A, 'mn', { nids: [nid], bid: second, path: '0-' });
    await pass(A);
    await pass(B);
    await waitFor('B shows it pinned in the second notebook', async () => { const n = await note(B, nid); return !!n.pinned && String(n.bid) === second; });
    await op(B, 'pn', { nids: [nid], pinned: false });
    await op(B, 'mn', { nids: [nid], bid: first, path: '0-' });
    await pass(B);
    return { nid, words: ['pinned'], fields: { pinned: false, bid: first } };
  }],
  ['(conflict) no known base: one text kept as a conflict copy', async (A, B) => {
    const nid = await shared(A, B, 'base\n');
    await edit(B, nid, 'base', 'BRAVO');
    await edit(A, nid, 'base', 'ALPHA');
    await pass(A);
    // B forgets what it had from the server: its kept copy and pulled revisions.
    await page(B, `const { SysCodeModel } = await import('/static/models/sys-code.js');
      await SysCodeModel.deleteLocalSysCodeAsync('sync_base_' + arguments[0]);
      return await window.__BRISVANE__.invoke('delete_note_revisions', { filter: '{"$and":{"nid":{"$eq":' + arguments[0] + '},"cli":{"$like":"r-sync"}}}' });`, nid);
    await pass(B);
    return {
      nid, words: ['ALPHA'],
      check: async () => {
        for (const s of [A, B]) {
          const copies = (await notes(s)).filter((n) => n.title.endsWith('(conflict)') && n.atext.text === 'BRAVO\n');
          if (copies.length !== 1) return false;
        }
        return true;
      },
    };
  }],
];

// ---- the run ---------------------------------------------------------------------

test('two devices, one account: the scenario table (edits lost, duplicated and misplaced per row, all 0; the three copies equal)', async () => {
  removeStaleDatabase();
  server = await startServer({ channelIds: 'bare' });
  writeSettings({ serverOrigin: server.api, apiKey: APIKEY });
  await server.account(EMAIL);
  driverB = await startDriverB();
  const A = await openOnline(server, EMAIL);
  const B = await openB();
  // The devices' own loop passes stop after the one already armed: the
  // table runs every pass itself, in its order.
  for (const s of [A, B]) await page(s, "const { SyncTiming } = await import('/static/models/sync.js'); SyncTiming.intervalMs = 3600000; return true;");
  const lines = [];
  let failed = 0;
  try {
    for (const [name, row] of ROWS) {
      let line;
      try {
        const r = await row(A, B);
        if (r.skipped) {
          // a row that cannot run fails
          failed += 1;
          line = `FAIL ${name}: could not run (${r.skipped})`;
        } else {
          const end = await settle(A, B, r.nid);
          const c = count(end.text, r.words);
          const gone = (r.gone ?? []).filter((w) => end.text.includes(w)).length;
          const lost = c.lost + gone + fieldsLost(end, r.fields);
          const extra = r.check ? await r.check(end) : true;
          const after = await pushesAfterAgreement(A, B, name);
          const ok = lost === 0 && c.dup === 0 && c.misplaced === 0 && end.equal && extra && after === 0;
          if (!ok) failed += 1;
          line = `${ok ? 'ok  ' : 'FAIL'} ${name}: changes lost ${lost}, duplicated ${c.dup}, misplaced ${c.misplaced}, pushes after agreement ${after}, A = B = server ${end.equal ? 'yes' : 'no'}${r.check ? `, ${extra ? 'checks hold' : 'a check failed'}` : ''}${r.detail ? ` (${r.detail})` : ''}; ${JSON.stringify(end.text)}`;
        }
      } catch (e) {
        failed += 1;
        line = `FAIL ${name}: ${e.message || e}`;
      }
      lines.push(line);
      console.log(`     ${line}`);
      await server.ctl('/faults', {}, { method: 'DELETE' }).catch(() => {});
    }
    await screenshot(A, 'devices-a');
    await screenshot(B, 'devices-b');
  } finally {
    await B.end().catch(() => {});
    await A.end().catch(() => {});
    stopDriverB();
  }
  equal(failed, 0, `rows failed:\n${lines.join('\n')}`);
});

test('the stand-in saw no protocol fault', async () => {
  stopDriverB();
  await stopStandInClean(server);
  server = null;
  removeStaleDatabase();
});

run();
