// End-to-end test of damaged data files in the real window: a library built
// through the command harness, damaged in one way per case, then opened.
// Each case checks what the window says, that the damaged file keeps every
// byte (and the other too when the notes do not open), and, when only the
// attachments' file is damaged, that the notes open.
// Screenshots go to $E2E_ARTIFACTS/damaged-*.png.
import { createHash, randomBytes } from 'node:crypto';
import { execFileSync, spawnSync } from 'node:child_process';
import { closeSync, cpSync, lstatSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, readlinkSync, rmSync, statSync, symlinkSync, truncateSync, writeFileSync, writeSync } from 'node:fs';
import { join } from 'node:path';

import { TABLES } from '../../src-web/static/langs/index.js';
import { caretAtEnd, clickOn, contentLines, newNote, openNote, shownLines, storedNote, storedText, type, writeContent, writeMode } from './editing.mjs';
import { appDataDir, check, clickElement, driverLog, env, equal, openApp, openSignedIn, removeStaleDatabase, screenshot, sleep, storeRoundTrip, suite, waitFor } from './lib.mjs';
import { onSmallDisk, unmount } from './disk.mjs';
import { buildLibrary } from './library.mjs';

const { test, run } = suite({ timeoutMs: 240000 });
const en = TABLES['en-us'];

const hash = (file) => {
  try {
    return createHash('sha256').update(readFileSync(file)).digest('hex');
  } catch {
    return 'absent';
  }
};

function flipByte(file, at) {
  const b = readFileSync(file);
  b[at] ^= 0x01;
  writeFileSync(file, b);
}

function zeroPage(file, page) {
  const b = readFileSync(file);
  b.fill(0, page * 4096, (page + 1) * 4096);
  writeFileSync(file, b);
}

// The first page of a table's b-tree in a keyed file of this installation,
// read with the database's own shell and the fallback passphrase.
function rootPage(file, table) {
  const pass = readFileSync(join(env.scratch, 'config', 'velmora-app', 'fallback_passphrase'), 'utf8');
  const script = `PRAGMA key = '${pass.replaceAll("'", "''")}';\nSELECT rootpage FROM sqlite_master WHERE name = '${table}';\n`;
  const out = execFileSync('sqlcipher', ['-batch', file], { input: script, encoding: 'utf8' });
  const page = Number(out.trim().split('\n').pop());
  check(page > 1, `${table}'s first page in ${file}: ${out}`);
  return page;
}

const alertText = (s) =>
  s.exec('const m = document.getElementById("alertModal"); return m && m.classList.contains("show") ? m.textContent : ""');

// The page's check after the start has run to its end: whatever it would
// tell has been told.
const checkDone = (s) => waitFor('the check after the start to finish', async () =>
  (await s.execAsync("const { dataFilesChecked } = await import('/static/models/db.js'); return dataFilesChecked();")).value === true, 30000);

const settledOrStopped = (s) =>
  s.exec('return document.readyState === "complete" && document.body && document.body.dataset.state || false');

