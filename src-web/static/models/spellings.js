// Notebook titles and tag texts are stored as typed when created, with "<"
// and ">" escaped when renamed; a search by a typed text looks for both.
import { trimTitle } from '../utils/page.js';

// The rows `find(key)` gives for the key as typed and for its escaped
// spelling, each row once (first found first); false when every query
// failed.
export async function findEitherSpelling(key, find) {
  const typed = String(key ?? '');
  const escaped = trimTitle(typed);
  const results = [await find(typed)];
  if (escaped !== '' && escaped !== typed) results.push(await find(escaped));
  if (results.every((r) => r === false)) return false;
  const seen = new Set();
  const rows = [];
  for (const row of results.flatMap((r) => (Array.isArray(r) ? r : []))) {
    if (seen.has(String(row.id))) continue;
    seen.add(String(row.id));
    rows.push(row);
  }
  return rows;
}
