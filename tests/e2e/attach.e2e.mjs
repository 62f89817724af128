// End-to-end test of links, attachments, pictures, audio and video in the
// real window: a link through its dialog and a hostile link target that
// does not open; an attachment chosen through the file chooser and saved
// through the save dialog, kept whole when storing a new one fails
// half-way; two pictures of the same name, a small inline one, resizing,
// the preview and a crop saved to a file; audio and video lines with their
// players; everything shown again after a restart; a link and an
// attachment inside table cells. Signed in against the stand-in server:
// the upload loop puts each stored file into the object store within two
// periods and marks it synced, an upload the store refuses is tried again
// and not marked synced, and a second device of the account (a data folder
// of its own) draws the picture from the object store.
// Screenshots go to $E2E_ARTIFACTS/attach-*.png.
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { APIKEY, startServer } from '../server/testlib/harness.mjs';
import { canonical, check, clearSettings, clickElement, devices, env, equal, findElement, openOnline, openSignedIn, pngImage, removeStaleDatabase, screenshot, stopStandInClean, suite, waitFor, writeSettings } from './lib.mjs';
import { caretAtEnd, insertTable, intoCell, invoke, newNote, openNote, shownRows, storedNote, toolbarItem, type, writeMode } from './editing.mjs';

const { test, run } = suite({ timeoutMs: 120000 });
const here = dirname(fileURLToPath(import.meta.url));
const files = () => join(env.scratch, 'attach-files');

// ---- fixtures -----------------------------------------------------------------

// A PNG of w × h pixels of noise from `seed` (noise does not compress, so
// the file's size follows the pixel count).
function png(w, h, seed) {
  let x = seed >>> 0 || 1;
  const next = () => {
    x ^= x << 13; x ^= x >>> 17; x ^= x << 5;
    return x & 0xff;
  };
  return pngImage(w, h, () => [next(), next(), next(), 255]);
}
const pngSize = (buf) => ({ w: buf.readUInt32BE(16), h: buf.readUInt32BE(20) });

// Writes a file to choose; its path.
function fixture(name, data, folder = 'in') {
  const dir = join(files(), folder);
  mkdirSync(dir, { recursive: true });
  const path = join(dir, name);
  writeFileSync(path, data);
  return path;
}

// A file chosen as a user would: the button opens the chooser (which the
// driver's session dismisses), then the driver hands the chooser the file.
async function choose(s, button, chooser, path) {
  await toolbarItem(s, button);
  const el = await findElement(s, chooser);
  check(el, `${chooser} is there`);
  await s.cmd('POST', `/element/${el}/value`, { text: path });
}

// The save dialog answers with this path.
const saveNext = (path) => writeFileSync(env.saveDialog, `${path}\n`);
const recordedLinks = () => (existsSync(env.links) ? readFileSync(env.links, 'utf8').split('\n').filter(Boolean) : []);

// ---- the page -----------------------------------------------------------------

// The [key, value] attributes of a stored note's text, each once, in pool order.
async function storedAttribs(s, nid) {
  const row = await storedNote(s, nid);
  const pool = typeof row.pool === 'string' ? JSON.parse(row.pool) : row.pool ?? row.atext?.pool;
  const attribs = row.atext?.attribs ?? '';
  const used = new Set([...attribs.matchAll(/\*([0-9a-z]+)/g)].map((m) => parseInt(m[1], 36)));
  return [...used].sort((a, b) => a - b).map((n) => pool.numToAttrib[n]).filter(Boolean);
}
const valuesOf = (attribs, key) => attribs.filter(([k, v]) => k === key && v !== '').map(([, v]) => v);

async function waitForAttrib(s, nid, key, pred, what) {
  let last = [];
  return waitFor(what, async () => {
    last = valuesOf(await storedAttribs(s, nid), key);
    return pred(last) && last;
  }, 15000).catch((e) => {
    throw new Error(`${e.message}; stored ${key}: ${JSON.stringify(last)}`);
  });
}

