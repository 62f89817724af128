// Export and import paths outside the API base.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseBig } from '../lib/json.js';
import { startServer } from '../testlib/harness.mjs';

const NID = '7100000000000000051';
const BID = '7100000000000000052';

async function setup() {
  const s = await startServer();
  const { login_t: loginT, identity } = await s.account('ola@example.org');
  const note = (nid, title, text, extra = {}) => ({
    nid, bid: BID, title, atext: { text, attribs: '' }, pool: { numToAttrib: {}, nextNum: 0 }, tags: [], trash: false, updated_at: 1, ...extra,
  });
  await s.ctl('/device', {
    identity,
    records: {
      notebooks: [{ bid: BID, pid: '0', title: 'Top' }],
      notes: [
        note(NID, 'Plan <b>&</b> "notes"', 'one <script>alert(1)</script>\ntwo\n', { updated_at: 30 }),
        note('7100000000000000053', 'Old', 'old\n', { updated_at: 10 }),
        note('7100000000000000054', 'Binned', 'gone\n', { updated_at: 40, trash: true }),
        note('7100000000000000055', 'Middle', 'mid\n', { updated_at: 20 }),
      ],
    },
  });
  return { s, loginT, identity };
}

test('exports: each type, missing notes, pacing', async (t) => {
  const { s, loginT } = await setup();
  t.after(() => s.stop());
  const get = (p) => fetch(`${s.api}${p}`);

  await t.test('each type is a download named by the title', async () => {
    const rows = [
      ['txt', /^text\/plain/, (b) => assert.equal(b.toString(), 'one <script>alert(1)</script>\ntwo\n')],
      ['md', /^text\/markdown/, (b) => assert.equal(b.toString(), 'one <script>alert(1)</script>\ntwo\n')],
      ['html', /^text\/html/, (b) => {
        assert.ok(!b.toString().includes('<script>'), 'the text is escaped');
        assert.ok(b.toString().includes('&lt;script&gt;alert(1)&lt;/script&gt;'));
        assert.ok(b.toString().includes('<title>Plan &lt;b&gt;&amp;&lt;/b&gt; &quot;notes&quot;</title>'));
      }],
      ['velmora', /^application\/json/, (b) => assert.equal(parseBig(b.toString()).nid, NID)],
      ['pdf', /^application\/pdf/, (b) => {
        const text = b.toString('latin1');
        assert.ok(text.startsWith('%PDF-1.4') && text.trimEnd().endsWith('%%EOF'));
        const at = Number(/startxref\n(\d+)/.exec(text)[1]);
        assert.equal(text.slice(at, at + 4), 'xref', 'the cross-reference offset is right');
        assert.ok(text.includes('(two)'));
      }],
      ['doc', /^application\/msword/, (b) => assert.ok(b.toString().includes('<p>two</p>'))],
      ['odt', /^application\/vnd\.oasis\.opendocument\.text/, (b) => {
        assert.equal(b.subarray(0, 4).toString('latin1'), 'PK\u0003\u0004');
        assert.equal(b.subarray(30, 38).toString(), 'mimetype', 'mimetype is the first entry');
        assert.equal(b.subarray(38, 77).toString(), 'application/vnd.oasis.opendocument.text');
        assert.ok(b.toString().includes('<text:p>two</text:p>'));
      }],
    ];
    for (const [type, mime, check] of rows) {
      const r = await get(`/p/${NID}/export/${type}/${loginT}`);
      assert.equal(r.status, 200, type);
      assert.match(r.headers.get('content-type'), mime);
      const name = `Plan _b_&__b_ _notes_.${type}`;
      assert.equal(r.headers.get('content-disposition'), `attachment; filename="${name}"; filename*=UTF-8''${encodeURIComponent(name)}`);
      check(Buffer.from(await r.arrayBuffer()));
    }
  });

  await t.test('a note not held is 404, an unknown type 400', async () => {
    assert.equal((await get(`/p/7100000000000000099/export/txt/${loginT}`)).status, 404);
    assert.equal((await get(`/p/${NID}/export/exe/${loginT}`)).status, 400);
  });

  await t.test('the notebook listing: held, non-trashed notes, newest first; unknown notebook empty', async () => {
    const ids = parseBig(await (await get(`/b/${BID}/export/pdf/${loginT}`)).text());
    assert.deepEqual(ids, [7100000000000000051n, 7100000000000000055n, 7100000000000000053n]);
    const none = await get(`/b/7100000000000000098/export/pdf/${loginT}`);
    assert.equal(none.status, 200);
    assert.deepEqual(await none.json(), []);
  });

  await t.test('more than ten note exports in 90 s: 429', async () => {
    await s.ctl('/clock', { advanceMs: 91 * 1000 });
    const statuses = [];
    for (let i = 0; i < 11; i++) statuses.push((await get(`/p/${NID}/export/txt/${loginT}`)).status);
    assert.deepEqual(statuses, [...Array(10).fill(200), 429]);
    await s.ctl('/clock', { advanceMs: 91 * 1000 });
    assert.equal((await get(`/p/${NID}/export/txt/${loginT}`)).status, 200);
  });
});

test('imports: text normalised, title from the file name, refusals', async (t) => {
  const { s, loginT } = await setup();
  t.after(() => s.stop());
  const importFile = async (content, name, { field = 'file', newId } = {}) => {
    const id = newId ?? (await s.ok('newObjId', { loginT, idType: 'note' })).id;
    const form = new FormData();
    form.append(field, new Blob([content], { type: 'text/plain' }), name);
    const r = await fetch(`${s.api}/b/${BID}/p/${id}/import/${loginT}`, { method: 'POST', body: form });
    return { r, id, body: parseBig(await r.text()) };
  };
  const held = async (id) => (await s.ok('syncData', { loginT, dataType: 'note', ids: JSON.stringify([id.toString()]) }))[0];

  const rows = [
    ['a\r\nb\rc', 'Mixed.TXT', 'Mixed', 'a\nb\nc\n', '|3+6'],
    ['\uFEFFdone\n', 'bom.txt', 'bom', 'done\n', '|1+5'],
    ['', 'empty.txt', 'empty', '\n', '|1+1'],
    ['x'.repeat(40), 'long name.md', 'long name.md', `${'x'.repeat(40)}\n`, '|1+15'],
  ];
  for (const [content, name, title, text, attribs] of rows) {
    await t.test(`${name}`, async () => {
      const { r, id, body } = await importFile(content, name);
      assert.equal(r.status, 200);
      assert.deepEqual(body, { code: 0, msg: 'ok', data: { padId: id } });
      const note = await held(id);
      assert.deepEqual([note.title, note.atext.text, note.atext.attribs, note.bid, note.trash], [title, text, attribs, BID, false]);
    });
  }
  assert.deepEqual(await s.faultsSeen(), []);

  await t.test('an id never issued is a fault, the import goes on', async () => {
    const { r } = await importFile('x', 'x.txt', { newId: 7100000000000000097n });
    assert.equal(r.status, 200);
    assert.equal((await s.faultsSeen()).length, 1);
  });

  await t.test('no field "file": 400 and a fault; nothing logged', async () => {
    const before = (await s.ok('latestClis', { loginT, cid: '0' })).length;
    const { r } = await importFile('x', 'x.txt', { field: 'upload' });
    assert.equal(r.status, 400);
    assert.equal((await s.faultsSeen()).length, 2);
    assert.equal((await s.ok('latestClis', { loginT, cid: '0' })).length, before);
  });
});
