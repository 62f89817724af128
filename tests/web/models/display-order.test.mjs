// The one display order of notebooks and tags, as a table.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { displayOrder } from '../../../src-web/static/models/display-order.js';

const order = (records) => [...records].sort(displayOrder).map((r) => r._id ?? r.id);

test('display order: rank ascending, then id text descending', () => {
  const cases = [
    ['new records (-1) before moved ones, newest first', [['100', 0], ['101', -1], ['102', -1]], ['102', '101', '100']],
    ['equal ranks compare ids as text: "9" before "10"', [['10', 0], ['9', 0]], ['9', '10']],
    ['ranks compare as numbers: 2 before 10', [['1', 10], ['2', 2]], ['2', '1']],
    ['rank as text is read as a number', [['5', '3'], ['6', '-1']], ['6', '5']],
    [
      'ids beyond 2^53 keep their order as text',
      [['1817085303345672193', 0], ['1817085303345672195', 0], ['1817085303345672194', 0]],
      ['1817085303345672195', '1817085303345672194', '1817085303345672193'],
    ],
    ['one record', [['7', 3]], ['7']],
  ];
  for (const [name, rows, want] of cases) {
    assert.deepEqual(order(rows.map(([_id, rank]) => ({ _id, rank }))), want, name);
    // Records of the store, before the views give them an `_id`.
    assert.deepEqual(order(rows.map(([id, rank]) => ({ id, rank }))), want, `${name} (by id)`);
  }
});

