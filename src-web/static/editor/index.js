// Editor facade: the one module through which the page drives the note
// editor. It sets up the editing surface, its plugins and the tool bar
// once, loads the current note into the surface (committing what was typed
// in the note shown before), switches editing on and off, inserts text for
// other features and watches the first line for the jump to the tag input.
// Also the helpers the data layer and the templates use without a surface.
import { getLangTxt } from '../langs/index.js';
import { NoteModel } from '../models/note.js';
import { UserModel } from '../models/user.js';
import { alertSelf } from '../utils/dialogs.js';
import { log } from '../utils/log.js';
import { ace2info } from './ace.js';
import { achangeset2atext } from './achangeset2atext.js';
import { AttributePool } from './attribpool.js';
import * as Changeset from './changeset.js';
import { cleanText } from './cleantext.js';
import * as collab from './index_collab.js';
import { padconnectionstatus } from './pad_connectionstatus.js';
import { makeEditbar } from './pad_editbar.js';
import { init_hooks } from './pluginfw/init_hooks.js';

export { achangeset2atext, cleanText };

export const DEFAULT_TITLE = 'VelMora';

export const WELCOME_LINES = Object.freeze([
  'Welcome to Brisvane.',
  '',
  'Whatever you type here is kept in step as you type.',
]);

// The parts of a new note's content: the lines as plain, attribute-less text.
export const getEditorParts = (title = DEFAULT_TITLE, textLines = WELCOME_LINES) => {
  const lines = Array.isArray(textLines) ? textLines : [];
  const pool = new AttributePool();
  const atext = Changeset.makeAText('\n');
  const text = cleanText(lines.map((l) => (l == null ? '' : String(l))).join('\n'));
  const cs = Changeset.makeSplice(atext.text, 0, 0, text);
  const next = Changeset.applyToAText(cs, atext, pool);
  return { title, pool: pool.toJsonable(), text: next.text, attribs: next.attribs };
};

export const padeditbar = makeEditbar(() => ace2info);

const byId = (id) => globalThis.document?.getElementById(id) ?? null;
const sameNote = (a, b) => !!a && !!b && String(a.nid ?? a.id) === String(b.nid ?? b.id);

// How long a note switch waits for the acknowledgement of what was typed.
const SWITCH_FLUSH_MS = 5000;

const editor = {
  inited: false,
  // the note whose content the surface holds, or null (none, or a refused
  // load: then nothing may be committed)
  loaded: null,
  // read-only whatever the note view asks, after a refused load
  locked: false,
  // the latest load; an older one still waiting gives way
  loadSeq: 0,
  switching: false,
  // editing asked for; a load in progress applies it when it is done
  wantEditable: false,
};

const applyEditable = () => ace2info.ace_setEditable(editor.wantEditable && !editor.locked && !!editor.loaded);

// The note as stored, loaded again after a change to it was not stored;
// the user is told.
async function reloadAfterFailedCommit() {
  alertSelf(getLangTxt('noteContentNotSaved'), '提示');
  if (editor.switching || !editor.loaded) return;
  const nid = editor.loaded.nid ?? editor.loaded.id;
  const fresh = await NoteModel.findLocalNoteByIdAsync(nid);
  if (!fresh || !sameNote(fresh, NoteModel.curNote) || editor.switching) return;
  NoteModel.curNote = fresh;
  const editable = ace2info.ace_isEditable();
  // what was refused is not sent again
  await loadNote(false, () => {
    if (editable) enable();
  });
}

// A text that ends with a line break (or is empty) and an attribution that
// covers it exactly, with inserts only and newlines where the text has
// them (a stored note is outside input; an attribute the pool lacks is
// only dropped).
function checkAttribution(atext) {
  const { text, attribs } = atext;
  if (typeof text !== 'string' || typeof attribs !== 'string') throw new Error('the note has no text or attribution');
  if (text !== '' && !text.endsWith('\n')) throw new Error('the text does not end with a line break');
  let pos = 0;
  for (const op of Changeset.deserializeOps(attribs)) {
    const end = pos + op.chars;
    if (op.opcode !== '+' || end > text.length || Changeset.countNewlines(text, pos, end) !== op.lines) {
      throw new Error(`attribution does not match the text at ${pos}`);
    }
    pos = end;
  }
  if (pos !== text.length) throw new Error(`attribution covers ${pos} of ${text.length} characters`);
}

// Once per page: hooks (with the given plugins: plugin name -> its hook
// functions), surface, tool bar, the commit loop.
export function init({ plugins = {} } = {}) {
  if (editor.inited) return;
  editor.inited = true;
  init_hooks(plugins);
  ace2info.ace_init();
  padeditbar.init();
  collab.configureCommitLoop({ ace: ace2info, toolbar: padeditbar, connectionStatus: padconnectionstatus });
  collab.setOnCommitFailed(() => {
    reloadAfterFailedCommit().catch((e) => log.error('reloading the note failed:', e));
  });
  ace2info.ace_setUserChangeNotificationCallback(() => collab.handleUserChanges());
  byId('sidedivinner')?.addEventListener('dblclick', () => byId('sidediv')?.classList.toggle('sidedivdelayed'));
}

