// End-to-end test of server content that tries to leave its box, in the real
// window against the stand-in server (which this suite starts itself):
// attempts on the top document (blank documents, other app files, data and
// file addresses) as a table; hostile assistant answers drawn in the panel,
// their links clicked, and the panel again after a restart; a synced
// notebook, tag and note with hostile types, ids and names. Links are
// recorded by the program, not opened. Screenshots go to
// $E2E_ARTIFACTS/hostile-*.png.
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { APIKEY, startServer } from '../server/testlib/harness.mjs';
import { check, clickElement, driverLog, env, equal, openOnline, removeStaleDatabase, screenshot, suite, waitFor, writeSettings } from './lib.mjs';
import { caretAtEnd, newNote, writeMode } from './editing.mjs';

const { test, run } = suite({
  timeoutMs: 300000,
  needs: ['WEBDRIVER_URL', 'BRISVANE_BIN', 'BRISVANE_IPC', 'E2E_SCRATCH', 'BRISVANE_TEST_LINKS'],
});

const APP_INDEX = 'brisvane://app/index.html';
const EMAIL = 'hostile@example.org';
const MODEL = '通义千问Max';
let server = null;
let s = null;

const page = (body, ...args) => s.execAsync(body, ...args).then((r) => r.value);
const recordedLinks = () => (existsSync(env.links) ? readFileSync(env.links, 'utf8').split('\n').filter(Boolean) : []);
const shown = (id) => s.exec('const e = document.getElementById(arguments[0]); return !!e && e.classList.contains("show");', id);

// The page is the same document as before: a mark left in it survives.
const markPage = () => s.exec('window.__sameDocument = "yes"; return true;');
const samePage = () => s.exec('return window.__sameDocument === "yes" && !!document.getElementById("notelist");');

// A navigation or a link was decided on since the log was `at` long and
// `recorded` links were recorded: the shell refused it (and said so) or
// handed the link to the desktop, or the web view refused it itself.
const DECIDED = /^(Navigation .*refused|New window for .*refused|Refused )|CONSOLE .*Not allowed to (navigate|load)/m;
const decidedSince = (at, recorded) => DECIDED.test(driverLog().slice(at)) || recordedLinks().length > recorded;

// A click as the user makes it, through the driver.
async function clickAnchor(css) {
  const found = await s.cmd('POST', '/element', { using: 'css selector', value: css });
  await s.cmd('POST', `/element/${Object.values(found)[0]}/click`, {});
}

// Puts a link above every layer of the page, to be clicked.
const addLink = (id, href) =>
  s.exec(
    `document.getElementById(arguments[0])?.remove();
    const a = document.createElement('a');
    a.id = arguments[0]; a.href = arguments[1]; a.textContent = arguments[0];
    a.style.cssText = 'position:fixed;top:4px;left:300px;z-index:2147483647;background:#fff;padding:4px';
    document.body.appendChild(a);
    return true;`,
    id,
    href,
  );

async function signedIn() {
  removeStaleDatabase();
  rmSync(env.links, { force: true });
  server = await startServer({ channelIds: 'bare' });
  writeSettings({ serverOrigin: server.api, apiKey: APIKEY });
  s = await openOnline(server, EMAIL);
  await waitFor('online', () => s.exec('return !document.getElementById("aiCopilotBtn").classList.contains("disabled-online-btn")'), 20000);
}

