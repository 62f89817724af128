// End-to-end test of the menus through the real window: the view-and-sort
// menu changes the stored order and marks it, the order in force sends
// nothing, and a search field opens the page's own clipboard menu at the
// pointer; the editor menu on a read-only and on an editable note (pasted
// HTML arrives without its script, the character count); the account
// dialog of a signed-in account against the stand-in server (an unchanged
// save sends nothing, the avatar file's size limit, a cropped avatar saved
// and shown after a restart). Screenshots go to $E2E_ARTIFACTS/menus-*.png.
import { execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';

import { APIKEY, startServer } from '../server/testlib/harness.mjs';
import { ELEMENT, KEYS, appDataDir, check, clearSettings, clickElement, clickHolding, equal, findElement, openApp, openSignedIn, pngImage, removeStaleDatabase, screenshot, stopStandInClean, suite, waitFor, writeSettings } from './lib.mjs';
import { alertText, caretAtEnd, chord, clipboardText, clipboardWithHtml, editorEntry, invoke, newNote, shownLines, shownMenu, type, writeMode } from './editing.mjs';

const { test, run } = suite({ timeoutMs: 120000, needs: ['WEBDRIVER_URL', 'BRISVANE_BIN', 'E2E_SCRATCH'], setup: () => rmSync(appDataDir(), { recursive: true, force: true }) });

const marks = (s) => s.exec('return [...document.querySelectorAll("#viewModeCtxMenu .check-icon.riCheckLine")].map((i) => i.closest("li").id)');

async function rightClick(s, css) {
  const id = await waitFor(`${css} to be there`, () => findElement(s, css));
  const actions = [
    { type: 'pointerMove', origin: { [ELEMENT]: id }, x: 0, y: 0 },
    { type: 'pointerDown', button: 2 },
    { type: 'pointerUp', button: 2 },
  ];
  await s.cmd('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
  await s.cmd('DELETE', '/actions');
}

test('view-and-sort and search-field menus', async () => {
  const s = await openSignedIn({ timeoutMs: 60000 });
  try {
    await clickElement(s, '#viewMode');
    await waitFor('the view menu to open', () => shownMenu(s, 'viewModeCtxMenu'));
    await screenshot(s, 'menus-viewmode');
    equal(await marks(s), ['snippetView', 'updatedAtDesc'], 'the new account\'s order');
    const cases = [
      // entry, marks once the list is re-read
      ['titleAsc', ['snippetView', 'titleAsc']],
      ['listView', ['listView', 'titleAsc']],
      ['createdAtDesc', ['listView', 'createdAtDesc']],
    ];
    for (const [entry, want] of cases) {
      if (!(await shownMenu(s, 'viewModeCtxMenu'))) await clickElement(s, '#viewMode');
      await clickElement(s, `#${entry}`);
      await waitFor(`${entry} to be marked and the menu closed`, async () => canon(await marks(s)) === canon(want) && !(await shownMenu(s, 'viewModeCtxMenu')));
    }
    // The order in force: nothing sent, the menu stays open.
    await clickElement(s, '#viewMode');
    await clickElement(s, '#createdAtDesc');
    check(await shownMenu(s, 'viewModeCtxMenu'), 'the menu stays open');
    await s.exec('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }))');
    check(!(await shownMenu(s, 'viewModeCtxMenu')), 'Escape closes it');

    await s.exec('const f = document.getElementById("searchNote"); f.value = "abc"; f.setSelectionRange(0, 0);');
    await rightClick(s, '#searchNote');
    await waitFor('the clipboard menu to open', () => shownMenu(s, 'inputCtxMenu'));
    await screenshot(s, 'menus-input');
    // the right-click itself places the caret: put it at the start now
    await s.exec('document.getElementById("searchNote").setSelectionRange(0, 0);');
    await clickElement(s, '#cutInput');
    await waitFor('the menu to close', async () => !(await shownMenu(s, 'inputCtxMenu')));
    equal(await s.exec('return document.getElementById("searchNote").value'), 'abc', 'a cut at the start takes nothing');
  } finally {
    await s.end();
  }
});

test('the note-list menu acts on all selected notes when one of them is right-clicked, else on that note alone', async () => {
  const s = await openSignedIn({ timeoutMs: 60000 });
  try {
    for (let i = 0; i < 3; i++) await newNote(s);
    const items = () => s.exec('return document.querySelectorAll("#notelist li.item").length');
    const item = (n) => `#notelist li.item:nth-child(${n})`;
    const copyFrom = async (css, more) => {
      const before = await items();
      await rightClick(s, css);
      await waitFor('the note-list menu', () => shownMenu(s, 'notelistCtxMenu'));
      await clickElement(s, '#copyNote');
      await waitFor(`${more} copies listed`, async () => (await items()) === before + more);
    };
    // Three selected; the second of them right-clicked: all three copied.
    await clickElement(s, item(1));
    await clickHolding(s, item(2), KEYS.ctrl);
    await clickHolding(s, item(3), KEYS.ctrl);
    await waitFor('three selected', () => s.exec('return document.querySelectorAll("#notelist li.item.itemActive").length === 3'));
    await screenshot(s, 'menus-notelist-three');
    await copyFrom(item(2), 3);
    // One note outside the selection right-clicked: it alone is copied.
    await clickElement(s, item(1));
    await clickHolding(s, item(2), KEYS.ctrl);
    await waitFor('two selected', () => s.exec('return document.querySelectorAll("#notelist li.item.itemActive").length === 2'));
    await copyFrom(item(4), 1);
  } finally {
    await s.end();
  }
});

const canon = (v) => JSON.stringify(v);

// ---- the editor menu -----------------------------------------------------------

const lastLine = '#innerPadBody > div:last-child';
const faint = (s) => s.exec('return [...document.querySelectorAll("#editorCtxMenu li.disabled-btn")].map((li) => li.id)');
const selectLastLine = (s) => s.exec(`const line = document.querySelector(arguments[0]); const r = document.createRange(); r.selectNodeContents(line);
  const sel = getSelection(); sel.removeAllRanges(); sel.addRange(r);`, lastLine);

test('editor menu on an editable and on a read-only note', async () => {
  const s = await openSignedIn({ timeoutMs: 60000 });
  let serving = () => {};
  try {
    const nid = await newNote(s);
    await writeMode(s);
    await caretAtEnd(s);
    await type(s, 'Enter', 'ab c');
    await waitFor('the typed line', async () => (await shownLines(s)).at(-1) === 'ab c');
    // The line selected as a user would: by keys while writing, by the
    // pointer's range on a read-only note (which takes no keys).
    const count = async (want, byKeys = true) => {
      if (byKeys) {
        await caretAtEnd(s);
        await chord(s, 'Shift', 'Home');
      } else {
        await selectLastLine(s);
      }
      await editorEntry(s, 'wordCntEditor');
      equal(await waitFor('the count', () => alertText(s)), `选中的文字个数: ${want}`, 'the character count');
      await clickElement(s, '#alertConfirm');
    };
    await count(4);
    // The system clipboard, served by xclip while a case needs it.
    const offered = () => execFileSync('xclip', ['-o', '-selection', 'clipboard', '-t', 'TARGETS'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).split('\n');
    const setClip = async (content, type = 'text/html') => {
      serving();
      serving = clipboardWithHtml(content, type);
      await waitFor('the clipboard to offer ' + type, () => { try { return offered().includes(type); } catch { return false; } });
    };

    // Cut takes the line out; PasteTxt puts text in at the caret.
    await caretAtEnd(s);
    await chord(s, 'Shift', 'Home');
    await editorEntry(s, 'cutEditor');
    await waitFor('the line cut', async () => (await shownLines(s)).at(-1) === '');
    await waitFor('the cut text on the clipboard', () => clipboardText() === 'ab c');
    await editorEntry(s, 'pasteEditorTxt');
    await waitFor('the line back', async () => (await shownLines(s)).at(-1) === 'ab c');

    // Pasted HTML: its text and formatting arrive, its script neither shows nor runs.
    await caretAtEnd(s);
    await type(s, 'Enter');
    await setClip('<p>pasted <b>bold</b></p><script>window.__pwned = 1</script><img src="x" onerror="window.__pwned = 2">');
    await rightClick(s, lastLine);
    await waitFor('the editor menu', () => shownMenu(s, 'editorCtxMenu'));
    equal(await faint(s), [], 'nothing faint on a note open for writing');
    await screenshot(s, 'menus-editor-writable');
    await clickElement(s, '#pasteEditor');
    await waitFor('the pasted text', async () => (await shownLines(s)).at(-1) === 'pasted bold');
    const shown = await s.exec('const root = document.getElementById("innerPadBody"); return [root.querySelectorAll("script, img").length, root.querySelectorAll("b").length, window.__pwned ?? null]');
    equal(shown, [0, 1, null], 'no script, the bold kept, nothing run');
    await screenshot(s, 'menus-editor-pasted');

    // Plain text only: Paste pastes nothing, PasteTxt pastes it (once).
    await setClip('plain', 'text/plain');
    await caretAtEnd(s);
    await editorEntry(s, 'pasteEditor');
    await editorEntry(s, 'pasteEditorTxt');
    await waitFor('the plain text', async () => (await shownLines(s)).at(-1) === 'pasted boldplain');
    const text = await waitFor('the note stored', async () => {
      const r = await invoke(s, 'find_notes', { filter: JSON.stringify({ $and: { nid: { $eq: nid } } }), pNum: -1, pSize: -1 });
      const t = r.data?.[0]?.atext?.text;
      return t?.endsWith('ab c\npasted boldplain\n') && t;
    });
    check(!text.includes('pwned'), 'the script\'s text is not stored');
    // The time goes in at the caret, as the web view writes it.
    await caretAtEnd(s);
    await type(s, 'Enter');
    await editorEntry(s, 'insertNowEditor');
    await waitFor('the time inserted', async () => (await shownLines(s)).at(-1).includes(String(new Date().getFullYear())));

    // Read-only: the writing entries are faint; the count still works.
    await clickElement(s, '#editBtn');
    await waitFor('the note read-only', () => s.exec('return document.getElementById("noteEditbarWrap").classList.contains("readonly")'));
    await rightClick(s, lastLine);
    await waitFor('the editor menu', () => shownMenu(s, 'editorCtxMenu'));
    equal(await faint(s), ['cutEditor', 'pasteEditor', 'pasteEditorTxt', 'insertNowEditor'], 'the writing entries faint');
    await screenshot(s, 'menus-editor-readonly');
    await s.exec('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }))');
    await count((await shownLines(s)).at(-1).length, false);
  } finally {
    serving();
    await s.end();
  }
});

// ---- the account dialog --------------------------------------------------------

const EMAIL = 'menus@example.org';
// A name from the server with markup in it: shown as text.
const NAME = 'Ren <b>Bold</b>';
const pageShown = (s) => waitFor('the page shown', () => s.exec('return document.body.dataset.state === "shown"'), 20000);
const queuedUua = async (s) => (await s.execAsync("const { SyncingLatestQueue: q } = await import('/static/models/sync-ext.js'); return q.uua.length;")).value;
const src = (s, css) => s.exec('const e = document.querySelector(arguments[0]); return e ? e.getAttribute("src") : null;', css);

// Hands the avatar chooser a file of `size` bytes, as choosing it would:
// the picture's bytes first, zeros after them.
const chooseAvatar = (s, pictureBase64, size) => s.exec(`const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
  const all = new Uint8Array(arguments[1]); all.set(bytes);
  const dt = new DataTransfer(); dt.items.add(new File([all], 'avatar.png', { type: 'image/png' }));
  const input = document.getElementById('userAvatarInput'); input.files = dt.files; input.dispatchEvent(new Event('change'));`, pictureBase64, size);

test('account dialog: an unchanged save sends nothing, the size limit, a cropped avatar kept after a restart', async () => {
  removeStaleDatabase();
  const server = await startServer({ channelIds: 'bare' });
  try {
    writeSettings({ serverOrigin: server.api, apiKey: APIKEY });
    const { login_t: token, invide_code: invite } = await server.account(EMAIL, { profile: { fullname: NAME } });
    let s = await openApp();
    await invoke(s, 'insert_users', { usersJson: JSON.stringify([{ identity: EMAIL, identity_type: 'email', login_t: token, active: true }]) });
    await s.end();
    s = await openApp();
    await pageShown(s);

    await clickElement(s, '#userOpsBtn');
    await waitFor('the user menu', () => shownMenu(s, 'userOpsCtxMenu'));
    equal(await s.exec('const b = document.getElementById("userSettingBtn"); return [b.textContent, b.querySelectorAll("b").length, b.classList.contains("disabled-btn")]'), [NAME, 0, false], 'the name as text, the entry usable');
    await clickElement(s, '#userSettingBtn');
    await waitFor('the dialog', () => shownMenu(s, 'userInfoModal'));
    check(!(await shownMenu(s, 'userOpsCtxMenu')), 'the menu closed');
    equal([await s.exec('return document.getElementById("userNickname").value'), await src(s, '#userAvatar')], [NAME, '/img/user-3-line.svg'], 'the profile shown');
    await screenshot(s, 'menus-account');
    // The own invitation code, and its copy button.
    await clickElement(s, '#invideCodeSettingTab');
    equal(await s.exec('return document.getElementById("invideCodeCode").textContent'), String(invite), 'the invitation code');
    await screenshot(s, 'menus-account-invite');
    await clickElement(s, '#invideCodeCopy');
    await waitFor('the code on the clipboard', () => clipboardText() === String(invite));
    await clickElement(s, '#baseUserInfoTab');
    await clickElement(s, '#baseInfoSettingConfirm');
    check(!(await shownMenu(s, 'userInfoModal')), 'Save closes the dialog');
    equal(await queuedUua(s), 0, 'an unchanged save sends nothing');

    // One byte over the limit is refused; the limit itself is taken, cropped and saved.
    await clickElement(s, '#userOpsBtn');
    await clickElement(s, '#userSettingBtn');
    const picture = pngImage(64, 64, (x, y) => (x < 32 ? [200, 40, 40, 255] : [40, 40, 200, 255])).toString('base64');
    await chooseAvatar(s, picture, 2000001);
    const refused = await waitFor('the size alert', () => alertText(s));
    check(refused.includes('2 MB'), `the size alert: ${refused}`);
    check(!(await shownMenu(s, 'avatarUploadBox')), 'no crop box for a file over the limit');
    await clickElement(s, '#alertConfirm');
    await chooseAvatar(s, picture, 2000000);
    await waitFor('the crop box', () => shownMenu(s, 'avatarUploadBox'));
    await waitFor('the cropped preview', async () => (await src(s, '#userAvatarPreview'))?.startsWith('data:image/png'));
    await screenshot(s, 'menus-account-crop');
    await clickElement(s, '#avatarUploadConfirm');
    const avatar = await waitFor('the cropped avatar shown', async () => {
      const now = await src(s, '#userAvatar');
      return now?.startsWith('data:image/png') && now;
    });
    check(!(await shownMenu(s, 'avatarUploadBox')), 'the crop box closed');
    await clickElement(s, '#baseInfoSettingConfirm');
    // the save is written through the store before it is queued
    await waitFor('the change queued for the push', async () => (await queuedUua(s)) > 0);
    equal(await queuedUua(s), 1, 'the change queued for the push once');
    await waitFor('the server holding the avatar', async () => (await server.ctl('/state')).accounts[EMAIL].authMeta.avatar === avatar, 25000);
    equal(await src(s, '#userOpsBtn img.user-avatar'), avatar, 'the header shows it');
    await s.end();

    s = await openApp();
    await pageShown(s);
    await waitFor('the avatar after a restart', async () => (await src(s, '#userOpsBtn img.user-avatar')) === avatar);
    await screenshot(s, 'menus-account-restart');
    await s.end();
    await stopStandInClean(server);
  } finally {
    clearSettings();
    await server.stop().catch(() => {});
  }
});

run();
