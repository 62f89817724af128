// End-to-end test of what a note shows outside its editor, in the real
// window: a note with a heading, a stored picture, a table and a tag
// printed to a PDF through the print operation (read back with pdftotext
// and pdfimages) and shown in the print preview; the revision viewer of a
// note with 250 revisions opening on its newest; the outline following a
// line made a heading; the note list's summary of a heading and a table
// row. Screenshots go to $E2E_ARTIFACTS/printing-*.png, the PDF to
// printing.pdf.
import { execFileSync } from 'node:child_process';
import { existsSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { caretAtEnd, currentNid, invoke, newNote, storedNote, toolbarItem, type, writeContent, writeMode } from './editing.mjs';
import { check, clickElement, driverLog, env, equal, findElement, openSignedIn, pngImage, removeStaleDatabase, screenshot, suite, waitFor } from './lib.mjs';

const { test, run } = suite({ timeoutMs: 120000 });

const shown = (s, id) => s.exec('const el = document.getElementById(arguments[0]); return !!el && el.classList.contains("show")', id);

// ---- note content ---------------------------------------------------------------

// Content from lines of runs [text, [attribute numbers]]; each line ends
// with a plain newline.
function content(lines) {
  let text = '';
  let attribs = '';
  for (const line of lines) {
    for (const [t, nums = []] of line) {
      text += t;
      attribs += `${nums.map((n) => `*${n.toString(36)}`).join('')}+${t.length.toString(36)}`;
    }
    text += '\n';
    attribs += '|1+1';
  }
  return { text, attribs };
}

// The pool of every note below.
const A = {
  lmkr: 0, first: 1, img: 2, imgWidth: 3, imgName: 4, row: 5, start: 6, col0: 7, col1: 8, col2: 9, d0: 10, d1: 11, d2: 12, bold: 13, h1: 14,
};
function poolWith(pictureKey) {
  const numToAttrib = {
    [A.lmkr]: ['lmkr', '1'], [A.first]: ['insertorder', 'first'], [A.img]: ['img', pictureKey], [A.imgWidth]: ['imgWidth', '200'],
    [A.imgName]: ['imgName', Buffer.from('cat.png').toString('base64')], [A.row]: ['data-table-row', '3'], [A.start]: ['data-table-start', 'true'],
    [A.col0]: ['data-table-col:0', 'true'], [A.col1]: ['data-table-col:1', 'true'], [A.col2]: ['data-table-col:2', 'true'],
    [A.d0]: ['delim-td', '0'], [A.d1]: ['delim-td', '1'], [A.d2]: ['delim-td', '2'], [A.bold]: ['bold', 'true'], [A.h1]: ['heading', 'h1'],
  };
  return { numToAttrib, nextNum: Object.keys(numToAttrib).length };
}

const marker = (...nums) => ['*', [A.lmkr, A.first, ...nums]];
const tableRow = (cells, first) => [
  marker(A.row, ...(first ? [A.start] : [])),
  ...cells.flatMap((c, j) => [[c, [A.col0 + j, ...(c === 'Lead' ? [A.bold] : [])]], [',', [A.d0 + j]]]),
];
const CELLS = [['Name', 'Role', 'Due'], ['Ann', 'Lead', 'Mon'], ['Bo', 'Dev', 'Fri']];

// Stores a picture in the attachment store as the image plugin does; its
// key as note content carries it.
async function storePicture(s, nid, name, bytes) {
  const key = `${nid}_${name}`;
  const got = await s.execAsync(`const { handleFileInUploadingLocal } = await import('/static/models/cos-local.js');
    const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
    const file = new File([bytes], arguments[1], { type: 'image/png' });
    return await new Promise((resolve, reject) => handleFileInUploadingLocal(file, arguments[2], resolve, reject));`,
  Buffer.from(bytes).toString('base64'), name, key);
  check(typeof got.value === 'string' && got.value !== '', `the picture stored: ${JSON.stringify(got)}`);
  return encodeURIComponent(key);
}

async function chooseNote(s, nid) {
  await clickElement(s, `#notelist li.item[noteId="${nid}"]`);
  await waitFor(`note ${nid} chosen`, async () => (await currentNid(s)) === nid);
}

// ---- printing -------------------------------------------------------------------

test('a note with a picture, a table and a tag prints them as the editor shows them, and so does the preview', async () => {
  removeStaleDatabase();
  const s = await openSignedIn();
  const other = await newNote(s);
  const nid = await newNote(s);
  const picture = await storePicture(s, nid, 'cat.png', pngImage(48, 32, (x, y) => [x * 5, y * 7, 128, 255]));
  const lines = [
    [marker(A.h1), ['Overview', []]],
    [marker(A.img, A.imgWidth, A.imgName)],
    ...CELLS.map((cells, i) => tableRow(cells, i === 0)),
    [['closing words', []]],
  ];
  const { text, attribs } = content(lines);
  await writeContent(s, nid, 'Printed picture', text, attribs, poolWith(picture));
  await chooseNote(s, other);
  await chooseNote(s, nid);
  await waitFor('the picture and the table in the editor', () => s.exec(`const img = document.querySelector('#innerPadBody img.custom-img');
    return !!img && img.complete && img.naturalWidth === 48 && document.querySelectorAll('#innerPadBody table').length === 3;`));

  // a tag, typed into the tag input
  await writeMode(s);
  const tagInput = await findElement(s, '#tagInput');
  await s.cmd('POST', `/element/${tagInput}/value`, { text: 'travel\uE007' });
  await waitFor('the tag chip', () => s.exec('return [...document.querySelectorAll("#curNoteTagWrap li.tagChip")].some((li) => li.textContent.includes("travel"))'));
  // printed while writing, the tag input showing
  check(await s.exec('return !!document.getElementById("tagInput").offsetParent'), 'the tag input shows');
  await screenshot(s, 'printing-01-note');

  const pdf = resolve(env.artifacts, 'printing.pdf');
  rmSync(pdf, { force: true });
  writeFileSync(env.printDialog, `${pdf}\n`);
  await clickElement(s, '#printNoteBtn');
  await waitFor('the printed file', () => existsSync(pdf) && statSync(pdf).size > 0 && driverLog().includes('Printing finished'), 30000);
  const words = execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' }).replace(/\s+/g, ' ').trim();
  check(words.includes('Printed picture'), `the title: ${words}`);
  check(words.includes('travel'), `the tag printed as text: ${words}`);
  check(words.includes('Overview'), `the heading: ${words}`);
  check(words.includes(`${CELLS.flat().join(' ')} closing words`), `the cells in order, then the text: ${words}`);
  check(!words.includes('*'), `no line marker printed: ${words}`);
  check(!words.includes('Add tag'), `the tag input's placeholder printed: ${words}`);
  const images = execFileSync('pdfimages', ['-list', pdf], { encoding: 'utf8' }).trim().split('\n').slice(2);
  equal(images.length, 1, `one picture printed: ${images.join(' | ')}`);
  execFileSync('pdftoppm', ['-png', '-r', '60', '-f', '1', '-l', '1', pdf, join(env.artifacts, 'printing-02-pdf')]);

  // the print preview (no control opens it) shows the same note
  await s.execAsync(`const { Print } = await import('/static/ctlers/print.js');
    Print.refreshTitleAndContent(); document.getElementById('previewModal').classList.add('show');`);
  const previewed = await waitFor('the preview', () => s.exec(`const c = document.getElementById('previewPadContent');
    const img = c.querySelector('img');
    if (!img || !img.complete) return null;
    return { title: document.getElementById('previewPadTitle').textContent, heading: c.querySelector('h1')?.textContent,
      src: img.getAttribute('src').split(':')[0], loaded: img.naturalWidth, width: img.style.width, tables: c.querySelectorAll('table').length,
      cells: [...c.querySelectorAll('td')].map((td) => td.textContent), bold: c.querySelector('td strong')?.textContent, stars: c.textContent.includes('*') };`));
  equal(previewed, { title: 'Printed picture', heading: 'Overview', src: 'bv-asset', loaded: 48, width: '200px', tables: 1, cells: CELLS.flat(), bold: 'Lead', stars: false }, 'the preview');
  await screenshot(s, 'printing-03-preview');
  await clickElement(s, '#closePreviewNote');
  await waitFor('the preview closed', async () => !(await shown(s, 'previewModal')));

  // the note list's summary: no line markers, the row's cells as words
  const desc = await s.exec('return document.querySelector(`#notelist li.item[noteId="${arguments[0]}"] .itemDesc`).textContent', nid);
  check(!desc.includes('*') && desc.includes('Overview') && desc.includes('Name Role Due'), `the summary: ${desc}`);
  await s.end();
});

// The words of a PDF with their boxes, page by page (pdftotext -bbox).
function pdfWords(pdf) {
  const xml = execFileSync('pdftotext', ['-bbox', pdf, '-'], { encoding: 'utf8', maxBuffer: 256 << 20 });
  const pages = [];
  for (const page of xml.split('<page ').slice(1)) {
    pages.push([...page.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)]
      .map(([, x0, y0, x1, y1, text]) => ({ text, top: Number(y0), bottom: Number(y1), left: Number(x0), right: Number(x1) })));
  }
  return pages;
}