test('damaged files: the window says which file and what to do, and no file changes', async () => {
  const library = mkdtempSync(join(env.scratch, 'damaged-library-'));
  await buildLibrary(library, { notes: 3, notebooks: 1, tags: 1, chars: 200 });
  const main = () => join(appDataDir(), 'ferrowick.db');
  const assets = () => join(appDataDir(), 'assets.db');
  const cases = [
    // [name, damage, body state, the cover's text, or null for the notes shown]
    ['intact', () => {}, 'shown', null],
    ['flip20-main', () => flipByte(main(), 20), 'db-damaged', en.dbMainDamaged],
    ['flip20-assets', () => flipByte(assets(), 20), 'shown', null],
    ['zeroed-page1-main', () => zeroPage(main(), 0), 'db-damaged', en.dbMainDamaged],
    ['cut-main-1000', () => truncateSync(main(), 1000), 'db-damaged', en.dbMainDamaged],
    ['cut-main-page2', () => truncateSync(main(), 4096 + 100), 'db-damaged', en.dbMainDamaged],
    ['empty-main', () => truncateSync(main(), 0), 'db-empty', en.dbMainEmpty],
    ['cut-assets-1000', () => truncateSync(assets(), 1000), 'shown', null],
    // A journal no transaction of this library wrote: not played into it.
    ['stray-journal-main', () => writeFileSync(`${main()}-journal`, randomBytes(8192)), 'shown', null],
    // A page the start does not read: the check after the start finds it.
    ['flip-middle-main', () => flipByte(main(), (rootPage(main(), 'tag_revision') - 1) * 4096 + 2000), 'shown', null],
    // An empty attachments file: told as such, the notes open.
    ['empty-assets', () => truncateSync(assets(), 0), 'shown', null],
    // Not a file where the notes file should be: named, nothing made over it.
    ['folder-main', () => { rmSync(main()); mkdirSync(main()); }, 'db-not-a-file', () => en.dbMainIsFolder.replace('{{path}}', main())],
    ['devnull-main', () => { rmSync(main()); symlinkSync('/dev/null', main()); }, 'db-not-a-file', () => en.dbMainIsSpecial.replace('{{path}}', main())],
    // The first page of the note table gone: the notes cannot be shown, and the window says why.
    ['root-page-notes', () => zeroPage(main(), rootPage(main(), 'note') - 1), 'shown', null],
  ];
  const table = [];
  for (const [name, damage, state, text] of cases) {
    rmSync(appDataDir(), { recursive: true, force: true });
    mkdirSync(appDataDir(), { recursive: true });
    cpSync(library, appDataDir(), { recursive: true });
    const notePage = name === 'root-page-notes' ? rootPage(main(), 'note') - 1 : -1;
    damage();
    const before = [hash(main()), hash(assets())];
    const devNull = statSync('/dev/null');
    const s = await openApp({ settled: settledOrStopped });
    try {
      const got = await s.exec(
        'return {state: document.body.dataset.state, cover: document.getElementById("allProcess")?.textContent || "", ' +
          'items: document.querySelectorAll("#notelistBody [data-nid], #notelistBody .notelist-item, #notelistBody li").length, ' +
          'alert: document.getElementById("alertModal")?.classList.contains("show") ? document.getElementById("alertModal").textContent : "", ' +
          'assets: document.body.dataset.assets || ""}',
      );
      await screenshot(s, `damaged-${name}`);
      table.push(`${name}: state ${got.state}; ${got.state === 'shown' ? `${got.items} notes listed; alert: ${got.alert.trim().slice(0, 60)}` : got.cover.slice(0, 60)}`);
      equal(got.state, state, `${name}: the state`);
      if (text) equal(got.cover, typeof text === 'function' ? text() : text, `${name}: the cover's text`);
      if (name.endsWith('-assets')) {
        equal(got.assets, 'damaged', `${name}: attachments marked unavailable`);
        const told = name === 'empty-assets' ? en.dbAssetsEmpty : en.dbAssetsDamaged;
        check(got.alert.includes(told), `${name}: the user is told: ${got.alert}`);
        check(got.items > 0, `${name}: the notes listed`);
        // The check after the start finds the same file: not told again.
        await clickElement(s, '#alertModal .btn');
        await checkDone(s);
        equal(await alertText(s), '', `${name}: told only once`);
      }
      if (name === 'root-page-notes') {
        const told = await waitFor('the notes said unreadable', () => alertText(s), 15000);
        check(told.includes(en.dbNotesUnreadable), `${name}: told: ${told}`);
        table[table.length - 1] += `; told: ${told.trim().slice(0, 60)}`;
        // A note created there is refused, and the window says so.
        await clickElement(s, '#alertModal .btn');
        await waitFor('the message closed', async () => (await alertText(s)) === '');
        await clickElement(s, '#newNote');
        await clickElement(s, '#newNoteBlank');
        const refused = await waitFor('the refused note told', () => alertText(s), 15000);
        check(refused.includes(en.dbChangeRefusedDamaged), `${name}: a new note refused: ${refused}`);
        await screenshot(s, `damaged-${name}-create-refused`);
      }
      if (name === 'stray-journal-main') {
        check(got.items > 0, `${name}: the notes listed`);
        equal(got.alert.trim(), '', `${name}: nothing told`);
      }
      if (name === 'flip-middle-main') {
        // Told once, some time after the start, and the notes stay open.
        check(!got.alert, `${name}: nothing told at the start: ${got.alert}`);
        const told = await waitFor('the check\'s message', () => alertText(s), 30000);
        check(told.includes(en.dbCheckFailed), `${name}: told: ${told}`);
        await screenshot(s, `damaged-${name}-told`);
        await clickElement(s, '#alertModal .btn');
        await checkDone(s);
        equal(await alertText(s), '', `${name}: told only once`);
        equal(await s.exec('return document.body.dataset.check'), 'damaged', `${name}: marked`);
        table[table.length - 1] += `; then told: ${told.trim().slice(0, 60)}`;
      }
    } finally {
      await s.end();
    }
    // A damaged file keeps every byte; so does the notes' file that was
    // not opened. Notes that open are written to as usual.
    const after = [hash(main()), hash(assets())];
    if (name === 'folder-main') equal([lstatSync(main()).isDirectory(), readdirSync(main())], [true, []], `${name}: the folder as it was`);
    if (name === 'devnull-main') {
      equal(readlinkSync(main()), '/dev/null', `${name}: the link as it was`);
      const now = statSync('/dev/null');
      equal([now.mode, now.uid, now.rdev], [devNull.mode, devNull.uid, devNull.rdev], `${name}: /dev/null as it was`);
    }
    if (notePage >= 0) {
      const page = readFileSync(main()).subarray(notePage * 4096, (notePage + 1) * 4096);
      check(page.every((b) => b === 0), `${name}: the damaged page as it was`);
      equal(after[1], before[1], `${name}: the attachments file keeps every byte`);
    }
    if (state !== 'shown') equal(after, before, `${name}: both files keep every byte`);
    else if (name.endsWith('-assets')) equal(after[1], before[1], `${name}: the damaged file keeps every byte`);
    else table[table.length - 1] += `; ferrowick.db ${after[0] === before[0] ? 'unchanged' : 'written by the session'}`;
  }
  console.log(table.map((l) => `     ${l}`).join('\n'));
  rmSync(library, { recursive: true, force: true });
});

