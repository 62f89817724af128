// Export and import outside the API base, the sign-in token in the path:
//   GET  /p/{nid}/export/{type}/{loginT}
//   GET  /b/{bid}/export/{type}/{loginT}
//   POST /b/{bid}/p/{newId}/import/{loginT}   (multipart, field "file")
import zlib from 'node:zlib';
import Busboy from 'busboy';
import { stringifyBig } from './json.js';
import { sendJson, sendText } from './http.js';
import { escapeHtml, idText, isDecimal, randomKey, sleep } from './util.js';

const EXPORT_TYPES = ['pdf', 'html', 'doc', 'txt', 'odt', 'md', 'velmora'];
const EXPORT_WINDOW_MS = 90 * 1000;
const EXPORTS_PER_WINDOW = 10;
const IMPORT_LIMIT = 10 * 1024 * 1024;

const P_EXPORT = /^\/p\/([^/]+)\/export\/([^/]+)\/([^/]+)$/;
const B_EXPORT = /^\/b\/([^/]+)\/export\/([^/]+)\/([^/]+)$/;
const B_IMPORT = /^\/b\/([^/]+)\/p\/([^/]+)\/import\/([^/]+)$/;

function tokenOf(world, raw) {
  try {
    return world.tokenAccount(decodeURIComponent(raw));
  } catch {
    return null;
  }
}

export function matchFiles(pathname) {
  return P_EXPORT.test(pathname) || B_EXPORT.test(pathname) || B_IMPORT.test(pathname);
}

function safeName(title) {
  const t = String(title ?? '').replace(/[\\/:*?"<>|\u0000-\u001f]/g, '_').trim();
  return t || 'untitled';
}

function disposition(name) {
  const ascii = name.replace(/[^\x20-\x7e]/g, '_');
  return `attachment; filename="${ascii}"; filename*=UTF-8''${encodeURIComponent(name)}`;
}

// A one-page PDF with the text's lines (Latin-1 only; other characters as "?").
function pdfOf(title, text) {
  const esc = (s) => s.replace(/[^\x20-\x7e]/g, '?').replace(/([\\()])/g, '\\$1');
  const lines = [title, '', ...text.split('\n')].slice(0, 60);
  const stream = `BT /F1 11 Tf 50 800 Td 14 TL ${lines.map((l) => `(${esc(l)}) '`).join(' ')} ET`;
  const objs = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    `<< /Length ${Buffer.byteLength(stream, 'latin1')} >>\nstream\n${stream}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  let out = '%PDF-1.4\n';
  const offsets = [];
  objs.forEach((o, i) => {
    offsets.push(Buffer.byteLength(out, 'latin1'));
    out += `${i + 1} 0 obj\n${o}\nendobj\n`;
  });
  const xref = Buffer.byteLength(out, 'latin1');
  out += `xref\n0 ${objs.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('')}`;
  out += `trailer\n<< /Size ${objs.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

// A stored (uncompressed) zip, enough for an OpenDocument text file.
function zipOf(files) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, data] of files) {
    const n = Buffer.from(name, 'utf8');
    const crc = zlib.crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0); local.writeUInt16LE(20, 4); local.writeUInt16LE(0x0800, 6);
    local.writeUInt16LE(0, 8); local.writeUInt32LE(crc, 14); local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22); local.writeUInt16LE(n.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0); central.writeUInt16LE(20, 4); central.writeUInt16LE(20, 6);
    central.writeUInt16LE(0x0800, 8); central.writeUInt32LE(crc, 16); central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24); central.writeUInt16LE(n.length, 28); central.writeUInt32LE(offset, 42);
    locals.push(local, n, data);
    centrals.push(central, n);
    offset += 30 + n.length + data.length;
  }
  const cd = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0); end.writeUInt16LE(files.length, 8); end.writeUInt16LE(files.length, 10);
  end.writeUInt32LE(cd.length, 12); end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, cd, end]);
}

function odtOf(title, text) {
  const paras = [title, ...text.split('\n')].map((l) => `<text:p>${escapeHtml(l)}</text:p>`).join('');
  const content = '<?xml version="1.0" encoding="UTF-8"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
    + `xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2"><office:body><office:text>${paras}</office:text></office:body></office:document-content>`;
  const manifest = '<?xml version="1.0" encoding="UTF-8"?><manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">'
    + '<manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.text"/>'
    + '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/></manifest:manifest>';
  return zipOf([
    ['mimetype', Buffer.from('application/vnd.oasis.opendocument.text')],
    ['content.xml', Buffer.from(content)],
    ['META-INF/manifest.xml', Buffer.from(manifest)],
  ]);
}

