// @ts-check
// The changeset between two attributed texts.
//
// diffAText(from, to, pool) finds the common prefix and suffix of the two
// texts, then the shortest edit script of the middle (Myers' O(ND) search,
// characters compared as UTF-16 units). Kept characters whose attributes
// differ get '=' ops that set and clear keys; inserted characters carry the
// target's attribute strings as they are. Both texts number their
// attributes into `pool`; the result is in canonical form and the same for
// the same input.
import * as Changeset from './changeset.js';
import * as attributes from './attributes.js';

// Beyond this many edits in the middle the search stops and the middle is
// replaced whole: the result stays exact, only longer.
const MAX_EDITS = 2000;

// Reads an attribution forward, in pieces of one attribute string.
class AttribCursor {
  constructor(attribs) {
    this._ops = Changeset.deserializeOps(attribs);
    this._attribs = '';
    this._left = 0; // characters of the current op not yet read
  }

  // Calls fn(n, attribs) for the next `count` characters, run by run.
  take(count, fn) {
    while (count > 0) {
      if (this._left === 0) {
        const next = this._ops.next();
        if (next.done) throw Changeset.error(`attribution is ${count} characters shorter than its text`);
        const op = /** @type {Changeset.Op} */ (next.value);
        this._attribs = op.attribs;
        this._left = op.chars;
        continue;
      }
      const n = Math.min(count, this._left);
      fn(n, this._attribs);
      this._left -= n;
      count -= n;
    }
  }
}

// The length of the common prefix (suffix) of a and b, at most max UTF-16
// units.
export const commonPrefix = (a, b, max) => {
  let i = 0;
  while (i < max && a.charCodeAt(i) === b.charCodeAt(i)) i++;
  return i;
};

export const commonSuffix = (a, b, max) => {
  let i = 0;
  while (i < max && a.charCodeAt(a.length - 1 - i) === b.charCodeAt(b.length - 1 - i)) i++;
  return i;
};

// The edit script of a against b as [kind, length] pairs ('=', '-', '+'),
// or null when it needs more than MAX_EDITS edits.
const myers = (a, b) => {
  const n = a.length;
  const m = b.length;
  const max = Math.min(n + m, MAX_EDITS);
  const offset = max + 1;
  let v = new Int32Array(2 * max + 3);
  const trace = [];
  let found = -1;
  for (let d = 0; d <= max && found < 0; d++) {
    trace.push(v.slice(offset - d - 1, offset + d + 2)); // v[-d-1 .. d+1] before step d
    for (let k = -d; k <= d; k += 2) {
      let x = k === -d || (k !== d && v[offset + k - 1] < v[offset + k + 1])
        ? v[offset + k + 1]
        : v[offset + k - 1] + 1;
      let y = x - k;
      while (x < n && y < m && a.charCodeAt(x) === b.charCodeAt(y)) {
        x++;
        y++;
      }
      v[offset + k] = x;
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
  }
  if (found < 0) return null;
  // Walk back from the end, one edit per step.
  const script = [];
  const push = (kind, len) => {
    if (len <= 0) return;
    const last = script[script.length - 1];
    if (last && last[0] === kind) last[1] += len;
    else script.push([kind, len]);
  };
  let x = n;
  let y = m;
  for (let d = found; d > 0; d--) {
    const prev = trace[d]; // v before step d, indexed from k = -d-1
    const at = (k) => prev[k + d + 1];
    const k = x - y;
    const down = k === -d || (k !== d && at(k - 1) < at(k + 1));
    const prevK = down ? k + 1 : k - 1;
    const prevX = at(prevK);
    const prevY = prevX - prevK;
    const startX = down ? prevX : prevX + 1;
    push('=', x - startX);
    if (down) push('+', 1);
    else push('-', 1);
    x = prevX;
    y = prevY;
  }
  push('=', x);
  return script.reverse();
};

// Returns a changeset that turns `from` into exactly `to`.
export const diffAText = (from, to, pool) => {
  const a = from.text;
  const b = to.text;
  const shorter = Math.min(a.length, b.length);
  const pre = commonPrefix(a, b, shorter);
  const suf = commonSuffix(a, b, shorter - pre);
  const middle = myers(a.substring(pre, a.length - suf), b.substring(pre, b.length - suf))
    || [['-', a.length - pre - suf], ['+', b.length - pre - suf]];
  const script = [['=', pre], ...middle, ['=', suf]];

  const builder = Changeset.builder(a.length);
  const fromCur = new AttribCursor(from.attribs);
  const toCur = new AttribCursor(to.attribs);
  const mutations = new Map();
  let i = 0; // position in a
  let j = 0; // position in b

  // The '=' attributes that turn fromA into toA, or null when no keep can
  // (an attribute string out of key order, or a number the pool lacks).
  const mutation = (fromA, toA) => {
    const key = `${fromA}|${toA}`;
    if (mutations.has(key)) return mutations.get(key);
    let result = null;
    try {
      const before = new Map(attributes.attribsFromString(fromA, pool));
      const after = new Map(attributes.attribsFromString(toA, pool));
      const pairs = [];
      for (const [k, v] of after) if (before.get(k) !== v) pairs.push([k, v]);
      for (const k of before.keys()) if (!after.has(k)) pairs.push([k, '']);
      const str = attributes.attribsToString(attributes.sort(pairs), pool);
      if (Changeset.composeAttributes(fromA, str, false, pool) === toA) result = str;
    } catch (e) {
      if (!e.changesetError) throw e;
    }
    mutations.set(key, result);
    return result;
  };

  const keep = (len) => {
    // Split the kept span where either side's attributes change.
    const fromRuns = [];
    fromCur.take(len, (n, attribs) => fromRuns.push([n, attribs]));
    let r = 0;
    let used = 0;
    toCur.take(len, (n, toA) => {
      while (n > 0) {
        const [fn, fromA] = fromRuns[r];
        const piece = Math.min(n, fn - used);
        const text = a.substr(i, piece);
        if (fromA === toA) {
          builder.keepText(text);
        } else {
          const mut = mutation(fromA, toA);
          if (mut !== null) {
            builder.keepText(text, mut);
          } else {
            builder.removeText(text);
            builder.insert(text, toA);
          }
        }
        i += piece;
        j += piece;
        n -= piece;
        used += piece;
        if (used === fn) {
          r++;
          used = 0;
        }
      }
    });
  };

  for (const [kind, len] of script) {
    if (len <= 0) continue;
    if (kind === '=') {
      keep(len);
    } else if (kind === '-') {
      fromCur.take(len, () => {});
      builder.removeText(a.substr(i, len));
      i += len;
    } else {
      toCur.take(len, (n, toA) => {
        builder.insert(b.substr(j, n), toA);
        j += n;
      });
    }
  }
  return builder.toString();
};
