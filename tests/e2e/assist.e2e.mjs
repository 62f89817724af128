// End-to-end test of the assistant panel and the share dialog through the
// real window against the stand-in server (64-bit ids bare on its channel),
// which this suite starts itself. One signed-in account in one window; the
// cases run in order as a table: streamed answers drawn in chunk order, an
// empty chunk, a chunk of another topic, hostile answers, an error stream,
// inserting an answer into the note, always-new topics with long names,
// topic search, reopening and deleting; then the share dialog's edge cases
// and a note refused in a read-only shared notebook. Screenshots go to
// $E2E_ARTIFACTS/assist-*.png.
import { APIKEY, startServer } from '../server/testlib/harness.mjs';
import { check, clickElement, equal, openApp, removeStaleDatabase, rows, screenshot, storeRoundTrip, suite, waitFor, writeSettings } from './lib.mjs';
import { KEY, caretAtEnd, cliOf, invoke, newNote, storedNote, type, writeMode } from './editing.mjs';

const { test, run } = suite({ timeoutMs: 300000 });

const EMAIL = 'mei@example.org';
const FRIENDS = ['friend-one@example.org', 'friend-two@example.org'];
const MODEL = '通义千问Max';
let server = null;
let s = null;
let noteId = null;
let firstTopic = null;

// ---- the stand-in ------------------------------------------------------------

const lastSeq = async () => (await server.ctl('/journal')).last;
async function sentOps(since, cmd) {
  const { entries } = await server.ctl(`/journal?since=${since}`);
  return entries
    .filter((e) => e.via === 'channel' && e.dir === 'in' && e.identity === EMAIL && e.type === 'CLI_OP' && (!cmd || e.message.cli.cmd === cmd))
    .map((e) => e.message);
}
const serverAccount = async () => (await server.ctl('/state')).accounts[EMAIL];
const script = (entry) => server.ctl('/ai', { script: entry });

// ---- the page ------------------------------------------------------------------

const page = (body, ...args) => s.execAsync(body, ...args).then((r) => r.value);
const shown = (id) => s.exec('const e = document.getElementById(arguments[0]); return !!e && e.classList.contains("show");', id);
const activeTopic = () => s.exec('const li = document.querySelector("#aiTopicList li.active"); return li ? li.dataset.eid : null;');
const topicLabels = () => s.exec('return [...document.querySelectorAll("#aiTopicList li")].map((li) => li.textContent);');
const answers = () =>
  s.exec('return [...document.querySelectorAll("#aiMsgList .ai-answer")].map((a) => ({ aid: a.dataset.aid, role: a.dataset.role, text: a.querySelector(".ai-a-body").textContent.trim(), html: a.querySelector(".ai-a-body").innerHTML }));');
const prompts = () => s.exec('return [...document.querySelectorAll("#aiMsgList .ai-prompt .ai-q")].map((q) => q.textContent);');

// The page's diagnostics from now on, kept beside the console.
async function captureLogs() {
  await page(`const { setLogSink } = await import('/static/utils/log.js');
    window.__logs = [];
    const previous = setLogSink((level, args) => { window.__logs.push(args.map(String).join(' ')); previous(level, args); });
    return true;`);
}
// Resolves after two steps of the answers' render loop (at once when it
// is stopped): a chunk cached before has had its chance to be drawn.
const twoRenderSteps = () => page(`const { Aigc } = await import('/static/ctlers/aigc.js');
  if (!Aigc.showMsgTimer) return true;  // no loop, nothing drawn
  await new Promise((done) => {
    const step = Aigc.tick;
    let n = 0;
    Aigc.tick = function (...a) { step.apply(this, a); if (++n === 2) { Aigc.tick = step; done(); } };
  });
  return true;`);
const pageLogged = (text) => s.exec('return (window.__logs || []).some((l) => l.includes(arguments[0]));', text);

// Every text an answer body showed, in order (one entry per redraw).
async function recordDraws() {
  await s.exec(`window.__draws = {};
    const list = document.getElementById('aiMsgList');
    window.__drawObserver?.disconnect();
    window.__drawObserver = new MutationObserver(() => {
      for (const a of list.querySelectorAll('.ai-answer')) {
        const text = a.querySelector('.ai-a-body').textContent.trim();
        const seen = (window.__draws[a.dataset.aid] ??= []);
        if (text !== '' && seen[seen.length - 1] !== text) seen.push(text);
      }
    });
    window.__drawObserver.observe(list, { childList: true, subtree: true, characterData: true });`);
}
const draws = () => s.exec('return window.__draws;');

