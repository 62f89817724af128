// File keys and the addresses that carry them: which keys may name a
// stored file, how a key splits, its display name, and what the page reads
// back from local-file and cloud addresses (odd names, Windows paths,
// malformed %-sequences).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  getFileExtByUrlLocal,
  getFileKeyByUrlLocal,
  getFilenameByUrlLocal,
  getFilePathByUrlLocal,
} from '../../../src-web/static/models/cos-local.js';
import { contentDisposition, getFileKeyByUrl, StorageConf } from '../../../src-web/static/models/cos.js';
import { displayNameOfKey, fileKeyProblem, safeDecode, splitFileKey } from '../../../src-web/static/models/file-keys.js';
import { UserModel } from '../../../src-web/static/models/user.js';

// As the shell's convertFileSrc makes them.
const assetUrl = (path) => `bv-asset://localhost/${encodeURIComponent(path)}`;

describe('file keys', () => {
  test('which keys may name a stored file, and how they split', () => {
    const rows = [
      ['5_a.png', { name: '5_a', ext: 'png' }],
      ['5+12_report.final.PDF', { name: '5+12_report.final', ext: 'PDF' }],
      ['5_a b%.png', { name: '5_a b%', ext: 'png' }],
      ['5_报告.docx', { name: '5_报告', ext: 'docx' }],
      ['5_noext.', { name: '5_noext', ext: '' }],
      ['5_noext', null],
      ['', null],
      [undefined, null],
      ['5_../../x.png', null],
      ['5_a\\b.png', null],
      ['5_a\u0000.png', null],
      ['5_a\nb.png', null],
      ['.png', null],
      ['...png', null],
      ['..png', null],
      ['.bv-staging-abc.png', null],
    ];
    for (const [key, want] of rows) {
      assert.deepEqual(splitFileKey(key), want, `split of ${JSON.stringify(key)}`);
      assert.equal(fileKeyProblem(key) === '', want !== null, `problem of ${JSON.stringify(key)}`);
    }
  });

  test('display names and safe decoding', () => {
    const names = [['5_a_b.png', 'a_b.png'], ['5+12_x.png', 'x.png'], ['plain.png', 'plain.png'], ['', '']];
    for (const [key, want] of names) assert.equal(displayNameOfKey(key), want, key);
    assert.equal(safeDecode('5_a%20b.png'), '5_a b.png');
    assert.equal(safeDecode('5_100%.png'), null);
    assert.equal(safeDecode('%E0%A4%A'), null);
  });
});

describe('local-file addresses', () => {
  test('path, key, extension and display name read back from an address', () => {
    const rows = [
      // path, key, ext, display name
      ['/home/u/assets/ab12/5_a.png', '5_a.png', 'png', 'a.png'],
      ['/home/u/assets/ab12/5+7_a b%25 #?.PNG', '5+7_a b%25 #?.PNG', 'png', 'a b%25 #?.PNG'],
      ['/home/u/assets/ab12/5_报告 v2.tar.gz', '5_报告 v2.tar.gz', 'gz', '报告 v2.tar.gz'],
      ['C:\\Users\\u\\assets\\5_a.jpg', '5_a.jpg', 'jpg', 'a.jpg'],
    ];
    for (const [path, key, ext, name] of rows) {
      const url = assetUrl(path);
      assert.equal(getFilePathByUrlLocal(url), path, `path of ${path}`);
      assert.equal(getFileKeyByUrlLocal(url), key, `key of ${path}`);
      assert.equal(getFileExtByUrlLocal(url), ext, `ext of ${path}`);
      assert.equal(getFilenameByUrlLocal(url), name, `name of ${path}`);
    }
  });

  test('an empty or malformed address gives empty texts, never an exception', () => {
    for (const url of ['', null, undefined, 'bv-asset://localhost/%2Fa%2F5_x%E0%A4%A.png']) {
      assert.deepEqual(
        [getFilePathByUrlLocal(url), getFileKeyByUrlLocal(url), getFileExtByUrlLocal(url), getFilenameByUrlLocal(url)],
        ['', '', '', ''],
        String(url),
      );
    }
  });
});

describe('cloud addresses', () => {
  test('the file key inside a signed address', () => {
    StorageConf.host = '127.0.0.1:9';
    UserModel.auth.identity = 'ann@example.org';
    const rows = [
      ['http://127.0.0.1:9/ann%40example.org/5_a%20b.png?q-sign-algorithm=sha1&x=1', '5_a b.png'],
      ['http://127.0.0.1:9/ann@example.org/5_x.png', '5_x.png'],
      ['http://127.0.0.1:9/ann%40example.org/5_x%E0%A4%A.png?q=1', ''],
      ['5_only.png', '5_only.png'],
      ['http://elsewhere.example/file.png', ''],
      ['', ''],
    ];
    for (const [url, key] of rows) assert.equal(getFileKeyByUrl(url), key, url);
  });

  test('download names are offered as RFC 5987 text with an ASCII fallback', () => {
    const rows = [
      ['a.png', 'attachment; filename="a.png"; filename*=UTF-8\'\'a.png'],
      ['报告 "终".pdf', 'attachment; filename="__ ___.pdf"; filename*=UTF-8\'\'%E6%8A%A5%E5%91%8A%20%22%E7%BB%88%22.pdf'],
      ["it's (1)*.txt", 'attachment; filename="it\'s (1)*.txt"; filename*=UTF-8\'\'it%27s%20%281%29%2A.txt'],
      ['a\r\nb.txt', 'attachment; filename="a__b.txt"; filename*=UTF-8\'\'a%0D%0Ab.txt'],
    ];
    for (const [name, want] of rows) assert.equal(contentDisposition(name), want, name);
  });
});