// Pointer actions on an element: a click, a double click, a drag by dx, dy.
async function pointer(s, css, steps) {
  const el = await findElement(s, css);
  check(el, `${css} is there`);
  const origin = { 'element-6066-11e4-a52e-4f735466cecf': el };
  const actions = [{ type: 'pointerMove', duration: 0, origin, x: 0, y: 0 }, ...steps];
  await s.cmd('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
  await s.cmd('DELETE', '/actions');
}
const press = [{ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }];
const dblclick = (s, css) => pointer(s, css, [...press, ...press]);
const drag = (s, css, dx, dy, at = { x: 0, y: 0 }) => pointer(s, css, [
  { type: 'pointerMove', duration: 0, origin: 'pointer', x: at.x, y: at.y },
  { type: 'pointerDown', button: 0 },
  { type: 'pointerMove', duration: 150, origin: 'pointer', x: Math.round(dx / 2), y: Math.round(dy / 2) },
  { type: 'pointerMove', duration: 150, origin: 'pointer', x: dx - Math.round(dx / 2), y: dy - Math.round(dy / 2) },
  { type: 'pointerUp', button: 0 },
]);

const shownClass = (s, id, cls = 'show') => s.exec('const e = document.getElementById(arguments[0]); return !!e && e.classList.contains(arguments[1]);', id, cls);

// Fills a text field as a user would: click, select what is there, type.
async function fill(s, id, text) {
  await clickElement(s, `#${id}`);
  await s.exec('document.getElementById(arguments[0]).select()', id);
  await type(s, text);
}

// A link at the caret through the tool bar's dialog.
async function linkThroughDialog(s, text, address) {
  await toolbarItem(s, '#hyperlinkInsert');
  await waitFor('the link dialog', () => shownClass(s, 'hyperlinkInsertCtxMenu'));
  await fill(s, 'hyperlinkText', text);
  await fill(s, 'hyperlinkUrl', address);
  await clickElement(s, '#hyperlinkInsertConfirm');
}

// What the editor shows of its pictures, links and players.
const shownMedia = (s) => s.exec(`const root = document.getElementById('innerPadBody');
  const a = (sel, f) => [...root.querySelectorAll(sel)].map(f);
  return {
    links: a('a.hyperlink', (e) => ({ text: e.textContent, href: e.getAttribute('href') })),
    attachments: a('a.attachment', (e) => ({ text: e.textContent, href: e.getAttribute('href'), key: e.getAttribute('urlKey') })),
    images: a('img.custom-img', (e) => ({ src: e.getAttribute('src'), key: e.getAttribute('urlKey'), loaded: e.complete && e.naturalWidth > 0, width: e.style.width })),
    audio: a('audio', (e) => ({ src: e.querySelector('source')?.getAttribute('src') ?? '', ready: e.readyState, duration: e.duration })),
    video: a('video', (e) => ({ src: e.querySelector('source')?.getAttribute('src') ?? e.currentSrc ?? '', ready: e.readyState, duration: e.duration,
      player: !!e.closest('.video-js')?.querySelector('.vjs-control-bar .vjs-playback-rate') })),
  };`);

// ---- the scenarios --------------------------------------------------------------

let nid = null;
const pictures = { a: png(64, 64, 7), b: png(64, 64, 99), dot: png(4, 4, 3) };
const report = Buffer.from('quarterly figures\n'.repeat(40));

test('a link through the dialog opens on a double click; javascript: and file: targets never open', async () => {
  removeStaleDatabase();
  rmSync(files(), { recursive: true, force: true });
  rmSync(env.links, { force: true });
  const s = await openSignedIn();
  nid = await newNote(s);
  await writeMode(s);
  await caretAtEnd(s);
  await type(s, 'Enter');

  await linkThroughDialog(s, 'the docs', 'example.org/docs');
  await waitForAttrib(s, nid, 'url', (v) => v.includes('http://example.org/docs'), 'the link stored with its scheme');
  await waitFor('the link shown', async () => (await shownMedia(s)).links.some((l) => l.text === 'the docs' && l.href === 'http://example.org/docs'));
  await screenshot(s, 'attach-01-link');

  await dblclick(s, 'a.hyperlink');
  await waitFor('the link opened', () => recordedLinks().includes('http://example.org/docs'));

  // the bar's edit keeps what is typed; a target of another scheme is kept
  // as text but never becomes an address or opens
  for (const target of ['javascript:window.__pwned=1', 'file:///etc/passwd']) {
    await clickElement(s, 'a.hyperlink');
    await waitFor('the link bar', () => shownClass(s, 'hyperlinkEditBar'));
    await clickElement(s, '#editHyperLink');
    await waitFor('the address input', () => s.exec('const e = document.getElementById("hyperlinkDisplayEdit"); return !e.classList.contains("displayNone") && e.getClientRects().length > 0'));
    await fill(s, 'hyperlinkDisplayEdit', target);
    await waitFor('the address typed', () => s.exec('return document.getElementById("hyperlinkDisplayEdit").value === arguments[0] && document.activeElement?.id === "hyperlinkDisplayEdit"', target));
    await type(s, 'Enter');
    await waitForAttrib(s, nid, 'url', (v) => v.includes(target), `${target} stored as typed`);
    await waitFor('the anchor without that address', async () => {
      const shown = await s.exec('return [...document.querySelectorAll("#innerPadBody a")].map((e) => e.getAttribute("href") ?? "")');
      return shown.every((h) => !/^(?:javascript|file):/i.test(h)) && shown.length > 0;
    });
    const before = recordedLinks().length;
    await dblclick(s, '#innerPadBody a');
    await type(s, 'End');
    check(recordedLinks().length === before, `${target} opened: ${recordedLinks().join(', ')}`);
  }
  check(!(await s.exec('return window.__pwned')), 'nothing ran');
  await s.end();
});

test('an attachment chosen through the file chooser is stored, shown as its name and saved through the save dialog', async () => {
  const s = await openSignedIn();
  await openNote(s, nid);
  await caretAtEnd(s);
  await type(s, 'Enter', 'see ');
  await choose(s, '#attachmentInsert', '#attachmentFileSelector', fixture('report.txt', report));
  const key = encodeURIComponent(`${nid}_report.txt`);
  await waitForAttrib(s, nid, 'attachUrl', (v) => v.includes(key), 'the attachment stored in the text');
  const shown = await waitFor('the attachment shown', async () => {
    const a = (await shownMedia(s)).attachments.find((x) => x.key === key);
    return a && a.href.startsWith('bv-asset:') && a;
  });
  equal(shown.text, 'report.txt', 'its text');

  await saveAttachment(s, 'report-copy.txt', report, 'attach-02-attachment');
  await s.end();
});

// Saves the note's attachment through its bar and the save dialog, and
// waits for the saved copy to hold `want`.
async function saveAttachment(s, name, want, shot) {
  await clickElement(s, 'a.attachment');
  await waitFor('the attachment bar', () => shownClass(s, 'attachmentEditBar'));
  equal(await s.exec('return document.getElementById("attachmentDisplay").textContent'), 'report.txt', 'the bar names the file');
  if (shot) await screenshot(s, shot);
  const out = join(files(), 'out', name);
  mkdirSync(dirname(out), { recursive: true });
  saveNext(out);
  await clickElement(s, '#downloadAttachment');
  await waitFor(`${name} saved`, () => existsSync(out) && readFileSync(out).equals(want));
}

test('a store that fails half-way keeps the stored file and leaves no part of the new one', async () => {
  const s = await openSignedIn();
  await openNote(s, nid);
  // the second part of the new file is refused, as the store refuses a
  // part it cannot keep
  const got = await s.execAsync(`const [key] = arguments;
    const { setShell } = await import('/static/models/bridge.js');
    const { handleFileInUploadingLocal, Parts } = await import('/static/models/cos-local.js');
    const real = window.__BRISVANE__;
    let inserts = 0;
    setShell({ ...real, invoke: (name, args) => (name === 'insert_afile' && ++inserts === 2
      ? Promise.resolve(JSON.stringify({ code: 2, msg: 'Ok Num: 0, Err Num: 1, Exists Num: 0', data: [] }))
      : real.invoke(name, args)) });
    const size = Parts.size;
    Parts.size = 16;
    try {
      const file = new File(['a new text that takes three parts'], 'report.txt', { type: 'text/plain' });
      return await new Promise((ok) => handleFileInUploadingLocal(file, key, (url) => ok('stored at ' + url), ok));
    } finally {
      Parts.size = size;
      setShell(null);
    }`, `${nid}_report.txt`);
  equal(got.value, '上传file失败：code=2, err=Ok Num: 0, Err Num: 1, Exists Num: 0', 'the store failed');
  const uid = (await s.execAsync('return (await import("/static/models/user.js")).UserModel.auth.identity')).value;
  const listed = await invoke(s, 'find_afiles', { uid, synced: false, pNum: -1, pSize: -1 });
  check(listed.code === 0 && listed.data.every((p) => !p.includes('.bv-staging-')), `staged parts left: ${JSON.stringify(listed.data)}`);
  // the written-out copies go, so the file is written again from its parts
  equal((await invoke(s, 'delete_cached_afiles', {})).code, 0, 'copies removed');
  // the attachment still saves its old bytes
  await saveAttachment(s, 'report-kept.txt', report);
  await s.end();
});

test('pictures: two of one name are both kept, a small one stays inline; resize, zoom and save', async () => {
  const s = await openSignedIn();
  await openNote(s, nid);
  await caretAtEnd(s);
  for (const [file, data] of [['a', pictures.a], ['b', pictures.b]]) {
    await choose(s, '#imageUpload', '#imageFileSelector', fixture('photo.png', data, file));
    await waitForAttrib(s, nid, 'img', (v) => v.length === (file === 'a' ? 1 : 2), `picture ${file} stored in the text`);
  }
  await choose(s, '#imageUpload', '#imageFileSelector', fixture('dot.png', pictures.dot));
  const keys = await waitForAttrib(s, nid, 'img', (v) => v.length === 3, 'the small picture in the text');
  const fileKeys = keys.filter((k) => !k.startsWith('data:'));
  equal(fileKeys.length, 2, 'two stored pictures');
  check(fileKeys.includes(encodeURIComponent(`${nid}_photo.png`)), `the first keeps its name: ${fileKeys}`);
  check(/^\d+%2B\d+_photo\.png$/.test(fileKeys.find((k) => k !== encodeURIComponent(`${nid}_photo.png`))), `the second gets a number: ${fileKeys}`);
  check(keys.some((k) => k.startsWith('data:image/png;base64,')), 'the small one inline');
  await waitFor('all three shown', async () => {
    const { images } = await shownMedia(s);
    return images.length === 3 && images.every((i) => i.loaded && !i.src.endsWith('image-1-line.png'));
  });
  // the two stored files differ
  const stored = await s.exec('return [...document.querySelectorAll("#innerPadBody img.custom-img")].map((i) => i.src).filter((u) => u.startsWith("bv-asset:"))');
  equal(new Set(stored).size, 2, 'two files behind them');

  // select the first picture: handles and bar; zoom out then drag a handle.
  // The view followed the caret past the third picture: the first is
  // brought back into view, as the user would scroll to it.
  await s.exec('document.querySelector("#innerPadBody img.custom-img").scrollIntoView({ block: "center" }); return true');
  await clickElement(s, '#innerPadBody img.custom-img');
  await waitFor('the handles', () => shownClass(s, 'imageRightResize'));
  await waitFor('the bar', () => shownClass(s, 'imageEditBar'));
  await screenshot(s, 'attach-03-selected');
  const width0 = await s.exec('return document.querySelector("#innerPadBody img.custom-img").getBoundingClientRect().width');
  await clickElement(s, '#zoomOutImage');
  const pixels = (v) => v.filter((x) => !x.includes('%')).map(Number);
  const [w1] = pixels(await waitForAttrib(s, nid, 'imgWidth', (v) => pixels(v).length > 0, 'a pixel width after zooming out'));
  check(Number(w1) < width0, `zoomed out from ${width0} to ${w1}`);
  await drag(s, '#imageRightResize', 60, 0);
  await waitForAttrib(s, nid, 'imgWidth', (v) => pixels(v).some((x) => Math.abs(x - w1 - 60) <= 8), 'the dragged width');
  await screenshot(s, 'attach-04-resized');

  // save the picture, still selected after the drag, as it is stored
  await waitFor('the bar after the drag', () => shownClass(s, 'imageEditBar'));
  const out = join(files(), 'out', 'photo-copy.png');
  saveNext(out);
  await clickElement(s, '#downloadImage');
  await waitFor('the saved picture', () => existsSync(out) && readFileSync(out).equals(pictures.a));
  await s.end();
});

test('the preview crops into a picture of its own, saved through the save dialog; the note keeps the original', async () => {
  const s = await openSignedIn();
  await openNote(s, nid);
  const before = await storedAttribs(s, nid);
  await clickElement(s, '#innerPadBody img.custom-img');
  await waitFor('the bar', () => shownClass(s, 'imageEditBar'));
  await clickElement(s, '#previewImage');
  await waitFor('the preview', () => shownClass(s, 'imagePreviewModal'));
  await waitFor('the cropping surface', () => s.exec('return !!document.querySelector("#imagePreviewModal .cropper-container")'));
  check(await shownClass(s, 'imgDoCrop', 'disabled-btn'), 'crop disabled before a crop box');
  await clickElement(s, '#imgCrop');
  await drag(s, '#imagePreviewModal .cropper-canvas', 300, 200, { x: -150, y: -100 });
  await waitFor('crop enabled', async () => !(await shownClass(s, 'imgDoCrop', 'disabled-btn')));
  await screenshot(s, 'attach-05-crop-box');
  await clickElement(s, '#imgDoCrop');
  await waitFor('the crop shown', () => s.exec('return document.getElementById("imagePreviewShow").getAttribute("src").startsWith("data:image/png")'));
  check(await shownClass(s, 'imgZoomIn', 'disabled-btn'), 'tools off while a crop is shown');
  check(!(await shownClass(s, 'imgRestore', 'disabled-btn')), 'restore on');
  await screenshot(s, 'attach-06-cropped');
  const out = join(files(), 'out', 'crop.png');
  saveNext(out);
  await clickElement(s, '#imgDownload');
  await waitFor('the crop saved', () => existsSync(out) && readFileSync(out).subarray(1, 4).toString() === 'PNG');
  const size = pngSize(readFileSync(out));
  check(size.w > 0 && size.w < 64 && size.h > 0 && size.h < 64, `a part of the picture: ${JSON.stringify(size)}`);
  await clickElement(s, '#closeImagePreview');
  await waitFor('the preview closed', async () => !(await shownClass(s, 'imagePreviewModal')));
  equal(await storedAttribs(s, nid), before, 'the note unchanged');
  await s.end();
});

// A stored file for a line no control inserts: the page stores it as the
// chooser would and adds the line.
async function addMediaLine(s, kind, name, data) {
  const got = await s.execAsync(`const [kind, name, b64] = arguments;
    const { handleFileInUploadingLocal, uniqueFileKey } = await import('/static/models/cos-local.js');
    const { NoteModel } = await import('/static/models/note.js');
    const { ace2info } = await import('/static/editor/surface/ace.js');
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const file = new File([bytes], name, { type: kind + '/' + name.split('.').pop() });
    const key = await uniqueFileKey(String(NoteModel.curNote.nid), name, document.getElementById('innerPadBody'));
    await new Promise((ok, fail) => handleFileInUploadingLocal(file, key, ok, fail));
    const cap = kind[0].toUpperCase() + kind.slice(1);
    ace2info.ace_callWithAce((a) => {
      const rep = a.ace_getRep();
      const line = rep.lines.length() - 1;
      a['ace_add' + cap](line, encodeURIComponent(key));
      a.ace_performSelectionChange([line, 1], [line, 1], false);
      a.ace_doReturnKey();
    }, 'mediaAdd', true);
    return key;`, kind, name, data.toString('base64'));
  check(typeof got.value === 'string', `${kind} line: ${JSON.stringify(got)}`);
  return got.value;
}

test('audio and video lines play their stored files with their players', async () => {
  const s = await openSignedIn();
  await openNote(s, nid);
  await caretAtEnd(s);
  await type(s, 'Enter');
  await addMediaLine(s, 'audio', 'tone.ogg', readFileSync(join(here, 'fixtures', 'tone.ogg')));
  await caretAtEnd(s);
  await addMediaLine(s, 'video', 'clip.webm', readFileSync(join(here, 'fixtures', 'clip.webm')));
  await waitForAttrib(s, nid, 'video', (v) => v.length === 1, 'the video line stored');
  await waitForAttrib(s, nid, 'audio', (v) => v.length === 1, 'the audio line stored');
  let m = null;
  const media = await waitFor('both players with their files', async () => {
    m = await shownMedia(s);
    return m.audio.length === 1 && m.video.length === 1 && m.audio[0].duration > 0 && m.video[0].duration > 0 && m.video[0].player && m;
  }, 20000).catch((e) => {
    throw new Error(`${e.message}: ${JSON.stringify({ audio: m?.audio, video: m?.video })}`);
  });
  check(media.audio[0].src.startsWith('blob:'), `audio from a copy of the stored file: ${media.audio[0].src}`);
  await s.exec('document.getElementById("innerPadBody").lastElementChild.scrollIntoView()');
  await screenshot(s, 'attach-07-players');
  await s.end();
});

test('after a restart the links, the attachment, the pictures and the players are shown again', async () => {
  const s = await openSignedIn();
  await openNote(s, nid);
  const m = await waitFor('everything shown', async () => {
    const x = await shownMedia(s);
    return x.images.length === 3 && x.images.every((i) => i.loaded && !i.src.endsWith('image-1-line.png'))
      && x.attachments.length === 1 && x.attachments[0].href.startsWith('bv-asset:')
      && x.audio.length === 1 && x.audio[0].duration > 0 && x.video.length === 1 && x.video[0].player && x;
  }, 20000);
  equal(m.images.filter((i) => i.width !== '').length >= 1, true, 'the resized picture keeps its width');
  await s.exec('document.getElementById("innerPadBody").firstElementChild.scrollIntoView()');
  await screenshot(s, 'attach-08-restarted');
  await s.end();
});

test('a link and an attachment put in table cells stay in them, are stored, and are drawn there again after a restart', async () => {
  let s = await openSignedIn();
  const tnid = await newNote(s);
  await writeMode(s);
  await caretAtEnd(s);
  await type(s, 'Enter', 'Grid');
  await insertTable(s, 2, 3);
  const row = await waitFor('the table shown', async () => {
    const r = await shownRows(s);
    return r.filter(Boolean).length === 2 && r.findIndex(Boolean) + 1;
  }) - 1;

  await intoCell(s, row, 0);
  await linkThroughDialog(s, 'cell docs', 'example.org/cell');
  await waitForAttrib(s, tnid, 'url', (v) => v.includes('http://example.org/cell'), 'the link stored');
  await intoCell(s, row, 1);
  await choose(s, '#attachmentInsert', '#attachmentFileSelector', fixture('cell.txt', report, 'cell'));
  const key = encodeURIComponent(`${tnid}_cell.txt`);
  await waitForAttrib(s, tnid, 'attachUrl', (v) => v.includes(key), 'the attachment stored');

  const stored = async () => ((await storedNote(s, tnid))?.atext?.text ?? '').split('\n');
  const rowText = '*cell docs,cell.txt,,';
  await waitFor('the row stored with both in their cells', async () => (await stored()).includes(rowText));
  equal((await stored()).filter((l) => l.startsWith('*')), [rowText, '*,,,'], 'the table keeps its two rows of three');
  // the anchors are drawn inside their own cells
  const inCells = () => s.exec(`const line = document.querySelectorAll('#innerPadBody > .ace-line')[arguments[0]];
    const td = (i) => line.querySelector('td[class="data-table-col:' + i + '"]');
    const link = td(0)?.querySelector('a.hyperlink');
    const file = td(1)?.querySelector('a.attachment');
    return { rows: line.querySelectorAll('table').length, link: link?.getAttribute('href') ?? null, linkText: link?.textContent ?? null,
      file: file?.getAttribute('href')?.startsWith('bv-asset:') ?? false, fileText: file?.textContent ?? null, key: file?.getAttribute('urlKey') ?? null };`, row);
  const want = { rows: 1, link: 'http://example.org/cell', linkText: 'cell docs', file: true, fileText: 'cell.txt', key };
  let last = null;
  const drawn = (what, ms) => waitFor(what, async () => canonical(last = await inCells()) === canonical(want), ms)
    .catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(last)}`); });
  await drawn('both drawn in their cells');
  equal(await shownRows(s).then((r) => r.filter(Boolean)), [['cell docs', 'cell.txt', ''], ['', '', '']], 'the cells shown');
  await screenshot(s, 'attach-09-cells');
  await s.end();

  s = await openSignedIn();
  await openNote(s, tnid);
  await drawn('both drawn in their cells after a restart', 20000);
  equal(await shownRows(s).then((r) => r.filter(Boolean)), [['cell docs', 'cell.txt', ''], ['', '', '']], 'the cells shown after a restart');
  await s.end();
});

// ---- signed in ------------------------------------------------------------------

const EMAIL = 'mara@example.org';
const LOOP_MS = 6000;
let server = null;
let online = null; // the note with the uploaded picture
const device = devices('attach');

const decodedPath = (p) => {
  try {
    return decodeURIComponent(String(p ?? ''));
  } catch {
    return '';
  }
};
const storedObjects = async () => ((await server.ctl('/state')).objects ?? []).map((o) => o.key);
// The names of the account's stored files, synced or not.
async function fileNames(s, synced) {
  const r = await invoke(s, 'find_afiles', { uid: EMAIL, synced, pNum: -1, pSize: -1 });
  check(r.code === 0 && Array.isArray(r.data), `find_afiles: ${JSON.stringify(r)}`);
  // file paths (or keys): the name is the last segment, without its extension
  return r.data.map((x) => String(typeof x === 'string' ? x : x.path ?? x.name ?? '').split('/').pop().replace(/\.[^.]*$/, ''));
}

test('signed in: each stored file is uploaded within two loop periods and marked synced; a refused upload is retried, never marked synced', async () => {
  removeStaleDatabase();
  server = await startServer();
  const store = new URL(server.store).host;
  writeSettings({ serverOrigin: server.api, apiKey: APIKEY, storageHosts: [store], storageBucket: 'notes-1250000000', storageRegion: 'ap-nanjing' });
  device.use('A');
  const s = await openOnline(server, EMAIL);
  online = await newNote(s);
  await writeMode(s);
  await caretAtEnd(s);

  const started = Date.now();
  await choose(s, '#imageUpload', '#imageFileSelector', fixture('cloud.png', pictures.a, 'cloud'));
  const [key] = await waitForAttrib(s, online, 'img', (v) => v.length === 1, 'the picture in the text');
  const object = `${EMAIL}/${decodeURIComponent(key)}`;
  await waitFor('the picture in the object store', async () => (await storedObjects()).includes(object), 2 * LOOP_MS + 4000);
  check(Date.now() - started <= 2 * LOOP_MS + 4000, `uploaded after ${Date.now() - started} ms`);
  await waitFor('marked synced', async () => (await fileNames(s, true)).includes(decodeURIComponent(key).replace(/\.png$/, '')));

  // the store refuses the next uploads: the file stays unsynced and is tried again
  await server.ctl('/faults', { target: 'store:PUT', count: 2, mode: 'http' });
  await caretAtEnd(s);
  await type(s, 'Enter', 'notes: ');
  await choose(s, '#attachmentInsert', '#attachmentFileSelector', fixture('minutes.txt', report, 'cloud'));
  const [akey] = await waitForAttrib(s, online, 'attachUrl', (v) => v.length === 1, 'the attachment in the text');
  const aname = decodeURIComponent(akey).replace(/\.txt$/, '');
  const refused = async () => (await server.ctl('/journal?since=0')).entries.filter((e) => e.fault && String(e.path ?? '').includes('minutes')).length;
  // while the store lacks it, it is never marked synced
  await waitFor('both refusals seen', async () => {
    const inStore = (await storedObjects()).includes(`${EMAIL}/${decodeURIComponent(akey)}`);
    check(inStore || !(await fileNames(s, true)).includes(aname), 'marked synced while the store lacks it');
    return (await refused()) >= 2;
  }, 3 * LOOP_MS + 4000);
  await waitFor('uploaded on a later pass', async () => (await storedObjects()).includes(`${EMAIL}/${decodeURIComponent(akey)}`), 2 * LOOP_MS + 4000);
  await waitFor('then marked synced', async () => (await fileNames(s, true)).includes(aname));
  await screenshot(s, 'attach-10-online');
  await s.end();
});

test('a second device of the account shows the picture from the object store', async () => {
  // the next start of the first device hands the note to the server
  let s = await openOnline(server, EMAIL);
  const [key] = await waitForAttrib(s, online, 'img', (v) => v.length === 1, 'the picture in the text');
  const serverNote = async () => (await server.ctl('/state')).accounts[EMAIL]?.records.note?.[online];
  await waitFor('the note at the server', async () => JSON.stringify((await serverNote())?.pool ?? {}).includes(`"${key}"`), 20000);
  await s.end();

  const since = (await server.ctl('/journal?since=0')).last;
  device.use('B');
  s = await openOnline(server, EMAIL);
  await waitFor('the note on the second device', () => storedNote(s, online), 20000);
  await openNote(s, online);
  const image = await waitFor('the picture drawn from the object store', async () => {
    const [img] = (await shownMedia(s)).images;
    return img && img.loaded && img.src.startsWith('bv-asset:') && img;
  }, 20000);
  equal(image.key, key, 'the key it was stored under');
  const size = await s.exec('const i = document.querySelector("#innerPadBody img.custom-img"); return [i.naturalWidth, i.naturalHeight]');
  equal(size, [64, 64], 'its natural size');
  const object = `${EMAIL}/${decodeURIComponent(key)}`;
  const gets = (await server.ctl(`/journal?since=${since}`)).entries
    .filter((e) => e.via === 'store' && e.method === 'GET' && e.status === 200 && decodedPath(e.path).endsWith(`/${object}`));
  check(gets.length >= 1, `fetched from the object store: ${JSON.stringify((await server.ctl(`/journal?since=${since}`)).entries.filter((e) => e.via === 'store'))}`);
  // kept locally as uploaded: the loop never sends it back
  await waitFor('stored as synced', async () => (await fileNames(s, true)).includes(decodeURIComponent(key).replace(/\.png$/, '')));
  equal(await fileNames(s, false), [], 'nothing left to upload');
  await screenshot(s, 'attach-11-second-device');
  await s.end();
});

test('the stand-in saw no protocol fault', async () => {
  await stopStandInClean(server);
  server = null;
  device.clear();
  clearSettings();
});

await run();