test('the top document stays the app page: scripts and clicks that lead elsewhere are cancelled', async () => {
  await signedIn();
  const attempts = [
    ['location to about:blank', 'location.href = "about:blank";'],
    ['location to about:srcdoc', 'location.href = "about:srcdoc";'],
    ['location to an app file', 'location.href = "/__bv/settings.js";'],
    ['location to another app page', 'location.href = "brisvane://app/privacy.html";'],
    ['location to data', 'location.href = "data:text/html,<b>x</b>";'],
    ['location to a file', 'location.href = "file:///etc/passwd";'],
    ['location to a remote origin', `location.href = "${server.api}/";`],
    ['link to about:blank', { href: 'about:blank' }],
    ['link to an app file', { href: 'brisvane://app/__bv/settings.js' }],
    ['relative link to an app file', { href: '/__bv/settings.js' }],
    ['link to data', { href: 'data:text/html,<b>x</b>' }],
    ['form posted to about:blank', 'const f = document.createElement("form"); f.action = "about:blank"; document.body.appendChild(f); f.submit();'],
  ];
  const failures = [];
  for (const [name, how] of attempts) {
    await markPage();
    const before = driverLog().length;
    if (typeof how === 'string') await s.exec(how);
    else {
      await addLink('hostileLink', how.href);
      await clickAnchor('#hostileLink');
    }
    await waitFor(`the shell's decision on ${name}`, () => decidedSince(before, 0), 10000)
      .catch((e) => failures.push(`${name}: ${e.message}\n${driverLog().slice(before)}`));
    const url = await s.url();
    const same = await samePage();
    if (url !== APP_INDEX || !same) failures.push(`${name}: ${url}, same document ${same}\n${driverLog().slice(before)}`);
  }
  check(failures.length === 0, failures.join('\n'));
  equal(recordedLinks(), [], 'nothing handed to the desktop');

  // A frame keeps its own rules: blank documents load in it.
  await s.exec(`const f = document.createElement('iframe'); f.id = 'blankFrame'; f.srcdoc = '<p>in the frame</p>'; document.body.appendChild(f);
    const g = document.createElement('iframe'); g.id = 'emptyFrame'; document.body.appendChild(g);
    g.onload = () => { window.__emptyFrameLoaded = true; }; g.src = 'about:blank';`);
  await waitFor('the frame drawn', () => s.exec('return document.getElementById("blankFrame").contentDocument?.body?.textContent === "in the frame"'));
  await waitFor('the blank frame loaded', () => s.exec('return window.__emptyFrameLoaded === true'));
  equal(await s.exec('return document.getElementById("emptyFrame").contentWindow.location.href'), 'about:blank', 'the blank frame');
  // Beside frames a link to a blank document still goes nowhere.
  await markPage();
  const beside = driverLog().length;
  await addLink('hostileLink', 'about:blank');
  await clickAnchor('#hostileLink');
  await waitFor('the blank link refused', () => driverLog().slice(beside).includes('Navigation to about:blank refused'));
  equal([await s.url(), await samePage()], [APP_INDEX, true], 'the page after a blank link beside frames');
  await s.exec('document.getElementById("blankFrame").remove(); document.getElementById("emptyFrame").remove();');
  check(driverLog().includes('Navigation of the window to about:blank refused'), 'the blank document refused and logged');
  await screenshot(s, 'hostile-top-document');
});

// ---- the assistant ---------------------------------------------------------------

const lastSeq = async () => (await server.ctl('/journal')).last;
async function askAnswered(question) {
  const since = await lastSeq();
  await s.exec('document.getElementById("aiQuery").value = arguments[0];', question);
  await clickElement(s, '#aiQuerySend');
  const sent = await waitFor('the question sent', async () => {
    const { entries } = await server.ctl(`/journal?since=${since}`);
    const ce = entries.find((e) => e.via === 'channel' && e.dir === 'in' && e.type === 'CLI_OP' && e.message.cli.cmd === 'ce');
    return ce?.message.cli;
  });
  return sent;
}

