// The page controller: one-time wiring of the views, the acknowledgement
// listeners that keep models and views in step, the first layout and the
// first data load. Holds no data of its own.
//
// It is the one module that imports the views. Views never import each
// other: each joins the hub (hub.js) here, before any starts, and calls the
// others through it; what concerns several views at once (a notebook gone,
// a first data load) is handled here. A new part of the page (the editor,
// for one) is plugged in here too: the note view takes the editor through
// `Note.editorHooks`, the layout through `Resize.setEditorHooks`.
//
// Every model setter called from an acknowledgement passes false for the
// view-to-model flag, so applying an acknowledgement never produces a new
// operation.
import { CliAck } from '../cliengine/cli-ack.js';
import * as Editor from '../editor/index.js';
import { plugins as editorPlugins, setOutlineBuilder } from '../editor/plugins/index.js';
import {
  configureCommitLoop,
  getCommitting,
  handleChannelStateChange,
  handleClientReconnect,
  handleCollabAction,
  handleNewChanges,
  handleSocketAccessHandleCb,
  handleSocketDisconnectHandlerCb,
  setIsPendingRevision,
} from '../editor/index.js';
import { AfileModel } from '../models/afile.js';
import { AigcModel } from '../models/aigc.js';
import { setChannelSend } from '../models/channel.js';
import { ASSETS_FILE, MAIN_FILE, onDamagedReply, onRefusedWrite, setAsideDamagedDb, watchDataFiles } from '../models/db.js';
import { SoftlinkModel } from '../models/softlink.js';
import { NoteModel } from '../models/note.js';
import { NotebookModel } from '../models/notebook.js';
import { uuAcknowledged } from '../models/sync-ext.js';
import { SyncModel } from '../models/sync.js';
import { TagModel } from '../models/tag.js';
import { UserModel } from '../models/user.js';
import { getLangTxt } from '../langs/index.js';
import { log } from '../utils/log.js';
import { alertSelf, initSharedDialogs } from '../utils/dialogs.js';
import { showCutTextTitles } from '../utils/cut-text.js';
import { Aigc } from './aigc.js';
import { Batch } from './batch.js';
import { ChannelStatus } from './channel-status.js';
import { CtxMenu } from './ctxmenu.js';
import { Feedback } from './feedback.js';
import { join } from './hub.js';
import { Menu } from './menu.js';
import { EditorMenu } from './menu-editor.js';
import { Note, initNote } from './notelist.js';
import { Notebook } from './notebooktree.js';
import { NoteNav } from './notenav.js';
import { Print, printNote } from './print.js';
import { Softlink } from './softlink.js';
import { Tag } from './tags.js';
import { Template } from './template.js';
import { Timeslider } from './timeslider.js';
import { Resize } from './resize.js';
import { initKeyboard } from './keyboard.js';

// A refused change is told again only after this long.
const READ_ONLY_QUIET_MS = 3000;

const byId = (id) => globalThis.document?.getElementById(id) ?? null;
const sameId = (a, b) => a !== undefined && a !== null && b !== undefined && b !== null && String(a) === String(b);

// The style sheet's starting geometry, for a column that measures nothing
// because it is hidden when the first layout of an account runs.
const SHEET_SIZES = {
  notebook_width: 159,
  notelist_width: 199,
  chat_width: 450,
  chat_list_width: 113,
  chat_input_height: 152,
};

function contentWidth(el) {
  if (!el) return 0;
  const cs = globalThis.getComputedStyle?.(el);
  const pad = cs ? (parseFloat(cs.paddingLeft) || 0) + (parseFloat(cs.paddingRight) || 0) : 0;
  return Math.max(0, el.clientWidth - pad);
}

function contentHeight(el) {
  if (!el) return 0;
  const cs = globalThis.getComputedStyle?.(el);
  const pad = cs ? (parseFloat(cs.paddingTop) || 0) + (parseFloat(cs.paddingBottom) || 0) : 0;
  return Math.max(0, el.clientHeight - pad);
}

