// End-to-end test of what table rows, links and attachments keep in the
// real window: a link put over a paragraph selected with a triple click
// into the table row below it leaves the row whole, also after a restart;
// and a double-clicked attachment, once the question is answered, opens
// through the desktop's handler for its type (a handler of the test's
// own, registered in the program's XDG folders, records what it was
// given). Screenshots go to $E2E_ARTIFACTS/shapes-*.png.
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { check, clickElement, env, equal, findElement, openSignedIn, removeStaleDatabase, screenshot, suite, waitFor } from './lib.mjs';
import { caretAtEnd, clickOnStart, insertTable, intoCell, newNote, openNote, shownRows, storedText, toolbarItem, type, writeMode } from './editing.mjs';

const { test, run } = suite({ timeoutMs: 120000 });

const WELCOME = ['Welcome to Brisvane.', '', 'Whatever you type here is kept in step as you type.'];
const stored = (lines) => `${lines.join('\n')}\n`;
const shownClass = (s, id, cls = 'show') => s.exec('const e = document.getElementById(arguments[0]); return !!e && e.classList.contains(arguments[1]);', id, cls);

async function fill(s, id, text) {
  await clickElement(s, `#${id}`);
  await s.exec('document.getElementById(arguments[0]).select()', id);
  await type(s, text);
}

let nid;

test('a link over a paragraph selected into the table row below it leaves the row whole, also after a restart', async () => {
  removeStaleDatabase();
  const s = await openSignedIn();
  nid = await newNote(s);
  await writeMode(s);
  await caretAtEnd(s);
  await type(s, 'Enter', 'para');
  await insertTable(s, 1, 2);
  await intoCell(s, 4, 0);
  await type(s, 'ab');
  await intoCell(s, 4, 1);
  await type(s, 'cd');
  await storedText(s, nid, stored([...WELCOME, 'para', '*ab,cd,', '']), 'the paragraph and the row stored');

  // a triple click selects the paragraph up to the row's start
  await clickOnStart(s, '#innerPadBody > .ace-line:nth-child(4)', 3);
  await waitFor('the paragraph selected', () => s.exec('return getSelection().toString().startsWith("para")'));
  // the editor reads the selection when it is next idle, as it would
  // before a person reaches the tool bar
  await s.execAsync("const { afterSettle } = await import('/static/editor/surface/ace.js'); await afterSettle(); return true;");
  await toolbarItem(s, '#hyperlinkInsert');
  await waitFor('the link dialog', () => shownClass(s, 'hyperlinkInsertCtxMenu'));
  await waitFor('the dialog took the selected text', () => s.exec('return document.getElementById("hyperlinkText").value.startsWith("para")'));
  await fill(s, 'hyperlinkText', 'L');
  await fill(s, 'hyperlinkUrl', 'example.org/a b');
  await clickElement(s, '#hyperlinkInsertConfirm');
  await storedText(s, nid, stored([...WELCOME, 'L', '*ab,cd,', '']), 'the link in place of the paragraph, the row whole');
  await waitFor('the row drawn whole', async () => JSON.stringify((await shownRows(s)).slice(3, 5)) === JSON.stringify([null, ['ab', 'cd']]));
  equal(await s.exec('return document.querySelector("#innerPadBody a.hyperlink").getAttribute("href")'), 'http://example.org/a b',
    'the whole address drawn');
  await screenshot(s, 'shapes-01-link-over-paragraph');
  await s.end();

  const again = await openSignedIn();
  await openNote(again, nid);
  await storedText(again, nid, stored([...WELCOME, 'L', '*ab,cd,', '']), 'the same after a restart');
  await waitFor('the row drawn whole after a restart', async () => JSON.stringify((await shownRows(again)).slice(3, 5)) ===
    JSON.stringify([null, ['ab', 'cd']]));
  await again.end();
});

// A program of the test's own as the desktop's handler of plain text: it
// writes the path it was given and what the file held.
function installHandler() {
  const dir = join(env.scratch, 'shapes-handler');
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  const record = join(dir, 'opened.txt');
  const script = join(dir, 'record-open.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\ncat "$1" >> '${record}'\n`);
  chmodSync(script, 0o755);
  const apps = join(env.scratch, 'data', 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(join(apps, 'bv-test-open.desktop'), ['[Desktop Entry]', 'Type=Application', 'Name=Test opener',
    `Exec=${script} %f`, 'MimeType=text/plain;', 'NoDisplay=true', ''].join('\n'));
  mkdirSync(join(env.scratch, 'config'), { recursive: true });
  writeFileSync(join(env.scratch, 'config', 'mimeapps.list'), '[Default Applications]\ntext/plain=bv-test-open.desktop\n');
  return record;
}

test('a double-clicked attachment opens through the desktop handler once the question is answered', async () => {
  const record = installHandler();
  const folder = join(env.scratch, 'shapes-files');
  mkdirSync(folder, { recursive: true });
  const body = 'the minutes of the meeting\n';
  const path = join(folder, 'minutes.txt');
  writeFileSync(path, body);

  const s = await openSignedIn();
  await openNote(s, nid);
  await caretAtEnd(s);
  await type(s, 'Enter', 'see ');
  await toolbarItem(s, '#attachmentInsert');
  const chooser = await findElement(s, '#attachmentFileSelector');
  await s.cmd('POST', `/element/${chooser}/value`, { text: path });
  const key = encodeURIComponent(`${nid}_minutes.txt`);
  await waitFor('the attachment shown', () => s.exec('const a = document.querySelector(`#innerPadBody a.attachment[urlKey="${arguments[0]}"]`); return !!a && a.getAttribute("href").startsWith("bv-asset:");', key));

  const el = await findElement(s, `#innerPadBody a.attachment[urlKey="${key}"]`);
  const press = [{ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }];
  await s.cmd('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
    actions: [{ type: 'pointerMove', duration: 0, origin: { 'element-6066-11e4-a52e-4f735466cecf': el }, x: 0, y: 0 }, ...press, ...press] }] });
  await s.cmd('DELETE', '/actions');
  await waitFor('the question', () => shownClass(s, 'confirmModal'));
  await screenshot(s, 'shapes-02-open-question');
  check(!existsSync(record), 'nothing opened before the answer');
  await clickElement(s, '#confirmModalConfirm');

  const [opened, ...content] = await waitFor('the handler ran', () => existsSync(record) && readFileSync(record, 'utf8').split('\n').length >= 3 &&
    readFileSync(record, 'utf8').split('\n'), 15000);
  check(opened.startsWith(join(env.scratch, 'data', 'velmora-app', 'assets') + '/') && opened.endsWith(`/${nid}_minutes.txt`),
    `the written-out attachment opened: ${opened}`);
  equal(`${content.join('\n')}`, `${body}`, 'the handler got the whole file');
  await s.end();
});

await run();
