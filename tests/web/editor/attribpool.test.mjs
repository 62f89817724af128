import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { AttributePool } from '../../../src-web/static/editor/model/attribpool.js';
import { AttributeMap } from '../../../src-web/static/editor/model/attributemap.js';
import * as attributes from '../../../src-web/static/editor/model/attributes.js';

const stored = {
  numToAttrib: { 0: ['author', 'u.1'], 1: ['bold', 'true'], 2: ['list', 'bullet1'] },
  nextNum: 3,
};

describe('AttributePool', () => {
  test('putAttrib hands out numbers once and never reuses them', () => {
    const pool = new AttributePool();
    assert.equal(pool.putAttrib(['author', 'x']), 0);
    assert.equal(pool.putAttrib(['bold', 'true']), 1);
    assert.equal(pool.putAttrib(['author', 'x']), 0);
    assert.equal(pool.nextNum, 2);
    assert.equal(pool.putAttrib(['italic', 'true'], true), -1);
    assert.equal(pool.nextNum, 2);
    assert.equal(pool.putAttrib(['bold', 'true'], true), 1);
    // missing parts are stored as empty strings
    assert.equal(pool.putAttrib(['url']), 2);
    assert.deepEqual(pool.getAttrib(2), ['url', '']);
    assert.equal(pool.putAttrib(['url', '']), 2);
    assert.deepEqual(pool.attribToNum, { 'author,x': 0, 'bold,true': 1, 'url,': 2 });
    pool.check();
  });

  test('pairs whose comma-joined texts coincide keep separate numbers', () => {
    const pool = new AttributePool();
    const a = pool.putAttrib(['a,b', 'c']);
    const b = pool.putAttrib(['a', 'b,c']);
    assert.notEqual(a, b);
    assert.equal(pool.putAttrib(['a', 'b,c']), b);
    assert.deepEqual(pool.getAttrib(b), ['a', 'b,c']);
    pool.check();
    const copy = new AttributePool().fromJsonable(JSON.stringify(pool.toJsonable()));
    assert.equal(copy.putAttrib(['a', 'b,c'], true), b);
    assert.equal(copy.putAttrib(['a,b', 'c'], true), a);
  });

  test('getAttrib returns a copy; key and value of unknown numbers are empty', () => {
    const pool = new AttributePool().fromJsonable(stored);
    const pair = pool.getAttrib(1);
    pair[1] = 'false';
    assert.deepEqual(pool.getAttrib(1), ['bold', 'true']);
    assert.equal(pool.getAttrib(7), undefined);
    assert.equal(pool.getAttrib('constructor'), undefined);
    assert.equal(pool.getAttribKey(2), 'list');
    assert.equal(pool.getAttribValue(2), 'bullet1');
    assert.equal(pool.getAttribKey(9), '');
    assert.equal(pool.getAttribValue(9), '');
    const seen = [];
    pool.eachAttrib((k, v) => seen.push(`${k}=${v}`));
    assert.deepEqual(seen, ['author=u.1', 'bold=true', 'list=bullet1']);
  });

  test('the JSON text and the object give the same pool, and round-trip', () => {
    const fromObj = new AttributePool().fromJsonable(stored);
    const fromText = new AttributePool().fromJsonable(JSON.stringify(stored));
    for (const pool of [fromObj, fromText]) {
      assert.equal(pool.putAttrib(['list', 'bullet1']), 2);
      assert.equal(pool.putAttrib(['author', 'u.1']), 0);
      assert.equal(pool.nextNum, 3);
      pool.check();
    }
    assert.deepEqual(fromObj.toJsonable(), stored);
    assert.equal(JSON.stringify(fromText.toJsonable()),
        '{"numToAttrib":{"0":["author","u.1"],"1":["bold","true"],"2":["list","bullet1"]},"nextNum":3}');
    assert.deepEqual(fromObj.clone().toJsonable(), stored);
  });

  test('a loaded pool does not share state with its source', () => {
    const src = JSON.parse(JSON.stringify(stored));
    const pool = new AttributePool().fromJsonable(src);
    pool.putAttrib(['italic', 'true']);
    assert.equal(src.nextNum, 3);
    assert.equal(Object.keys(src.numToAttrib).length, 3);
    const clone = pool.clone();
    clone.putAttrib(['x', 'y']);
    assert.equal(pool.nextNum, 4);
    assert.equal(clone.nextNum, 5);
    const out = pool.toJsonable();
    out.numToAttrib[0][1] = 'someone else';
    assert.equal(pool.getAttribValue(0), 'u.1');
  });

  test('a stored pool without nextNum continues after its highest number', () => {
    const pool = new AttributePool().fromJsonable({ numToAttrib: { 0: ['a', '1'], 4: ['b', '2'] } });
    assert.equal(pool.nextNum, 5);
    assert.equal(pool.putAttrib(['c', '3']), 5);
    const empty = new AttributePool().fromJsonable({ numToAttrib: {} });
    assert.equal(empty.putAttrib(['c', '3']), 0);
  });

  test('clear restarts numbering', () => {
    const pool = new AttributePool().fromJsonable(stored);
    pool.clear();
    assert.deepEqual(pool.toJsonable(), { numToAttrib: {}, nextNum: 0 });
    assert.equal(pool.putAttrib(['bold', 'true']), 0);
  });

  test('check reports each broken invariant', () => {
    const cases = [
      [{ numToAttrib: {}, nextNum: 1.5 }, 'nextNum property is not an integer'],
      [{ numToAttrib: {}, nextNum: '1' }, 'nextNum property is not an integer'],
      [{ numToAttrib: {}, nextNum: -1 }, 'nextNum property is negative'],
      [{ numToAttrib: null, nextNum: 0 }, 'numToAttrib property is null'],
      [{ numToAttrib: 'x', nextNum: 0 }, 'numToAttrib property is not an object'],
      [{ numToAttrib: { 0: ['a', 'b'] }, nextNum: 2 }, 'numToAttrib size mismatch (want 2, got 1)'],
      [{ numToAttrib: { 0: 'ab' }, nextNum: 1 }, 'attrib 0 is not an array'],
      [{ numToAttrib: { 0: ['a'] }, nextNum: 1 }, 'attrib 0 is not an array of length 2'],
      [{ numToAttrib: { 0: [null, 'b'] }, nextNum: 1 }, 'attrib 0 key is null'],
      [{ numToAttrib: { 0: [1, 'b'] }, nextNum: 1 }, 'attrib 0 key is not a string'],
      [{ numToAttrib: { 0: ['a', null] }, nextNum: 1 }, 'attrib 0 value is null'],
      [{ numToAttrib: { 0: ['a', 2] }, nextNum: 1 }, 'attrib 0 value is not a string'],
      [{ numToAttrib: { 0: ['a', 'b'], 1: ['a', 'b'] }, nextNum: 2 }, 'attribToNum for a,b !== 1'],
    ];
    for (const [obj, message] of cases) {
      const pool = new AttributePool().fromJsonable(obj);
      assert.throws(() => pool.check(), { message }, message);
    }
    const pool = new AttributePool();
    pool.attribToNum = null;
    assert.throws(() => pool.check(), { message: 'attribToNum property is null' });
    pool.attribToNum = 5;
    assert.throws(() => pool.check(), { message: 'attribToNum property is not an object' });
  });

  test('fromJsonable refuses what is not a pool', () => {
    assert.throws(() => new AttributePool().fromJsonable('not json'), SyntaxError);
    assert.throws(() => new AttributePool().fromJsonable(null), /pool is not an object/);
    assert.throws(() => new AttributePool().fromJsonable('[1]'), /pool is not an object/);
  });
});