// Whether a node is, or is inside, a field the user types into.
function inTextField(node) {
  const el = node?.nodeType === 1 ? node : node?.parentElement;
  return !!el?.closest?.('input, textarea, [contenteditable]:not([contenteditable="false"])');
}

// The start stops at the loading cover, which says why (a language key)
// and marks the page's state for what watches it.
function stopAtCover(key, state, args) {
  const doc = globalThis.document;
  doc.body.classList.remove('init');
  byId('cover')?.classList.add('locked');
  const text = byId('allProcess');
  if (text) text.textContent = getLangTxt(key, args);
  doc.body.dataset.state = state;
}

// Offers, on the cover that names the damaged notes' file, to move it aside
// and start an empty library. Nothing is moved until the button is pressed;
// the page then starts again on the new file. A refusal is told beside it.
function offerEmptyLibrary() {
  const doc = globalThis.document;
  const cover = byId('cover');
  if (!cover || byId('setAsideDb')) return;
  const button = doc.createElement('button');
  button.id = 'setAsideDb';
  button.type = 'button';
  button.className = 'btn btn-default cover-action';
  button.textContent = getLangTxt('dbStartEmpty');
  const failed = doc.createElement('div');
  failed.id = 'setAsideDbFailed';
  failed.className = 'cover-action-failed';
  button.addEventListener('click', async () => {
    button.disabled = true;
    failed.textContent = '';
    const r = await setAsideDamagedDb();
    if (r.code === 0) {
      doc.body.dataset.state = 'set-aside';
      globalThis.location?.reload();
      return;
    }
    log.error('The damaged file was not moved aside:', r.msg);
    failed.textContent = getLangTxt('dbStartEmptyFailed');
    button.disabled = false;
  });
  cover.append(button, failed);
}

// Tells the user once when the check that runs after the start finds a
// database file damaged; the page goes on.
function tellDamageFound() {
  globalThis.document.body.dataset.check = 'damaged';
  // The notes already said to be unreadable: that text says more.
  if (globalThis.document.body.dataset.notes === 'unreadable') return;
  alertSelf(getLangTxt('dbCheckFailed'), getLangTxt('dbProblemTitle'));
}

// The settings the file gave and were ignored, as the shell hands them over.
const WHY_IGNORED = { notJson: 'settingsNotJson', notObject: 'settingsNotObject', unknownKey: 'settingsUnknownKey', badValue: 'settingsBadValue' };
const NOTICE_SHOWN = 'bvSettingsNoticeShown';

// Shows, once per start of the program (a reload of the page does not show
// it again), which settings were ignored and why; dismissed by its button
// or by Escape while it has the focus.
function showIgnoredSettings(ignored = globalThis.__BRISVANE_SETTINGS_IGNORED__) {
  const doc = globalThis.document;
  const items = Array.isArray(ignored?.items) ? ignored.items.filter((i) => i && WHY_IGNORED[i.why]) : [];
  if (!doc || items.length === 0 || byId('settingsNotice')) return;
  let store = null;
  try {
    store = globalThis.sessionStorage ?? null;
    if (store?.getItem(NOTICE_SHOWN) === '1') return;
  } catch {
    store = null;
  }
  const text = (v) => (typeof v === 'string' ? v : '');
  const box = doc.createElement('div');
  box.id = 'settingsNotice';
  box.setAttribute('role', 'status');
  const line = (t) => {
    const p = doc.createElement('p');
    p.textContent = t;
    box.appendChild(p);
  };
  line(getLangTxt('settingsIgnoredIntro', { file: text(ignored.file) || 'settings.json' }));
  for (const i of items) line(getLangTxt(WHY_IGNORED[i.why], { key: text(i.key), detail: text(i.detail) }));
  const close = doc.createElement('button');
  close.type = 'button';
  close.className = 'btn dialog-btn settings-notice-close';
  close.textContent = getLangTxt('settingsNoticeClose');
  const dismiss = () => box.remove();
  close.addEventListener('click', dismiss);
  box.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') dismiss();
  });
  box.appendChild(close);
  doc.body.appendChild(box);
  try {
    store?.setItem(NOTICE_SHOWN, '1');
  } catch {
    // not kept: shown again after a reload
  }
}