test('a long note prints whole from the document, its lines left without elements; raised and lowered text off the baseline; no table row across pages', async () => {
  const s = await openSignedIn();
  const other = await newNote(s);
  const nid = await newNote(s);
  // three cells of some forty words each: a row three or four lines high
  const cellText = (r, c) => Array.from({ length: 40 }, (_, k) => `r${r}c${c}w${k}`).join(' ');
  const ROWS = 40;
  const FILLER = 500;
  const pool = poolWith('');
  const SUB = Object.keys(pool.numToAttrib).length;
  const SUP = SUB + 1;
  pool.numToAttrib[SUB] = ['sub', 'true'];
  pool.numToAttrib[SUP] = ['sup', 'true'];
  pool.nextNum = SUP + 1;
  const lines = [
    [['base ', []], ['lowered', [SUB]], [' base ', []], ['raised', [SUP]], [' base', []]],
    ...Array.from({ length: ROWS }, (_, r) => tableRow([0, 1, 2].map((c) => cellText(r, c)), r === 0)),
    ...Array.from({ length: FILLER }, (_, i) => [[`filler ${i}`, []]]),
  ];
  const { text, attribs } = content(lines);
  await writeContent(s, nid, 'Long print', text, attribs, pool);
  await chooseNote(s, other);
  await chooseNote(s, nid);
  const elements = () => s.exec('return document.querySelectorAll("#innerPadBody > .ace-line").length');
  await waitFor('the note open', async () => (await s.exec('return document.querySelector("#innerPadBody > .ace-line")?.textContent')) === 'base lowered base raised base');
  // the window of lines grows to fit the view once the load is over; count after that
  await s.execAsync("const { afterSettle } = await import('/static/editor/surface/ace.js'); await afterSettle(); return true;");
  const before = await elements();
  check(before < lines.length, `the note open with ${before} of ${lines.length} line elements`);

  const pdf = resolve(env.artifacts, 'printing-long.pdf');
  rmSync(pdf, { force: true });
  writeFileSync(env.printDialog, `${pdf}\n`);
  const logFrom = driverLog().length;
  await clickElement(s, '#printNoteBtn');
  await waitFor('the printed file', () => existsSync(pdf) && statSync(pdf).size > 0 && driverLog().slice(logFrom).includes('Printing finished'), 60000);
  equal(await elements(), before, 'line elements in the editor after printing');

  const pages = pdfWords(pdf);
  const words = pages.flat();
  check(words.some((w) => w.text === 'Long'), 'the title printed');
  for (const w of ['filler 0', `filler ${FILLER - 1}`]) {
    check(pages.some((p) => p.some((x, i) => `${x.text} ${p[i + 1]?.text}` === w)), `"${w}" printed`);
  }
  // raised and lowered, beside the words on the baseline
  const first = (t) => words.find((w) => w.text === t);
  const base = first('base');
  const lowered = first('lowered');
  const raised = first('raised');
  check(base && lowered && raised, 'the first line printed');
  check(lowered.bottom > base.bottom + 1, `subscript below the baseline: ${JSON.stringify({ base, lowered })}`);
  check(raised.top < base.top - 1, `superscript above the baseline: ${JSON.stringify({ base, raised })}`);
  // each row's words on one page; every row printed
  const pageOfRow = new Map();
  pages.forEach((p, i) => {
    for (const w of p) {
      const m = /^r(\d+)c\dw\d+$/.exec(w.text);
      if (!m) continue;
      const seen = pageOfRow.get(m[1]) ?? new Set();
      seen.add(i);
      pageOfRow.set(m[1], seen);
    }
  });
  equal(pageOfRow.size, ROWS, 'rows printed');
  const split = [...pageOfRow].filter(([, p]) => p.size > 1).map(([r, p]) => `row ${r} on pages ${[...p].map((i) => i + 1).join(', ')}`);
  check(pageOfRow.size > 0 && new Set([...pageOfRow.values()].map((p) => [...p][0])).size > 1, 'the table runs over more than one page');
  check(split.length === 0, `rows across a page break: ${split.join('; ')}`);
  execFileSync('pdftoppm', ['-png', '-r', '50', '-f', '1', '-l', '3', pdf, join(env.artifacts, 'printing-long')]);
  await s.end();
});

