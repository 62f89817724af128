// Export and import in the page markup: the submenu's placement and band,
// the paced downloads (addresses, order, pauses, refusals), which notes an
// export takes, the reply's file name, and the import dialog's checks,
// refusals and success.
import assert from 'node:assert/strict';
import { after, beforeEach, describe, test } from 'node:test';
import { Lang } from '../../../src-web/static/langs/index.js';
import { NoteModel } from '../../../src-web/static/models/note.js';
import { NotebookModel } from '../../../src-web/static/models/notebook.js';
import { ServerConf } from '../../../src-web/static/models/server.js';
import { SyncModel } from '../../../src-web/static/models/sync.js';
import { UserModel } from '../../../src-web/static/models/user.js';
import { setLogSink } from '../../../src-web/static/utils/log.js';
import { byId, click, installDom } from '../utils/dom-env.mjs';

installDom();
setLogSink(() => {});
Lang.init();
const { EXPORT_NOT_DOWNLOADED, EXPORT_NOT_SAVED, ExportMenu, exportAddress, exportRefused, inSubmenuBand, offeredName, submenuPlace } = await import('../../../src-web/static/ctlers/menu-export.js');
const { setShell } = await import('../../../src-web/static/models/bridge.js');
const realSaveDownload = ExportMenu.saveDownload;
const { IMPORT_FAILED, IMPORT_OFFLINE, Impexp, NOT_TXT, isTxtPath } = await import('../../../src-web/static/ctlers/impexp.js');

const BIG = '1234567890123456789';
const alertText = () => (byId('alertModal').classList.contains('show') ? byId('alertBody').textContent : null);

describe('export submenu', () => {
  test('placed 12 px right of the entry and 12 px above it, upwards when it would cross the bottom', () => {
    const entry = { left: 100, right: 260, top: 500, bottom: 530 };
    assert.deepEqual(submenuPlace(entry, { width: 150, height: 200 }, 800), { left: 272, top: 488 });
    // 488 + 300 > 760: bottom aligned 12 px below the entry's bottom
    assert.deepEqual(submenuPlace(entry, { width: 150, height: 300 }, 760), { left: 272, top: 242 });
  });

  test('the band spans the entry height from its left edge to 12 px plus the submenu width beyond its right edge', () => {
    const entry = { left: 100, right: 260, top: 500, bottom: 530 };
    const cases = [
      [100, 500, true],
      [422, 530, true],
      [423, 515, false],
      [99, 515, false],
      [200, 531, false],
    ];
    for (const [x, y, want] of cases) assert.equal(inSubmenuBand(x, y, entry, 150), want, `${x},${y}`);
  });

  test('the reply names the file; folders and malformed encodings do not get through', () => {
    const cases = [
      [`attachment; filename="a.txt"; filename*=UTF-8''%E7%AC%94%E8%AE%B0.txt`, '笔记.txt'],
      ['attachment; filename="plain.md"', 'plain.md'],
      ['attachment; filename=bare.html', 'bare.html'],
      [`attachment; filename*=UTF-8''..%2F..%2Fetc%2Fpasswd`, '_.._etc_passwd'],
      [`attachment; filename="ok.txt"; filename*=UTF-8''%E0%A4`, 'ok.txt'],
      [null, 'fallback.txt'],
    ];
    for (const [header, want] of cases) assert.equal(offeredName(header, 'fallback.txt'), want, String(header));
  });

  test('the address keeps a 64-bit id exact and needs an origin and a token', () => {
    assert.equal(exportAddress('http://127.0.0.1:9001', BIG, 'txt', 't/1'), `http://127.0.0.1:9001/p/${BIG}/export/txt/t%2F1`);
    assert.equal(exportAddress('http://127.0.0.1:9001', 1n << 62n, 'md', 'tok'), `http://127.0.0.1:9001/p/${1n << 62n}/export/md/tok`);
    assert.equal(exportAddress(null, BIG, 'txt', 'tok'), null);
    assert.equal(exportAddress('http://127.0.0.1:9001', BIG, 'txt', ''), null);
  });
});