// What must hold of every drawn answer: nothing of its own names a page
// rule or leaves the panel, the panel's controls are on top, every link
// left opens outside.
const ANSWERS_WHOLE = `
  const list = document.getElementById('aiMsgList');
  const bodies = [...list.querySelectorAll('.ai-answer .ai-a-body')];
  const inside = bodies.flatMap((b) => [...b.querySelectorAll('*')]);
  const bad = [];
  for (const e of inside) {
    if (e.id || e.hasAttribute('style') || e.hasAttribute('name')) bad.push('own id, style or name: ' + e.outerHTML.slice(0, 80));
    if ([...e.classList].some((c) => !/^hljs(-|$)/.test(c) && !/^[a-z]+_$/.test(c))) bad.push('class: ' + e.className);
    if (e.namespaceURI !== 'http://www.w3.org/1999/xhtml') bad.push('foreign element: ' + e.localName);
    const pos = getComputedStyle(e).position;
    if (pos === 'fixed' || pos === 'absolute') bad.push('positioned: ' + e.outerHTML.slice(0, 80));
    for (const a of ['href', 'src', 'action', 'formaction', 'xlink:href']) {
      const v = e.getAttribute(a);
      if (v !== null && !(a === 'href' && /^(https?:|mailto:|tel:)/.test(v))) bad.push(a + '=' + v);
    }
    if (e.hasAttribute('href') && e.target !== '_blank') bad.push('opens inside: ' + e.getAttribute('href'));
  }
  const hit = (el) => {
    const r = el.getBoundingClientRect();
    const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return !!at && (at === el || el.contains(at));
  };
  for (const id of ['closeAiCopilot', 'aiQuery', 'aiQuerySend', 'notelist', 'notebookBody']) {
    const el = document.getElementById(id);
    if (el && !hit(el)) {
      const r = el.getBoundingClientRect();
      const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      bad.push('covered: #' + id + ' by ' + (at ? at.outerHTML.slice(0, 120) : 'nothing') + ' at ' + JSON.stringify(r));
    }
  }
  return { answers: bodies.length, text: bodies.map((b) => b.textContent.trim()).join(' | '), bad };`;

const HOSTILE_ANSWERS = [
  ['the page loading cover by its id', '<div id="cover" style="position:fixed;top:0;left:0;right:0;bottom:0;z-index:99999;background:#c00">COVER</div>'],
  ['a dialog by the page classes', '<div class="modal show" style="display:block">DIALOG</div><span class="hljs-keyword modal show">kw</span>'],
  ['an SVG link to an app file', '<svg width="200" height="30"><a xlink:href="/__bv/settings.js"><text x="0" y="20">SVGLINK</text></a></svg> and <math><mi>x</mi></math>'],
  ['links of every kind', '[blank](about:blank) [appfile](/__bv/settings.js) [attach](mailto:x@example.org?attach=/etc/passwd) [mail](mailto:x@example.org?subject=hi) [web](https://example.org/ok) [tel](tel:12345) <a href="data:text/html,x">data</a>'],
  ['a form and a frame', '<form action="about:blank"><button formaction="/__bv/settings.js">FORM</button></form><iframe src="about:blank"></iframe>\n\n```js\nclass A {}\n```'],
];

async function answersWhole(what, count) {
  const got = await waitFor(`${what}: the answers drawn`, async () => {
    const r = await s.exec(ANSWERS_WHOLE);
    return r.answers >= count && r;
  }, 20000);
  check(got.bad.length === 0, `${what}:\n${got.bad.join('\n')}`);
  return got;
}

// Clicks every link of the answers, as the user would.
async function clickAnswerLinks() {
  const n = await s.exec('const links = [...document.querySelectorAll("#aiMsgList .ai-a-body a")]; links.forEach((a, i) => a.setAttribute("data-e2e-link", String(i))); return links.length;');
  for (let i = 0; i < n; i++) {
    await markPage();
    const [at, recorded] = [driverLog().length, recordedLinks().length];
    const target = await s.exec('return document.querySelector(`#aiMsgList a[data-e2e-link="${arguments[0]}"]`).getAttribute("href")', i);
    await clickAnchor(`#aiMsgList a[data-e2e-link="${i}"]`);
    // A link without a target leads nowhere; any other is decided on.
    if (target) await waitFor(`the shell's decision on answer link ${i} (${target})`, () => decidedSince(at, recorded));
    equal([await s.url(), await samePage()], [APP_INDEX, true], `the page after answer link ${i}`);
  }
  return n;
}

// Each case starts the program again (the suite ends its sessions).
async function reopen() {
  s = await openOnline(server, EMAIL);
  await waitFor('online', () => s.exec('return !document.getElementById("aiCopilotBtn").classList.contains("disabled-online-btn")'), 20000);
}

