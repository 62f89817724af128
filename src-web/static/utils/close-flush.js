// What must be written before the window closes: a title being typed, the
// editor's uncommitted edits. Each part of the page that holds unsaved input
// registers a flusher; the shell calls `flushBeforeClose` (exposed as
// `window.__bvFlushBeforeClose`) when the user closes the window and closes
// it only when that answers true. When something could not be written (or
// writing did not finish in time) the window stays, and a question names
// what is not saved and why: "Keep open" (the default) leaves the edits to
// be saved as soon as they can be, "Close anyway" closes.
import { getLangTxt } from '../langs/index.js';
import { onDialogKeys } from './dialogs.js';
import { log } from './log.js';

const flushers = new Set();

// How long the page waits for its flushers; under the shell's own bound, so
// that the page answers (and asks) before the shell gives up on it.
export const CLOSE_FLUSH_BOUND_MS = 2700;

// The reasons a flusher may give, with the text that says each.
const WHY_KEYS = {
  full: 'closeWhyFull',
  io: 'closeWhyFailed',
  readonly: 'closeWhyReadOnly',
  failed: 'closeWhyFailed',
  unfinished: 'closeWhyUnfinished',
};

let closingAnyway = false;
const TIMED_OUT = Symbol('timed out');

// Registers fn; returns the function that removes it. fn answers (maybe
// through a promise) true or nothing when what it held is written, false or
// {what, why} when it is not: `what` the title of the note concerned (the
// user's text, shown as text), `why` one of the keys of WHY_KEYS.
export function addCloseFlusher(fn) {
  flushers.add(fn);
  return () => flushers.delete(fn);
}

// One flusher's outcome: null when written, else {what, why}.
function unsavedOf(answer) {
  if (answer === TIMED_OUT) return { what: null, why: 'unfinished' };
  if (answer === undefined || answer === true) return null;
  if (answer && typeof answer === 'object') {
    const what = typeof answer.what === 'string' ? answer.what : null;
    const why = Object.prototype.hasOwnProperty.call(WHY_KEYS, answer.why) ? answer.why : 'failed';
    return { what, why };
  }
  return { what: null, why: 'failed' };
}

// Runs every flusher at once, each bounded by boundMs. Answers true when
// all have written what they held (or the user chose to close anyway);
// otherwise shows the question and answers false: the window stays.
export async function flushBeforeClose(boundMs = CLOSE_FLUSH_BOUND_MS) {
  if (closingAnyway) return true;
  let timer = null;
  const bound = new Promise((resolve) => {
    timer = setTimeout(() => resolve(TIMED_OUT), boundMs);
  });
  const outcomes = await Promise.all(
    [...flushers].map(async (fn) => {
      try {
        return unsavedOf(await Promise.race([Promise.resolve().then(fn), bound]));
      } catch (e) {
        log.error('flush before close failed:', e);
        return { what: null, why: 'failed' };
      }
    }),
  );
  clearTimeout(timer);
  const unsaved = outcomes.filter(Boolean);
  if (unsaved.length === 0) return true;
  log.warn('closing kept open, not saved:', unsaved.map((u) => u.why).join(', '));
  askBeforeClosing(unsaved);
  return false;
}

const doc = () => globalThis.document;
const byId = (id) => doc()?.getElementById(id) ?? null;
const questionShown = () => !!byId('closeQuestion')?.classList.contains('show');

// One line per thing not saved: "The note “T” is not saved: the disk is full."
function lineOf({ what, why }) {
  const whatText = what && what.trim() !== '' ? getLangTxt('closeUnsavedNote', { title: what.trim() })
    : getLangTxt('closeUnsavedEdits');
  return `${whatText} ${getLangTxt(WHY_KEYS[why])}`;
}

function askBeforeClosing(unsaved) {
  const box = byId('closeQuestion');
  const body = byId('closeQuestionBody');
  if (!box || !body) {
    log.error('closing kept open: the question cannot be shown');
    return;
  }
  wire();
  body.textContent = '';
  const seen = new Set();
  for (const u of unsaved) {
    const line = lineOf(u);
    if (seen.has(line)) continue;
    seen.add(line);
    const p = doc().createElement('p');
    p.textContent = line;
    body.appendChild(p);
  }
  const choice = doc().createElement('p');
  choice.textContent = getLangTxt('closeUnsavedChoice');
  body.appendChild(choice);
  // The question says what the storage alert says, and more: it replaces it.
  byId('alertModal')?.classList.remove('show');
  if (!questionShown()) returnFocusTo = doc().activeElement;
  box.classList.add('show');
  byId('closeKeepOpen')?.focus();
}

// Where the focus was when the question came, given back on Keep open.
let returnFocusTo = null;

function keepOpen() {
  byId('closeQuestion')?.classList.remove('show');
  const back = returnFocusTo;
  returnFocusTo = null;
  if (back && back !== doc()?.body && typeof back.focus === 'function') back.focus();
}

function closeAnyway() {
  keepOpen();
  closingAnyway = true;
  globalThis.close?.();
}

const wired = new WeakSet();

// The buttons and keys, once per document: Escape keeps the window open,
// Enter takes the focused button (Keep open unless Close anyway has focus).
function wire() {
  const d = doc();
  if (!d || wired.has(d)) return;
  wired.add(d);
  byId('closeKeepOpen')?.addEventListener('click', keepOpen);
  byId('closeAnyway')?.addEventListener('click', closeAnyway);
  onDialogKeys((action) => {
    if (!questionShown()) return false;
    if (action === 'accept' && d.activeElement === byId('closeAnyway')) closeAnyway();
    else keepOpen();
    return true;
  });
}

globalThis.__bvFlushBeforeClose = () => flushBeforeClose();
