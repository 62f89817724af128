// Editor facade: the one module through which the page drives the note
// editor. It sets up the editing surface, its plugins and the tool bar
// once, loads the current note into the surface (committing what was typed
// in the note shown before), switches editing on and off, inserts text for
// other features and watches the first line for the jump to the tag input.
// Also the helpers the data layer and the templates use without a surface.
import { CliAck } from '../cliengine/cli-ack.js';
import { setChangesetApplier } from '../cliengine/local-apply.js';
import { getLangTxt } from '../langs/index.js';
import { isReadOnlyLibrary } from '../models/db.js';
import { NoteModel } from '../models/note.js';
import { UserModel } from '../models/user.js';
import { alertSelf } from '../utils/dialogs.js';
import { log } from '../utils/log.js';
import { ace2info, documentAttributeManager, lineElement, selectAll as surfaceSelectAll, selectedContent, selectionBeyondElements, showAllLines as surfaceShowAllLines } from './surface/ace.js';
import { achangeset2atext } from './model/achangeset2atext.js';
import { AttributePool } from './model/attribpool.js';
import * as Changeset from './model/changeset.js';
import { cleanText } from './model/cleantext.js';
import * as collab from './commit/index_collab.js';
import { padconnectionstatus } from './surface/pad_connectionstatus.js';
import { makeEditbar } from './surface/pad_editbar.js';
import { peformTableSeletion } from './surface/cellselection.js';
import { init_hooks } from './pluginfw/init_hooks.js';

export { achangeset2atext, cleanText };
// What the rest of the page takes from the editor's parts, through this
// one entry (the plugins have their own: plugins/index.js).
export { dropPrintCopy, picturesLoaded, renderPrintCopy } from './surface/printcopy.js';
export { getHTMLFromPad } from './surface/exporthtml.js';
export { readableText } from './model/plaintext.js';
export { mergeNotesForSync, pushSums, sameContent, syncBases } from './commit/notemerge.js';
export {
  configureCommitLoop,
  getCommitting,
  handleChannelStateChange,
  handleClientReconnect,
  handleCollabAction,
  handleNewChanges,
  handleSocketAccessHandleCb,
  handleSocketDisconnectHandlerCb,
  setIsPendingRevision,
} from './commit/index_collab.js';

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
  // the note chosen in the list and not shown yet, and when it was chosen
  chosen: null,
  chosenAt: 0,
};

// How long a chosen note may take to be shown before the note shown takes
// input again (its open failed).
const CHOSEN_WAIT_MS = 5000;

// True while another note was chosen and is still on its way.
const awaitingChosen = () =>
  editor.chosen !== null && Date.now() - editor.chosenAt < CHOSEN_WAIT_MS && (!editor.loaded || nidText(editor.loaded) !== editor.chosen);

// A library that cannot be written is never editable.
const applyEditable = () =>
  ace2info.ace_setEditable(editor.wantEditable && !editor.locked && !!editor.loaded && !isReadOnlyLibrary() && !awaitingChosen());
const nidText = (n) => String(n.nid ?? n.id);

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

const isMap = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);

// A stored pool whose numbers could not be given out again soundly: its
// attribute map is no map (an array, a text), a key is no number, or its
// next number is no count above every key. A number the map lacks, or an
// entry that is no pair, is only an attribute dropped.
function checkPool(pool) {
  if (!isMap(pool)) throw new Error('the pool is not an object');
  const { numToAttrib, nextNum } = pool;
  if (!isMap(numToAttrib)) throw new Error('the pool\'s attribute map is not an object');
  let above = 0;
  for (const key of Object.keys(numToAttrib)) {
    if (!/^(0|[1-9][0-9]*)$/.test(key)) throw new Error(`the pool's attribute number ${JSON.stringify(key)} is not a number`);
    above = Math.max(above, Number(key) + 1);
  }
  if (nextNum !== undefined && nextNum !== null && !(Number.isInteger(nextNum) && nextNum >= above)) {
    throw new Error(`the pool's next number ${JSON.stringify(nextNum)} is not a count above its ${above} numbers`);
  }
}

// The note's content as the surface takes it: the attributed text in a
// wire pool of its own (attributes the note's pool lacks dropped). Throws
// when the stored content cannot be read.
function readContent(note) {
  const stored = typeof note.pool === 'string' ? JSON.parse(note.pool) : note.pool ?? {};
  // a note with a pool but no attribute map (the cached note's own pool
  // object is repaired in place)
  if (isMap(stored) && !stored.numToAttrib) stored.numToAttrib = {};
  checkPool(stored);
  const pool = new AttributePool().fromJsonable(stored);
  const atext = Changeset.cloneAText(note.atext);
  checkAttribution(atext);
  const wire = Changeset.prepareForWire(atext.attribs, pool);
  return { atext: { text: atext.text, attribs: wire.translated }, pool: wire.pool.toJsonable() };
}

// Reloads of the open note run one after another.
let reloadChain = Promise.resolve();