// Asks through the question box; Enter sends it.
async function ask(question, { enter = false } = {}) {
  const since = await lastSeq();
  if (enter) {
    await clickElement(s, '#aiQuery');
    await type(s, question, 'Enter');
  } else {
    await s.exec('document.getElementById("aiQuery").value = arguments[0];', question);
    await clickElement(s, '#aiQuerySend');
  }
  const [sent] = await waitFor('the question sent', async () => {
    const list = await sentOps(since, 'ce');
    return list.length > 0 && list;
  });
  await waitFor('the question shown', async () => (await prompts()).includes(question));
  return sent.cli;
}

async function answerOf(qid, what, done) {
  return waitFor(what, async () => {
    const topic = (await serverAccount()).topics.find((t) => t.prompts.some((p) => String(p.qid) === String(qid)));
    const a = topic?.answers.find((x) => String(x.qid) === String(qid));
    if (!a) return false;
    const shownAnswer = (await answers()).find((x) => x.aid === String(a.aid));
    return shownAnswer && done(shownAnswer) && { ...shownAnswer, stored: a };
  });
}

// ---- the cases ---------------------------------------------------------------

const CASES = [
  ['the account starts online; the panel opens on its blank page with the model chosen', async () => {
    removeStaleDatabase();
    server = await startServer({ channelIds: 'bare' });
    writeSettings({ serverOrigin: server.api, apiKey: APIKEY });
    for (const f of FRIENDS) await server.account(f);
    const { login_t: token } = await server.account(EMAIL);
    s = await openApp();
    const reply = await invoke(s, 'insert_users', { usersJson: JSON.stringify([{ identity: EMAIL, identity_type: 'email', login_t: token, active: true }]) });
    check(reply.code === 0, `the account row: ${JSON.stringify(reply)}`);
    await s.end();
    s = await openApp();
    await waitFor('the page shown', async () => (await s.exec('return document.body.dataset.state')) === 'shown', 20000);
    await waitFor('online', () => s.exec('return !document.getElementById("aiCopilotBtn").classList.contains("disabled-online-btn")'));
    noteId = await newNote(s);
    await writeMode(s);
    await caretAtEnd(s);
    await clickElement(s, '#aiCopilotBtn');
    await waitFor('the panel', () => shown('aiCopilotBodyModal'));
    check(await s.exec('return !document.getElementById("aiBlankPage").classList.contains("displayNone")'), 'the blank page');
    await clickElement(s, `#aiModels input[value="${MODEL}"]`);
    await waitFor('the model stored', async () => (await page("const { UserModel } = await import('/static/models/user.js'); return UserModel.state.ai_selected_models?.join();")) === MODEL);
    await recordDraws();
  }],

  ['chunks arriving 2, 0, 1 are drawn 0, 1, 2, one per tick, as Markdown', async () => {
    await script({ chunks: ['**Alpha**', ' beta', ' gamma'], order: [2, 0, 1] });
    const cli = await ask('What is a changeset?', { enter: true });
    equal([cli.eid, typeof cli.new_eid, cli.models], ['', 'string', [MODEL]], 'a new topic');
    const a = await answerOf(cli.qid, 'the answer drawn', (x) => x.text === 'Alpha beta gamma');
    equal((await draws())[a.aid], ['Alpha', 'Alpha beta', 'Alpha beta gamma'], 'the draws');
    check(a.html.includes('<strong>Alpha</strong>'), `Markdown rendered: ${a.html}`);
    firstTopic = cli.new_eid;
    equal(await activeTopic(), firstTopic, 'the new topic active');
    equal(await s.exec('return document.getElementById("aiQuery").value'), '', 'the box emptied');
    await screenshot(s, 'assist-streamed');
  }],

  ['an empty chunk is consumed and the next drawn; the question goes to the open topic', async () => {
    await script({ chunks: ['one', '', ' two'] });
    const cli = await ask('Count please');
    equal([cli.eid, cli.new_eid], [firstTopic, null], 'asked in the open topic');
    const a = await answerOf(cli.qid, 'the answer drawn', (x) => x.text === 'one two');
    equal((await draws())[a.aid], ['one', 'one two'], 'the draws');
  }],

  ['answers with a script or an event attribute are shown without them; a role without badge stays text', async () => {
    await script([{ text: 'Safe <script>window.__pwned = 1</script> <img src="/img/logo.svg" onerror="window.__pwned = 2"> [x](javascript:window.__pwned=3)' }]);
    let cli = await ask('Show me markup');
    const a = await answerOf(cli.qid, 'the hostile answer drawn', (x) => x.text.startsWith('Safe'));
    check(!/<script|onerror|javascript:/i.test(a.html), `cleaned: ${a.html}`);
    await script({ role: 'plain-bot', text: '<b>not bold</b>' });
    cli = await ask('Plain please');
    const p = await answerOf(cli.qid, 'the plain answer drawn', (x) => x.text === '<b>not bold</b>');
    check(!p.html.includes('<b>'), `plain text: ${p.html}`);
    equal(await s.exec('return window.__pwned === undefined && !document.querySelector("#aiMsgList script, #aiMsgList [onerror]")'), true, 'nothing ran');
  }],

  ['a chunk of another topic stays in the cache and is not drawn', async () => {
    await server.ctl('/channel/send', {
      identity: EMAIL,
      message: { type: 'AI_STREAM_ACK', data: { aid: '4242', eid: '77', qid: '78', role: 'qwen-max', chunk_idx: 0, chunks: 'elsewhere' } },
    });
    await waitFor('the chunk cached', () => page("const { AigcModel } = await import('/static/models/aigc.js'); return AigcModel.aid2cache.get('4242')?.size === 1;"));
    await twoRenderSteps();
    equal(await page("const { AigcModel } = await import('/static/models/aigc.js'); return AigcModel.aid2cache.get('4242')?.size;"), 1, 'still cached');
    check(!(await answers()).some((x) => x.aid === '4242'), 'not drawn');
  }],

  ['an error stream shows its alert; the partial answer stays', async () => {
    await script({ chunks: ['partial', ' never'], failAfter: 1 });
    const cli = await ask('Fail halfway');
    await waitFor('the alert', () => shown('alertModal'));
    equal(await s.exec('return [document.getElementById("alertTitle").textContent, document.getElementById("alertBody").textContent]'), [`${MODEL}错误`, '请改变模型类型或刷新尝试'], 'the alert');
    await screenshot(s, 'assist-error');
    await clickElement(s, '#alertConfirm');
    await answerOf(cli.qid, 'the partial answer', (x) => x.text === 'partial');
  }],

  ['an answer inserted into the note is stored', async () => {
    const first = (await answers())[0];
    await s.exec('document.querySelector(`#aiMsgList .ai-answer[data-aid="${arguments[0]}"] .ai-insert`).click();', first.aid);
    await waitFor('the answer stored in the note', async () => (await storedNote(s, noteId))?.atext?.text.includes('**Alpha** beta gamma'));
  }],

  ['always a new topic: each question starts one; names longer than 20 characters are cut', async () => {
    const name = 'abcdefghijklmnopqrstu';
    await clickElement(s, '#aiAlwaysNewTopic');
    const a = await ask(name);
    const b = await ask(name);
    await clickElement(s, '#aiAlwaysNewTopic');
    equal([a.eid, b.eid], ['', ''], 'no topic given');
    check(a.new_eid && b.new_eid && a.new_eid !== b.new_eid, 'two new topics');
    const labels = await waitFor('three topics listed', async () => {
      const l = await topicLabels();
      return l.length === 3 && l;
    });
    equal(labels.filter((l) => l === 'abcdefghijklmnopqrst...').length, 2, `the labels ${JSON.stringify(labels)}`);
    await screenshot(s, 'assist-topics');
  }],

  ['topics are searched, reopened with their questions and answers, and deleted', async () => {
    await clickElement(s, '#aiTopicSearch');
    await type(s, 'changeset');
    await waitFor('one topic found', async () => (await topicLabels()).join() === 'What is a changeset?');
    await s.exec('const b = document.getElementById("aiTopicSearch"); b.value = ""; b.dispatchEvent(new Event("input"));');
    await waitFor('all listed again', async () => (await topicLabels()).length === 3);
    // Another topic is open; choosing the first fetches it again.
    await s.exec('document.querySelector(`#aiTopicList li[data-eid="${arguments[0]}"]`).click();', firstTopic);
    await waitFor('the topic reopened', async () => (await prompts()).length === 5 && (await answers()).length === 5);
    equal((await prompts())[0], 'What is a changeset?', 'its first question');
    const drawn = await answers();
    equal(drawn[0].text, 'Alpha beta gamma', 'its first answer');
    check(!/<script|onerror/i.test(drawn[2].html), 'the hostile answer cleaned when drawn from the topic');
    await screenshot(s, 'assist-reopened');
    await clickElement(s, '#aiTopicDelete');
    await waitFor('the topic gone', async () => (await topicLabels()).length === 2 && !(await serverAccount()).topics.some((t) => String(t.eid) === firstTopic));
    check(await s.exec('return !document.getElementById("aiBlankPage").classList.contains("displayNone")'), 'the blank page');
    await clickElement(s, '#closeAiCopilot');
    await waitFor('the panel closed', async () => !(await shown('aiCopilotBodyModal')));
  }],
];