function htmlOf(title, text) {
  return `<!DOCTYPE html><html><head><meta charset="utf-8"><title>${escapeHtml(title)}</title></head><body>`
    + `<h1>${escapeHtml(title)}</h1>${text.split('\n').map((l) => `<p>${escapeHtml(l)}</p>`).join('')}</body></html>`;
}

function rendered(type, note) {
  const title = String(note.title ?? '');
  const text = note.atext && typeof note.atext.text === 'string' ? note.atext.text : '';
  switch (type) {
    case 'txt': return { body: Buffer.from(text), mime: 'text/plain; charset=utf-8', ext: 'txt' };
    case 'md': return { body: Buffer.from(text), mime: 'text/markdown; charset=utf-8', ext: 'md' };
    case 'html': return { body: Buffer.from(htmlOf(title, text)), mime: 'text/html; charset=utf-8', ext: 'html' };
    case 'velmora': return { body: Buffer.from(stringifyBig(note)), mime: 'application/json; charset=utf-8', ext: 'velmora' };
    case 'pdf': return { body: pdfOf(title, text), mime: 'application/pdf', ext: 'pdf' };
    // Word opens an HTML document saved as .doc.
    case 'doc': return { body: Buffer.from(htmlOf(title, text)), mime: 'application/msword', ext: 'doc' };
    case 'odt': return { body: odtOf(title, text), mime: 'application/vnd.oasis.opendocument.text', ext: 'odt' };
    default: return null;
  }
}

// Text of an imported file: LF line ends and a final line feed.
export function importedText(raw) {
  let t = raw.replace(/^\uFEFF/, '').replace(/\r\n?/g, '\n');
  if (!t.endsWith('\n')) t += '\n';
  return t;
}

export function attribsOf(text) {
  const lines = (text.match(/\n/g) || []).length;
  return `|${lines.toString(36)}+${text.length.toString(36)}`;
}

function readUpload(req) {
  return new Promise((resolve, reject) => {
    let bb;
    try {
      bb = Busboy({ headers: req.headers, defParamCharset: 'utf8', limits: { fileSize: IMPORT_LIMIT, files: 1, fields: 20 } });
    } catch (e) {
      reject(e);
      return;
    }
    let file = null;
    let tooBig = false;
    bb.on('file', (name, stream, info) => {
      const chunks = [];
      stream.on('data', (c) => chunks.push(c));
      stream.on('limit', () => { tooBig = true; });
      stream.on('end', () => {
        if (name === 'file') file = { filename: info.filename || '', data: Buffer.concat(chunks) };
      });
    });
    bb.on('error', reject);
    bb.on('close', () => resolve({ file, tooBig }));
    req.pipe(bb);
  });
}