// ---- the revision viewer --------------------------------------------------------

test('the revision viewer of a note with 250 revisions opens on its newest; more brings older ones above', async () => {
  const s = await openSignedIn();
  const nid = await newNote(s);
  const note = await storedNote(s, nid);
  const rows = Array.from({ length: 250 }, (_, i) => ({
    id: 0, uid: note.uid, rev: i + 2, cli: '', author: note.uid, timestamp: Date.now() - (250 - i) * 60000, authorname: `writer ${i}`,
    nid: note.nid, bid: 0, title: `version ${i}`, text: `words of version ${i}\n`, attribs: `|1+${(`words of version ${i}\n`).length.toString(36)}`,
    pool: {}, pinned: false, starred: false, trash: false, tags: '', sl_type: 'src', srcuid: '', srcid: '', readonly: false, updated: 1, created: 1,
  }));
  const json = JSON.stringify(rows).replace(/"nid":"(\d+)"/g, '"nid":$1');
  const put = await invoke(s, 'insert_note_revisions', { revisionsJson: json });
  check(put.code === 0, `insert_note_revisions: ${JSON.stringify(put)}`);

  await clickElement(s, '#timesliderBtn');
  await waitFor('the viewer', () => shown(s, 'timesliderModal'));
  const view = () => s.exec(`const list = document.getElementById('timesliderPadRevList');
    const box = list.getBoundingClientRect();
    const items = [...document.querySelectorAll('#timesliderPadRevListBody .timeslider-pad-rev')];
    const seen = items.filter((el) => { const r = el.getBoundingClientRect(); return r.bottom > box.top + 1 && r.top < box.bottom - 1; });
    return { count: items.length, first: items[0]?.textContent.split(' ').slice(-1)[0], last: items.at(-1)?.textContent.split(' ').slice(-1)[0],
      seen: seen.map((el) => el.textContent.split(' ').slice(-1)[0]), scrolled: list.scrollTop };`);
  const opened = await waitFor('the newest page listed', async () => {
    const v = await view();
    return v.count === 100 ? v : null;
  });
  equal([opened.first, opened.last], ['150', '249'], 'the newest hundred, oldest first');
  check(opened.seen.includes('249') && opened.scrolled > 0, `the newest visible: ${JSON.stringify(opened)}`);
  await screenshot(s, 'printing-04-revisions-newest');

  await clickElement(s, '#timesliderMoreRevs');
  const more = await waitFor('an older page above', async () => {
    const v = await view();
    return v.count === 200 ? v : null;
  });
  equal([more.first, more.last], ['50', '249'], 'the older page before the newer');
  check(!more.seen.includes('50'), `the view stays where it was: ${JSON.stringify(more.seen)}`);
  // the newest revision chosen shows its words
  await clickElement(s, '#timesliderPadRevListBody .timeslider-pad-rev:last-child');
  await waitFor('the newest revision shown', () => s.exec('return document.getElementById("timesliderPadContent").textContent === "words of version 249"'));
  await screenshot(s, 'printing-05-revisions-more');
  await clickElement(s, '#closeTimesliderNote');
  await s.end();
});

