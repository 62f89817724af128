// A user's hands on the note editor and what the page holds, for the suites
// that type into the real window: keys and chords, the notes as stored,
// the lines shown, opening and creating notes, the caret at the end.
import { check, clickElement, waitFor } from './lib.mjs';

export const KEY = {
  Enter: '\uE007',
  Backspace: '\uE003',
  Control: '\uE009',
  Shift: '\uE008',
  End: '\uE010',
};

// ---- a user's hands ---------------------------------------------------------

const keyActions = (values) => [{ type: 'key', id: 'keyboard', actions: values }];

// Types text one key at a time; names of KEY become that key.
export async function type(s, ...parts) {
  const actions = [];
  for (const part of parts) {
    const keys = KEY[part] ? [KEY[part]] : [...part];
    for (const k of keys) actions.push({ type: 'keyDown', value: k }, { type: 'keyUp', value: k });
  }
  await s.cmd('POST', '/actions', { actions: keyActions(actions) });
}

// A chord: the modifiers held while the key is pressed.
export async function chord(s, ...keys) {
  const values = keys.map((k) => KEY[k] ?? k);
  const actions = [...values.map((v) => ({ type: 'keyDown', value: v })), ...values.reverse().map((v) => ({ type: 'keyUp', value: v }))];
  await s.cmd('POST', '/actions', { actions: keyActions(actions) });
  await s.cmd('DELETE', '/actions');
}

// ---- what the page holds ----------------------------------------------------

// A reply's JSON text, 64-bit ids kept as text so that they compare exactly.
export const parseReply = (text) => JSON.parse(text.replace(/([:,[]\s*)(-?\d{16,})(?=\s*[,}\]])/g, '$1"$2"'));

// A command of the page's own channel to the stores: its parsed reply.
export async function invoke(s, cmd, args) {
  const got = await s.execAsync('return await window.__BRISVANE__.invoke(arguments[0], arguments[1]);', cmd, args);
  check(typeof got.value === 'string', `${cmd}: ${JSON.stringify(got)}`);
  return parseReply(got.value);
}

export const all = { pNum: -1, pSize: -1 };

export async function storedNote(s, nid) {
  const r = await invoke(s, 'find_notes', { filter: JSON.stringify({ $and: { nid: { $eq: nid } } }), ...all });
  return r.data?.[0] ?? null;
}

export const cliOf = (row) => (typeof row.cli === 'string' ? JSON.parse(row.cli) : row.cli);

// The text lines the editor shows.
export const shownLines = (s) => s.exec('return [...document.querySelectorAll("#innerPadBody > .ace-line")].map((l) => l.textContent.replace(/\\u00a0/g, " "))');

export async function storedText(s, nid, want, what) {
  let last;
  await waitFor(what, async () => {
    last = (await storedNote(s, nid))?.atext?.text;
    return last === want;
  }, 10000).catch((e) => {
    throw new Error(`${e.message}; stored ${JSON.stringify(last)}`);
  });
}

export const currentNid = (s) => s.exec('const li = document.querySelector("#notelist li.itemActive"); return li ? li.getAttribute("noteId") : null;');

// ---- notes in the editor -----------------------------------------------------

// A new blank note, open and shown as stored; its id.
export async function newNote(s) {
  const before = await s.exec('return document.querySelectorAll("#notelist li.item").length');
  const empty = await s.exec('return !document.getElementById("emptyCover").classList.contains("displayNone")');
  if (empty) {
    await clickElement(s, '#emptyNewNote');
  } else {
    await clickElement(s, '#newNote');
    await clickElement(s, '#newNoteBlank');
  }
  await waitFor('the new note', () => s.exec('return document.querySelectorAll("#notelist li.item").length === arguments[0]', before + 1));
  const nid = await waitFor('the new note open', () => currentNid(s));
  await waitFor('its content shown', async () => {
    const text = (await storedNote(s, nid))?.atext?.text;
    return typeof text === 'string' && `${(await shownLines(s)).join('\n')}\n` === text;
  });
  return nid;
}

export async function writeMode(s) {
  const writing = await s.exec('return document.getElementById("noteEditbarWrap").classList.contains("readwrite")');
  if (!writing) await clickElement(s, '#editBtn');
  await waitFor('the editor to take input', () => s.exec('return document.getElementById("innerPadBody").getAttribute("contenteditable") === "true"'));
}

// Opens a note from the list (the view goes back to reading) and writes in it.
export async function openNote(s, nid) {
  if ((await currentNid(s)) !== nid) await clickElement(s, `#notelist li.item[noteId="${nid}"]`);
  await waitFor(`note ${nid} chosen`, async () => (await currentNid(s)) === nid);
  await writeMode(s);
}

// Puts the caret at the end of the last line, as a click there would.
export async function caretAtEnd(s) {
  await s.exec(`const root = document.getElementById('innerPadBody'); root.focus();
    const line = root.lastElementChild; const r = document.createRange(); r.selectNodeContents(line); r.collapse(false);
    const sel = getSelection(); sel.removeAllRanges(); sel.addRange(r);`);
  await type(s, 'End');
}