// Loads the open note again from the store, when the store's copy changed
// behind the editor (an acknowledgement that rewrote it, an import, a sync
// pass, a refused commit). Nothing happens unless nid is the open note.
// The commit in flight settles first and nothing else is committed until
// the stored note is shown; edits still pending (never committed against
// a text the store no longer holds) are rebased over the
// change from the editor's base to the stored text, the caret kept. A
// refused commit (reason "refused") shows the note as stored, its edits
// dropped, and tells the user. Resolves true when the stored note is shown.
export function reloadOpenNote(nid, { reason = '' } = {}) {
  const run = reloadChain.then(() => reloadNow(nid, reason));
  reloadChain = run.catch(() => {});
  return run;
}

async function reloadNow(nid, reason) {
  const open = editor.loaded;
  if (!open || nid === undefined || nid === null || nidText(open) !== String(nid)) return false;
  const seq = editor.loadSeq;
  const current = () => seq === editor.loadSeq && editor.loaded === open;
  collab.hold(true);
  try {
    if (reason === 'refused') {
      alertSelf(getLangTxt('noteContentNotSaved'), '提示');
    } else if (!(await collab.settle(SWITCH_FLUSH_MS))) {
      // what is in flight may or may not be in the store: keep what is shown
      log.error(`reloading note ${nid} (${reason}): the commit in flight did not settle; the note stays as shown`);
      return false;
    }
    if (!current()) return false;
    const fresh = await NoteModel.findLocalNoteByIdAsync(nid);
    if (!current() || !fresh) return false;
    if (sameNote(fresh, NoteModel.curNote)) NoteModel.curNote = fresh;
    if (reason === 'refused') {
      // what was refused is not sent again
      const editable = ace2info.ace_isEditable();
      editor.wantEditable = editable;
      return show(fresh, null);
    }
    let content;
    try {
      content = readContent(fresh);
    } catch (e) {
      refuse(fresh, e);
      return false;
    }
    ace2info.ace_rebaseOntoStored(content.atext, content.pool);
    editor.loaded = fresh;
    collab.reset(fresh.revhead, fresh);
    return true;
  } finally {
    collab.hold(false);
  }
}

// A note whose content cannot be read: the surface is emptied and stays
// read-only, nothing is committed for it, and the user is told.
function refuse(target, e) {
  log.error('corrupt pad', e?.stack ?? e);
  editor.locked = true;
  editor.loaded = null;
  editor.chosen = null;
  collab.reset(target.revhead, null);
  dispose();
  ace2info.ace_restart();
  ace2info.ace_importText('');
  ace2info.ace_setBaseAttributedText(Changeset.makeAText('\n'), null);
  ace2info.ace_setEditable(false);
  alertSelf(getLangTxt('noteContentUnreadable'), '提示');
}

// Shows the note in the surface (read-only unless editing was asked for);
// false when its content is refused.
function show(target, callback) {
  let content;
  try {
    content = readContent(target);
  } catch (e) {
    refuse(target, e);
    if (typeof callback === 'function') callback();
    return false;
  }
  editor.locked = false;
  const body = byId('noteMainBody');
  if (body) body.scrollTop = 0;
  setTimeout(() => globalThis.getSelection?.()?.removeAllRanges(), 1);
  dispose();
  ace2info.ace_restart();
  ace2info.ace_setProperty('userAuthor', UserModel.auth?.identity ?? '');
  ace2info.ace_importText('');
  ace2info.ace_setBaseAttributedText(content.atext, content.pool);
  editor.loaded = target;
  editor.chosen = null;
  collab.reset(target.revhead, target);
  applyEditable();
  if (typeof callback === 'function') callback();
  return true;
}

// Once per page: the engine's roads into the editor (content changes are
// applied by its changeset code, their acknowledgements reach the commit
// loop), hooks (with the given plugins: plugin name -> its hook
// functions), surface, tool bar, the commit loop.
export function init({ plugins = {} } = {}) {
  if (editor.inited) return;
  editor.inited = true;
  setChangesetApplier(achangeset2atext);
  CliAck.setOnUncHandler((ack) => collab.handlePadUnc(ack));
  init_hooks(plugins);
  ace2info.ace_init();
  padeditbar.init();
  collab.configureCommitLoop({ ace: ace2info, toolbar: padeditbar, connectionStatus: padconnectionstatus });
  collab.setOnCommitFailed(() => {
    if (!editor.loaded || editor.switching) return;
    reloadOpenNote(nidText(editor.loaded), { reason: 'refused' }).catch((e) => log.error('reloading the note failed:', e));
  });
  collab.setOnStorageFailed((kind) => {
    alertSelf(getLangTxt(kind === 'full' ? 'storageFull' : 'storageFailed'), getLangTxt('storageTitle'), { keepFocus: true });
  });
  ace2info.ace_setUserChangeNotificationCallback(() => collab.handleUserChanges());
  byId('sidedivinner')?.addEventListener('dblclick', () => byId('sidediv')?.classList.toggle('sidedivdelayed'));
}

// Loads NoteModel.curNote into the surface, read-only; what was typed in
// the note shown before is committed first and its acknowledgement awaited.
// The note open already is read again from the store (reloadOpenNote). The
// callback is called once the note is shown, or refused (then the surface
// is empty and read-only), but not when a later load took over.
export function load(callback) {
  return loadNote(callback);
}