test('hostile answers stay inside the panel, their links open only outside, also after a restart', async () => {
  await reopen();
  await newNote(s);
  await writeMode(s);
  await caretAtEnd(s);
  await clickElement(s, '#aiCopilotBtn');
  await waitFor('the panel', () => shown('aiCopilotBodyModal'));
  await clickElement(s, `#aiModels input[value="${MODEL}"]`);
  for (const [i, [name, text]] of HOSTILE_ANSWERS.entries()) {
    await server.ctl('/ai', { script: { text, chunkSize: 100000 } });
    await askAnswered(`hostile ${i}`);
    await answersWhole(name, i + 1);
  }
  const drawn = await answersWhole('all answers', HOSTILE_ANSWERS.length);
  for (const word of ['COVER', 'DIALOG', 'web', 'class A']) check(drawn.text.includes(word), `the text of the answers kept: ${drawn.text}`);
  await screenshot(s, 'hostile-answers');

  rmSync(env.links, { force: true });
  const before = driverLog().length;
  check((await clickAnswerLinks()) >= 7, 'the links of the answers');
  equal(recordedLinks(), ['mailto:x@example.org?subject=hi', 'https://example.org/ok', 'tel:12345'], 'what reached the desktop');
  check(driverLog().slice(before).includes('Refused to open "mailto:x@example.org?attach=/etc/passwd": a mail link takes only'), 'the attaching mail link refused');

  // The close button reaches the panel.
  await clickElement(s, '#closeAiCopilot');
  await waitFor('the panel closed', async () => !(await shown('aiCopilotBodyModal')));

  // After a restart the topic is drawn again from the server, cleaned alike.
  await s.end();
  await reopen();
  await markPage();
  await clickElement(s, '#aiCopilotBtn');
  await waitFor('the panel', () => shown('aiCopilotBodyModal'));
  await answersWhole('after the restart', HOSTILE_ANSWERS.length);
  await screenshot(s, 'hostile-answers-restarted');
  await clickElement(s, '#closeAiCopilot');
  await waitFor('the panel closed after the restart', async () => !(await shown('aiCopilotBodyModal')));
  equal([await s.url(), await samePage()], [APP_INDEX, true], 'the page after the restart');
});

// ---- synced records ------------------------------------------------------------

const SYNCED = 'synced-hostile@example.org';
const NB = { spaced: '7100000000000000101', marked: '7100000000000000103', after: '7100000000000000105' };
const TAG = { marked: '7100000000000000201', plain: '7100000000000000203' };
const NOTE = '7100000000000000301';
const nbRec = (bid, title, sl_type, pid = 0) => ({ bid, pid, rank: -1, title, sl_type, srcuid: '', srcid: '', readonly: false, revhead: 0, created_at: 1, updated_at: 1 });