export function createFiles(world) {
  function journal(req, path, status) {
    world.journal.add({ via: 'http', method: req.method, path: path.replace(/\/[^/]+$/, '/{loginT}'), status });
  }

  async function withFault(req, res, target) {
    const fault = world.faults.take(target);
    if (!fault) return false;
    switch (fault.mode) {
      case 'code':
      case 'http': sendText(res, 500, 'injected server error'); return true;
      case 'nodata': sendJson(res, 200, { code: 0, msg: 'ok', data: null }); return true;
      case 'garbage': sendText(res, 200, '<html>not json {', 'application/json; charset=utf-8'); return true;
      case 'reset': req.socket.destroy(); return true;
      case 'delay': await sleep(fault.ms); return false;
      default: return false;
    }
  }

  async function exportNote(req, res, nid, type, token) {
    const account = tokenOf(world, token);
    if (!account) return sendText(res, 403, 'token unknown or revoked');
    if (!isDecimal(nid)) { world.fault('http:/p/export', 'note id is not decimal', { nid }); return sendText(res, 400, 'bad note id'); }
    if (!EXPORT_TYPES.includes(type)) { world.fault('http:/p/export', 'unknown export type', { type }); return sendText(res, 400, 'unknown type'); }
    const note = account.records.note.get(nid);
    if (!note) return sendText(res, 404, 'note not found');
    const now = world.now();
    account.exports = account.exports.filter((t) => t > now - EXPORT_WINDOW_MS);
    if (account.exports.length >= EXPORTS_PER_WINDOW) return sendText(res, 429, 'too many exports', 'text/plain; charset=utf-8', { 'Retry-After': '90' });
    account.exports.push(now);
    const r = rendered(type, note);
    const name = `${safeName(note.title)}.${r.ext}`;
    sendText(res, 200, r.body, r.mime, { 'Content-Disposition': disposition(name) });
  }

  function exportNotebook(req, res, bid, type, token) {
    const account = tokenOf(world, token);
    if (!account) return sendText(res, 403, 'token unknown or revoked');
    if (!isDecimal(bid)) { world.fault('http:/b/export', 'notebook id is not decimal', { bid }); return sendText(res, 400, 'bad notebook id'); }
    if (!EXPORT_TYPES.includes(type)) { world.fault('http:/b/export', 'unknown export type', { type }); return sendText(res, 400, 'unknown type'); }
    const ids = [...account.records.note.values()]
      .filter((n) => idText(n.bid) === bid && !n.trash)
      .sort((a, b) => Number(b.updated_at ?? 0) - Number(a.updated_at ?? 0))
      .map((n) => BigInt(idText(n.nid)));
    sendJson(res, 200, ids);
  }

  async function importNote(req, res, bid, newId, token) {
    const account = tokenOf(world, token);
    if (!account) { req.resume(); return sendText(res, 403, 'token unknown or revoked'); }
    if (!isDecimal(bid) || !isDecimal(newId)) {
      req.resume();
      world.fault('http:/b/import', 'ids in the path are not decimal', { bid, newId });
      return sendJson(res, 400, { code: 2, msg: 'bad id', data: null });
    }
    if (!account.issued.note.has(newId)) world.fault('http:/b/import', 'newId was never issued as a note id (rounded?)', { newId });
    let upload;
    try {
      upload = await readUpload(req);
    } catch (e) {
      world.fault('http:/b/import', 'body is not multipart form data', { error: String(e.message || e) });
      return sendJson(res, 400, { code: 2, msg: 'multipart body expected', data: null });
    }
    if (upload.tooBig) return sendJson(res, 413, { code: 2, msg: 'file too large', data: null });
    if (!upload.file) {
      world.fault('http:/b/import', 'no field "file"');
      return sendJson(res, 400, { code: 2, msg: 'field "file" missing', data: null });
    }
    const text = importedText(upload.file.data.toString('utf8'));
    const title = upload.file.filename.replace(/\.txt$/i, '');
    const now = world.now();
    const note = {
      id: newId, uid: account.identity, nid: newId, bid, title,
      atext: { text, attribs: attribsOf(text) }, pool: { numToAttrib: {}, nextNum: 0 },
      pinned: false, starred: false, trash: false, tags: [], sl_type: 'src', srcuid: '', srcid: '', readonly: false,
      revhead: 0, updated_at: now, created_at: now,
    };
    world.putRecord(account, 'note', note);
    // Logged as a complete create so the note reaches the page by pull or replay.
    const cli = {
      key: randomKey(20), cmd: 'cn', uid: account.identity, timestamp: now,
      nid: newId, bid, title, text, attribs: note.atext.attribs, pool: { numToAttrib: {}, nextNum: 0 },
      pinned: false, starred: false, trash: false, tags: [], sl_type: 'src', srcuid: '', srcid: '', readonly: false,
      path: world.notebookPath(account, bid) + bid + '-',
    };
    world.logEntry(account, cli, now);
    sendJson(res, 200, { code: 0, msg: 'ok', data: { padId: BigInt(newId) } });
  }

  return async function files(req, res, url) {
    const path = url.pathname;
    let m;
    let status = null;
    const origEnd = res.end.bind(res);
    res.end = (...a) => { status = res.statusCode; return origEnd(...a); };
    try {
      if (req.method === 'GET' && (m = P_EXPORT.exec(path))) {
        if (!(await withFault(req, res, 'http:/p/export'))) await exportNote(req, res, m[1], m[2], m[3]);
      } else if (req.method === 'GET' && (m = B_EXPORT.exec(path))) {
        if (!(await withFault(req, res, 'http:/b/export'))) exportNotebook(req, res, m[1], m[2], m[3]);
      } else if (req.method === 'POST' && (m = B_IMPORT.exec(path))) {
        if (await withFault(req, res, 'http:/b/import')) req.resume();
        else await importNote(req, res, m[1], m[2], m[3]);
      } else {
        sendText(res, 405, 'method not allowed');
      }
    } finally {
      journal(req, path, status);
      world.log(`[files] ${req.method} ${path.replace(/\/[^/]+$/, '/…')} -> ${status}`);
    }
  };
}
