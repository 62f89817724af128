// End-to-end test of feedback, export and import against the stand-in, one
// signed-in account: a report with two pictures sent and its reply read
// (server text shown as text); a report the channel never answers kept in
// the form; the export and import wiring, whose menu entries stay hidden,
// called through its own functions in the real window: three notes
// exported as three saved files ten seconds apart, a notebook exported, a
// text file imported (upper-case extension), Markdown and offline imports
// refused. Screenshots go to $E2E_ARTIFACTS/feedback-*.png.
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { APIKEY, startServer } from '../server/testlib/harness.mjs';
import { check, clearSettings, clickElement, env, equal, findElement, openApp, pngImage, removeStaleDatabase, screenshot, stopStandInClean, suite, waitFor, writeSettings } from './lib.mjs';
import { invoke } from './editing.mjs';

const { test, run } = suite({ timeoutMs: 240000 });

const EMAIL = 'ines@example.org';
let server = null;
let s = null;
let token = null;

const files = (...p) => join(env.scratch, 'feedback-files', ...p);
function fixture(name, data) {
  mkdirSync(files('in'), { recursive: true });
  writeFileSync(files('in', name), data);
  return files('in', name);
}
const saveNext = (path) => writeFileSync(env.saveDialog, `${path}\n`);

// Runs an async body in the page with its modules at hand.
async function page(body, ...args) {
  const got = await s.execAsync(body, ...args);
  check(!('rejected' in got), `page: ${got.rejected}`);
  return got.value;
}
const mod = (name) => `(await import('/static/ctlers/${name}.js'))`;
const shown = (css) => s.exec('const e = document.querySelector(arguments[0]); return !!e && e.getClientRects().length > 0 && getComputedStyle(e).visibility !== "hidden";', css);
const textOf = (css) => s.exec('return document.querySelector(arguments[0])?.textContent ?? null;', css);
const account = async () => (await server.ctl('/state')).accounts[EMAIL];

async function chooseImage(path) {
  await clickElement(s, '#feedbackImageUpload');
  const el = await findElement(s, '#feedbackImageInput');
  check(el, 'the picture chooser is there');
  await s.cmd('POST', `/element/${el}/value`, { text: path });
}

async function chooseImport(path) {
  const el = await findElement(s, '#importFileInput');
  check(el, 'the import chooser is there');
  await s.cmd('POST', `/element/${el}/value`, { text: path });
}

// Notes and notebooks held by the server only (export reads them there).
const NOTEBOOKS = { work: '7000000000000000101', home: '7000000000000000102' };
const NOTES = [
  ['7000000000000000201', NOTEBOOKS.work, 'first export'],
  ['7000000000000000202', NOTEBOOKS.work, 'second export'],
  ['7000000000000000203', NOTEBOOKS.home, 'third export'],
];

