import { clone } from './util.js';

const MAX_ENTRIES = 20000;
const MAX_TEXT = 4000;

// Keep journal entries small: long texts are cut, binary bodies never kept.
function shrink(v, depth = 0) {
  if (typeof v === 'string') return v.length > MAX_TEXT ? v.slice(0, MAX_TEXT) + `…(${v.length} chars)` : v;
  if (depth > 12) return '…';
  if (Array.isArray(v)) return v.slice(0, 200).map((x) => shrink(x, depth + 1));
  if (v && typeof v === 'object') {
    const out = {};
    for (const k of Object.keys(v)) out[k] = shrink(v[k], depth + 1);
    return out;
  }
  return v;
}

// Every request and channel message in order, and the protocol faults the
// page committed; tests read both through the control interface.
export class Journal {
  constructor(clock) {
    this.clock = clock;
    this.reset();
  }

  reset() {
    this.seq = 0;
    this.entries = [];
    this.faults = [];
  }

  add(entry) {
    const e = { seq: ++this.seq, at: this.clock.now(), ...shrink(clone(entry)) };
    this.entries.push(e);
    if (this.entries.length > MAX_ENTRIES) this.entries.splice(0, this.entries.length - MAX_ENTRIES);
    return e;
  }

  since(n) {
    return this.entries.filter((e) => e.seq > n);
  }

  // A fault is something the page sent that a real server would not accept
  // or that shows a bug on the page's side (a rounded id, a missing field...).
  fault(where, what, detail = {}) {
    const f = { seq: ++this.seq, at: this.clock.now(), where, what, detail: shrink(clone(detail)) };
    this.faults.push(f);
    process.stderr.write(`[fault] ${where}: ${what}\n`);
    return f;
  }
}