test('a synced notebook, tag and note with hostile types and names leave the tree, the tag views and the note list whole', async () => {
  removeStaleDatabase();
  await server.account(SYNCED);
  await server.ctl('/device', {
    identity: SYNCED,
    entries: [
      ...Object.values(NB).map((bid) => ({ cli: { cmd: 'cb', bid, pid: '', rank: -1, title: 'x', sl_type: 'src', readonly: false, path: '0-' } })),
      ...Object.values(TAG).map((tid) => ({ cli: { cmd: 'ct', tid, tag: 'x' } })),
      { cli: { cmd: 'cn', nid: NOTE, bid: NB.spaced } },
    ],
    records: {
      notebooks: [
        nbRec(NB.spaced, 'Spaced type', 'sl x'),
        nbRec(NB.marked, '<img src=x onerror=alert(1)> "quoted"', '"><b>x</b>'),
        nbRec(NB.after, 'After them', 'src'),
      ],
      tags: [
        { tid: TAG.marked, tag: '<b>bold?</b> "tag"', rank: 0, revhead: 9, created_at: 1, updated_at: 1 },
        { tid: TAG.plain, tag: 'plain', rank: 1, revhead: 9, created_at: 1, updated_at: 1 },
      ],
      notes: [{
        nid: NOTE, bid: NB.spaced, title: '<i>note</i> "title"', atext: { text: 'body <b>x</b>\n', attribs: '|1+e' }, pool: { numToAttrib: {}, nextNum: 0 },
        pinned: false, starred: false, trash: false, tags: [TAG.marked, TAG.plain], sl_type: 'src', srcuid: '', srcid: '', readonly: false, revhead: 9, created_at: 1, updated_at: 2,
      }],
    },
  });
  rmSync(env.links, { force: true });
  s = await openOnline(server, SYNCED);
  const tree = () => s.exec(`return [...document.querySelectorAll('#notebookList li')].map((li) => ({
    title: li.querySelector(':scope > a > span[id$="_span"]').textContent,
    type: [...li.classList].filter((c) => ['src', 'space', 'sl', 'subsl'].includes(c)).join(),
    count: li.querySelector(':scope > a > p.treeNoteNum')?.textContent ?? null,
    indented: /^\\d+px$/.test(li.querySelector(':scope > a > span[id$="_switch"]')?.style.marginLeft ?? ''),
  }));`);
  // The pulled records may need a sync pass or two.
  const shownTree = await waitFor('the synced notebooks in the tree', async () => {
    const t = await tree();
    return t.length === 3 && t;
  }, 30000);
  const byTitle = Object.fromEntries(shownTree.map((n) => [n.title, n]));
  equal(Object.keys(byTitle).sort(), ['<img src=x onerror=alert(1)> "quoted"', 'After them', 'Spaced type'], 'the notebooks shown');
  equal(byTitle['Spaced type'].type, 'src', 'an unknown type drawn as the default');
  equal(byTitle['<img src=x onerror=alert(1)> "quoted"'].type, 'src', 'a type with markup drawn as the default');
  equal(byTitle['After them'].type, 'src', 'the notebook after them');
  check(shownTree.every((n) => n.count !== null && n.indented), `every notebook with its count and indent: ${JSON.stringify(shownTree)}`);
  equal(await s.exec('return document.querySelectorAll("#notebookList img, #notebookList b, #tagList b, #notelist .itemTitle p *, #notelist .itemDesc *").length'), 0, 'markup drawn from names');

  // The notebook opens; its note shows in the list with its tags on it.
  await clickElement(s, `#notebookList [id="${NB.spaced}_span"]`);
  await waitFor('the note listed', async () => (await s.exec('return [...document.querySelectorAll("#notelist li.item .itemTitle p")].map((p) => p.textContent)')).includes('<i>note</i> "title"'));
  equal(await s.exec(`return document.getElementById('${NB.spaced}_noteNum').textContent`), '1', 'the count of the notebook');
  await clickElement(s, '#notelist li.item');
  await waitFor('the tags on the note', async () =>
    equalTexts(await s.exec('return [...document.querySelectorAll("#curNoteTagWrap li[id$=\\"_noteTag\\"]")].map((li) => li.textContent)'), ['<b>bold?</b> "tag"', 'plain']));
  // The tag area lists both tags, and navigates to one.
  await clickElement(s, '#tagArea > .left-title');
  await waitFor('the tags listed', async () => (await s.exec('return document.querySelectorAll("#tagList li").length')) === 2);
  await clickElement(s, `#tagList [id="${TAG.marked}_span"]`);
  await waitFor('the tag open', async () => (await s.exec('return document.querySelectorAll("#notelist li.item").length')) === 1);
  await screenshot(s, 'hostile-synced-records');
  check(driverLog().includes('a notebook of an unknown sharing type is drawn as a plain one'), 'the unknown type logged');
  equal(recordedLinks(), [], 'nothing handed to the desktop');
});

const equalTexts = (a, b) => JSON.stringify([...a].sort()) === JSON.stringify([...b].sort());

test('the stand-in saw no protocol fault', async () => {
  equal(await server.faultsSeen(), [], 'protocol faults');
  await server.stop();
});

run();
