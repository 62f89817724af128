// What the note model's parts share: paging, ids as map keys, the stored
// form of a note's content, and finds and counts scoped by the signed-in
// user.
import { countOr, dataOr, request } from './db.js';
import { withUserScope } from './user.js';
import { stringifyWithBigInt } from './utils.js';

export const ALL = -1;
export const idKey = (v) => String(v);

// A note's content as it is stored: a note always holds at least one line,
// so a missing or empty text is stored as one empty line.
export const EMPTY_CONTENT = Object.freeze({ text: '\n', attribs: '|1+1' });
export function storedContent(text, attribs) {
  if (typeof text !== 'string' || text === '') return { ...EMPTY_CONTENT };
  return { text, attribs: typeof attribs === 'string' ? attribs : '' };
}

// Sends a filtered command; the filter is scoped by the signed-in user.
export function scopedFilterText(filter, what) {
  const f = withUserScope(filter, what);
  return f ? stringifyWithBigInt(f) : null;
}

// `keep`: the list of a navigation, which the page may read again.
export async function findNotes(filter, pNum, pSize, what, keep = false) {
  const text = scopedFilterText(filter, what);
  if (text === null) return false;
  return dataOr(await request('find_notes', { filter: text, pNum, pSize }, { keep }), false, what);
}

export async function countNotes(conds, what) {
  const text = scopedFilterText({ $and: conds }, what);
  if (text === null) return 0;
  return countOr(await request('count_notes', { filter: text }), what);
}
