// End-to-end tests of the small things a new user meets, in the real
// window: every label translated and whole at the default window size in
// the five languages (the view menu's entries among them; a label cut in a
// narrowed pane shows whole as a tooltip), Ctrl+A in the
// search fields, Enter on a highlighted tag suggestion, a feedback report
// shown as sent as soon as the stand-in answers with its own record shape,
// a refused export download told to the user, and a build in a clone
// without the page's npm packages, which stops naming them. Screenshots go
// to $E2E_ARTIFACTS/small-*.png.
import { execFileSync, spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { APIKEY, startServer } from '../server/testlib/harness.mjs';
import { ELEMENT, appDataDir, check, clearSettings, clickElement, env, equal, findElement, openApp, openSignedIn, screenshot, stopStandInClean, suite, waitFor, writeSettings } from './lib.mjs';
import { KEY, chord, invoke } from './editing.mjs';
import { LANGUAGES, languagePrograms } from './languages.mjs';

const { test, run } = suite({ timeoutMs: 300000 });
const REPO = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

// ---- the program in each language ------------------------------------------

// made by the first test; a test run alone makes them when it first needs them
let programOf = null;
const inLanguage = (locale) => openSignedIn({ bin: (programOf ??= languagePrograms('small-bin'))(locale) });

// Shown texts that do not fit their place: an element cut short by its own
// overflow or by a clipping ancestor, and empty fields whose placeholder is
// wider than their room.
const CUT_TEXTS = `
  const out = [];
  const clipOf = (el) => { for (let p = el.parentElement; p; p = p.parentElement) if (getComputedStyle(p).overflowX !== 'visible') return p; return null; };
  for (const el of document.querySelectorAll('body *')) {
    if (!el.getClientRects().length || el.closest('.displayNone')) continue;
    const cs = getComputedStyle(el);
    if (cs.visibility === 'hidden') continue;
    if (el.matches('input[placeholder]') && !el.value) {
      const c = document.createElement('canvas').getContext('2d');
      c.font = [cs.fontStyle, cs.fontWeight, cs.fontSize, cs.fontFamily].join(' ');
      const room = el.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
      if (c.measureText(el.placeholder).width > room) out.push('placeholder of #' + el.id + ': ' + el.placeholder);
    }
    if (![...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim())) continue;
    const text = el.textContent.trim().slice(0, 40);
    if (cs.overflowX !== 'visible' && el.scrollWidth > el.clientWidth) out.push(text + ' (' + el.scrollWidth + ' in ' + el.clientWidth + ')');
    const clip = clipOf(el);
    if (clip) {
      const r = document.createRange();
      r.selectNodeContents(el);
      const t = r.getBoundingClientRect(), c = clip.getBoundingClientRect();
      if (t.width && (t.right > c.right + 0.5 || t.left < c.left - 0.5)) out.push(text + ' (clipped by ' + (clip.id || clip.className) + ')');
    }
  }
  return out;`;

// The labels of the view menu, opened as a user opens it.
async function viewMenuLabels(s) {
  await clickElement(s, '#viewMode');
  await waitFor('the view menu', () => s.exec('return document.getElementById("viewModeCtxMenu").classList.contains("show")'));
  const labels = await s.exec('return [...document.querySelectorAll("#viewModeCtxMenu li[id] span")].map((e) => [e.parentElement.id, e.textContent.trim()])');
  await s.exec('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", keyCode: 27, bubbles: true }))');
  return labels;
}

test('every label is translated and whole at 1260 x 715, in every language', async () => {
  programOf = languagePrograms('small-bin');
  rmSync(join(appDataDir(), 'ferrowick.db'), { force: true });
  for (const [locale, table] of LANGUAGES) {
    const s = await inLanguage(locale);
    equal(await s.exec('return [innerWidth, innerHeight, window.curLang.toLowerCase()]'), [1260, 715, table], 'the window and its language');
    const labels = await viewMenuLabels(s);
    equal(labels.length, 8, 'the view menu entries');
    const raw = labels.filter(([id, text]) => text === id || /^[a-z]+[A-Z][A-Za-z]*$/.test(text));
    equal(raw, [], `${table}: view menu entries showing a key`);
    if (table === 'en-us') equal(labels.slice(0, 2).map(([, t]) => t), ['Snippet view', 'List view'], 'the two view entries');
    // the tag area open too, as a user opens it
    if (await s.exec('return document.getElementById("tagArea").classList.contains("closed")')) await clickElement(s, '#tagArea .left-title');
    equal(await s.exec(CUT_TEXTS), [], `${table}: texts cut short`);
    await screenshot(s, `small-labels-${table}`);
    if (table === 'de-de') {
      // in a pane narrowed below its default, a cut label shows whole as a tooltip
      await s.exec('const p = document.getElementById("notebookContent"); p.style.minWidth = "120px"; p.style.width = "120px";');
      const label = await findElement(s, '#tagArea .left-title > span');
      // from elsewhere onto the label, as a pointer that enters it
      const moves = [{ type: 'pointerMove', origin: 'viewport', x: 800, y: 600 }, { type: 'pointerMove', origin: { [ELEMENT]: label }, x: 0, y: 0 }];
      await s.cmd('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: moves }] });
      await s.cmd('DELETE', '/actions');
      equal(await s.exec('return document.querySelector("#tagArea .left-title > span").getAttribute("title")'), 'Schlagwörter', 'the tooltip of the cut label');
    }
    await s.end();
  }
});

// ---- keys in the fields ----------------------------------------------------

async function keys(s, css, ...sequence) {
  const id = await waitFor(`${css} to be there`, () => findElement(s, css));
  for (const text of sequence) await s.cmd('POST', `/element/${id}/value`, { text });
}

test('Ctrl+A then Backspace empties the search fields', async () => {
  const s = await inLanguage('en_US');
  if (await s.exec('return document.getElementById("tagArea").classList.contains("closed")')) await clickElement(s, '#tagArea .left-title');
  // the tag field first: a notebook search redraws the tree and closes the tag area
  for (const css of ['#searchTag', '#searchNote', '#searchNotebook']) {
    await clickElement(s, css);
    await keys(s, css, 'plan the trip');
    await chord(s, 'Control', 'a');
    equal(await s.exec('const e = document.querySelector(arguments[0]); return [e.selectionStart, e.selectionEnd];', css), [0, 13], `${css}: all selected`);
    await keys(s, css, KEY.Backspace);
    equal(await s.exec('return document.querySelector(arguments[0]).value', css), '', `${css}: emptied`);
  }
  await s.end();
});

test('Enter in the tag field takes the highlighted suggestion', async () => {
  const s = await inLanguage('en_US');
  const chips = () => s.exec('return [...document.querySelectorAll("#curNoteTagWrap li[id$=\'_noteTag\'] span")].map((e) => e.textContent)');
  const tags = async () => (await s.execAsync("return (await import('/static/models/tag.js')).TagModel.cache.map((t) => t.tag).sort();")).value;
  // A new note, open for writing.
  const newNote = async () => {
    const before = await s.exec('return document.querySelectorAll("#notelist li.item").length');
    await clickElement(s, '#newNote');
    await clickElement(s, '#newNoteBlank');
    await waitFor('the new note', async () => (await s.exec('return document.querySelectorAll("#notelist li.item").length')) === before + 1);
    if (await s.exec('return !document.getElementById("noteEditbarWrap").classList.contains("readwrite")')) await clickElement(s, '#editBtn');
  };
  // a note with the tag "planning", then a second note
  await newNote();
  await keys(s, '#tagInput', 'planning', KEY.Enter);
  await waitFor('the first chip', async () => (await chips()).includes('planning'));
  await newNote();
  equal(await chips(), [], 'the second note has no tag');
  await keys(s, '#tagInput', 'plan');
  await waitFor('the suggestion', () => s.exec('const l = document.getElementById("tagInputSearchList"); return !l.classList.contains("displayNone") && [...l.children].some((d) => d.textContent === "planning")'));
  await keys(s, '#tagInput', KEY.Down);
  equal(await s.exec('return document.querySelector("#tagInputSearchList .tag-selected")?.textContent ?? null'), 'planning', 'the highlighted suggestion');
  await screenshot(s, 'small-tag-suggestion');
  await keys(s, '#tagInput', KEY.Enter);
  await waitFor('the chip of the suggestion', async () => (await chips()).includes('planning'));
  equal(await tags(), ['planning'], 'no tag "plan" made');
  equal(await s.exec('return document.getElementById("tagInput").value'), '', 'the field emptied');
  // the suggestion under the pointer looks highlighted, and Enter takes it
  await newNote();
  await keys(s, '#tagInput', 'plan');
  await waitFor('the suggestion under the pointer', () => s.exec('const l = document.getElementById("tagInputSearchList"); return !l.classList.contains("displayNone") && l.children.length === 1'));
  const entry = await findElement(s, '#tagInputSearchList div[tid]');
  await s.cmd('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', origin: { [ELEMENT]: entry }, x: 0, y: 0 }] }] });
  await s.cmd('DELETE', '/actions');
  equal(await s.exec('return document.querySelector("#tagInputSearchList div:hover")?.textContent ?? null'), 'planning', 'the entry under the pointer');
  await screenshot(s, 'small-tag-hover');
  await keys(s, '#tagInput', KEY.Enter);
  await waitFor('the chip of the entry under the pointer', async () => (await chips()).includes('planning'));
  equal(await tags(), ['planning'], 'still no tag "plan"');
  // the pointer away, without a highlight, Enter makes the typed tag
  await s.cmd('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', origin: 'viewport', x: 800, y: 600 }] }] });
  await s.cmd('DELETE', '/actions');
  await keys(s, '#tagInput', 'plan');
  await waitFor('the suggestion again', () => s.exec('return !document.getElementById("tagInputSearchList").classList.contains("displayNone")'));
  await keys(s, '#tagInput', KEY.Enter);
  await waitFor('the new tag', async () => (await tags()).includes('plan'));
  await waitFor('its chip', async () => (await chips()).includes('plan'));
  await s.end();
});