test('a damaged or empty notes file is moved aside only when the user asks, and an empty library starts', async () => {
  const library = mkdtempSync(join(env.scratch, 'aside-library-'));
  await buildLibrary(library, { notes: 3, notebooks: 1, tags: 1, chars: 200 });
  const main = () => join(appDataDir(), 'ferrowick.db');
  const assets = () => join(appDataDir(), 'assets.db');
  const movedAside = () => readdirSync(appDataDir()).filter((n) => n.startsWith('ferrowick.db.damaged-'));
  const cases = [
    ['flip20-main', () => flipByte(main(), 20), 'db-damaged'],
    ['empty-main', () => truncateSync(main(), 0), 'db-empty'],
  ];
  const table = [];
  try {
    for (const [name, damage, state] of cases) {
      rmSync(appDataDir(), { recursive: true, force: true });
      mkdirSync(appDataDir(), { recursive: true });
      cpSync(library, appDataDir(), { recursive: true });
      damage();
      const damagedHash = hash(main());
      const assetsHash = hash(assets());
      const s = await openApp({ settled: settledOrStopped });
      try {
        equal(await s.exec('return document.body.dataset.state'), state, `${name}: the state`);
        const offer = await s.exec('const b = document.getElementById("setAsideDb"); return b && b.offsetParent !== null ? b.textContent : null');
        equal(offer, en.dbStartEmpty, `${name}: the cover offers an empty library`);
        await screenshot(s, `damaged-aside-${name}-offer`);
        // Shown but not pressed: nothing moved.
        await storeRoundTrip(s);
        equal([hash(main()), movedAside()], [damagedHash, []], `${name}: nothing moved before the user agrees`);
        await clickElement(s, '#setAsideDb');
        await waitFor('a new start', () => s.exec('return document.readyState === "complete" && document.body.dataset.state === "signin"'), 20000);
        await clickElement(s, '#loginLocal');
        await waitFor('the empty library shown', () => s.exec('return document.body.dataset.state === "shown"'), 20000);
        const listed = await s.exec('return document.querySelectorAll("#notelist li.item").length');
        equal(listed, 0, `${name}: an empty library`);
        await screenshot(s, `damaged-aside-${name}-started`);
        const moved = movedAside();
        equal(moved.length, 1, `${name}: one file moved aside: ${moved}`);
        check(/^ferrowick\.db\.damaged-\d{8}-\d{6}$/.test(moved[0]), `${name}: a time stamp in its name: ${moved[0]}`);
        equal(hash(join(appDataDir(), moved[0])), damagedHash, `${name}: the damaged file kept as it was`);
        equal(hash(assets()), assetsHash, `${name}: the attachments' file untouched`);
        check(hash(main()) !== 'absent', `${name}: a new notes file`);
        table.push(`${name}: offered, moved aside as ${moved[0]}, an empty library of ${listed} notes started`);
      } finally {
        await s.end();
      }
    }
  } finally {
    rmSync(library, { recursive: true, force: true });
  }
  console.log(table.map((l) => `     ${l}`).join('\n'));
});

