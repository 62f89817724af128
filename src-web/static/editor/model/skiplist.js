// Indexable skip list: the document's lines in order, found by position, by
// key and by character offset (the sum of the widths before an entry).
//
// Every node links forward and back on each of its levels; each forward
// link knows how many positions and how much width it passes over (the
// node's own width included), so a position, an offset or a node's index is
// found by descending the levels. A node has one level plus a further level
// with probability 0.01 per level: the list is close to a plain list with a
// sparse express lane, which suits tens of thousands of lines.

const PROMOTE = 0.01;

class Node {
  constructor(entry, levels, width) {
    this.entry = entry;
    this.width = width;
    this.next = new Array(levels).fill(null);
    this.prev = new Array(levels).fill(null);
    this.skip = new Array(levels).fill(0); // positions passed by next[l]
    this.skipWidth = new Array(levels).fill(0); // width passed by next[l]
  }

  get levels() {
    return this.next.length;
  }
}

const widthOf = (entry) => {
  const w = entry.width;
  return Number.isFinite(w) && w > 0 ? w : 0;
};

export class SkipList {
  // random: a source of numbers in [0, 1) (tests pass a seeded one).
  constructor(random = Math.random) {
    this._random = random;
    this.clear();
  }

  // Empties the list.
  clear() {
    this._head = new Node(null, 1, 0);
    this._tail = new Node(null, 1, 0);
    this._head.next[0] = this._tail;
    this._head.skip[0] = 1;
    this._tail.prev[0] = this._head;
    this._byKey = new Map();
    this._count = 0;
    this._total = 0;
  }

  // Number of entries.
  length() {
    return this._count;
  }

  // Sum of the widths of all entries.
  totalWidth() {
    return this._total;
  }

  _levelsForNew() {
    let levels = 1;
    while (this._random() < PROMOTE) levels++;
    return levels;
  }

  _grow(levels) {
    const head = this._head;
    const tail = this._tail;
    while (head.levels < levels) {
      head.next.push(tail);
      head.prev.push(null);
      head.skip.push(this._count + 1);
      head.skipWidth.push(this._total);
      tail.next.push(null);
      tail.prev.push(head);
      tail.skip.push(0);
      tail.skipWidth.push(0);
    }
  }

  // For each level, the last node before position i, its position and the
  // offset at which it starts.
  _predecessors(i) {
    const top = this._head.levels;
    const nodes = new Array(top);
    const positions = new Array(top);
    const offsets = new Array(top);
    let node = this._head;
    let pos = -1;
    let off = 0;
    for (let l = top - 1; l >= 0; l--) {
      while (pos + node.skip[l] < i) {
        off += node.skipWidth[l];
        pos += node.skip[l];
        node = node.next[l];
      }
      nodes[l] = node;
      positions[l] = pos;
      offsets[l] = off;
    }
    return { nodes, positions, offsets };
  }

  // The node at position i (the tail at the length); with its offset.
  _nodeAt(i) {
    let node = this._head;
    let pos = -1;
    let off = 0;
    for (let l = this._head.levels - 1; l >= 0; l--) {
      while (pos + node.skip[l] <= i) {
        off += node.skipWidth[l];
        pos += node.skip[l];
        node = node.next[l];
      }
    }
    return { node, offset: off };
  }

  _checkNew(entry, seen) {
    if (!entry || entry.key === undefined || entry.key === null) throw new Error('entry.key must not be null');
    if (this._byKey.has(entry.key) || seen.has(entry.key)) {
      throw new Error(`an entry with key ${entry.key} already exists`);
    }
    seen.add(entry.key);
  }