async function loadNote(callback) {
  const seq = ++editor.loadSeq;
  const asked = NoteModel.curNote;
  if (!asked) return;
  if (editor.loaded && !editor.locked && sameNote(asked, editor.loaded)) {
    await reloadOpenNote(nidText(asked), { reason: 'load' });
    if (seq === editor.loadSeq && typeof callback === 'function') callback();
    return;
  }
  editor.switching = true;
  // nothing typed now could be kept: the document is about to go; the
  // note comes up read-only unless the page enables it meanwhile
  editor.wantEditable = false;
  ace2info.ace_setEditable(false);
  try {
    if (editor.loaded && ace2info.ace_hasUncommittedChanges()) {
      const ok = await collab.flush(SWITCH_FLUSH_MS);
      if (!ok) log.error('the edits of the note shown before were not all stored');
    }
  } finally {
    if (seq === editor.loadSeq) editor.switching = false;
  }
  if (seq !== editor.loadSeq) return;
  // the note asked for as it is now, after what the flush acknowledged
  const target = NoteModel.curNote && sameNote(NoteModel.curNote, asked) ? NoteModel.curNote : asked;
  show(target, callback);
}

// True while the open note's content was refused (the surface is empty
// and read-only).
export const isLoadRefused = () => editor.locked;

export function dispose() {
  ace2info.ace_dispose();
}

// Another note was chosen in the list: until it is shown (its open waits
// on the store), the note shown takes no input, so that nothing typed
// meanwhile lands in it.
export function choose(nid) {
  if (nid === undefined || nid === null) return;
  editor.chosen = String(nid);
  editor.chosenAt = Date.now();
  if (awaitingChosen()) ace2info.ace_setEditable(false);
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
    // never over a table row's marker, delimiters or line breaks; inside a
    // cell the text is that cell's, on its one line
    const { tableCell } = peformTableSeletion(rep);
    const put = tableCell ? text.replace(/\r\n|[\r\n]/g, ' ') : text;
    ace.ace_performDocumentReplaceRange(rep.selStart, rep.selEnd, put, tableCell ? [[tableCell, 'true']] : []);
    if (typeof callback === 'function') callback(rep.selEnd[0]);
  }, 'aigcTextReplacement', true);
}

// Pastes HTML from the clipboard as a paste would: cleaned, collected, in
// place of the selection, the caret after it. Nothing on a read-only note.
export function pasteHtml(html) {
  ace2info.ace_pasteHtml(html);
}

// Every line of the open note in the page (a long note shows its far lines
// a little after it opens): for what reads the text area whole, such as
// printing and select all.
export function showAllLines() {
  surfaceShowAllLines();
}

// Selects the whole note (held in the document: a long note's far lines
// get no elements for it).
export function selectAll() {
  surfaceSelectAll();
}

// The selected text read from the document when the selection reaches
// lines without elements (the browser's selection holds only the lines
// shown); null otherwise.
export function selectedTextBeyondView() {
  return selectionBeyondElements() ? (selectedContent()?.text ?? '') : null;
}

// The heading values the outline lists ("code" is no heading there).
const OUTLINE_LEVELS = ['h1', 'h2', 'h3', 'h4', 'h5', 'h6'];

// The headings of the open note, in document order: { line, level (1 to
// 6), text }. Read from the document, so that lines without an element
// yet (the far end of a long note) count too. A line is drawn as a heading
// only when its marker carries the value, so only such lines are listed.
export function headings() {
  const rep = ace2info.ace_getRep();
  const found = [];
  const count = rep.lines.length();
  // The pool numbers of the outline's heading values: a line whose first
  // run names none of them is passed over without decoding its attributes
  // (the outline is rebuilt while the user types, over every line).
  const headingNums = new Set();
  for (const [num, pair] of Object.entries(rep.apool.numToAttrib)) {
    if (pair?.[0] === 'heading' && OUTLINE_LEVELS.includes(pair[1])) headingNums.add(Number(num).toString(36));
  }
  if (!headingNums.size) return found;
  const namesHeading = (aline) => {
    const end = aline.search(/[^*0-9a-z]/);
    return aline.slice(0, end < 0 ? aline.length : end).split('*').some((n) => headingNums.has(n));
  };
  let e = rep.lines.atIndex(0);
  for (let line = 0; line < count; line++, e = rep.lines.next(e)) {
    // (a marker is the line's first character, '*'; most lines have none)
    if (e?.text.charCodeAt(0) !== 42 || typeof rep.alines[line] !== 'string' || !namesHeading(rep.alines[line])) continue;
    if (!documentAttributeManager.lineHasMarker(line)) continue;
    const value = documentAttributeManager.getAttributeOnLine(line, 'heading');
    if (!OUTLINE_LEVELS.includes(value)) continue;
    found.push({ line, level: Number(value.slice(1)), text: e.text.slice(e.lineMarker) });
  }
  return found;
}

// The element of a line of the open note, given one first if it had none
// yet; null past the end.
export function revealLine(line) {
  return lineElement(line);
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