test('a second program on the same data folder: refused, the first goes on, no file changes', async () => {
  removeStaleDatabase();
  rmSync(appDataDir(), { recursive: true, force: true });
  await buildLibrary(appDataDir(), { notes: 3, notebooks: 1, tags: 1, chars: 200 });
  const s = await openApp();
  try {
    await waitFor('the notes listed', async () => (await s.exec('return document.querySelectorAll("#notelist li.item").length')) === 3);
    await storeRoundTrip(s);  // the start's own writes are done
    const files = () => [hash(join(appDataDir(), 'ferrowick.db')), hash(join(appDataDir(), 'assets.db'))];
    const before = files();
    const second = spawnSync(env.bin, [], { env: { ...process.env, BRISVANE_AUTOMATION: '1' }, encoding: 'utf8', timeout: 30000 });
    check(second.status !== 0 && second.status !== null, `the second program ends refused: ${second.status} ${second.signal}`);
    equal(files(), before, 'both files as they were');
    equal(await s.exec('return document.body.dataset.state'), 'shown', 'the first program still shown');
    equal(await s.exec('return document.querySelectorAll("#notelist li.item").length'), 3, 'its notes still listed');
    await screenshot(s, 'damaged-two-programs');
    console.log(`     two-programs: the second ended with ${second.status}: ${String(second.stderr).trim().split('\n').pop()}`);
  } finally {
    await s.end();
  }
});

test('a full disk: the typed words stay on screen, the user is told, and they are stored once there is space', async () => {
  await onSmallDisk(async (disk) => {
    const s = await openApp();
    try {
      const nid = await newNote(s);
      await writeMode(s);
      await caretAtEnd(s);
      await type(s, 'before');
      await waitFor('the first words stored', async () => (await storedNote(s, nid))?.atext?.text?.includes('before'));
      const mark = driverLog().length;
      disk.fill();
      await type(s, ' kept words');
      const title = await waitFor(
        'the disk-full message',
        () => s.exec('const m = document.getElementById("alertModal"); return m && m.classList.contains("show") && m.textContent.includes(arguments[0]) && document.getElementById("alertTitle")?.textContent', en.storageFull),
        15000,
      );
      equal(String(title).trim(), en.storageTitle, 'the title from the language table');
      await screenshot(s, 'damaged-disk-full');
      // kept in the editor, not reloaded away, and not stored yet, also
      // after the commit loop has tried again
      const refusals = () => driverLog().slice(mark).split('content change not stored, kept to try again').length - 1;
      await waitFor('a second try refused', () => refusals() >= 2, 15000);
      let shown = [];
      await waitFor('the typed words shown', async () => (shown = await shownLines(s)).join('\n').includes('before kept words'), 15000)
        .catch(() => check(false, `shown: ${JSON.stringify(shown)}`));
      check(!(await storedNote(s, nid)).atext.text.includes('kept words'), 'nothing stored while the disk is full');
      disk.free();
      await waitFor('the kept words stored without a restart', async () => (await storedNote(s, nid))?.atext?.text?.includes('before kept words'), 15000);
      check((await shownLines(s)).join('\n').includes('before kept words'), 'still shown');
    } finally {
      await s.end();
    }
  });
});