// A command that met damage in the notes' file: a read says the notes cannot
// be shown and why, a refused change says it was not made; told once for
// the replies of one moment.
function watchDamagedReplies() {
  const toldAt = { read: -Infinity, change: -Infinity };
  onDamagedReply((name, file) => {
    if (file !== MAIN_FILE) return;
    const reading = /^(find|count)_/.test(name);
    const body = globalThis.document.body;
    if (reading) body.dataset.notes = 'unreadable';
    const kind = reading ? 'read' : 'change';
    const now = Date.now();
    if (now - toldAt[kind] < READ_ONLY_QUIET_MS) return;
    toldAt[kind] = now;
    alertSelf(getLangTxt(reading ? 'dbNotesUnreadable' : 'dbChangeRefusedDamaged'), getLangTxt('dbProblemTitle'));
  });
}

export const Ctler = {
  inited: false,

  // Measures the DOM sizes the layout starts from (the sizer is replaced
  // in tests, where nothing is laid out).
  measure: {
    notebook_width: () => contentWidth(byId('notebookContent')),
    notelist_width: () => contentWidth(byId('notelistContent')),
    chat_width: () => contentWidth(byId('chatContent')),
    chat_list_width: () => contentWidth(byId('chatListWrap')),
    chat_input_height: () => contentHeight(byId('chatInput')),
  },

  init(callback) {
    if (this.inited) {
      if (typeof callback === 'function') callback();
      return;
    }
    this.inited = true;
    watchDamagedReplies();
    // No drag selection of labels in the panes; the text fields in them
    // keep their own selection (Ctrl+A, a drag over the text).
    for (const id of ['notebookBody', 'notelistHeader']) {
      byId(id)?.addEventListener('selectstart', (e) => {
        if (!inTextField(e.target)) e.preventDefault();
      });
    }
    initSharedDialogs();
    showCutTextTitles(byId('app'));
    byId('templateCover')?.classList.add('displayNone');
    byId('batchCover')?.classList.add('displayNone');

    // Every view joins the hub before any of them starts: views call one
    // another through it.
    join('note', Note);
    join('notebook', Notebook);
    join('tag', Tag);
    join('batch', Batch);
    join('menu', CtxMenu);
    join('aigc', Aigc);
    Notebook.init();
    Softlink.init();
    Aigc.init();
    Tag.init();
    NoteNav.init();
    Menu.init();
    Feedback.init();
    CtxMenu.init();
    Timeslider.init();
    Print.init();
    Batch.init();
    this.initEditor();
    Template.init();
    initNote();
    Note.printHook = () => printNote();
    this.registerAckListeners();
    initKeyboard();
    UserModel.addAfterSetOnlineModeCallbacks((online) => online || ChannelStatus.show(null));
    if (typeof callback === 'function') callback();
  },

  // The editor and what the note view and the layout ask of it. A note
  // opened while writing opens for writing too (unless it cannot be
  // written).
  initEditor() {
    Editor.init({ plugins: editorPlugins });
    // the outline follows the headings while the user edits
    setOutlineBuilder(() => NoteNav.genNavSoon());
    const writable = () => {
      const cur = NoteModel.curNote;
      return !!cur && !cur.trash && !cur.readonly;
    };
    Object.assign(Note.editorHooks, {
      setEditable: (on) => (on && writable() ? Editor.enable() : Editor.disable()),
      choose: (id) => Editor.choose(id),
      load: (_note, done) => Editor.load(() => {
        if (Note.isWriteMode && writable()) Editor.enable();
        NoteNav.genNav();
        done();
      }),
      focus: () => Editor.focus(),
      flush: (ms) => Editor.flush(ms),
      contentLoaded: () => !Editor.isLoadRefused(),
      place: (write) => {
        // the bar is measured once it shows
        if (write) Editor.checkToolbarCropped();
        Editor.reposEditorTopByEditbar(write ? undefined : byId('infobar'));
      },
    });
    Resize.setEditorHooks({
      checkEditbarFit: () => Editor.checkToolbarCropped(),
      reposEditorTopByEditbar: (bar) => Editor.reposEditorTopByEditbar(bar),
    });
    Editor.setFirstLineTagCallback(() => Tag.tagInputDom()?.focus());
    Object.assign(Aigc.editorHooks, {
      writable: () => Note.isWriteMode && writable(),
      selectionText: () => {
        const sel = globalThis.document.getSelection?.();
        const inner = byId('innerPadBody');
        return sel && !sel.isCollapsed && inner && inner.contains(sel.anchorNode) ? sel.toString() : '';
      },
      replace: (text, atCaret) => Editor.performDocumentReplaceBySelection(text, atCaret),
    });
    Object.assign(EditorMenu.editorHooks, {
      pasteHtml: (html) => Editor.pasteHtml(html),
      replaceSelection: (text) => Editor.performDocumentReplaceBySelection(text, false),
      deleteSelection: () => Editor.deleteSelection(),
      showAllLines: () => Editor.showAllLines(),
      selectAll: () => Editor.selectAll(),
      selectedText: () => Editor.selectedTextBeyondView(),
    });
    Object.assign(NoteNav.editorHooks, {
      headings: () => Editor.headings(),
      revealLine: (line) => Editor.revealLine(line),
    });
  },

  registerAckListeners() {
    CliAck.setOnDeleteTagsAcks((tids) => Tag.renderTagsDeleted(tids));
    CliAck.setOnDeleteNotebookAcks((bid) => {
      Notebook.renderNotebookDeleted(bid);
      // The view never stays on a notebook that is gone: new notes would go
      // into it.
      const s = UserModel.state;
      if (s?.nav_type === 'notebook' && sameId(s.nav_notebook_id, bid)) Note.renderLatest();
    });
    CliAck.setOnUpdateBatchOpNotesAcks((notes) => {
      Note.renderNotelistItems(notes);
      const cur = NoteModel.curNote;
      const fresh = cur && Array.isArray(notes) ? notes.find((n) => n && sameId(n.id, cur.id)) : null;
      if (fresh) NoteModel.curNote = fresh;
    });
    CliAck.setOnUpdateSearchTagsAcks((found) => Tag.renderSearchTags(found));
    CliAck.setOnUpdateSearchNotebooksAcks((found, all) => Notebook.renderSearchNotebooks(found, all));
    CliAck.setOnUpdateRemoteCliIdAcks((remoteCliId, op) => this.raiseCliIds(remoteCliId, op));
    CliAck.setOnUpdateAuthMetaAcks(() => {});
    CliAck.setOnUpdateStateAcks(() => Menu.renderTheme());
    CliAck.setOnUpdateNotesAcks((notes, curNote, batchOpNotes) => {
      NoteModel.setNotes(notes, true, false, curNote === undefined ? [] : [curNote], batchOpNotes);
      if (curNote === undefined && Array.isArray(batchOpNotes) && batchOpNotes.length > 0) {
        const cur = NoteModel.curNote;
        const fresh = cur && batchOpNotes.find((n) => n && sameId(n.id, cur.id));
        if (fresh && fresh.updated_at !== cur.updated_at) NoteModel.curNote = fresh;
      }
    });
    CliAck.setOnUpdateCurNoteAcks((curNote, reloadEditor, closeBatch) => {
      NoteModel.setCurNote(curNote, true, false, [], reloadEditor, closeBatch);
    });
    // A late acknowledgement of the note shown before must not bring it
    // back; its list entry shows what was stored all the same.
    CliAck.setOnUpdateCurNoteUncAcks((curNote) => {
      if (!curNote) return;
      if (sameId(curNote.id, NoteModel.curNote?.id)) NoteModel.setCurNote(curNote, false, false);
      Note.renderNotelistItems([curNote]);
    });
    CliAck.setOnUpdateNoteRevsAcksAcks((revs, op) => Timeslider.receiveRevs(revs, op));
    CliAck.setOnUpdateNoteCntAcks((n) => NoteModel.setNoteCnt(n, true, false));
    CliAck.setOnUpdateNoteCntByStarAcks((n) => NoteModel.setNoteCntByStar(n, true, false));
    CliAck.setOnUpdateNoteCntByTrashAcks((n) => NoteModel.setNoteCntByTrash(n, true, false));
    CliAck.setOnUpdateNoteCntByNotebookAcks((m) => NoteModel.setNoteCntByNotebook(m, true, false));
    CliAck.setOnUpdateNoteCntByTagAcks((m) => NoteModel.setNoteCntByTag(m, true, false));
    CliAck.setOnUpdateTagsAcks((tags, needUpdateUi, cbKey, op) => {
      TagModel.setTags(tags, !!needUpdateUi, false, [], cbKey, op);
    });
    CliAck.setOnUpdateNotebooksAcks((notebooks, reload) => {
      NotebookModel.setNotebooks(notebooks, true, false, [], reload);
    });
    CliAck.setOnUpdateSoftlinksAcks((v) => SoftlinkModel.setSoftlinks(v, false, false));
    CliAck.setOnUpdateNotebookSlCntAcks((v) => SoftlinkModel.setNotebookSlCnt(v, true, false));
    CliAck.setOnUpdateNoteSlCntAcks((v) => SoftlinkModel.setNoteSlCnt(v, true, false));
    CliAck.setOnUpdateTopicsAcks((v) => AigcModel.setTopics(v, true, false));
    CliAck.setOnUpdateCurTopicAcks((v, op) => this.forwardCurTopic(v, op));
    CliAck.setOnUpdateAiAnswerAcks((v) => Aigc.replaceAiAnswer(v));
    CliAck.setOnUpdateFeedbacksAcks((list, op) => Feedback.receiveFeedbacks(list, op));
  },

  // The local executor answers a request for the open topic with a marker:
  // the operation then goes to the server, which answers with the topic.
  forwardCurTopic(curTopic, op) {
    if (curTopic === 'remoteCurTopic') {
      AigcModel.forwardCurTopic(op, ['curTopic']);
    } else if (curTopic && typeof curTopic === 'object' && Object.hasOwn(curTopic, 'remoteCurTopic')) {
      AigcModel.forwardCurTopic(op, [{ curTopic: curTopic.remoteCurTopic }]);
    } else {
      AigcModel.setCurTopic(curTopic, true, false);
    }
  },

  // A push acknowledged: the marks rise to what its pass handled and pushed
  // (they only ever grow).
  async raiseCliIds(remoteCliId, op) {
    try {
      await SyncModel.onPushAcknowledged(remoteCliId, op);
    } catch (e) {
      log.error('raising the operation marks failed:', e);
    }
  },

  // The page's listeners on a new channel, before its socket connects: a
  // server-forced disconnect stops the editor and removes the written-out
  // attachments; the editor hears of access replies, pending revisions,
  // channel states and actions, and applies the pushes for the open note;
  // the push loop learns which of its operations arrived; the header shows
  // when the channel is down. The models' operations and the commit loop
  // go through this channel while it is the account's.
  doHandshakeOnCallbacks(handshake) {
    handshake.addOnSocketMsgDisconnectHandlerCbs((msg) => handleSocketDisconnectHandlerCb(msg));
    handshake.addOnSocketMsgDisconnectHandlerCbs(() => AfileModel.deleteCachedAfilesLocal());
    handshake.addOnSocketMsgAccessHandleCbs((status) => handleSocketAccessHandleCb(status));
    handshake.setOnSetIsPendingRevision((value) => setIsPendingRevision(value));
    const client = handshake.getCollabClient();
    const current = () => (UserModel.handshake === handshake ? client : null);
    setChannelSend((op, items) => current()?.sendCliOpMsg(op, items) ?? false);
    configureCommitLoop({ channel: current });
    client.addOnChannelStateChange((state, info) => handleChannelStateChange(state, info));
    client.addOnChannelStateChange((state) => ChannelStatus.show(state));
    client.addOnInternalActions((action) => handleCollabAction(action));
    client.setOnNewChanges((msg) => handleNewChanges(msg));
    client.setOnClientReconnect((msg) => handleClientReconnect(msg));
    client.setOnGetCommitting(() => getCommitting());
    client.addOnCliOpAcks((ack, op) => uuAcknowledged(op));
    client.addOnCliOpAcks((ack, op) => Softlink.onOpAck(ack, op));
    client.setOnAppendAiStreamAcks((msg) => AigcModel.appendAid2msgCache(msg));
    client.setOnAppendAiStreamAckErrors((error, data) => {
      const model = data && typeof data === 'object' && data.model ? String(data.model) : '模型';
      log.error('assistant stream error:', error, data);
      alertSelf('请改变模型类型或刷新尝试', `${model}错误`);
    });
    ChannelStatus.show(client.getChannelState());
  },

  // Adds a listener of a server-forced disconnect to the account's channel.
  addSocketMsgDisconnectHandler(fn) {
    UserModel.handshake?.addOnSocketMsgDisconnectHandlerCbs(fn);
  },

  // The channel is gone ("logout" at sign-out): the editor shows it and
  // stops editing, then the written-out attachment files are removed.
  async handleEditorWhenSocketDisconnect(msg) {
    try {
      handleSocketDisconnectHandlerCb(msg);
    } catch (e) {
      log.error('the editor could not be disconnected:', e);
    }
    return AfileModel.deleteCachedAfilesLocal();
  },

  // Loads a first-data bundle into the models, then shows the page. While
  // the page is shown (a reload after the channel came back), the note open
  // in the editor stays loaded there when the bundle opens it again, so
  // what is being typed is not interrupted.
  doInitData(clientVars) {
    globalThis.performance?.mark?.('bv-first-data-read');
    const cv = clientVars && typeof clientVars === 'object' ? clientVars : {};
    const curNote = cv.curNote ?? false;
    const open = NoteModel.curNote;
    const keepEditor = globalThis.document?.body?.dataset.state === 'shown' && !!curNote && !!open && sameId(curNote.id, open.id);
    NotebookModel.setNotebooks(Array.isArray(cv.notebooks) ? cv.notebooks : [], true, false);
    TagModel.setTags(Array.isArray(cv.tags) ? cv.tags : [], true, false);
    NoteModel.setNotes(Array.isArray(cv.notes) ? cv.notes : [], true, false, [curNote]);
    NoteModel.setNoteCnt(cv.noteCnt ?? 0, true, false);
    NoteModel.setNoteCntByNotebook(cv.noteCntByNotebook ?? {}, true, false);
    NoteModel.setNoteCntByTag(cv.noteCntByTag ?? {}, true, false);
    NoteModel.setNoteCntByStar(cv.noteCntByStar ?? 0, true, false);
    NoteModel.setNoteCntByTrash(cv.noteCntByTrash ?? 0, true, false);
    NoteModel.setCurNote(curNote, true, false, [], !keepEditor);
    SoftlinkModel.setNotebookSlCnt(cv.notebookSlCnt, false, false);
    SoftlinkModel.setNoteSlCnt(cv.noteSlCnt, false, false);
    SoftlinkModel.setSoftlinks(cv.softlinks ?? {}, false, false);
    AigcModel.setTopics(cv.topics, true, false);
    AigcModel.setCurTopic(cv.curTopic, true, false);
    setTimeout(() => this.showBody(), 0);
  },

  // The whole note list after the first page a start showed: the list keeps
  // its scroll, the open note and the editor.
  fillNotes(notes) {
    Note.keepingScroll(() => NoteModel.setNotes(Array.isArray(notes) ? notes : [], true, false, [NoteModel.curNote ?? false]));
  },

  // The database does not open with this passphrase: the cover stays and
  // says so; nothing else starts.
  showDatabaseLocked() {
    stopAtCover('dbPassphraseWrong', 'locked');
  },

  // The notes' file is damaged, or empty although it held a library: the
  // cover stays and says which, and what to do; the file is left as it is
  // unless the user asks for an empty library.
  showDatabaseDamaged(problem) {
    if (problem?.empty) stopAtCover('dbMainEmpty', 'db-empty');
    else stopAtCover('dbMainDamaged', 'db-damaged');
    offerEmptyLibrary();
  },

  // What the settings file gave and was ignored, told once per start.
  showIgnoredSettings,

  // A folder, a device or a link to one stands where the notes' file
  // should be: the cover stays and names it; nothing is created over it.
  showNotesFileNotAFile(problem) {
    const folder = problem?.kind?.endsWith('a folder');
    stopAtCover(folder ? 'dbMainIsFolder' : 'dbMainIsSpecial', 'db-not-a-file', { path: problem?.path ?? 'ferrowick.db' });
  },

  // The data folder cannot be written and its notes' file cannot be read:
  // the cover stays and says so.
  showDataFolderUnreadable() {
    stopAtCover('dataFolderUnreadable', 'db-unreadable');
  },

  // The data folder cannot be written: the library is shown read-only. The
  // user is told at once, and again whenever a change is refused (once for
  // the changes of one moment).
  openReadOnly() {
    globalThis.document.body.dataset.library = 'read-only';
    let toldAt = -Infinity;
    const tell = () => {
      const now = Date.now();
      if (now - toldAt < READ_ONLY_QUIET_MS) return;
      toldAt = now;
      alertSelf(getLangTxt('dataFolderReadOnly'), getLangTxt('dbProblemTitle'));
    };
    onRefusedWrite(tell);
    tell();
  },

  // The attachments' file is damaged or empty: the notes open, and the user
  // is told once why attachments are unavailable.
  showAttachmentsDamaged(problem) {
    const key = problem?.empty === ASSETS_FILE ? 'dbAssetsEmpty' : 'dbAssetsDamaged';
    alertSelf(getLangTxt(key), getLangTxt('dbProblemTitle'));
    globalThis.document.body.dataset.assets = 'damaged';
  },

  // Removes the loading cover.
  showBody() {
    const doc = globalThis.document;
    doc.body.classList.remove('init');
    byId('cover')?.classList.add('displayNone');
    doc.body.dataset.state = 'shown';
    // When the first data was drawn, for the benchmarks: the frame after the
    // page is shown. The files are checked from then on, while idle.
    globalThis.requestAnimationFrame?.(() => globalThis.performance?.mark?.('bv-first-data-drawn'));
    watchDataFiles(tellDamageFound);
  },

  // The first layout of an account: sizes never known take the style
  // sheet's widths; the layout validates them and stores them with the
  // window size, so a new account's sizes go out as two changes (columns
  // with the window, then the chat sizes).
  setLayoutWidth() {
    const state = UserModel.state;
    const size = {};
    for (const key of Object.keys(SHEET_SIZES)) {
      if (Number(state[key]) > 0) {
        size[key] = Number(state[key]);
        continue;
      }
      const measured = this.measure[key]();
      size[key] = measured > 0 ? measured : SHEET_SIZES[key];
    }
    Resize.init();
    Resize.set3ColumnWidth(size.notebook_width, size.notelist_width, size.chat_width);
    Resize.set2ChatSplitters(size.chat_list_width, size.chat_input_height);
  },
};
