// Object store on its own origin: the subset of the cloud object storage REST
// API that the storage SDK's uploadFile and getObjectUrl send. Every request
// needs the session token of a credential from "/cosSts" and a well-formed
// authorization (header, or query for signed URLs); keys live under
// "<identity>/". Signatures themselves are not recomputed.
import crypto from 'node:crypto';
import { BodyTooLarge, cors, readBody, sendText } from './http.js';
import { escapeHtml, randomToken, sleep } from './util.js';

const BODY_LIMIT = 64 * 1024 * 1024;
const AUTH_FIELDS = ['q-sign-algorithm', 'q-ak', 'q-sign-time', 'q-key-time', 'q-header-list', 'q-url-param-list', 'q-signature'];
const EXPOSE = ['ETag', 'Content-Length', 'Content-Disposition', 'x-cos-request-id'];

const md5 = (buf) => crypto.createHash('md5').update(buf).digest('hex');
const xmlEsc = (s) => escapeHtml(s);

function xml(res, status, body, headers = {}) {
  sendText(res, status, `<?xml version="1.0" encoding="UTF-8"?>\n${body}`, 'application/xml', {
    'x-cos-request-id': randomToken(8),
    ...headers,
  });
}

function xmlError(res, status, code, message, resource) {
  xml(res, status, `<Error><Code>${code}</Code><Message>${xmlEsc(message)}</Message>`
    + `<Resource>${xmlEsc(resource)}</Resource><RequestId>${randomToken(8)}</RequestId></Error>`);
}

function parseAuth(text) {
  const fields = {};
  for (const part of String(text || '').split('&')) {
    const i = part.indexOf('=');
    if (i > 0) fields[part.slice(0, i)] = part.slice(i + 1);
  }
  return fields;
}

function wellFormed(a) {
  return AUTH_FIELDS.every((k) => typeof a[k] === 'string')
    && a['q-sign-algorithm'] === 'sha1'
    && /^\d+;\d+$/.test(a['q-sign-time'])
    && /^\d+;\d+$/.test(a['q-key-time'])
    && /^[0-9a-f]{40}$/.test(a['q-signature'])
    && a['q-ak'].length > 0;
}

// <Part><PartNumber>1</PartNumber><ETag>"…"</ETag></Part> …
function parseCompleteBody(text) {
  const parts = [];
  const re = /<Part>([\s\S]*?)<\/Part>/g;
  let m;
  while ((m = re.exec(text)) && parts.length <= 10000) {
    const n = /<PartNumber>\s*(\d+)\s*<\/PartNumber>/.exec(m[1]);
    const e = /<ETag>([\s\S]*?)<\/ETag>/.exec(m[1]);
    if (!n) return null;
    const etag = e ? e[1].replace(/&quot;/g, '"').trim() : '';
    parts.push({ n: Number(n[1]), etag });
  }
  return parts;
}