// ---- sharing -------------------------------------------------------------------

const BID = '1817085303345672193';
const openShare = () => page(`const { Softlink } = await import('/static/ctlers/softlink.js'); Softlink.open('${BID}', 'notebook'); return true;`);
const assigned = () =>
  s.exec('return [...document.querySelectorAll("#shareAssigned li")].map((li) => [li.querySelector(".num").textContent, li.dataset.uid, li.querySelector("input.ro").checked]);');
const candidates = () => s.exec('return [...document.querySelectorAll("#shareCandidates li")].map((li) => li.dataset.uid);');
const tick = (list, uid, box = 'sel') => s.exec(`document.querySelector('#${list} li[data-uid="${uid}"] input.${box}').click();`);
const sharesAtServer = async () => (await serverAccount()).softlinks?.[BID] ?? [];

// Confirms and answers the "us" the dialog sent (null when none).
async function confirmShare() {
  const since = await lastSeq();
  await clickElement(s, '#shareConfirm');
  await waitFor('the dialog closed', async () => !(await shown('shareNotesEditModal')));
  const sent = await sentOps(since, 'us');
  return sent.length ? sent[0].cli : null;
}

const SHARING = [
  ['a notebook with two shares confirmed without change sends nothing', async () => {
    const ok = await page(`const { SoftlinkModel } = await import('/static/models/softlink.js');
      SoftlinkModel.updateSoftlink('${BID}', 'notebook', { '${FRIENDS[0]}': true, '${FRIENDS[1]}': true }, {}, {});
      for (let i = 0; i < 100 && SoftlinkModel.findSoftlinks('${BID}').length < 2; i++) await new Promise((r) => setTimeout(r, 50));
      return SoftlinkModel.findSoftlinks('${BID}').length;`);
    equal(ok, 2, 'two shares');
    await captureLogs();
    await openShare();
    equal(await assigned(), [['1', FRIENDS[0], true], ['2', FRIENDS[1], true]], 'the assigned list');
    await screenshot(s, 'assist-share');
    equal(await confirmShare(), null, 'no share change sent');
    check(await pageLogged('没有待更新的共享权限'), 'nothing to change, logged');
  }],

  ['a change the server does not answer keeps the dialog as arranged and says so', async () => {
    await page("const { SoftlinkTiming } = await import('/static/ctlers/softlink.js'); SoftlinkTiming.ackMs = 1500; return true;");
    await server.ctl('/faults', { target: 'channel:CLI_OP:us', mode: 'drop' });
    await openShare();
    await tick('shareAssigned', FRIENDS[1], 'ro');
    const since = await lastSeq();
    await clickElement(s, '#shareConfirm');
    await waitFor('the refusal said', async () => (await s.exec('return document.getElementById("shareStatus").textContent')) !== '...' && (await s.exec('return document.getElementById("shareStatus").textContent')));
    check(await shown('shareNotesEditModal'), 'the dialog still open');
    equal(await assigned(), [['1', FRIENDS[0], true], ['2', FRIENDS[1], false]], 'the lists as arranged');
    equal((await sentOps(since, 'us')).length, 1, 'sent once');
    await screenshot(s, 'assist-share-unanswered');
    await clickElement(s, '#shareCancel');
    await page("const { SoftlinkTiming } = await import('/static/ctlers/softlink.js'); SoftlinkTiming.ackMs = 10000; return true;");
    // The server took the change all the same; the page learns of it with
    // the next answer.
    await waitFor('the server holding it', async () => (await sharesAtServer()).find((x) => x.uid === FRIENDS[1])?.readonly === false);
    await page(`const { SoftlinkModel } = await import('/static/models/softlink.js');
      SoftlinkModel.updateSoftlink('${BID}', 'notebook', {}, { '${FRIENDS[1]}': true }, {});
      for (let i = 0; i < 100 && !SoftlinkModel.findSoftlinks('${BID}').every((x) => x.readonly); i++) await new Promise((r) => setTimeout(r, 50));
      return true;`);
  }],

  ['unticking read-only changes only that account', async () => {
    await openShare();
    await tick('shareAssigned', FRIENDS[0], 'ro');
    const cli = await confirmShare();
    equal([cli.adds, cli.changes, cli.dels], [{}, { [FRIENDS[0]]: false }, {}], 'the change');
    await waitFor('the server holding it', async () => (await sharesAtServer()).find((x) => x.uid === FRIENDS[0])?.readonly === false);
  }],

  ['an account moved left is removed', async () => {
    await openShare();
    await tick('shareAssigned', FRIENDS[1]);
    await clickElement(s, '#cancelShareUserPermission');
    equal(await candidates(), [FRIENDS[1]], 'back among the candidates');
    equal((await assigned()).map((r) => r.slice(0, 2)), [['1', FRIENDS[0]]], 'renumbered');
    const cli = await confirmShare();
    equal([cli.adds, cli.changes, cli.dels], [{}, {}, { [FRIENDS[1]]: 1 }], 'the removal');
    await waitFor('the server holding one share', async () => (await sharesAtServer()).length === 1);
  }],

  ['a searched account already assigned is not added twice, but leaves the candidates', async () => {
    await openShare();
    await clickElement(s, '#shareUserSearch');
    await type(s, 'friend', 'Enter');
    await waitFor('two found', async () => (await candidates()).length === 2);
    for (const f of FRIENDS) await tick('shareCandidates', f);
    await clickElement(s, '#assignShareUserPermission');
    equal(await candidates(), [], 'the candidates moved');
    equal((await assigned()).map((r) => r.slice(0, 2)), [['1', FRIENDS[0]], ['2', FRIENDS[1]]], 'each account once');
    const cli = await confirmShare();
    equal([cli.adds, cli.changes, cli.dels], [{ [FRIENDS[1]]: true }, {}, {}], 'only the new account added');
  }],

  ['a note is not created in a read-only shared notebook that arrived by sync', async () => {
    const bid = '1817085303345999999';
    const stored = await page(`const { NotebookModel } = await import('/static/models/notebook.js');
      const now = Date.now();
      const nb = { id: '${bid}', bid: '${bid}', uid: '${EMAIL}', pid: '0', rank: 0, title: 'Shared with me', sl_type: 'sl', srcuid: '${FRIENDS[0]}', srcid: '5', readonly: true, revhead: 1, rev_offline: 1, updated_at: now, created_at: now };
      const r = await NotebookModel.revsSyncNotebooks([nb], [], null);
      NotebookModel.setNotebooks(await NotebookModel.findLocalNotebooksAsync(), true, false);
      return !!r;`);
    check(stored, 'the shared notebook stored');
    const li = await waitFor('the notebook in the tree', () =>
      s.exec('const li = [...document.querySelectorAll("#notebookList li")].find((l) => l.querySelector(":scope > a .node_name")?.textContent === "Shared with me"); return li ? li.id : null;'));
    await clickElement(s, `#notebookList [id="${li}_span"]`);
    await waitFor('the notebook open', async () => String((await page("const { UserModel } = await import('/static/models/user.js'); return String(UserModel.state.nav_notebook_id);"))) === bid);
    await screenshot(s, 'assist-shared-notebook');
    const before = (await rows(s, 'find_clis', {})).length;
    const notes = (await rows(s, 'find_notes', {})).length;
    await clickElement(s, '#newNote');
    await clickElement(s, '#newNoteBlank');
    await waitFor('the refusal logged', () => pageLogged('readonly的软连接，不允许创建'));
    await storeRoundTrip(s);
    const clis = (await rows(s, 'find_clis', {})).map(cliOf);
    equal(clis.length, before, `no operation logged: ${JSON.stringify(clis.slice(before))}`);
    equal((await rows(s, 'find_notes', {})).length, notes, 'no note created');
    check(await pageLogged('readonly的软连接，不允许创建'), 'the refusal logged');
  }],
];

// The window lives for one test: each table runs in one window, case after
// case, and a failing case names itself.
async function table(cases) {
  for (const [name, fn] of cases) {
    const started = Date.now();
    try {
      await fn();
    } catch (e) {
      e.message = `${name}: ${e.message}`;
      throw e;
    }
    console.log(`     ${name} (${Date.now() - started} ms)`);
  }
}

test('the assistant panel, case by case', () => table(CASES));
test('the share dialog and the sharing rules, case by case', async () => {
  s = await openApp();
  await waitFor('the page shown', async () => (await s.exec('return document.body.dataset.state')) === 'shown', 20000);
  await waitFor('online', () => s.exec('return !document.getElementById("aiCopilotBtn").classList.contains("disabled-online-btn")'));
  await table(SHARING);
});

test('the stand-in saw no protocol fault', async () => {
  equal(await server.faultsSeen(), [], 'protocol faults');
  await server.stop();
  server = null;
});

run();