// Every file under `dir` (and its folders) with its hash, and each entry's mode.
function folderState(dir) {
  const out = {};
  const walk = (d, rel) => {
    for (const e of readdirSync(d, { withFileTypes: true })) {
      const path = join(d, e.name);
      if (e.isDirectory()) {
        out[`${rel}${e.name}/`] = 'folder';
        walk(path, `${rel}${e.name}/`);
      } else out[`${rel}${e.name}`] = hash(path);
    }
  };
  walk(dir, '');
  return out;
}

// The folder mounted on itself for reading only, or the reason it cannot be.
function mountReadOnly(dir) {
  try {
    execFileSync('mount', ['--bind', dir, dir], { stdio: 'pipe' });
  } catch (e) {
    return `no read-only mount can be made here (${String(e.stderr || e.message).trim()})`;
  }
  try {
    execFileSync('mount', ['-o', 'remount,bind,ro', dir], { stdio: 'pipe' });
    return null;
  } catch (e) {
    execFileSync('umount', [dir], { stdio: 'pipe' });
    return `no read-only mount can be made here (${String(e.stderr || e.message).trim()})`;
  }
}

test('a data folder that cannot be written: the window opens and says so; the notes are read-only; no file changes', async () => {
  removeStaleDatabase();
  const library = mkdtempSync(join(env.scratch, 'readonly-library-'));
  await buildLibrary(library, { notes: 3, notebooks: 1, tags: 1, chars: 200 });
  const cases = [
    // [name, what the folder holds, body state]
    ['library', () => cpSync(library, appDataDir(), { recursive: true }), 'shown'],
    ['empty', () => {}, 'db-unreadable'],
  ];
  const table = [];
  try {
    for (const [name, fillFolder, state] of cases) {
      rmSync(appDataDir(), { recursive: true, force: true });
      mkdirSync(appDataDir(), { recursive: true, mode: 0o700 });
      fillFolder();
      const why = mountReadOnly(appDataDir());
      if (why) {
        console.log(`     skipped: ${why}`);
        return;
      }
      try {
        const before = folderState(appDataDir());
        const s = await openApp({ settled: settledOrStopped });
        try {
          equal(await s.exec('return document.body.dataset.state'), state, `${name}: the state`);
          if (state === 'shown') {
            const told = await waitFor('the read-only message', () => alertText(s));
            check(told.includes(en.dataFolderReadOnly), `${name}: told: ${told}`);
            equal(await s.exec('return document.body.dataset.library'), 'read-only', `${name}: marked read-only`);
            const listed = await s.exec('return document.querySelectorAll("#notelist li.item").length');
            equal(listed, 3, `${name}: the notes listed`);
            await screenshot(s, `damaged-readonly-${name}`);
            await clickElement(s, '#alertModal .btn');
            await waitFor('the message closed', async () => !(await alertText(s)));
            // A note opens for reading; asking to write leaves the editor
            // closed to input.
            await clickOn(s, '#notelist li.item');
            await waitFor('a note shown', async () => (await shownLines(s)).join('').length > 0);
            if (await s.exec('return !!document.getElementById("editBtn")')) await clickElement(s, '#editBtn');
            await storeRoundTrip(s);
            equal(await s.exec('return document.getElementById("innerPadBody").getAttribute("contenteditable")'), 'false', `${name}: the editor takes no input`);
            // A change is refused with the same message (refusals of one
            // moment are told once: this one comes well after the first).
            // A wait on purpose: longer than the page's quiet time of 3 s.
            await sleep(3500);
            await clickElement(s, '#newNote');
            if (await s.exec('return !!document.getElementById("newNoteBlank") && document.getElementById("newNoteBlank").offsetParent !== null'))
              await clickElement(s, '#newNoteBlank');
            const again = await waitFor('the message again for a refused change', () => alertText(s));
            check(again.includes(en.dataFolderReadOnly), `${name}: told again: ${again}`);
            await screenshot(s, `damaged-readonly-${name}-refused`);
            equal(await s.exec('return document.querySelectorAll("#notelist li.item").length'), 3, `${name}: no note added`);
            table.push(`${name}: shown read-only, ${listed} notes listed; told: ${told.trim().slice(0, 50)}`);
          } else {
            const cover = await s.exec('return document.getElementById("allProcess")?.textContent || ""');
            equal(cover, en.dataFolderUnreadable, `${name}: the cover's text`);
            await screenshot(s, `damaged-readonly-${name}`);
            table.push(`${name}: state ${state}; ${cover.slice(0, 60)}`);
          }
        } finally {
          await s.end();
        }
        equal(folderState(appDataDir()), before, `${name}: every file and folder as it was`);
      } finally {
        await unmount(appDataDir());
      }
    }
  } finally {
    rmSync(appDataDir(), { recursive: true, force: true });
    rmSync(library, { recursive: true, force: true });
  }
  console.log(table.map((l) => `     ${l}`).join('\n'));
});