// Loads NoteModel.curNote into the surface, read-only; what was typed in
// the note shown before is committed first and its acknowledgement awaited.
// The callback is called once the note is shown (not after a refused load,
// nor when a later load took over).
export function load(callback) {
  return loadNote(true, callback);
}

async function loadNote(commitFirst, callback) {
  const seq = ++editor.loadSeq;
  const target = NoteModel.curNote;
  if (!target) return;
  editor.switching = true;
  // nothing typed now could be kept: the document is about to go; the
  // note comes up read-only unless the page enables it meanwhile
  editor.wantEditable = false;
  ace2info.ace_setEditable(false);
  try {
    if (commitFirst && editor.loaded && ace2info.ace_hasUncommittedChanges()) {
      const ok = await collab.flush(SWITCH_FLUSH_MS);
      if (!ok) log.error('the edits of the note shown before were not all stored');
    }
  } finally {
    if (seq === editor.loadSeq) editor.switching = false;
  }
  if (seq !== editor.loadSeq) return;
  // a note with a pool but no attribute map
  if (target.pool && typeof target.pool === 'object' && !target.pool.numToAttrib) target.pool.numToAttrib = {};
  let wire;
  let atext;
  try {
    const pool = new AttributePool().fromJsonable(target.pool ?? {});
    atext = Changeset.cloneAText(target.atext);
    checkAttribution(atext);
    wire = Changeset.prepareForWire(atext.attribs, pool);
  } catch (e) {
    log.error('corrupt pad', e?.stack ?? e);
    // the old document stays, read-only, and is never committed against
    // this note
    editor.locked = true;
    editor.loaded = null;
    ace2info.ace_setEditable(false);
    collab.reset(target.revhead, null);
    return;
  }
  editor.locked = false;
  const body = byId('noteMainBody');
  if (body) body.scrollTop = 0;
  setTimeout(() => globalThis.getSelection?.()?.removeAllRanges(), 1);
  dispose();
  ace2info.ace_restart();
  ace2info.ace_setProperty('userAuthor', UserModel.auth?.identity ?? '');
  ace2info.ace_importText('');
  ace2info.ace_setBaseAttributedText({ text: atext.text, attribs: wire.translated }, wire.pool.toJsonable());
  editor.loaded = target;
  collab.reset(target.revhead, target);
  applyEditable();
  if (typeof callback === 'function') callback();
}

export function dispose() {
  ace2info.ace_dispose();
}

export function enable() {
  editor.wantEditable = true;
  if (!editor.switching) applyEditable();
}

export function disable() {
  editor.wantEditable = false;
  ace2info.ace_setEditable(false);
}

export function focus() {
  ace2info.ace_focus();
}

// Commits what was typed and waits for its acknowledgement (bounded).
export function flush(timeoutMs) {
  return collab.flush(timeoutMs);
}

export function checkToolbarCropped() {
  padeditbar.checkAllIconsAreDisplayedInToolbar();
}

export function reposEditorTopByEditbar(infobar) {
  padeditbar.reposEditorTopByEditbar(infobar);
}

// Inserts text from another feature (the assistant, the editor menu) with
// the user as author: in place of the selection, or (byCaret) at the end
// of the selection. Calls back with the line of the selection's end.
export function performDocumentReplaceBySelection(text, byCaret = true, callback) {
  if (!ace2info.ace_isEditable() || typeof text !== 'string' || text === '') return;
  ace2info.ace_callWithAce((ace) => {
    const rep = ace.ace_getRep();
    if (!rep.selStart || !rep.selEnd) return;
    if (byCaret) ace.ace_performSelectionChange(rep.selEnd, rep.selEnd, false);
    ace.ace_performDocumentReplaceRange(rep.selStart, rep.selEnd, text);
    if (typeof callback === 'function') callback(rep.selEnd[0]);
  }, 'aigcTextReplacement', true);
}

// Pastes HTML from the clipboard as a paste would: cleaned, collected, in
// place of the selection, the caret after it. Nothing on a read-only note.
export function pasteHtml(html) {
  ace2info.ace_pasteHtml(html);
}

// Removes the selected content (a cut whose clipboard write the web view's
// own command could not do).
export function deleteSelection() {
  if (!ace2info.ace_isEditable()) return;
  ace2info.ace_callWithAce((ace) => {
    const rep = ace.ace_getRep();
    if (!rep.selStart || !rep.selEnd) return;
    ace.ace_performDocumentReplaceRange(rep.selStart, rep.selEnd, '');
  }, 'deleteSelection', true);
}

// Recent caret lines of consecutive Up presses.
const upLines = [];

// The callback runs on Up from the first line, or when Up was pressed n + 1
// times in a row while the editor still reported line n.
export function setFirstLineTagCallback(callback) {
  const handler = (evt) => {
    if (evt.keyCode !== 38) {
      upLines.length = 0;
      return true;
    }
    const line = ace2info.ace_caretLine();
    if (line === 0) {
      callback();
      return false;
    }
    if (upLines.length === 0) {
      upLines.push(line);
    } else if (upLines[0] === line) {
      if (upLines.length === line) {
        upLines.length = 0;
        callback();
        return false;
      }
      upLines.push(line);
    } else {
      upLines.length = 0;
    }
    return true;
  };
  ace2info.ace_setOnKeyPress(handler);
  ace2info.ace_setOnKeyDown(handler);
}
