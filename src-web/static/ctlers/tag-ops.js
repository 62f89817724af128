// What the tag views share: the ids of the two trees, the title of their
// alerts, the road of their operations and the look-ups of the tag cache.
import { LocalCli } from '../cliengine/local-cli.js';
import { TagModel } from '../models/tag.js';
import { UserModel } from '../models/user.js';
import { displayCopy, shownText } from './tree-common.js';

export const MAIN = 'tagList';
export const SEARCH = 'tagListSearch';
export const TIP = '提示';

export const send = (op, items) => LocalCli.handleCliOp(op, items, UserModel.onlineMode);

// Display copies of tag records: the text as it shows; a record whose id
// cannot name elements is left out (logged).
export const tagNodes = (tags) =>
  (tags ?? []).map((t) => (t && typeof t === 'object' ? displayCopy(t, { tag: shownText(t.tag), childs: null }) : null)).filter(Boolean);

// A tag of the cache whose shown text is `text`, or undefined.
export function cachedTagByText(text) {
  return TagModel.cache.find((t) => shownText(t.tag) === text);
}
