// The online paths of the models against a small local HTTP server, and
// the file-output helpers against a recording file service.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, test } from 'node:test';
import { setShell } from '../../../src-web/static/models/bridge.js';
import { saveAsBase64ToFile, saveAsFileToNewPath } from '../../../src-web/static/models/file-output.js';
import { NoteModel } from '../../../src-web/static/models/note.js';
import { NotebookModel } from '../../../src-web/static/models/notebook.js';
import { ServerConf } from '../../../src-web/static/models/server.js';
import { UserModel } from '../../../src-web/static/models/user.js';
import { logged } from '../support/page.js';

const requests = [];
let reply = () => '{"code":0,"msg":"","data":{"id":1817085303345672193}}';
const server = createServer((req, res) => {
  let body = '';
  req.on('data', (d) => (body += d));
  req.on('end', () => {
    requests.push({ method: req.method, url: req.url, type: req.headers['content-type'], form: new URLSearchParams(body) });
    const [status, text] = [].concat(reply(req));
    res.writeHead(typeof status === 'number' ? status : 200);
    res.end(typeof status === 'number' ? text : status);
  });
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
after(() => server.close());
ServerConf.origin = `http://127.0.0.1:${server.address().port}`;
ServerConf.apiKey = 'k'.repeat(64);

function online(token = 'tok') {
  UserModel.onlineMode = true;
  UserModel.auth.identity = 'me@x';
  UserModel.auth.login_t = token;
}

test('new server ids: form-encoded with key and token, exact beyond 2^53', async () => {
  online();
  const id = await new Promise((resolve) => NotebookModel.newNotebookId(resolve));
  assert.equal(id, 1817085303345672193n);
  const r = requests.at(-1);
  assert.equal(r.url, '/api/1.0.0/newObjId');
  assert.match(r.type, /^application\/x-www-form-urlencoded/);
  assert.deepEqual(Object.fromEntries(r.form), { apikey: ServerConf.apiKey, loginT: 'tok', idType: 'notebook' });

  reply = () => '{"code":0,"msg":"","data":null}';
  assert.equal(await new Promise((resolve) => NoteModel.newNoteId(resolve)), false);
  assert.ok(logged('请求返回失败: '));
  reply = () => [500, 'no'];
  assert.equal(await new Promise((resolve) => NoteModel.newNoteId(resolve)), false);
  assert.ok(logged('访问失败: '));

  const before = requests.length;
  online('');
  assert.equal(await new Promise((resolve) => NoteModel.newNoteId(resolve)), false);
  assert.equal(requests.length, before, 'no token: nothing sent');
  assert.ok(logged('登录失败: login token is null'));
});

test('a new note online comes from "/newDefaultPad"', async () => {
  online();
  reply = () => '{"code":0,"data":{"id":1817085303345672199,"title":"T","text":"x\\n","pool":"{}","attribs":"|1+2"}}';
  const init = await NoteModel.newNoteInitAsync();
  assert.deepEqual(init, { id: 1817085303345672199n, title: 'T', text: 'x\n', pool: '{}', attribs: '|1+2' });
  assert.equal(requests.at(-1).url, '/api/1.0.0/newDefaultPad');
  UserModel.onlineMode = false;
});

test('export listing: the ids on 200, false otherwise', async () => {
  online();
  reply = () => '[1, 2]';
  const got = await new Promise((resolve) => NoteModel.exportNotesByNotebook(1817085303345672193n, 0, 'md', null, resolve, () => resolve('error')));
  assert.deepEqual(got, [1, 2]);
  assert.equal(requests.at(-1).url, '/b/1817085303345672193/export/md/tok');
  reply = () => [404, 'x'];
  assert.equal(await new Promise((resolve) => NoteModel.exportNotesByNotebook(5n, 0, 'md', null, resolve, resolve)), false);
  assert.equal(await new Promise((resolve) => NoteModel.exportNotesByNotebook(5n, 0, '', null, resolve, resolve)), false);
  UserModel.onlineMode = false;
});

test('file output: fetched or Base64 bytes through the shell; null without a file service', async () => {
  const written = [];
  setShell({ invoke: null, writeBinaryFile: async (p, bytes) => written.push([p, [...bytes]]) });
  assert.equal(await saveAsBase64ToFile('AAH/', 'a.bin'), 'a.bin');
  assert.equal(await saveAsFileToNewPath('data:application/octet-stream;base64,AAH/', '/abs/b.bin'), '/abs/b.bin');
  assert.deepEqual(written, [['a.bin', [0, 1, 255]], ['/abs/b.bin', [0, 1, 255]]]);
  setShell({});
  assert.equal(await saveAsBase64ToFile('AA==', 'c.bin'), null);
});
