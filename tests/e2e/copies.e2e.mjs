// End-to-end test of copying notes through the real window: a copy holds
// what the store holds of its note (a new note's title and text, a line
// added to an older note, what was typed in the open note just before),
// through "Copy", "Copy to" and the batch cover's buttons alike; and after a
// copy from the menu of a note that is not the open one, the list marks the
// note the editor shows. Screenshots go to $E2E_ARTIFACTS/copies-*.png.
import { rmSync } from 'node:fs';

import { KEYS, appDataDir, check, clickElement, clickHolding, equal, findElement, openSignedIn, screenshot, suite, waitFor } from './lib.mjs';
import { caretAtEnd, currentNid, invoke, newNote, openNote, shownLines, shownMenu, storedNote, storedText, type } from './editing.mjs';

const { test, run } = suite({ timeoutMs: 120000, needs: ['WEBDRIVER_URL', 'BRISVANE_BIN', 'E2E_SCRATCH'], setup: () => rmSync(appDataDir(), { recursive: true, force: true }) });

// A right press as the web view gives it (press, menu, release of the
// second button), at the element's centre.
async function rightClick(s, css) {
  await waitFor(`${css} to be there`, () => findElement(s, css));
  await s.exec(`const el = document.querySelector(arguments[0]); const r = el.getBoundingClientRect();
    const at = { bubbles: true, cancelable: true, button: 2, buttons: 2, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 };
    el.dispatchEvent(new MouseEvent('mousedown', at));
    el.dispatchEvent(new MouseEvent('contextmenu', at));
    el.dispatchEvent(new MouseEvent('mouseup', { ...at, buttons: 0 }));`, css);
}

const item = (nid) => `#notelist li.item[noteId="${nid}"]`;
const listedIds = (s) => s.exec('return [...document.querySelectorAll("#notelist li.item")].map((li) => li.getAttribute("noteId"))');
const activeIds = (s) => s.exec('return [...document.querySelectorAll("#notelist li.item.itemActive")].map((li) => li.getAttribute("noteId"))');

// Every stored note, by title.
async function storedByTitle(s) {
  const r = await invoke(s, 'find_notes', { filter: '{}', pNum: -1, pSize: -1 });
  const out = {};
  for (const n of r.data ?? []) (out[n.title] ??= []).push(n);
  return out;
}

// Copies through the note-list menu ("copyNote") or the copy-to dialog
// with no notebook chosen ("copyNoteTo"); resolves with the copy's row.
async function copyBy(s, how, nid, title) {
  const before = (await listedIds(s)).length;
  await rightClick(s, item(nid));
  await waitFor('the note-list menu', () => shownMenu(s, 'notelistCtxMenu'));
  await clickElement(s, `#${how}`);
  if (how === 'copyNoteTo') {
    await waitFor('the copy-to dialog', () => s.exec('return document.getElementById("copyNoteToBox").classList.contains("show")'));
    await clickElement(s, '#copyNoteToConfirm');
  }
  await waitFor('the copy listed', async () => (await listedIds(s)).length === before + 1);
  const copies = (await storedByTitle(s))[`${title}(Copy)`] ?? [];
  check(copies.length > 0, `a copy titled ${title}(Copy)`);
  return copies.sort((a, b) => Number(BigInt(a.nid) - BigInt(b.nid)))[copies.length - 1];
}

async function retitle(s, title) {
  await s.exec('document.getElementById("noteTitle").textContent = "";');
  const id = await findElement(s, '#noteTitle');
  await s.cmd('POST', `/element/${id}/value`, { text: title });
  // leaving the field sends the title (a click beside it could open another note)
  await s.exec('document.getElementById("noteTitle").blur();');
}

test('a copy holds what the store holds, whichever way it is made', async () => {
  const s = await openSignedIn({ timeoutMs: 60000 });
  try {
    const older = await newNote(s);
    await openNote(s, older);
    await caretAtEnd(s);
    await type(s, 'Enter', 'older line');
    const olderText = `${(await shownLines(s)).join('\n')}\n`;
    await storedText(s, older, olderText, 'the older note\'s new line stored');

    // A new note given a title and a body, then another note opened.
    const fresh = await newNote(s);
    await openNote(s, fresh);
    await retitle(s, 'Offline fresh');
    await waitFor('the title stored', async () => (await storedNote(s, fresh))?.title === 'Offline fresh');
    await openNote(s, fresh);
    await caretAtEnd(s);
    await type(s, 'Enter', 'fresh body');
    const freshText = `${(await shownLines(s)).join('\n')}\n`;
    await storedText(s, fresh, freshText, 'the body stored');
    await openNote(s, older);

    for (const how of ['copyNote', 'copyNoteTo']) {
      const copy = await copyBy(s, how, fresh, 'Offline fresh');
      equal(copy.atext.text, freshText, `${how}: the new note's body`);
      const copyOfOlder = await copyBy(s, how, older, (await storedNote(s, older)).title);
      equal(copyOfOlder.atext.text, olderText, `${how}: the older note's added line`);
    }
    await screenshot(s, 'copies-menu');

    // Typed into the open note and copied at once: the copy holds it.
    await openNote(s, fresh);
    await caretAtEnd(s);
    await type(s, ' and more');
    const typed = `${(await shownLines(s)).join('\n')}\n`;
    const copy = await copyBy(s, 'copyNote', fresh, 'Offline fresh');
    equal(copy.atext.text, typed, 'what was typed just before the copy');

    // The batch cover's buttons copy the same way.
    const olderTitle = (await storedNote(s, older)).title;
    await clickElement(s, item(fresh));
    await clickHolding(s, item(older), KEYS.ctrl);
    await waitFor('the batch cover', () => s.exec('return !document.getElementById("batchCover").classList.contains("displayNone")'));
    const before = (await listedIds(s)).length;
    await clickElement(s, '#copyBatchBtn');
    await waitFor('two copies listed', async () => (await listedIds(s)).length === before + 2);
    const stored = await storedByTitle(s);
    for (const [t, nid] of [['Offline fresh', fresh], [olderTitle, older]]) {
      const copies = stored[`${t}(Copy)`].sort((a, b) => Number(BigInt(a.nid) - BigInt(b.nid)));
      equal(copies[copies.length - 1].atext.text, (await storedNote(s, nid)).atext.text, `batch copy of ${t}`);
    }
  } finally {
    await s.end();
  }
});

test('after a copy from the menu of another note, the list marks the note the editor shows', async () => {
  const s = await openSignedIn({ timeoutMs: 60000 });
  try {
    const other = await newNote(s);
    const open = await newNote(s);
    await openNote(s, open);
    await retitle(s, 'Shown note');
    await waitFor('the title stored', async () => (await storedNote(s, open))?.title === 'Shown note');
    const shownNid = () => s.exec('return document.getElementById("noteTitle").dataset.nid');
    const before = await shownNid();
    await copyBy(s, 'copyNote', other, (await storedNote(s, other)).title);
    await waitFor('one note marked', async () => (await activeIds(s)).length === 1);
    equal(await activeIds(s), [await shownNid()], 'the marked note is the one the editor shows');
    equal(await shownNid(), before, 'the editor still shows the note it showed');
    // a click on another note opens it
    const next = (await listedIds(s)).find((id) => id !== before);
    await clickElement(s, item(next));
    await waitFor('the clicked note open', async () => (await currentNid(s)) === next && (await shownNid()) === next);
    await screenshot(s, 'copies-mark');
  } finally {
    await s.end();
  }
});

await run();