describe('export downloads', () => {
  let clicked;
  let waits;
  let targets;
  beforeEach(() => {
    installDom();
    Lang.init();
    ExportMenu.inited = false;
    targets = { handleExportIds: null, ctxmenuNoteIds: [], isNotebookNotelist: false, ctxmenuNotebookId: false };
    ExportMenu.init(targets);
    clicked = [];
    waits = [];
    ExportMenu.saveDownload = (href) => clicked.push(href);
    ExportMenu.wait = async (ms) => {
      waits.push({ ms, before: clicked.length });
    };
    ServerConf.origin = 'http://127.0.0.1:9001';
    UserModel.auth.login_t = 'tok';
  });

  test('each note in order, one click each, 10 s between two; nothing left in the holder', async () => {
    assert.equal(await ExportMenu.downloadExportNotes([BIG, '2', '3'], 'txt'), true);
    assert.deepEqual(clicked, [BIG, '2', '3'].map((id) => `http://127.0.0.1:9001/p/${id}/export/txt/tok`));
    assert.deepEqual(waits, [{ ms: 10000, before: 1 }, { ms: 10000, before: 2 }]);
    assert.equal(byId('exportModal').children.length, 0);
  });

  test('an empty list and a missing token are refused with an alert; a token lost midway stops the rest', async () => {
    assert.equal(await ExportMenu.downloadExportNotes([], 'pdf'), false);
    assert.equal(alertText(), '要导出的笔记不能为空');
    byId('alertModal').classList.remove('show');
    ExportMenu.wait = async () => {
      UserModel.auth.login_t = null;
    };
    assert.equal(await ExportMenu.downloadExportNotes(['1', '2'], 'pdf'), false);
    assert.equal(clicked.length, 1);
    assert.equal(alertText(), '登录Token获取错误');
  });

  test('the batch panel ids come first (once), then the note-list menu, then the notebook listing', async () => {
    const listed = [];
    const original = NoteModel.exportNotesByNotebook;
    NoteModel.exportNotesByNotebook = (bid, rev, type, progress, done) => {
      listed.push([bid, type]);
      done(bid === 'empty' ? false : [BIG, '7']);
    };
    try {
      targets.handleExportIds = ['5'];
      targets.ctxmenuNoteIds = ['6'];
      click(byId('exportTxt'));
      await new Promise((r) => setTimeout(r, 0));
      assert.deepEqual(clicked, ['http://127.0.0.1:9001/p/5/export/txt/tok']);
      assert.equal(targets.handleExportIds, null);
      await ExportMenu.handleExportHandler('md');
      assert.equal(clicked.at(-1), 'http://127.0.0.1:9001/p/6/export/md/tok');
      targets.isNotebookNotelist = true;
      targets.ctxmenuNotebookId = '42';
      await ExportMenu.handleExportHandler('velmora');
      assert.deepEqual(listed, [['42', 'velmora']]);
      assert.deepEqual(clicked.slice(-2), [BIG, '7'].map((id) => `http://127.0.0.1:9001/p/${id}/export/velmora/tok`));
      const before = clicked.length;
      targets.ctxmenuNotebookId = 'empty';
      await ExportMenu.handleExportHandler('txt');
      assert.equal(clicked.length, before, 'an empty notebook exports nothing');
    } finally {
      NoteModel.exportNotesByNotebook = original;
    }
  });

  test('a download that fails, is refused or is not written is told to the user; a saved one is not', async (t) => {
    const HREF = 'http://127.0.0.1:9001/p/5/export/txt/secret-token';
    const ok = () => new Response('note text', { headers: { 'Content-Disposition': 'attachment; filename="n.txt"' } });
    const brokenBody = () => ({ ok: true, status: 200, headers: new Headers(), arrayBuffer: async () => { throw new TypeError('body interrupted'); } });
    const cases = [
      // [what, fetch answer, write fails, alert]
      ['no connection', () => Promise.reject(new TypeError('Load failed')), false, EXPORT_NOT_DOWNLOADED],
      ['the reply cut short', async () => brokenBody(), false, EXPORT_NOT_DOWNLOADED],
      ['a note the server does not hold', async () => new Response('', { status: 404 }), false, exportRefused(404)],
      ['too many exports', async () => new Response('', { status: 429 }), false, exportRefused(429)],
      ['a file that cannot be written', async () => ok(), true, EXPORT_NOT_SAVED],
      ['a saved file', async () => ok(), false, null],
    ];
    const logs = [];
    setLogSink((level, args) => logs.push(args.map(String).join(' ')));
    try {
      for (const [what, answer, writeFails, alert] of cases) {
        byId('alertModal').classList.remove('show');
        const written = [];
        setShell({
          core: async (ns) => (ns === 'dialog' ? '/tmp/out.txt' : null),
          writeBinaryFile: async (path, bytes) => {
            if (writeFails) throw new Error('EACCES');
            written.push([path, bytes.length]);
          },
        });
        t.mock.method(globalThis, 'fetch', answer);
        assert.equal(await realSaveDownload.call(ExportMenu, HREF, 'fallback.txt'), alert === null, what);
        assert.equal(alertText(), alert, what);
        assert.deepEqual(written, alert === null ? [['/tmp/out.txt', 9]] : [], what);
        t.mock.restoreAll();
      }
    } finally {
      setShell(null);
      setLogSink(() => {});
    }
    assert.ok(!logs.some((l) => l.includes('secret-token')), 'the address is never logged');
    assert.notEqual(exportRefused(500), exportRefused(429));
    assert.ok(exportRefused(500).includes('500'));
  });

  test('both submenus list the seven types in order; the hidden entries keep their class', () => {
    for (const id of ['exportNotesCtxMenu', 'exportNoteCtxMenu']) {
      assert.deepEqual([...byId(id).querySelectorAll('li')].map((li) => li.getAttribute('data-export')), ['pdf', 'html', 'doc', 'txt', 'odt', 'md', 'velmora']);
    }
    assert.equal(byId('exportPdf').closest('.ctxMenu').id, 'exportNotesCtxMenu');
  });
});