// ---- the outline ----------------------------------------------------------------

test('the outline gains an entry when a line is made a heading, without opening the note again', async () => {
  const s = await openSignedIn();
  await newNote(s);
  await writeMode(s);
  await s.exec('document.getElementById("noteNavHeader").dispatchEvent(new MouseEvent("dblclick", { bubbles: true }))');
  const entries = () => s.exec('return [...document.querySelectorAll("#noteNavContent li")].map((li) => [li.className, li.textContent])');
  const before = await entries();
  await caretAtEnd(s);
  await type(s, 'Enter', 'A chapter');
  await waitFor('the heading menu', async () => {
    await toolbarItem(s, '#headings a');
    return waitFor('the menu shown', () => s.exec('return !!document.getElementById("headingH2")?.offsetParent'), 2000).catch(() => false);
  });
  await clickElement(s, '#headingH2');
  const after = await waitFor('the outline entry', async () => {
    const e = await entries();
    return e.some(([cls, text]) => cls === 'nav-h2' && text === 'A chapter') ? e : null;
  }, 5000);
  equal(after.length, before.length + 1, 'one entry more');
  // typing into the heading follows too
  await type(s, ' and more');
  await waitFor('the entry follows the text', async () => (await entries()).some(([, text]) => text === 'A chapter and more'), 5000);
  await screenshot(s, 'printing-06-outline');
  await clickElement(s, '#noteNavContent li.nav-h2 a');
  await s.end();
});

run();
