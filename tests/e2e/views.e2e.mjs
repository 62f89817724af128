// End-to-end test of the note list, notebook tree and tag views through the
// real window, driven as a user would (WebDriver clicks, keys and pointer
// drags): local sign-in, notebooks, notes, titles, star and pin, tags,
// search, trash and restore, the move dialog, dragging a notebook, deleting
// a tag, and a restart that finds everything again. Screenshots of the main
// states go to $E2E_ARTIFACTS/views-*.png. Started by tests/e2e/run.sh with
// the environment lib.mjs describes.
import { chmodSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { ELEMENT, KEYS, appDataDir, check, clickElement, clickHolding, dragOnto, env, findElement, openApp, pointerActions, rows, screenshot, suite, waitFor } from './lib.mjs';

const ENTER = '\uE007';

// ---- a user's hands ------------------------------------------------------

class User {
  constructor(s) {
    this.s = s;
  }

  find(css) {
    return findElement(this.s, css);
  }

  // Retried while the element is still sliding into view.
  click(css) {
    return clickElement(this.s, css);
  }

  async type(css, text) {
    const id = await waitFor(`${css} to be there`, () => this.find(css));
    await this.s.cmd('POST', `/element/${id}/value`, { text });
  }

  pointer(actions) {
    return pointerActions(this.s, actions);
  }

  // A press and release at the element's centre, for small targets the
  // driver's own click refuses.
  async tap(css) {
    const id = await waitFor(`${css} to be there`, () => this.find(css));
    await this.pointer([
      { type: 'pointerMove', origin: { [ELEMENT]: id }, x: 0, y: 0 },
      { type: 'pointerDown', button: 0 },
      { type: 'pointerUp', button: 0 },
    ]);
  }

  async rightClick(css) {
    const id = await waitFor(`${css} to be there`, () => this.find(css));
    await this.pointer([
      { type: 'pointerMove', origin: { [ELEMENT]: id }, x: 0, y: 0 },
      { type: 'pointerDown', button: 2 },
      { type: 'pointerUp', button: 2 },
    ]);
  }

  ctrlClick(css) {
    return clickHolding(this.s, css, KEYS.ctrl);
  }

  // Press on one element, move in steps onto another, release.
  drag(fromCss, toCss) {
    return dragOnto(this.s, fromCss, toCss);
  }

  // What the page shows, read in the page.
  read(body, ...args) {
    return this.s.exec(body, ...args);
  }

  shot(name) {
    return screenshot(this.s, `views-${name}`);
  }
}

// ---- what the page shows ----------------------------------------------------

const VIEW = `
  const q = (s) => document.querySelector(s);
  const all = (s) => [...document.querySelectorAll(s)];
  const text = (s) => (q(s) ? q(s).textContent.trim() : null);
  const tree = (root) => all(root + ' > li').map((li) => ({
    title: li.querySelector(':scope > a .node_name').textContent,
    count: li.querySelector(':scope > a .treeNoteNum') ? li.querySelector(':scope > a .treeNoteNum').textContent : null,
    childs: li.querySelector(':scope > ul') ? [...li.querySelectorAll(':scope > ul > li')].map((c) => c.querySelector(':scope > a .node_name').textContent) : [],
  }));
  return {
    list: all('#notelist li.item').map((li) => ({
      title: li.querySelector('.itemTitle p').textContent,
      pinned: li.classList.contains('itemPinned'),
      starred: li.classList.contains('itemStarred'),
      active: li.classList.contains('itemActive'),
      notebook: li.querySelector('.notebookTitle').textContent,
    })),
    latest: text('#latestNoteCnt'), star: text('#starCnt'), trash: text('#trashCnt'),
    notebooks: tree('#notebookList'),
    tags: all('#tagList > li').map((li) => li.querySelector('.node_name').textContent + ':' + li.querySelector('.treeNoteNum').textContent),
    chips: all('#curNoteTagWrap li[id$="_noteTag"]').map((li) => li.textContent),
    title: text('#noteTitle'),
    cover: !q('#emptyCover').classList.contains('displayNone'),
    alert: q('#alertModal').classList.contains('show') ? text('#alertBody') : null,
    search: q('#searchNote').value,
  };
`;

const view = (u) => u.read(VIEW);
const idOf = (u, treeId, title) =>
  u.read(
    `const li = [...document.querySelectorAll('#' + arguments[0] + ' li')].find((l) => l.querySelector(':scope > a .node_name').textContent === arguments[1]); return li ? li.id : null;`,
    treeId,
    title,
  );
const nodeCss = (treeId, id, part = '_span') => `#${treeId} [id="${id}${part}"]`;

async function shows(u, what, pred, timeoutMs = 10000) {
  return waitFor(what, async () => {
    const v = await view(u);
    return pred(v) ? v : false;
  }, timeoutMs);
}

async function start() {
  return new User(await openApp({ settled: (s) => s.exec('return document.readyState === "complete"') }));
}

// The local account: chosen in the sign-in box when it shows, restored by
// itself on later starts.
async function signedIn(u) {
  await waitFor('the sign-in box or the page', () =>
    u.read('const b = document.getElementById("loginRegInner"); return (!!b && !b.classList.contains("displayNone")) || !document.body.classList.contains("init");'),
  20000);
  const box = await u.read('const b = document.getElementById("loginRegInner"); return !!b && !b.classList.contains("displayNone");');
  if (box) await u.click('#loginLocal');
  await waitFor('the cover to go', () => u.read('return !document.body.classList.contains("init") && getComputedStyle(document.getElementById("cover")).display === "none";'), 20000);
}

// A start of the program, signed in, for fn; a failure leaves a screenshot.
async function asUser(fn) {
  const u = await start();
  try {
    await signedIn(u);
    return await fn(u);
  } catch (e) {
    await u.shot('failure').catch(() => {});
    throw e;
  } finally {
    await u.s.end();
  }
}

async function nameNewNode(u, treeId, name) {
  await waitFor('a name box', () => u.find(`#${treeId} input.rename`));
  await u.type(`#${treeId} input.rename`, name + ENTER);
}

async function newNoteButton(u) {
  await u.click('#newNote');
  await u.click('#newNoteBlank');
}

// ---- the scenario ------------------------------------------------------------

// Names of this run. Lower case where typed after pointer actions: the
// driver may then type capitals as small letters.
const RUN = Date.now().toString(36);
const GARDEN = `garden ${RUN}`;
const ORCHARD = `orchard ${RUN}`;
const TITLE = `Seeds <spring> ${RUN}`;
const TAG = `soil${RUN}`;
const SPARE = `spare${RUN}`;
const WORD = `marrowfat${RUN}`;
const UNSAVED = `typed and closed ${RUN}`;
const n = (text) => Number(text ?? 0);

// The views start from an empty data folder (other suites leave accounts
// there); the counters are compared with what the first view showed.
let base;

const { test, run } = suite({ timeoutMs: 180000, needs: ['WEBDRIVER_URL', 'BRISVANE_BIN', 'E2E_SCRATCH'], setup: () => rmSync(appDataDir(), { recursive: true, force: true }) });

test('notebooks, notes, titles, star and pin, tags, search, trash, move, drag', () =>
  asUser(async (u) => {
    base = await view(u);
    await u.shot('01-start');

    // A notebook, opened, with three notes.
    await u.click('#addNotebook');
    await nameNewNode(u, 'notebookList', GARDEN);
    await shows(u, 'the new notebook', (v) => v.notebooks.some((x) => x.title === GARDEN && x.count === '0'));
    const garden = await idOf(u, 'notebookList', GARDEN);
    await u.click(nodeCss('notebookList', garden));
    await shows(u, 'the empty notebook', (v) => v.list.length === 0 && v.cover);
    for (let i = 0; i < 3; i++) {
      await newNoteButton(u);
      await shows(u, `note ${i + 1} in the list`, (v) => v.list.length === i + 1);
    }
    let v = await shows(u, 'three notes counted', (x) => n(x.latest) === n(base.latest) + 3 && x.notebooks.find((y) => y.title === GARDEN).count === '3');
    check(v.list.every((x) => x.notebook === GARDEN), 'notes show their notebook');

    // Rename the current note in the title bar, typed with "<" and ">".
    await u.click('#editBtn');
    await u.read('document.getElementById("noteTitle").textContent = "";');
    await u.type('#noteTitle', TITLE);
    await u.click('#notelistBody');
    v = await shows(u, 'the new title in the list', (x) => x.list.some((y) => y.title === TITLE));
    check(v.title === TITLE, `title bar shows ${v.title}`);

    // Star and pin it.
    await u.click('#starBtn');
    await shows(u, 'the star counted', (x) => n(x.star) === n(base.star) + 1);
    await u.click('#pinBtn');
    await shows(u, 'the note pinned first', (x) => x.list[0].title === TITLE && x.list[0].pinned && x.list[0].starred);
    await u.shot('02-notes');

    // Tag it with a new tag, and a second note with the same tag.
    await u.type('#tagInput', TAG + ENTER);
    await shows(u, 'the chip and the tag', (x) => x.chips.includes(TAG) && x.tags.includes(`${TAG}:1`));
    await u.click('#notelist li.item:nth-child(2)');
    await shows(u, 'the second note open', (x) => x.list[1].active && x.title !== TITLE);
    await u.click('#editBtn');
    await u.type('#tagInput', TAG + ENTER);
    await shows(u, 'two notes tagged', (x) => x.tags.includes(`${TAG}:2`) && x.chips.includes(TAG));
    await u.shot('03-tags');

    // Search by a word of one note's body text. The editor that would write
    // it comes later, so the text goes in through the note store.
    const r = await u.s.execAsync(
      `const note = (await import('/static/models/note.js')).NoteModel.cache.find((x) => x.title === arguments[0]);
       const uid = (await import('/static/models/user.js')).UserModel.auth.identity;
       const text = 'sow the ' + arguments[1] + ' peas\\n';
       const set = { $set: { text, attribs: '|1+' + text.length.toString(36) }, $and: { uid: { $eq: uid }, nid: { $eq: 0 } } };
       const filter = JSON.stringify(set).replace('"nid":{"$eq":0}', '"nid":{"$eq":' + note.nid + '}');
       return window.__BRISVANE__.invoke('update_notes', { filterWithSet: filter, ids: '[' + note.nid + ']', key: 'e2e', cli: '{}', keyRev: 'false', author: uid, authorname: '' });`,
      TITLE,
      WORD,
    );
    check(r && typeof r.value === 'string' && JSON.parse(r.value).code === 0, `body text written: ${JSON.stringify(r)}`);
    await u.type('#searchNote', WORD + ENTER);
    await shows(u, 'the search result', (x) => x.list.length === 1 && x.list[0].title === TITLE);
    await u.shot('04-search');
    await u.read('document.getElementById("searchNote").value = "";');
    await u.type('#searchNote', ENTER);
    await shows(u, 'the full list again', (x) => x.list.length === 3);

    // Trash the third note and restore it from the trash.
    await u.click('#notelist li.item:nth-child(3)');
    await shows(u, 'the third note open', (x) => x.list[2].active);
    const trashedId = await u.read('return document.querySelector("#notelist li.item:nth-child(3)").getAttribute("noteId");');
    await u.click('#trashBtn');
    await shows(u, 'the note in the trash', (x) => n(x.trash) === n(base.trash) + 1 && x.list.length === 2);
    await u.click('#trashArea');
    const inTrash = `#notelist li.item[noteid="${trashedId}"]`;
    await waitFor('the note in the trash list', () => u.find(inTrash));
    await u.shot('05-trash');
    await u.rightClick(inTrash);
    await u.click('#restoreNote');
    await shows(u, 'the trash count back', (x) => n(x.trash) === n(base.trash));
    await u.click(nodeCss('notebookList', garden));
    await shows(u, 'the note back', (x) => x.list.length === 3 && n(x.latest) === n(base.latest) + 3);

    // A second notebook; move the pinned note there with the move dialog.
    await u.click('#addNotebook');
    await nameNewNode(u, 'notebookList', ORCHARD);
    await shows(u, 'the second notebook', (x) => x.notebooks.some((y) => y.title === ORCHARD));
    const orchard = await idOf(u, 'notebookList', ORCHARD);
    await u.rightClick('#notelist li.item:nth-child(1)');
    await u.click('#moveNote');
    await u.click(`#moveNoteNotebookList [id="${orchard}_a"]`);
    await u.shot('06-move-dialog');
    await u.click('#moveNoteConfirm');
    await shows(u, 'the note moved', (x) => {
      const g = x.notebooks.find((y) => y.title === GARDEN);
      const o = x.notebooks.find((y) => y.title === ORCHARD);
      return x.list.length === 2 && g?.count === '2' && o?.count === '1';
    });

    // Drag the second notebook onto the first: it becomes its child.
    await u.drag(nodeCss('notebookList', orchard), nodeCss('notebookList', garden));
    await shows(u, 'the notebook moved under the other', (x) => !x.notebooks.some((y) => y.title === ORCHARD) && x.notebooks.find((y) => y.title === GARDEN).childs.includes(ORCHARD));
    await u.shot('07-dragged');

    // A spare tag, checked and deleted; the linked tag stays.
    await u.click('#addTag');
    await nameNewNode(u, 'tagList', SPARE);
    await shows(u, 'the spare tag', (x) => x.tags.includes(`${SPARE}:0`));
    const spare = await idOf(u, 'tagList', SPARE);
    await u.click(`#tagList [id="${spare}_switch"]`);
    await u.click('#deleteTag');
    await shows(u, 'the spare tag gone', (x) => !x.tags.some((t) => t.startsWith(SPARE)) && x.tags.includes(`${TAG}:2`));
    await u.shot('08-tag-deleted');
  }));

test('a title still being typed is written when the window closes; the search box clears; the columns fit the window', () =>
  asUser(async (u) => {
    await u.click('#latestNotes');
    await shows(u, 'the newest notes', (x) => x.list.length === 3);
    // Typed into the title and never left: the close flush writes it.
    await u.click('#notelist li.item:nth-child(2)');
    await shows(u, 'the second note open', (x) => x.list[1].active);
    await u.click('#editBtn');
    await u.read('document.getElementById("noteTitle").textContent = "";');
    await u.type('#noteTitle', UNSAVED);
    const flushed = await u.s.execAsync('return await window.__bvFlushBeforeClose();');
    check(flushed.value === true, `the flush answered ${JSON.stringify(flushed)}`);
    const titles = (await rows(u.s, 'find_notes')).map((x) => x.title);
    check(titles.includes(UNSAVED), `stored titles: ${JSON.stringify(titles)}`);

    // The box's own clear button ends a search.
    await u.type('#searchNote', WORD + ENTER);
    await shows(u, 'the search result', (x) => x.list.length === 1);
    const box = await u.read('const b = document.getElementById("searchNote").getBoundingClientRect(); return { x: Math.round(b.right - 12), y: Math.round((b.top + b.bottom) / 2) };');
    await u.pointer([
      { type: 'pointerMove', origin: 'viewport', x: box.x, y: box.y },
      { type: 'pointerDown', button: 0 },
      { type: 'pointerUp', button: 0 },
    ]);
    await shows(u, 'the search cleared', (x) => x.list.length === 3 && x.search === '');

    // A wider left pane and the chat column shown: every column inside the window.
    await u.pointer([
      { type: 'pointerMove', x: 158, y: 300, origin: 'viewport' },
      { type: 'pointerDown', button: 0 },
      { type: 'pointerMove', x: 330, y: 300, origin: 'viewport', duration: 100 },
      { type: 'pointerUp', button: 0 },
    ]);
    await u.click('#showChatsBtn');
    const cols = await waitFor('the chat column', async () => {
      const c = await u.read(`const r = (id) => { const b = document.getElementById(id).getBoundingClientRect(); return [Math.round(b.left), Math.round(b.right)]; };
        return { win: window.innerWidth, left: r('notebookContent'), note: r('noteContent'), chat: r('chatContent'),
          shown: getComputedStyle(document.getElementById('chatContent')).display !== 'none' };`);
      return c.shown ? c : false;
    });
    check(cols.left[1] > 300, `the left pane was widened: ${JSON.stringify(cols)}`);
    check(cols.chat[1] <= cols.win && cols.chat[0] >= cols.note[1] - 1, `the chat column inside the window: ${JSON.stringify(cols)}`);
    check(cols.note[1] - cols.note[0] >= 400, `the note keeps 400: ${JSON.stringify(cols)}`);
    await u.shot('10-chat-column');
    await u.click('#showChatsBtn');
  }));

test('a start with another database passphrase says so and changes nothing', async () => {
  const files = () =>
    readdirSync(appDataDir(), { withFileTypes: true })
      .filter((e) => e.isFile())
      .map((e) => [e.name, readFileSync(join(appDataDir(), e.name)).toString('base64')]);
  const before = files();
  const wrapper = join(env.scratch, 'brisvane-other-passphrase');
  writeFileSync(wrapper, `#!/bin/sh\nexport DB_PASSWORD_DO_NOT_FORGET='not the one'\nexec '${env.bin}' "$@"\n`);
  chmodSync(wrapper, 0o755);
  const s = await openApp({ bin: wrapper, settled: (x) => x.exec('return document.body.dataset.state === "locked"') });
  try {
    const v = await s.exec(`return { text: document.getElementById('allProcess').textContent,
      cover: getComputedStyle(document.getElementById('cover')).display, box: getComputedStyle(document.getElementById('loginRegInner')).display };`);
    check(v.text.startsWith('The notes on this computer cannot be opened'), `the cover says: ${v.text}`);
    check(v.cover === 'flex' && v.box === 'none', `cover and sign-in box: ${JSON.stringify(v)}`);
    await screenshot(s, 'views-11-other-passphrase');
  } finally {
    await s.end();
  }
  const after = files();
  const changed = [...new Set([...before, ...after].map(([name]) => name))].filter(
    (name) => JSON.stringify(before.find((f) => f[0] === name)) !== JSON.stringify(after.find((f) => f[0] === name)));
  check(changed.length === 0, `the database files changed: ${changed.join(', ')}`);
});

test('a restart finds everything again', () =>
  asUser(async (u) => {
    await shows(u, 'the data after the restart', (x) => x.notebooks.some((y) => y.title === GARDEN), 20000);
    // The tree starts closed: open the first notebook to see its child.
    const garden = await idOf(u, 'notebookList', GARDEN);
    await u.tap(nodeCss('notebookList', garden, '_switch'));
    const v = await shows(u, 'the child notebook shown', (x) => x.notebooks.find((y) => y.title === GARDEN).childs.length > 0);
    check(v.notebooks.find((y) => y.title === GARDEN).childs.includes(ORCHARD), 'the moved notebook is still under the other');
    check(!v.notebooks.some((y) => y.title === ORCHARD), 'and not at the root');
    check(v.tags.includes(`${TAG}:2`) && !v.tags.some((t) => t.startsWith(SPARE)), `tags after restart: ${v.tags}`);
    check(n(v.latest) === n(base.latest) + 3 && n(v.star) === n(base.star) + 1 && n(v.trash) === n(base.trash), `counters after restart: ${v.latest} ${v.star} ${v.trash}`);
    const orchard = await idOf(u, 'notebookList', ORCHARD);
    await u.click(nodeCss('notebookList', orchard));
    await shows(u, 'the moved note in its notebook', (x) => x.list.length === 1 && x.list[0].title === TITLE && x.list[0].pinned && x.list[0].starred);
    await u.click('#latestNotes');
    await shows(u, 'the title written at the close', (x) => x.list.some((y) => y.title === UNSAVED));
    await u.shot('09-after-restart');
  }));

run();