describe('import dialog', () => {
  let imported;
  let reply;
  let states;
  const original = { importNote: NoteModel.importNote, setState: UserModel.setState, getLatestClis: SyncModel.getLatestClis, sync: SyncModel.handleSyncBetweenLocalAndServer };
  beforeEach(() => {
    installDom();
    Lang.init();
    Impexp.alreadyInit = false;
    Impexp.init();
    imported = [];
    states = [];
    reply = { code: 0, msg: 'ok', data: { padId: BigInt(BIG) } };
    NoteModel.importNote = (bid, form, up, down, done, fail) => {
      imported.push(bid);
      if (reply) done(reply);
      else fail(false);
    };
    UserModel.setState = (...args) => states.push(args);
    SyncModel.getLatestClis = async () => [];
    SyncModel.handleSyncBetweenLocalAndServer = async () => false;
    UserModel.onlineMode = true;
  });
  const msg = () => byId('importCtxMsg').textContent;
  const shown = () => byId('importModal').classList.contains('show');

  test('only a .txt name in any letter case is accepted', () => {
    const cases = [['C:\\fakepath\\notes.TXT', true], ['notes.txt', true], ['notes.Txt', true], ['notes.md', false], ['notes.txt.md', false], ['txt', false], ['', false]];
    for (const [path, want] of cases) assert.equal(isTxtPath(path), want, path);
  });

  test('a Markdown file is refused, and the Import button then only repeats the message', async () => {
    Impexp.open('9');
    Impexp.fileChosen('notes.md');
    assert.equal(msg(), NOT_TXT);
    Impexp.say('');
    assert.equal(await Impexp.submit(), false);
    assert.equal(msg(), NOT_TXT);
    assert.deepEqual(imported, []);
  });

  test('without a target notebook, or offline, nothing is sent and the dialog says why', async () => {
    Impexp.open(null);
    Impexp.fileChosen('a.TXT');
    assert.equal(await Impexp.submit(), false);
    assert.equal(msg(), NOT_TXT);
    Impexp.refreshImportTo('9');
    Impexp.fileChosen('a.TXT');
    UserModel.onlineMode = false;
    assert.equal(await Impexp.submit(), false);
    assert.equal(msg(), IMPORT_OFFLINE);
    assert.deepEqual(imported, []);
    assert.ok(shown());
  });

  test('a failed import keeps the dialog and its choice; a refusal in the reply counts as one', async () => {
    for (const r of [null, { code: 3, msg: 'token', data: null }, { code: 0, data: {} }]) {
      reply = r;
      Impexp.open('9');
      Impexp.fileChosen('a.txt');
      assert.equal(await Impexp.submit(), false, JSON.stringify(r));
      assert.equal(msg(), IMPORT_FAILED);
      assert.ok(shown() && Impexp.validatedFile && Impexp.opNotebookId === '9');
    }
    assert.deepEqual(states, []);
  });

  test('success opens the new note in its notebook, the id exact, and closes the dialog', async () => {
    Impexp.open('9');
    Impexp.fileChosen('a.txt');
    assert.equal(await Impexp.submit(), true);
    assert.deepEqual(imported, ['9']);
    assert.deepEqual(states, [[
      { cur_note_id: BIG, last_is_nav: false, cur_nav_type: 'notebook', cur_notebook_id: '9', nav_notebook_id: '9' },
      false, true, false,
      ['notes', 'noteCnt', 'noteCntByNotebook', { curNote: BIG }],
    ]]);
    assert.ok(!shown());
    assert.equal(Impexp.opNotebookId, null);
  });

  test('the header shows the notebook title as text', () => {
    NotebookModel.cacheId2Obj['9'] = { id: '9', title: '<img src=x onerror=alert(1)>&lt;b&gt;' };
    Impexp.open('9');
    assert.equal(byId('importNoteHeader').textContent, '<img src=x onerror=alert(1)><b>');
    assert.equal(byId('importNoteHeader').children.length, 0);
    delete NotebookModel.cacheId2Obj['9'];
  });

  after(() => {
    NoteModel.importNote = original.importNote;
    UserModel.setState = original.setState;
    SyncModel.getLatestClis = original.getLatestClis;
    SyncModel.handleSyncBetweenLocalAndServer = original.sync;
  });
});