// ---- an online account against the stand-in ---------------------------------

test('against the stand-in: a feedback report is shown as sent at once; a refused export download is told', async () => {
  const EMAIL = 'tove@example.org';
  rmSync(join(appDataDir(), 'ferrowick.db'), { force: true });
  const server = await startServer({ channelIds: 'bare' });
  try {
    const store = new URL(server.store).host;
    writeSettings({ serverOrigin: server.api, apiKey: APIKEY, storageHosts: [store], storageBucket: 'notes-1250000000', storageRegion: 'ap-nanjing' });
    const { login_t: token } = await server.account(EMAIL);
    let s = await openApp();
    const r = await invoke(s, 'insert_users', { usersJson: JSON.stringify([{ identity: EMAIL, identity_type: 'email', login_t: token, active: true }]) });
    check(r.code === 0, `the account stored: ${JSON.stringify(r)}`);
    await s.end();
    s = await openApp();
    await waitFor('the page shown online', () => s.exec('return document.body.dataset.state === "shown"'), 20000);
    await waitFor('online', async () => (await s.execAsync("return (await import('/static/models/user.js')).UserModel.onlineMode === true;")).value, 20000);

    // the report: the stand-in's list carries the record's own keys only
    await s.execAsync("(await import('/static/ctlers/hub.js')).emit('openFeedback');");
    await waitFor('the dialog', () => s.exec('return document.getElementById("feedbackModal").classList.contains("show")'));
    await keys(s, '#feedbackText', 'The list jumps when I scroll');
    const sentAt = Date.now();
    await clickElement(s, '#feedbackSubmit');
    await waitFor('the report shown as sent', () => s.exec('return document.getElementById("feedbackText").value === "" && !document.getElementById("feedbackHistoryCtx").classList.contains("displayNone")'), 5000);
    check(Date.now() - sentAt < 5000, 'shown as sent long before the wait for an answer ends');
    equal(await s.exec('return [document.querySelector("#feedbackList li.feedback-item-active")?.textContent.endsWith("The list jumps w"), document.getElementById("feedbackCurCtx").textContent, document.getElementById("feedbackSubmit").textContent]'), [true, 'The list jumps when I scroll', 'Submit'], 'the report in the history');
    const listed = await s.execAsync("return Object.keys((await import('/static/ctlers/feedback.js')).Feedback.cacheFeedbacks[0]).sort();");
    equal(listed.value, ['ctx', 'imgs', 'reply', 'reply_at', 'reply_by', 'uid', 'updated_at'], 'the record as the page received it');
    await screenshot(s, 'small-feedback-sent');
    // no late "not sent" either
    await s.execAsync("(await import('/static/ctlers/feedback.js')).Feedback.ackWaitMs = 1;");
    await new Promise((res) => setTimeout(res, 500));
    check(!(await s.exec('return document.getElementById("alertModal").classList.contains("show")')), 'no alert after the report was sent');
    await clickElement(s, '#closeFeedback');

    // an export of a note the server does not hold: its refusal is told
    await s.execAsync("(await import('/static/ctlers/ctxmenu.js')).CtxMenu.downloadExportNotes(['7000000000000009999'], 'txt');");
    await waitFor('the refusal told', () => s.exec('return document.getElementById("alertModal").classList.contains("show")'), 15000);
    const told = await s.exec('return document.getElementById("alertBody").textContent');
    check(told.includes('404'), `the message names the refusal: ${told}`);
    await screenshot(s, 'small-export-refused');
    await s.end();
  } finally {
    clearSettings();
  }
  await stopStandInClean(server);
});

// ---- a build without the npm packages ------------------------------------------

test('a build in a clone without the npm packages stops, naming them and the set-up', async () => {
  const clone = join(env.scratch, 'small-clone');
  rmSync(clone, { recursive: true, force: true });
  execFileSync('git', ['clone', '--quiet', '--no-hardlinks', REPO, clone]);
  const configured = spawnSync('cmake', ['-S', clone, '-B', join(clone, 'build'), '-G', 'Ninja'], { encoding: 'utf8' });
  equal(configured.status, 0, `configure: ${configured.stderr}`);
  const built = spawnSync('cmake', ['--build', join(clone, 'build')], { encoding: 'utf8', timeout: 240000 });
  const said = `${built.stdout}${built.stderr}`;
  check(built.status !== 0, 'the build failed');
  for (const pkg of ['dompurify', 'socket.io-client', '@ztree/ztree_v3', 'jquery']) check(said.includes(pkg), `the message names ${pkg}: ${said}`);
  check(said.includes('bash scripts/setup.sh'), 'the message names the set-up command');
  check(!existsSync(join(clone, 'build', 'brisvane')) && !existsSync(join(clone, 'src-web', 'dist')), 'nothing was embedded');
  rmSync(clone, { recursive: true, force: true });
});

await run();