describe('attribute strings and AttributeMap', () => {
  test('numbers are written in lower-case base 36', () => {
    assert.equal(attributes.encodeAttribString([0, 1, 46, 36]), '*0*1*1a*10');
    assert.deepEqual([...attributes.decodeAttribString('*0*1*1a*10')], [0, 1, 46, 36]);
    assert.deepEqual([...attributes.decodeAttribString('')], []);
    for (const bad of ['0', '*', '**1', '*1 ', '*A', '*1\n']) {
      assert.throws(() => [...attributes.decodeAttribString(bad)], /invalid character/, bad);
    }
  });

  test('reading a number the pool lacks fails with its number', () => {
    const pool = new AttributePool().fromJsonable(stored);
    assert.deepEqual([...attributes.attribsFromString('*2*0', pool)], [['list', 'bullet1'], ['author', 'u.1']]);
    assert.throws(() => [...attributes.attribsFromString('*0*5', pool)],
        { message: 'attribute 5 does not exist in pool' });
  });

  test('a map is written sorted by key and can drop emptied keys', () => {
    const pool = new AttributePool();
    pool.putAttrib(['list', 'bullet1']);
    const map = new AttributeMap(pool);
    map.update([['list', 'bullet1'], ['author', 'a'], ['bold', 'true']]);
    assert.equal(map.toString(), '*1*2*0'); // author, bold, list: key order, not number order
    const again = AttributeMap.fromString('*1*2*0', pool);
    assert.deepEqual([...again], [['author', 'a'], ['bold', 'true'], ['list', 'bullet1']]);
    again.update([['bold', '']], true);
    again.update([['list', '']]);
    assert.deepEqual([...again], [['author', 'a'], ['list', '']]);
    // key order is plain string order: capitals before lower case
    const m2 = new AttributeMap(pool).update([['b', '1'], ['B', '1'], ['a', '1']]);
    assert.deepEqual(attributes.sort([...m2]).map(([k]) => k), ['B', 'a', 'b']);
  });
});