// The export requests the server saw, with their times.
const exportsSeen = async () => (await server.ctl('/journal?since=0')).entries.filter((e) => /^\/p\/\d+\/export\//.test(String(e.path ?? '')));

async function start() {
  removeStaleDatabase();
  rmSync(files(), { recursive: true, force: true });
  server = await startServer({ channelIds: 'bare' });
  const store = new URL(server.store).host;
  writeSettings({ serverOrigin: server.api, apiKey: APIKEY, storageHosts: [store], storageBucket: 'notes-1250000000', storageRegion: 'ap-nanjing' });
  ({ login_t: token } = await server.account(EMAIL));
  // the notebooks come to the page with the first pass; the notes stay
  await server.ctl('/device', {
    identity: EMAIL,
    entries: Object.entries(NOTEBOOKS).map(([title, bid]) => ({ cli: { cmd: 'cb', bid, pid: '', rank: -1, title, sl_type: 'src', readonly: false, path: '0-' } })),
    records: {
      notebooks: Object.entries(NOTEBOOKS).map(([title, bid]) => ({ bid, pid: 0, rank: -1, title, sl_type: 'src', srcuid: '', srcid: '', readonly: false, revhead: 0, created_at: 1, updated_at: 1 })),
      notes: NOTES.map(([nid, bid, text]) => ({ nid, bid, title: text, text: `${text}\n` })),
    },
  });
  s = await openApp();
  const r = await invoke(s, 'insert_users', { usersJson: JSON.stringify([{ identity: EMAIL, identity_type: 'email', login_t: token, active: true }]) });
  check(r.code === 0, `the account stored: ${JSON.stringify(r)}`);
  await s.end();
  s = await openApp();
  await waitFor('the page shown online', () => s.exec('return document.body.dataset.state === "shown"'), 20000);
  await waitFor('online', () => page(`return (await import('/static/models/user.js')).UserModel.onlineMode === true;`), 20000);
  // the page's diagnostics from now on
  await page(`const { setLogSink } = await import('/static/utils/log.js');
    window.__logs = [];
    const previous = setLogSink((level, args) => { window.__logs.push(args.map(String).join(' ')); previous(level, args); });`);
}
const recordedLinks = () => (existsSync(env.links) ? readFileSync(env.links, 'utf8').split('\n').filter(Boolean) : []);

const CASES = [
  ['the export and import entries stay hidden in both menus', async () => {
    // the menus open as a right-click would, their export entries hidden
    const hidden = await s.exec(`
      const out = {};
      for (const m of ['notebookCtxMenu', 'notelistCtxMenu']) document.getElementById(m).classList.add('show');
      for (const id of ['importNotes', 'exportNotes', 'exportNote']) out[id] = getComputedStyle(document.getElementById(id)).display;
      out.batch = getComputedStyle(document.getElementById('exportBatchBtn')).display;
      for (const m of ['notebookCtxMenu', 'notelistCtxMenu']) document.getElementById(m).classList.remove('show');
      return out;`);
    equal(hidden, { importNotes: 'none', exportNotes: 'none', exportNote: 'none', batch: 'none' }, 'the hidden entries');
    // beside an entry at the bottom edge (the trash header) the submenu opens upwards
    const placed = await page(`const { ExportMenu } = ${mod('menu-export')};
      const entry = document.getElementById('trashArea');
      const sub = document.getElementById('exportNotesCtxMenu');
      ExportMenu.importExportCtxHideMenu({ currentTarget: entry }, sub);
      const e = entry.getBoundingClientRect(); const r = sub.getBoundingClientRect();
      const out = { left: r.left - e.right, bottom: r.bottom - e.bottom, shown: sub.classList.contains('show') };
      sub.classList.remove('show');
      return out;`);
    equal(placed, { left: 12, bottom: 12, shown: true }, 'the submenu beside the trash header');
  }],

  ['feedback with two pictures is sent; its reply is shown as text', async () => {
    await page(`${mod('hub')}.emit('openFeedback');`);
    await waitFor('the dialog', () => shown('#feedbackModal'));
    const red = fixture('red.png', pngImage(24, 16, () => [220, 40, 40, 255]));
    const blue = fixture('blue.png', pngImage(16, 24, () => [40, 60, 220, 255]));
    await chooseImage(red);
    await waitFor('the first tile', async () => (await s.exec('return document.querySelectorAll(".feedback-image-uploaded img").length')) === 1, 20000);
    await chooseImage(blue);
    await waitFor('the second tile', async () => (await s.exec('return document.querySelectorAll(".feedback-image-uploaded img").length')) === 2, 20000);
    await waitFor('both pictures drawn', () => s.exec('return [...document.querySelectorAll(".feedback-image-uploaded img")].every((i) => i.complete && i.naturalWidth > 0)'));
    await waitFor('the upload box closed', async () => !(await shown('#uploadProgressModal')));
    await s.exec('document.getElementById("feedbackText").value = arguments[0];', 'The list <b>jumps</b> when I scroll');
    await screenshot(s, 'feedback-01-form');
    await clickElement(s, '#feedbackSubmit');
    await waitFor('the report on the server', async () => (await account()).feedbacks.length === 1);
    const [fb] = (await account()).feedbacks;
    equal([fb.ctx, fb.imgs.length], ['The list <b>jumps</b> when I scroll', 2], 'the report');
    const objects = ((await server.ctl('/state')).objects ?? []).map((o) => o.key).filter((k) => k.startsWith(`${EMAIL}/`));
    check(objects.length === 2 && objects.some((k) => k.endsWith('_red.png')) && objects.some((k) => k.endsWith('_blue.png')), `the pictures stored: ${objects}`);
    await waitFor('the form cleared by the acknowledgement', async () => (await s.exec('return document.getElementById("feedbackText").value')) === '' && (await s.exec('return document.querySelectorAll(".feedback-image-uploaded").length')) === 0);
    // the service replies; the history tab asks for the list again
    const replier = '<img src=x onerror="window.__injected=1">Support';
    await server.ctl('/feedback-reply', { identity: EMAIL, fid: fb.fid, reply: 'Fixed in the next build', reply_by: replier });
    await clickElement(s, '#feedbackHistory');
    await waitFor('the reply shown', async () => (await textOf('#feedbackCurReply')) === 'Fixed in the next build');
    const meta = await textOf('#feedbackCurReplyMeta');
    check(meta.includes(replier), `the replier's name as text: ${meta}`);
    equal(await s.exec('return [document.querySelectorAll("#feedbackCurReplyMeta *").length, window.__injected ?? null]'), [0, null], 'no markup from the server');
    equal(await textOf('#feedbackCurCtx'), 'The list <b>jumps</b> when I scroll', 'the report as text');
    await waitFor('its two pictures', () => s.exec('return [...document.querySelectorAll("#feedbackCurImgs img")].filter((i) => i.complete && i.naturalWidth > 0).length === 2'), 20000);
    await screenshot(s, 'feedback-02-history');
  }],

  ['a report the channel does not answer is kept with its picture and told as not sent', async () => {
    await clickElement(s, '#feedbackNew');
    await chooseImage(files('in', 'red.png'));
    await waitFor('the tile', async () => (await s.exec('return document.querySelectorAll(".feedback-image-uploaded img").length')) === 1, 20000);
    await s.exec('document.getElementById("feedbackText").value = "second report";');
    await page(`${mod('feedback')}.Feedback.ackWaitMs = 3000;`);
    await server.ctl('/faults', { target: 'channel:CLI_OP:cf', mode: 'drop' });
    await clickElement(s, '#feedbackSubmit');
    await waitFor('told as not sent', async () => (await textOf('#feedbackState')) !== '' && shown('#feedbackState'), 15000);
    equal(await s.exec('return [document.getElementById("feedbackText").value, document.querySelectorAll(".feedback-image-uploaded").length]'), ['second report', 1], 'the form kept');
    await screenshot(s, 'feedback-03-not-sent');
    await s.exec('document.getElementById("alertConfirm").click(); document.getElementById("feedbackCancel").click();');
  }],

  ['three notes export as three files saved ten seconds apart, in order', async () => {
    const outs = NOTES.map((_, i) => files('out', `export-${i}.txt`));
    mkdirSync(files('out'), { recursive: true });
    saveNext(outs[0]);
    await page(`${mod('ctxmenu')}.CtxMenu.downloadExportNotes(arguments[0], 'txt'); return true;`, NOTES.map(([nid]) => nid));
    for (let i = 0; i < outs.length; i++) {
      await waitFor(`export ${i + 1} saved`, () => existsSync(outs[i]), 20000);
      if (i + 1 < outs.length) saveNext(outs[i + 1]);
    }
    equal(outs.map((p) => readFileSync(p, 'utf8').trim()), NOTES.map(([, , text]) => text), 'the files');
    const seen = await exportsSeen();
    equal(seen.map((e) => e.path.split('/')[2]), NOTES.map(([nid]) => nid), 'the ids, exact and in order');
    for (let i = 1; i < seen.length; i++) check(seen[i].at - seen[i - 1].at >= 9900, `export ${i + 1} came ${seen[i].at - seen[i - 1].at} ms after the one before`);
    // the tokened address went to no system handler and into no log line
    equal(recordedLinks().filter((l) => l.includes('/export/')), [], 'export addresses handed to the system');
    check(!(await s.exec('return (window.__logs || []).some((l) => l.includes(arguments[0]));', token)), 'the token is in a page log line');
  }],

  ['a notebook exports each of its notes', async () => {
    const out = files('out', 'home.md');
    saveNext(out);
    const before = (await exportsSeen()).length;
    await page(`const { CtxMenu } = ${mod('ctxmenu')};
      CtxMenu.isNotebookNotelist = true; CtxMenu.ctxmenuNotebookId = arguments[0];
      return CtxMenu.handleExportHandler('md');`, NOTEBOOKS.home);
    await waitFor('the notebook note saved', () => existsSync(out), 20000);
    check(readFileSync(out, 'utf8').includes('third export'), 'the note of the notebook');
    const seen = (await exportsSeen()).slice(before);
    equal(seen.map((e) => e.path.split('/').slice(2, 5).join('/')), [`${NOTES[2][0]}/export/md`], 'one export of the notebook');
  }],

  ['import: an upper-case .TXT becomes a new note that opens; .md is refused', async () => {
    const bid = await page(`const { NotebookModel } = await import('/static/models/notebook.js');
      const held = NotebookModel.cacheId2Obj?.[arguments[0]] ? arguments[0] : null;
      ${mod('impexp')}.Impexp.open(held); return held;`, NOTEBOOKS.work);
    check(bid, `the notebook to import into is the page's: ${await page("return Object.keys((await import('/static/models/notebook.js')).NotebookModel.cacheId2Obj ?? {}).join(',');")}`);
    equal(await textOf('#importNoteHeader'), 'work', 'the target named');
    await waitFor('the import dialog', () => shown('#importModal'));
    await chooseImport(fixture('notes.md', '# heading\n'));
    await waitFor('.md refused', async () => (await textOf('#importCtxMsg')) === '请上传txt文本文件');
    await clickElement(s, '#importSubmitBtn');
    equal(await textOf('#importCtxMsg'), '请上传txt文本文件', 'the button repeats the refusal');
    await chooseImport(fixture('Trip Plan.TXT', 'pack the tent\nbook the ferry\n'));
    await waitFor('the .TXT accepted', async () => (await textOf('#importCtxMsg')) === '');
    await screenshot(s, 'feedback-04-import');
    await clickElement(s, '#importSubmitBtn');
    await waitFor('the dialog closed', async () => !(await shown('#importModal')), 20000);
    const imported = Object.values((await account()).records.note ?? {}).find((n) => n.title === 'Trip Plan');
    check(imported, 'the note made on the server');
    await waitFor('the new note open', async () => (await s.exec('return document.querySelector("#notelist li.itemActive")?.getAttribute("noteId") ?? null')) === String(imported.nid), 20000);
    await waitFor('its text shown', async () => String(await textOf('#innerPadBody')).includes('book the ferry'), 20000);
    await screenshot(s, 'feedback-05-imported');
  }],

  ['import while offline is refused in the dialog', async () => {
    await page(`const { UserModel } = await import('/static/models/user.js');
      UserModel.__wasOnline = UserModel.onlineMode; UserModel.onlineMode = false;
      ${mod('impexp')}.Impexp.open(arguments[0]);`, NOTEBOOKS.work);
    await chooseImport(files('in', 'Trip Plan.TXT'));
    const before = (await account()).issued?.note?.length;
    await clickElement(s, '#importSubmitBtn');
    await waitFor('the offline refusal', async () => String(await textOf('#importCtxMsg')).includes('本地模式'));
    check(await shown('#importModal'), 'the dialog stays open');
    equal((await account()).issued?.note?.length, before, 'no id asked for');
    await screenshot(s, 'feedback-06-import-offline');
    await page(`const { UserModel } = await import('/static/models/user.js'); UserModel.onlineMode = UserModel.__wasOnline;`);
    await s.exec('document.getElementById("cancelImportBtn").click();');
  }],
];

// One window for every case (a test's end closes its window).
test('feedback, export and import in one signed-in window', async () => {
  await start();
  for (const [name, fn] of CASES) {
    try {
      await fn();
    } catch (e) {
      e.message = `${name}: ${e.message}`;
      throw e;
    }
    console.log(`     case ok: ${name}`);
  }
  await s.end();
  await stopStandInClean(server);
  clearSettings();
});

await run();
