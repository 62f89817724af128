// End-to-end test of a note as HTML in the real window: the revision
// viewer after three sessions of typing (a revision shown with its
// formatting, then restored), a restore signed in with a server account,
// the outline of a note's headings, and the note printed to a PDF through
// the print operation, with its print preview. Screenshots go to
// $E2E_ARTIFACTS/render-*.png, the printed PDF to render-print.pdf.
import { execFileSync } from 'node:child_process';
import { existsSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { all, caretAtEnd, chord, currentNid, invoke, newNote, shownLines, storedNote, storedText, type, writeContent, writeMode } from './editing.mjs';
import { APIKEY, startServer } from '../server/testlib/harness.mjs';
import { check, clearSettings, clickElement, driverLog, env, equal, openApp, openSignedIn, removeStaleDatabase, screenshot, suite, waitFor, writeSettings } from './lib.mjs';

const { test, run } = suite({ timeoutMs: 120000 });

// Waits until a revision row of the note holds the text (and a bold
// attribute, when asked): a session ends there.
const revisionWith = (s, nid, text, bold = false) => waitFor('the revision of the session', async () =>
  (await invoke(s, 'find_note_revisions', { filter: JSON.stringify({ $and: { nid: { $eq: nid } } }), ...all })).data
    .some((r) => r.atext?.text === text && (!bold || Object.values(r.pool?.numToAttrib ?? {}).some((a) => a[0] === 'bold'))), 15000);

const shown = (s, id) => s.exec('const el = document.getElementById(arguments[0]); return !!el && el.classList.contains("show")', id);

// the Home key (the caret to the start of its line)
const HOME = '\uE011';

const WELCOME = ['Welcome to Brisvane.', '', 'Whatever you type here is kept in step as you type.'];

// ---- the revision viewer ----------------------------------------------------

test('three sessions of typing leave revisions; an older one shows with its formatting and is restored', async () => {
  removeStaleDatabase();
  const s = await openSignedIn();
  const nid = await newNote(s);
  await writeMode(s);

  // first session: a line typed and made bold
  await caretAtEnd(s);
  await type(s, 'Enter', 'first session');
  await chord(s, 'Shift', HOME);
  await chord(s, 'Control', 'b');
  await waitFor('the line in bold', () => s.exec('return [...document.querySelectorAll("#innerPadBody b")].some((b) => b.textContent === "first session")'));
  const first = `${[...WELCOME, 'first session'].join('\n')}\n`;
  await storedText(s, nid, first, 'the first session stored');
  await revisionWith(s, nid, first, true);
  // second and third sessions: more lines, each stored before the next
  await caretAtEnd(s);
  await type(s, 'Enter', 'second session');
  await storedText(s, nid, `${[...WELCOME, 'first session', 'second session'].join('\n')}\n`, 'the second session stored');
  await revisionWith(s, nid, `${[...WELCOME, 'first session', 'second session'].join('\n')}\n`);
  await caretAtEnd(s);
  await type(s, 'Enter', 'third session');
  const third = `${[...WELCOME, 'first session', 'second session', 'third session'].join('\n')}\n`;
  await storedText(s, nid, third, 'the third session stored');

  // the timeline: every revision with content, oldest first; the note shown
  await clickElement(s, '#timesliderBtn');
  await waitFor('the viewer', () => shown(s, 'timesliderModal'));
  const listed = await waitFor('the revisions listed', async () => {
    const n = await s.exec('return document.querySelectorAll("#timesliderPadRevListBody .timeslider-pad-rev").length');
    return n >= 3 ? n : 0;
  });
  await waitFor('the current note shown', () => s.exec('return document.getElementById("timesliderPadContent").textContent.includes("third session")'));

  // the revision where the first session was complete, with its bold
  const revs = (await invoke(s, 'find_note_revisions', { filter: JSON.stringify({ $and: { nid: { $eq: nid }, text: { $ne: '' } } }), ...all })).data;
  equal(revs.length, listed, 'one entry per revision with content');
  const older = revs.find((r) => r.atext.text === first && r.pool && Object.values(r.pool.numToAttrib ?? {}).some((p) => p[0] === 'bold'));
  check(older, `no revision holds the bold first session: ${JSON.stringify(revs.map((r) => r.atext.text))}`);
  await clickElement(s, `#timesliderPadRevListBody .timeslider-pad-rev[revid="${older.id}"]`);
  const view = await waitFor('the older revision shown', () => s.exec(`const c = document.getElementById('timesliderPadContent');
    return c.textContent.includes('first session') && !c.textContent.includes('second session')
      ? { bold: [...c.querySelectorAll('strong')].map((e) => e.textContent), weight: getComputedStyle(c.querySelector('strong')).fontWeight,
          active: document.querySelector('.timeslider-pad-rev-active')?.getAttribute('revid') }
      : null;`));
  equal([view.bold, view.active], [['first session'], older.id], 'the bold line of the revision clicked');
  check(Number(view.weight) >= 600, `bold shows as bold: ${view.weight}`);
  await screenshot(s, 'render-01-revision');

  // restore: asked first, then the note and the editor take the revision
  await clickElement(s, '#restoreTimesliderBtn');
  await waitFor('the question', () => shown(s, 'confirmModal'));
  await screenshot(s, 'render-02-restore-asked');
  await clickElement(s, '#confirmModalConfirm');
  await storedText(s, nid, first, 'the note restored');
  await waitFor('the editor showing the revision', async () => JSON.stringify(await shownLines(s)) === JSON.stringify([...WELCOME, 'first session']));
  await waitFor('the bold back in the editor', () => s.exec('return [...document.querySelectorAll("#innerPadBody b")].some((b) => b.textContent === "first session")'));
  await waitFor('the restore listed as a revision', async () => (await s.exec('return document.querySelectorAll("#timesliderPadRevListBody .timeslider-pad-rev").length')) === listed + 1);
  await clickElement(s, '#closeTimesliderNote');
  await waitFor('the viewer closed', async () => !(await shown(s, 'timesliderModal')));
  await screenshot(s, 'render-03-restored');

  // typing goes on from the restored text
  await writeMode(s);
  await caretAtEnd(s);
  await type(s, ' and on');
  await storedText(s, nid, `${[...WELCOME, 'first session and on'].join('\n')}\n`, 'typing after the restore stored');
  await s.end();
});

// Signed in with a server account the channel is open while the note is
// restored: the restore is stored and shown at once all the same.
test('signed in with a server account, a restore is stored and shown at once, the channel staying up', async () => {
  removeStaleDatabase();
  const server = await startServer({ channelIds: 'bare' });
  const email = 'restore@example.org';
  let s = null;
  try {
    writeSettings({ serverOrigin: server.api, apiKey: APIKEY });
    const { login_t: token } = await server.account(email);
    s = await openApp();
    const put = await invoke(s, 'insert_users', { usersJson: JSON.stringify([{ identity: email, identity_type: 'email', login_t: token, active: true }]) });
    check(put.code === 0, `insert_users: ${JSON.stringify(put)}`);
    await s.end();
    s = await openApp();
    await waitFor('the page shown', () => s.exec('return document.body.dataset.state === "shown"'), 20000);
    const connected = async () => (await server.ctl('/state')).connections.filter((c) => c.identity === email).length === 1;
    await waitFor('the channel open', connected);
    const nid = await newNote(s);
    for (const words of ['kept words', 'later words']) {
      await writeContent(s, nid, words, `${words}\n`, `|1+${(words.length + 1).toString(36)}`, { numToAttrib: {}, nextNum: 0 });
    }
    await clickElement(s, '#timesliderBtn');
    const revs = (await invoke(s, 'find_note_revisions', { filter: JSON.stringify({ $and: { nid: { $eq: nid }, text: { $ne: '' } } }), ...all })).data;
    const kept = revs.find((r) => r.title === 'kept words');
    check(kept, `no revision of the first write: ${JSON.stringify(revs.map((r) => r.title))}`);
    await clickElement(s, `#timesliderPadRevListBody .timeslider-pad-rev[revid="${kept.id}"]`);
    await waitFor('the revision shown', () => s.exec('return document.getElementById("timesliderPadContent").textContent === "kept words"'));
    await clickElement(s, '#restoreTimesliderBtn');
    await clickElement(s, '#confirmModalConfirm');
    await storedText(s, nid, 'kept words\n', 'the note restored');
    await waitFor('the editor showing it', async () => JSON.stringify(await shownLines(s)) === '["kept words"]');
    check(await connected(), 'the channel still open');
    equal(await server.faultsSeen(), [], 'protocol faults');
  } finally {
    await s?.end();
    clearSettings();
    removeStaleDatabase();
    await server.stop();
  }
});

// ---- printing ---------------------------------------------------------------

// Until the link plugins render `url` attributes, a stand-in gives them the
// core's link class, so that the editor shows them as links.
async function linksShown(s) {
  await s.execAsync(`const { registry } = await import('/static/editor/pluginfw/registry.js');
    const list = registry.hooks.aceAttribsToClasses ?? (registry.hooks.aceAttribsToClasses = []);
    if (!list.some((e) => e.part?.plugin === 'ep_hyperlink')) {
      list.push({ hook_name: 'aceAttribsToClasses', hook_fn: (_h, c) => (c.key === 'url' ? 'url:' + c.value : undefined),
        hook_fn_name: 'e2e.aceAttribsToClasses', part: { plugin: 'e2e' } });
    }`);
}

async function chooseNote(s, nid) {
  await clickElement(s, `#notelist li.item[noteId="${nid}"]`);
  await waitFor(`note ${nid} chosen`, async () => (await currentNid(s)) === nid);
}

// Until the headings plugin draws `heading` lines, a stand-in draws them
// as the heading elements it names.
async function headingsShown(s) {
  await s.execAsync(`const { registry } = await import('/static/editor/pluginfw/registry.js');
    const add = (hook, fn) => {
      const list = registry.hooks[hook] ?? (registry.hooks[hook] = []);
      list.push({ hook_name: hook, hook_fn: fn, hook_fn_name: 'e2e.' + hook, part: { plugin: 'e2e' } });
    };
    if (!Object.values(registry.hooks).flat().some((e) => e.part?.plugin === 'ep_headings2')) {
      add('aceAttribsToClasses', (_h, c) => (c.key === 'heading' && /^h[1-6]$/.test(c.value) ? 'heading:' + c.value : undefined));
      add('aceDomLineProcessLineAttributes', (_h, c) => {
        const m = /(?:^| )heading:(h[1-6])/.exec(c.cls ?? '');
        return m ? [{ preHtml: '<' + m[1] + '>', postHtml: '</' + m[1] + '>', processedMarker: true }] : [];
      });
    }`);
}

test('the outline lists the headings in order, indented by level, and an entry brings its heading to the top', async () => {
  const s = await openSignedIn();
  const other = await newNote(s);
  const nid = await newNote(s);
  // heading lines carry their level on the line marker
  const pool = { numToAttrib: { 0: ['heading', 'h1'], 1: ['heading', 'h3'], 2: ['heading', 'h2'], 3: ['lmkr', '1'], 4: ['insertorder', 'first'] }, nextNum: 5 };
  const filler = Array.from({ length: 40 }, (_, i) => `filler line ${i}`);
  const lines = [[0, 'Top heading'], ...filler.slice(0, 20), [1, 'Deep heading'], ...filler.slice(20), [2, 'Middle heading'], ...filler];
  const text = lines.map((l) => (Array.isArray(l) ? `*${l[1]}` : l)).join('\n') + '\n';
  const attribs = lines.map((l) => (Array.isArray(l)
    ? `*${l[0]}*3*4+1+${l[1].length.toString(36)}|1+1`
    : `|1+${(l.length + 1).toString(36)}`)).join('');
  await writeContent(s, nid, 'Outlined note', text, attribs, pool);
  await headingsShown(s);
  await chooseNote(s, other);
  await chooseNote(s, nid);

  const entries = () => s.exec(`return [...document.querySelectorAll('#noteNavContent li')].map((li) =>
    [li.className, li.textContent, getComputedStyle(li).paddingLeft]);`);
  await waitFor('the outline of the note', async () => (await entries()).length === 3);
  await s.exec('document.getElementById("noteNavHeader").dispatchEvent(new MouseEvent("dblclick", { bubbles: true }))');
  await waitFor('the outline unfolded', () => s.exec('return document.getElementById("noteNav").classList.contains("unFolder")'));
  equal(await entries(), [['nav-h1', 'Top heading', '0px'], ['nav-h3', 'Deep heading', '40px'], ['nav-h2', 'Middle heading', '20px']],
    'h1, h3, h2 in document order, indented by level');
  await screenshot(s, 'render-04-outline');

  await clickElement(s, '#noteNavContent li[data-h-dom-idx="h-2"] a');
  const at = await waitFor('the heading at the top of the note body', () => s.exec(`const body = document.getElementById('noteMainBody');
    const h = document.querySelector('#innerPadBody h2');
    const d = h.getBoundingClientRect().top - body.getBoundingClientRect().top;
    return body.scrollTop > 0 && Math.abs(d) < 40 ? { scrolled: body.scrollTop, d } : null;`));
  check(at.scrolled > 0, 'the note body scrolled');
  await screenshot(s, 'render-05-outline-jumped');
  await s.end();
});

test('the note printed to a PDF through the print operation holds only the note, links with their addresses', async () => {
  const s = await openSignedIn();
  const other = await newNote(s);
  await writeContent(s, other, 'Other note in the list', 'not printed\n', '|1+c', { numToAttrib: {}, nextNum: 0 });
  const nid = await newNote(s);
  const pool = { numToAttrib: { 0: ['url', 'https://example.com/page'], 1: ['bold', 'true'] }, nextNum: 2 };
  await writeContent(s, nid, 'Printed note', 'Printed words\nsee the site here\n', '*1|1+e+4*0+8+5|1+1', pool);
  await linksShown(s);
  await chooseNote(s, other);
  await chooseNote(s, nid);
  await waitFor('the link in the editor', () => s.exec('return document.querySelector("#innerPadBody a")?.getAttribute("href") === "https://example.com/page"'));

  const pdf = resolve(env.artifacts, 'render-print.pdf');
  rmSync(pdf, { force: true });
  writeFileSync(env.printDialog, `${pdf}\n`);
  await clickElement(s, '#printNoteBtn');
  await waitFor('the printed file', () => existsSync(pdf) && statSync(pdf).size > 0 && driverLog().includes('Printing finished'), 30000);
  const printed = execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' });
  const words = printed.replace(/\s+/g, ' ').trim();
  check(words.includes('Printed note Printed words'), `the title and the text: ${words}`);
  check(words.includes('see the site (https://example.com/page) here'), `the link's address after it: ${words}`);
  for (const absent of ['Other note in the list', 'not printed', 'Notebook', 'Favorites', 'Created', 'Revisions', 'Outline']) {
    check(!words.includes(absent), `"${absent}" printed: ${words}`);
  }
  const printedAt = statSync(pdf).mtimeMs;
  execFileSync('pdftoppm', ['-png', '-r', '60', '-f', '1', '-l', '1', pdf, join(env.artifacts, 'render-print')]);

  // the print preview (no control opens it) shows the same note rendered
  await s.execAsync(`const { Print } = await import('/static/ctlers/print.js');
    Print.refreshTitleAndContent(); document.getElementById('previewModal').classList.add('show');`);
  const previewed = await waitFor('the preview', () => s.exec(`const c = document.getElementById('previewPadContent');
    const a = c.querySelector('a');
    return a ? { title: document.getElementById('previewPadTitle').textContent, href: a.getAttribute('href'), link: a.textContent,
      bold: c.querySelector('strong')?.textContent } : null;`));
  equal(previewed, { title: 'Printed note', href: 'https://example.com/page', link: 'the site', bold: 'Printed words' }, 'the preview');
  await screenshot(s, 'render-06-preview');
  await clickElement(s, '#closePreviewNote');
  await waitFor('the preview closed', async () => !(await shown(s, 'previewModal')));

  // the print dialog cancelled: nothing is written, the page goes on
  writeFileSync(env.printDialog, 'cancel\n');
  await clickElement(s, '#printNoteBtn');
  await waitFor('the cancel', () => driverLog().includes('Printing cancelled'));
  check(statSync(pdf).mtimeMs === printedAt, 'nothing printed after a cancel');
  await s.end();
});

run();