  // Inserts the entries at position i, one after another: the links before
  // each next one are those before the previous one, or the previous node
  // itself on the levels it has.
  _insertRun(i, entries) {
    if (entries.length === 0) return;
    let { nodes, positions, offsets } = this._predecessors(i);
    for (let k = 0; k < entries.length; k++) {
      const entry = entries[k];
      const at = i + k;
      const width = widthOf(entry);
      const node = new Node(entry, this._levelsForNew(), width);
      if (node.levels > this._head.levels) {
        this._grow(node.levels);
        ({ nodes, positions, offsets } = this._predecessors(at));
      }
      // offset at which the new node starts: the end of the node before it
      const start = offsets[0] + nodes[0].skipWidth[0];
      for (let l = 0; l < this._head.levels; l++) {
        const before = nodes[l];
        if (l < node.levels) {
          const after = before.next[l];
          node.next[l] = after;
          node.prev[l] = before;
          after.prev[l] = node;
          before.next[l] = node;
          node.skip[l] = positions[l] + before.skip[l] + 1 - at;
          node.skipWidth[l] = before.skipWidth[l] - (start - offsets[l]) + width;
          before.skip[l] = at - positions[l];
          before.skipWidth[l] = start - offsets[l];
          nodes[l] = node;
          positions[l] = at;
          offsets[l] = start;
        } else {
          before.skip[l] += 1;
          before.skipWidth[l] += width;
        }
      }
      this._byKey.set(entry.key, node);
      this._count++;
      this._total += width;
    }
  }

  // Removes every entry at once.
  _removeAll() {
    const removed = this.slice(0, this._count);
    this.clear();
    return removed;
  }

  // Removes n entries from position i; the links before them stay the
  // links before whatever follows.
  _removeRun(i, n) {
    const removed = [];
    if (n === 0) return removed;
    const { nodes } = this._predecessors(i);
    for (let k = 0; k < n; k++) {
      const node = nodes[0].next[0];
      for (let l = 0; l < this._head.levels; l++) {
        const before = nodes[l];
        if (before.next[l] === node) {
          before.next[l] = node.next[l];
          node.next[l].prev[l] = before;
          before.skip[l] += node.skip[l] - 1;
          before.skipWidth[l] += node.skipWidth[l] - node.width;
        } else {
          before.skip[l] -= 1;
          before.skipWidth[l] -= node.width;
        }
      }
      this._byKey.delete(node.entry.key);
      this._count--;
      this._total -= node.width;
      removed.push(node.entry);
    }
    return removed;
  }

  // Removes deleteCount entries from start and inserts the given entries
  // there; returns the removed entries. A key already in the list (and not
  // removed by this call) or given twice fails before anything changes.
  splice(start, deleteCount = 0, entries = []) {
    const list = entries == null ? [] : Array.isArray(entries) ? entries : [entries];
    const from = Math.max(0, Math.min(Math.trunc(Number(start)) || 0, this._count));
    const n = Math.max(0, Math.min(Math.trunc(Number(deleteCount)) || 0, this._count - from));
    // (a key of the list may come back only where it leaves; asked per
    // key, so that removing a long run costs no set of its keys)
    const leaving = (key) => {
      const node = this._byKey.get(key);
      if (!node) return false;
      const i = this._place(node).pos;
      return i >= from && i < from + n;
    };
    const seen = new Set();
    for (const e of list) {
      if (e && !seen.has(e.key) && leaving(e.key)) seen.add(e.key);
      else this._checkNew(e, seen);
    }
    const removed = from === 0 && n === this._count ? this._removeAll() : this._removeRun(from, n);
    this._insertRun(from, list);
    return removed;
  }

  // Appends one entry.
  push(entry) {
    this.splice(this._count, 0, [entry]);
  }

  // The entry at position i, or undefined.
  atIndex(i) {
    if (!Number.isInteger(i) || i < 0 || i >= this._count) return undefined;
    return this._nodeAt(i).node.entry;
  }

  // The entry with that key, or undefined.
  atKey(key) {
    const node = this._byKey.get(key);
    return node ? node.entry : undefined;
  }

  containsKey(key) {
    return this._byKey.has(key);
  }