export function createStore(world) {
  function authorise(req, url, scopeKey) {
    const q = url.searchParams;
    const auth = req.headers.authorization
      ? parseAuth(req.headers.authorization)
      : Object.fromEntries(AUTH_FIELDS.map((k) => [k, q.get(k)]).filter(([, v]) => v !== null));
    const token = req.headers['x-cos-security-token'] || q.get('x-cos-security-token') || '';
    if (!wellFormed(auth)) return { status: 403, code: 'AccessDenied', message: 'authorization missing or malformed' };
    const c = world.credentials.get(auth['q-ak']);
    if (!c) return { status: 403, code: 'InvalidAccessKeyId', message: 'unknown credential' };
    if (!token || token !== c.sessionToken) return { status: 403, code: 'InvalidToken', message: 'session token missing or not that of the credential' };
    if (world.now() / 1000 > c.expiredTime) return { status: 403, code: 'AccessDenied', message: 'credential expired' };
    if (!scopeKey.startsWith(`${c.identity}/`)) return { status: 403, code: 'AccessDenied', message: 'key outside the credential\'s identity' };
    return { ok: true, credential: c };
  }

  async function handle(req, res, url) {
    const q = url.searchParams;
    let key;
    try {
      key = decodeURIComponent(url.pathname.slice(1));
    } catch {
      return { status: 400, send: () => xmlError(res, 400, 'InvalidURI', 'bad key encoding', url.pathname) };
    }
    const isList = key === '' && q.has('uploads') && req.method === 'GET';
    const scope = isList ? (q.get('prefix') || '') : key;
    if (!key && !isList) return { status: 400, send: () => xmlError(res, 400, 'InvalidRequest', 'no key', '/') };
    const a = authorise(req, url, scope);
    if (!a.ok) return { status: a.status, send: () => xmlError(res, a.status, a.code, a.message, url.pathname) };
    const identity = a.credential.identity;

    if (isList) {
      const rows = [...world.uploads.entries()]
        .filter(([, u]) => u.key.startsWith(scope) && u.identity === identity)
        .map(([id, u]) => `<Upload><Key>${xmlEsc(u.key)}</Key><UploadId>${id}</UploadId><StorageClass>STANDARD</StorageClass>`
          + `<Initiated>${new Date(u.initiated).toISOString()}</Initiated></Upload>`).join('');
      return { status: 200, send: () => xml(res, 200, `<ListMultipartUploadsResult><Bucket>stand-in</Bucket><Prefix>${xmlEsc(scope)}</Prefix>`
        + `${rows}<IsTruncated>false</IsTruncated></ListMultipartUploadsResult>`) };
    }

    const uploadId = q.get('uploadId');
    if (req.method === 'PUT') {
      let body;
      try {
        body = await readBody(req, BODY_LIMIT);
      } catch (e) {
        if (e instanceof BodyTooLarge) return { status: 413, send: () => xmlError(res, 413, 'EntityTooLarge', e.message, key) };
        throw e;
      }
      const etag = `"${md5(body)}"`;
      if (uploadId !== null) {
        const u = world.uploads.get(uploadId);
        const n = Number(q.get('partNumber'));
        if (!u || u.key !== key) return { status: 404, send: () => xmlError(res, 404, 'NoSuchUpload', 'unknown upload', key) };
        if (!Number.isInteger(n) || n < 1 || n > 10000) return { status: 400, send: () => xmlError(res, 400, 'InvalidArgument', 'partNumber 1..10000', key) };
        u.parts.set(n, { body, etag, at: world.now() });
        return { status: 200, size: body.length, send: () => sendText(res, 200, '', 'text/plain', { ETag: etag }) };
      }
      world.objects.set(key, { body, etag, contentType: req.headers['content-type'] || 'application/octet-stream', identity, at: world.now() });
      return { status: 200, size: body.length, send: () => sendText(res, 200, '', 'text/plain', { ETag: etag }) };
    }

    if (req.method === 'POST' && q.has('uploads')) {
      await readBody(req, 1024 * 1024);
      const id = randomToken(16);
      world.uploads.set(id, { key, identity, parts: new Map(), initiated: world.now(), contentType: req.headers['content-type'] || 'application/octet-stream' });
      return { status: 200, send: () => xml(res, 200, `<InitiateMultipartUploadResult><Bucket>stand-in</Bucket><Key>${xmlEsc(key)}</Key>`
        + `<UploadId>${id}</UploadId></InitiateMultipartUploadResult>`) };
    }

    if (req.method === 'POST' && uploadId !== null) {
      const text = (await readBody(req, 4 * 1024 * 1024)).toString('utf8');
      const u = world.uploads.get(uploadId);
      if (!u || u.key !== key) return { status: 404, send: () => xmlError(res, 404, 'NoSuchUpload', 'unknown upload', key) };
      const listed = parseCompleteBody(text);
      if (!listed || !listed.length) return { status: 400, send: () => xmlError(res, 400, 'MalformedXML', 'no parts listed', key) };
      for (let i = 0; i < listed.length; i++) {
        const p = u.parts.get(listed[i].n);
        if (!p || p.etag !== listed[i].etag || (i > 0 && listed[i].n <= listed[i - 1].n)) {
          return { status: 400, send: () => xmlError(res, 400, 'InvalidPart', `part ${listed[i].n} missing, out of order or with another ETag`, key) };
        }
      }
      const body = Buffer.concat(listed.map((p) => u.parts.get(p.n).body));
      const etag = `"${md5(body)}-${listed.length}"`;
      world.objects.set(key, { body, etag, contentType: u.contentType, identity, at: world.now() });
      world.uploads.delete(uploadId);
      return { status: 200, size: body.length, send: () => xml(res, 200, `<CompleteMultipartUploadResult><Location>${xmlEsc(url.host + url.pathname)}</Location>`
        + `<Bucket>stand-in</Bucket><Key>${xmlEsc(key)}</Key><ETag>${xmlEsc(etag)}</ETag></CompleteMultipartUploadResult>`) };
    }

    if (req.method === 'GET' && uploadId !== null) {
      const u = world.uploads.get(uploadId);
      if (!u || u.key !== key) return { status: 404, send: () => xmlError(res, 404, 'NoSuchUpload', 'unknown upload', key) };
      const rows = [...u.parts.entries()].sort((x, y) => x[0] - y[0])
        .map(([n, p]) => `<Part><PartNumber>${n}</PartNumber><LastModified>${new Date(p.at).toISOString()}</LastModified>`
          + `<ETag>${xmlEsc(p.etag)}</ETag><Size>${p.body.length}</Size></Part>`).join('');
      return { status: 200, send: () => xml(res, 200, `<ListPartsResult><Bucket>stand-in</Bucket><Key>${xmlEsc(key)}</Key><UploadId>${uploadId}</UploadId>`
        + `${rows}<IsTruncated>false</IsTruncated></ListPartsResult>`) };
    }

    if (req.method === 'DELETE') {
      if (uploadId !== null) world.uploads.delete(uploadId);
      else world.objects.delete(key);
      return { status: 204, send: () => { res.writeHead(204); res.end(); } };
    }

    if (req.method === 'GET' || req.method === 'HEAD') {
      const o = world.objects.get(key);
      if (!o) return { status: 404, send: () => xmlError(res, 404, 'NoSuchKey', 'no such key', key) };
      const headers = { ETag: o.etag, 'Last-Modified': new Date(o.at).toUTCString() };
      const disposition = q.get('response-content-disposition');
      if (disposition && !/[\r\n]/.test(disposition)) headers['Content-Disposition'] = disposition;
      return {
        status: 200,
        size: o.body.length,
        send: () => {
          res.writeHead(200, { 'Content-Type': o.contentType, 'Content-Length': o.body.length, ...headers });
          res.end(req.method === 'HEAD' ? undefined : o.body);
        },
      };
    }
    return { status: 405, send: () => xmlError(res, 405, 'MethodNotAllowed', req.method, key) };
  }

  // An armed "store:<METHOD>" fault: true when it answered the request.
  async function withFault(req, res, url) {
    const fault = world.faults.take(`store:${req.method}`);
    if (!fault) return false;
    if (fault.mode === 'delay') {
      await sleep(fault.ms);
      return false;
    }
    world.journal.add({ via: 'store', method: req.method, path: url.pathname, query: [], status: fault.mode === 'http' ? 500 : null, fault: fault.mode });
    req.resume();
    if (fault.mode === 'reset') req.socket.destroy();
    else xmlError(res, 500, 'InternalError', 'injected store failure', url.pathname);
    return true;
  }

  return async function store(req, res, url) {
    if (cors(req, res, { expose: EXPOSE })) return;
    if (await withFault(req, res, url)) return;
    let r;
    try {
      r = await handle(req, res, url);
    } catch (e) {
      world.log(`[store] ${req.method} ${url.pathname} failed: ${e.stack || e}`);
      r = { status: 500, send: () => xmlError(res, 500, 'InternalError', 'stand-in failure', url.pathname) };
    }
    const query = [...url.searchParams.keys()].filter((k) => !k.startsWith('q-') && k !== 'x-cos-security-token');
    world.journal.add({ via: 'store', method: req.method, path: url.pathname, query, status: r.status, size: r.size ?? null });
    world.log(`[store] ${req.method} ${url.pathname} -> ${r.status}`);
    r.send();
  };
}