test('note content that cannot be fully read: dropped attributes open it, an unsound pool refuses it, untouched characters stay', async () => {
  removeStaleDatabase();
  const s = await openSignedIn();
  const table = [];
  try {
    const other = await newNote(s);
    const cases = [
      // [name, text, attribs, pool, refused, typed at the end, the stored line's untouched start]
      ['a pool number missing', 'bold\n', '*z*0+4|1+1', { numToAttrib: { 0: ['bold', 'true'] }, nextNum: 1 }, false, ' more', 'bold{bold}'],
      ['the pool\'s map an array, its next number -5', 'bold\n', '*0+4|1+1', { numToAttrib: [['bold', 'true']], nextNum: -5 }, true, ' more', null],
      ['a NUL and a line separator in the text', 'a\u0000b\u2028c end\n', '+9|1+1', { numToAttrib: {}, nextNum: 0 }, false, 's', 'a\u0000b\u2028c ends{author='],
    ];
    for (const [name, text, attribs, pool, refused, typed, want] of cases) {
      const nid = await newNote(s);
      await writeContent(s, nid, name.slice(0, 20), text, attribs, pool);
      const before = await storedNote(s, nid);
      await openNote(s, other);
      await clickElement(s, `#notelist li.item[noteId="${nid}"]`);
      await waitFor(`${name}: its title shown`, () => s.exec('return document.getElementById("noteTitle").textContent === arguments[0]', name.slice(0, 20)));
      // the load has run: the editor holds this note, or was emptied for it
      if (!refused) await writeMode(s);
      const told = refused ? await waitFor(`${name}: the message`, () => alertText(s)) : await alertText(s);
      await screenshot(s, `damaged-content-${cases.findIndex((c) => c[0] === name)}`);
      if (refused) {
        check(told.includes(en.noteContentUnreadable), `${name}: told: ${told}`);
        await clickElement(s, '#alertModal .btn');
        await waitFor('the message closed', async () => !(await alertText(s)));
        if (await s.exec('return !document.getElementById("noteEditbarWrap").classList.contains("readwrite")')) await clickElement(s, '#editBtn');
        equal(await shownLines(s), [''], `${name}: shown empty`);
        equal(await s.exec('return document.getElementById("innerPadBody").getAttribute("contenteditable")'), 'false', `${name}: read-only`);
        await caretAtEnd(s);
        await type(s, typed);
        // a write of another note goes through the same queue: once it is
        // stored, anything sent for this one would be too
        await openNote(s, other);
        await caretAtEnd(s);
        await type(s, 'x');
        await waitFor('the other note stored', async () => (await storedNote(s, other))?.atext?.text?.includes('x'));
        const after = await storedNote(s, nid);
        equal([after.atext, after.pool, after.revhead], [before.atext, before.pool, before.revhead], `${name}: the note as it was`);
        table.push(`${name}: refused, told "${told.trim().slice(0, 40)}...", the note unchanged`);
      } else {
        check(!told, `${name}: nothing told: ${told}`);
        await caretAtEnd(s);
        await type(s, typed);
        // the text typed into, nothing else changed
        await storedText(s, nid, text.replace('\n', `${typed}\n`), `${name}: the typed text stored`);
        const stored = await storedNote(s, nid);
        const line = contentLines(stored, { all: true })[0];
        check(line.startsWith(want), `${name}: the untouched characters keep their attributes: ${JSON.stringify(line)}`);
        table.push(`${name}: opened, typed, stored ${JSON.stringify(stored.atext.text)}`);
      }
    }
  } finally {
    await s.end();
  }
  console.log(table.map((l) => `     ${l}`).join('\n'));
});

run();
