// The note model's new notes and ids, its server transfers (export and
// import) and its synchronisation writer.
import { log } from '../utils/log.js';
import { request } from './db.js';
import { EMPTY_CONTENT, storedContent } from './note-common.js';
import { ServerConf } from './server.js';
import { storeSyncRecords } from './sync-record.js';
import { UserModel } from './user.js';
import { parseWithBigInt, stringifyWithBigInt, toBigId, toBigIds } from './utils.js';

// What the synchronisation writer stores of a server note.
const NOTE_SYNC = {
  what: 'revsSyncNotes',
  kind: 'note',
  idKey: 'nid',
  command: 'sync_notes',
  jsonArg: 'notesJson',
  convert(n) {
    const id = toBigId(n?.id);
    const nid = toBigId(n?.nid);
    const bid = toBigId(n?.bid);
    const tags = toBigIds(n?.tags ?? []);
    if (id === null || nid === null || bid === null || tags === null) return null;
    const pool = n.pool;
    return [nid, {
      ...n,
      id,
      nid,
      bid,
      ...storedContent(n.atext?.text, n.atext?.attribs),
      pool: typeof pool === 'string' ? pool : stringifyWithBigInt(pool ?? {}),
      rev_offline: n.revhead,
      tags,
    }];
  },
};

export const noteTransfer = {
  // --- new notes and ids ------------------------------------------------

  // {id, title, text, pool, attribs} of a new note, or false.
  async newNoteInit(callback) {
    const done = typeof callback === 'function' ? callback : () => {};
    if (UserModel.onlineMode) {
      const r = await UserModel.withToken('/newDefaultPad', {});
      return done(r.ok ? r.data : false);
    }
    const r = await request('new_note_init', {});
    if (r.code !== 0 || !r.data || r.data.id === undefined) {
      if (r.code !== -1 && r.code !== -2) log.error('new_note_init failed:', r.msg);
      return done(false);
    }
    const ctx = Array.isArray(r.data.ctx) ? r.data.ctx : [];
    // The store answers the defaults of every account; prefer our own.
    const uid = UserModel.auth.identity;
    const pick = (key) => {
      const rows = ctx.filter((c) => c && c.key === key);
      const row = rows.find((c) => c.uid === uid) ?? rows[0];
      return row ? row.value : undefined;
    };
    // without the default text setting a new note starts as one empty line
    const text = pick('default_text');
    const content = typeof text === 'string' && text !== ''
      ? { text, attribs: pick('default_attribs'), pool: pick('default_pool') }
      : { ...EMPTY_CONTENT, pool: { numToAttrib: {}, nextNum: 0 } };
    return done({ id: r.data.id, title: pick('default_title'), ...content });
  },

  newNoteInitAsync() {
    return new Promise((resolve) => this.newNoteInit(resolve));
  },

  // Only the server issues bare note ids (the import needs it anyway).
  newNoteId(callback) {
    const done = typeof callback === 'function' ? callback : () => {};
    if (UserModel.onlineMode) return UserModel.newRemoteObjId('note', done);
    log.error('newNoteId: no note id source offline');
    return done(false);
  },

  // --- server transfers -------------------------------------------------

  async exportNotesByNotebook(bid, rev, type, progress, done, error) {
    const fail = typeof error === 'function' ? error : () => {};
    const loginT = UserModel.auth.login_t;
    const b = toBigId(bid);
    const origin = ServerConf.checkedOrigin();
    if (!loginT || !b || !type || !origin) return fail(false);
    try {
      const res = await fetch(`${origin}/b/${b}/export/${encodeURIComponent(type)}/${encodeURIComponent(loginT)}`);
      if (res.status !== 200) return fail(false);
      // ids past 2^53 must reach the export paths exact
      const list = parseWithBigInt(await res.text());
      return typeof done === 'function' ? done(Array.isArray(list) && list.length > 0 ? list : false) : undefined;
    } catch (e) {
      log.error('访问失败: ', e?.message ?? e);
      return fail(false);
    }
  },

  importNote(bid, formData, uploadProgress, downloadProgress, done, error) {
    const fail = typeof error === 'function' ? error : () => {};
    const loginT = UserModel.auth.login_t;
    const b = toBigId(bid);
    const origin = ServerConf.checkedOrigin();
    if (!loginT || !b || !origin) return fail(false);
    this.newNoteId((id) => {
      if (!id) return fail('获取笔记的新id错误');
      const url = `${origin}/b/${b}/p/${id}/import/${encodeURIComponent(loginT)}`;
      const XHR = globalThis.XMLHttpRequest;
      if (typeof XHR !== 'function') {
        log.error('importNote: no XMLHttpRequest');
        return fail(false);
      }
      const xhr = new XHR();
      const percent = (e) => (e.lengthComputable && e.total ? (e.loaded / e.total) * 100 : undefined);
      if (typeof uploadProgress === 'function') xhr.upload?.addEventListener('progress', (e) => uploadProgress(percent(e)));
      if (typeof downloadProgress === 'function') xhr.addEventListener('progress', (e) => downloadProgress(percent(e)));
      xhr.addEventListener('load', () => {
        if (xhr.status !== 200) return fail(false);
        try {
          if (typeof done === 'function') done(parseWithBigInt(xhr.responseText));
        } catch (e) {
          log.error('importNote: reply is not JSON', e.message);
          fail(false);
        }
      });
      xhr.addEventListener('error', () => fail(false));
      xhr.open('POST', url);
      xhr.send(formData);
    });
  },

  // --- synchronisation writer -------------------------------------------

  // Stores the server's current notes, deletes the ones it no longer has,
  // logs one "r-sync" record and raises the high-water marks (not with
  // {marks: false}: the synchronisation pass raises them once, itself).
  // A delete-only input is applied; an empty one is refused.
  async revsSyncNotes(notes, delNids, remoteCliId, { marks = true } = {}) {
    return storeSyncRecords(NOTE_SYNC, notes, delNids, remoteCliId, marks);
  },

};