  // Position of the entry that holds offset o (the first whose span ends
  // after o); the length when o is at or past the total width.
  indexOfOffset(o) {
    let node = this._head;
    let pos = -1;
    let off = 0;
    for (let l = this._head.levels - 1; l >= 0; l--) {
      for (;;) {
        const next = node.next[l];
        if (next === this._tail) break;
        const nextStart = off + node.skipWidth[l];
        if (nextStart + next.width > o) break;
        off = nextStart;
        pos += node.skip[l];
        node = next;
      }
    }
    return pos + 1;
  }

  // The entry that holds offset o, or undefined past the end.
  atOffset(o) {
    return this.atIndex(this.indexOfOffset(o));
  }

  keyAtOffset(o) {
    const e = this.atOffset(o);
    return e ? e.key : undefined;
  }

  // Offset at which the entry at position i starts (the total width at the
  // length).
  offsetOfIndex(i) {
    if (!Number.isInteger(i) || i < 0) return 0;
    if (i >= this._count) return this._total;
    return this._nodeAt(i).offset;
  }

  // Walks back from a node along its highest levels: positions and widths
  // passed from the head to it.
  _place(node) {
    let pos = -1;
    let off = 0;
    let n = node;
    while (n !== this._head) {
      const l = n.levels - 1;
      const p = n.prev[l];
      pos += p.skip[l];
      off += p.skipWidth[l];
      n = p;
    }
    return { pos, off };
  }

  // Position of the entry with that key, or -1.
  indexOfKey(key) {
    const node = this._byKey.get(key);
    return node ? this._place(node).pos : -1;
  }

  // Position of that entry (found by its key), or -1.
  indexOfEntry(entry) {
    return entry ? this.indexOfKey(entry.key) : -1;
  }

  // Offset at which the entry with that key starts, or -1.
  offsetOfKey(key) {
    const node = this._byKey.get(key);
    return node ? this._place(node).off : -1;
  }

  offsetOfEntry(entry) {
    return entry ? this.offsetOfKey(entry.key) : -1;
  }

  // The entries at positions start .. end - 1 (end defaults to the length).
  slice(start = 0, end = this._count) {
    const s = Math.max(0, Math.min(start, this._count));
    const e = Math.max(s, Math.min(end, this._count));
    const out = [];
    if (e === s) return out;
    let node = this._nodeAt(s).node;
    for (let k = s; k < e; k++) {
      out.push(node.entry);
      node = node.next[0];
    }
    return out;
  }

  // The entry after that one, or undefined at the end.
  next(entry) {
    const node = entry && this._byKey.get(entry.key);
    if (!node) return undefined;
    const n = node.next[0];
    return n === this._tail ? undefined : n.entry;
  }

  // The entry before that one, or undefined at the start.
  prev(entry) {
    const node = entry && this._byKey.get(entry.key);
    if (!node) return undefined;
    const p = node.prev[0];
    return p === this._head ? undefined : p.entry;
  }

  // The first position whose entry satisfies a monotonic predicate (false
  // for a prefix of the list, true for the rest); the length when none does.
  search(predicate) {
    let node = this._head;
    let pos = -1;
    for (let l = this._head.levels - 1; l >= 0; l--) {
      for (;;) {
        const next = node.next[l];
        if (next === this._tail || predicate(next.entry)) break;
        pos += node.skip[l];
        node = next;
      }
    }
    return pos + 1;
  }

  // Changes the width of an entry in the list (its `width` too).
  setEntryWidth(entry, width) {
    const node = entry && this._byKey.get(entry.key);
    if (!node) throw new Error(`no entry with key ${entry && entry.key}`);
    const w = Number.isFinite(width) && width > 0 ? width : 0;
    const delta = w - node.width;
    node.width = w;
    node.entry.width = width;
    if (delta === 0) return;
    // at each level the nearest node at or before this one that reaches
    // that level covers it
    let n = node;
    for (let l = 0; l < this._head.levels; l++) {
      while (n.levels <= l) n = n.prev[n.levels - 1];
      n.skipWidth[l] += delta;
    }
    this._total += delta;
  }
}
