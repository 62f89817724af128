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

// How well an edit's edge sits between the characters x and y (undefined
// at an end of the text): best at an end, then at a line start, at a word
// start, before a line break, at a word end, beside punctuation.
const SPACE = /\s/;
const WORD = /[\p{L}\p{N}_]/u;
const edgeScore = (x, y) => {
  if (x === undefined || y === undefined) return 6;
  if (x === '\n') return 5;
  if (SPACE.test(x) && !SPACE.test(y)) return 4;
  if (y === '\n') return 3;
  if (SPACE.test(y)) return 2;
  if (!WORD.test(x) || !WORD.test(y)) return 1;
  return 0;
};

// The script of a replaced stretch over its words (each with the blanks
// after it), when both sides hold a word in common: "b4 w0 " to "b5 b4 "
// keeps "b4 ". Null otherwise.
function wordScript(x, y) {
  const tx = x.match(/\S+\s*|\s+/g) ?? [];
  const ty = y.match(/\S+\s*|\s+/g) ?? [];
  if (tx.length * ty.length > 40000 || !tx.some((t) => ty.includes(t))) return null;
  const ids = new Map();
  const code = (t) => {
    if (!ids.has(t)) ids.set(t, ids.size);
    return String.fromCharCode(0xe000 + ids.get(t));
  };
  const cx = tx.map(code).join('');
  const cy = ty.map(code).join('');
  if (ids.size > 6000) return null;
  const script = myers(cx, cy);
  if (!script) return null;
  const out = [];
  let i = 0;
  let j = 0;
  for (const [kind, n] of script) {
    let len = 0;
    for (let k = 0; k < n; k += 1) {
      if (kind === '+') len += ty[j++].length;
      else {
        len += tx[i++].length;
        if (kind === '=') j += 1;
      }
    }
    out.push([kind, len]);
  }
  return out;
}

// The script with each stretch of deletes and inserts (keeps of nothing
// between them aside) taken over its words where both sides hold one.
function byWords(script, a, b) {
  const out = [];
  let posA = 0;
  let posB = 0;
  for (let e = 0; e < script.length; e += 1) {
    if (script[e][0] === '=' && script[e][1] > 0) {
      out.push([...script[e]]);
      posA += script[e][1];
      posB += script[e][1];
      continue;
    }
    let da = 0;
    let db = 0;
    while (e < script.length && !(script[e][0] === '=' && script[e][1] > 0)) {
      if (script[e][0] === '-') da += script[e][1];
      else if (script[e][0] === '+') db += script[e][1];
      e += 1;
    }
    e -= 1;
    const words = da > 0 && db > 0 ? wordScript(a.substr(posA, da), b.substr(posB, db)) : null;
    if (words) out.push(...words);
    else {
      if (da > 0) out.push(['-', da]);
      if (db > 0) out.push(['+', db]);
    }
    posA += da;
    posB += db;
  }
  return out;
}

// The script with each change of part of a word within a line (deletes and
// inserts together between two keeps) widened to the whole word, and to the blank
// after it when the word starts a word: "b4 w1" to "b6 w1" replaces "b4 "
// by "b6 ", not "4" by "6", so that another side's change of that word
// comes beside it, never inside it.
function wholeWords(script, a, b) {
  const isWord = (c) => c !== undefined && WORD.test(c);
  const out = [];
  let posA = 0;
  let posB = 0;
  for (let e = 0; e < script.length; e += 1) {
    if (script[e][0] === '=') {
      out.push([...script[e]]);
      posA += script[e][1];
      posB += script[e][1];
      continue;
    }
    let da = 0;
    let db = 0;
    while (e < script.length && script[e][0] !== '=') {
      if (script[e][0] === '-') da += script[e][1];
      else db += script[e][1];
      e += 1;
    }
    e -= 1;
    const before = out[out.length - 1];
    const after = script[e + 1] ? [...script[e + 1]] : null;
    // (a change that breaks or joins lines is left as it is)
    if (da > 0 && db > 0 && !a.substr(posA, da).includes('\n') && !b.substr(posB, db).includes('\n')) {
      let sa = posA;
      let sb = posB;
      while (before?.[1] > 0 && isWord(a[sa - 1]) && (isWord(a[sa]) || isWord(b[sb]))) {
        before[1] -= 1;
        sa -= 1;
        sb -= 1;
        da += 1;
        db += 1;
      }
      while (after?.[1] > 0 && isWord(a[sa + da]) && (isWord(a[sa + da - 1]) || isWord(b[sb + db - 1]))) {
        after[1] -= 1;
        da += 1;
        db += 1;
      }
      if (after?.[1] > 0 && a[sa + da] === ' ' && (sa === 0 || SPACE.test(a[sa - 1])) && (isWord(a[sa]) || isWord(b[sb]))) {
        after[1] -= 1;
        da += 1;
        db += 1;
      }
      posA = sa;
      posB = sb;
    }
    if (da > 0) out.push(['-', da]);
    if (db > 0) out.push(['+', db]);
    posA += da;
    posB += db;
    if (after) {
      out.push(after);
      posA += after[1];
      posB += after[1];
      e += 1;
    }
  }
  return out;
}

// The script with each lone insert or delete between two keeps slid, where
// the text allows it, to the place whose edges score best: the same change,
// but one that takes whole words and lines, so that a merge with an edit
// beside it never splits a word ("w0 w1" to "w1" deletes "w0 ", not "0 w").
function alignEdits(script, a, b) {
  const out = byWords(wholeWords(script, a, b), a, b);
  let posA = 0;
  let posB = 0;
  for (let e = 0; e < out.length; e += 1) {
    const [kind, len] = out[e];
    const before = out[e - 1];
    const after = out[e + 1];
    if (kind !== '=' && len > 0 && before?.[0] === '=' && after?.[0] === '=') {
      const t = kind === '-' ? a : b;
      const s = kind === '-' ? posA : posB;
      const score = (at) => edgeScore(t[at - 1], t[at]) + edgeScore(t[at + len - 1], t[at + len]);
      let lo = 0;
      while (lo < before[1] && t[s - lo - 1] === t[s - lo + len - 1]) lo += 1;
      let hi = 0;
      while (hi < after[1] && t[s + hi] === t[s + hi + len]) hi += 1;
      let best = 0;
      let bestScore = score(s);
      for (let d = -lo; d <= hi; d += 1) {
        const sc = score(s + d);
        if (sc > bestScore) {
          best = d;
          bestScore = sc;
        }
      }
      before[1] += best;
      after[1] -= best;
      posA += best;
      posB += best;
    }
    if (out[e][0] !== '+') posA += out[e][1];
    if (out[e][0] !== '-') posB += out[e][1];
  }
  return out;
}

// Returns a changeset that turns `from` into exactly `to`; with `words`,
// one whose inserts, deletes and replaced words fall on word edges (for a
// merge), else the shortest.
export const diffAText = (from, to, pool, { words = false } = {}) => {
  const a = from.text;
  const b = to.text;
  const shorter = Math.min(a.length, b.length);
  const pre = commonPrefix(a, b, shorter);
  const suf = commonSuffix(a, b, shorter - pre);
  const middle = myers(a.substring(pre, a.length - suf), b.substring(pre, b.length - suf))
    || [['-', a.length - pre - suf], ['+', b.length - pre - suf]];
  const plain = [['=', pre], ...middle, ['=', suf]];
  const script = words ? alignEdits(plain, a, b) : plain;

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
