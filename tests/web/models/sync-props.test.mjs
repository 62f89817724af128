// Two devices and a server over seeded random histories: each device
// changes a note's fields, tags and words, and passes (pull, or merge and
// push) at random, some pushes losing their acknowledgement and some passes
// reading the server's entries before the other device's push lands. The
// devices follow the synchronisation's rules (the merge, the copy each
// merge starts from, what a push carries and leaves out) with the page's own
// merge functions; the stores are plain objects. After the last passes all
// three copies agree, each word typed and never deleted is there once, a
// deleted word is gone, each side's tag and field changes survive where the
// other side did not touch the same tag or field, and passes after the
// agreement push nothing.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { AttributePool } from '../../../src-web/static/editor/model/attribpool.js';
import * as Changeset from '../../../src-web/static/editor/model/changeset.js';
import { mergeNotes, pushSums, sameContent, syncBases } from '../../../src-web/static/editor/commit/notemerge.js';
import { int, pick, prng } from '../support/seeded.mjs';

const HISTORIES = 2000;
const FIELDS = ['title', 'bid', 'starred', 'pinned', 'trash'];
const VALUES = { title: ['t0', 't1', 't2'], bid: ['0', '7', '8'], starred: [false, true], pinned: [false, true], trash: [false, true] };

const copy = (r) => ({ ...r, tags: [...r.tags], atext: { ...r.atext }, pool: r.pool });
// a copy had from the server as a base: the copies it descends from kept
const baseOf = (S, at) => ({ ...copy(S), sums: S.base_sum ?? [], at });
const tagSet = (r) => [...new Set(r.tags.map(String))].sort().join(',');
const sameNote = (a, b) => FIELDS.every((f) => String(a[f]) === String(b[f])) && tagSet(a) === tagSet(b) && a.atext.text === b.atext.text && sameContent(a, b);

function world(rng) {
  let clock = 1;
  const tick = () => (clock += 1);
  const pool = new AttributePool();
  const first = { title: 't0', bid: '0', tags: ['s'], starred: false, pinned: false, trash: false, updated_at: 1, atext: Changeset.makeAText('w0 w1\n'), pool: pool.toJsonable() };
  const server = { rec: copy(first), log: [] };
  let seq = 0;
  const device = (name) => ({
    name, local: copy(first), base: { ...copy(first), at: 0 }, dirty: false, pushes: [], mark: 0,
    // per field / tag: this device's last value, and whether it changed it
    mine: new Map(),
  });
  const A = device('A');
  const B = device('B');
  const typed = new Set(['w0', 'w1']);
  const deleted = new Set();
  let words = 2;
  const touched = { A: new Set(), B: new Set() };
  let pushesCounted = 0;
  let loseAcks = true;

  const pending = (d) => d.dirty || (d.pushes.length > 0 && !d.pushes[d.pushes.length - 1].done);

  function change(d) {
    const r = rng();
    const rec = d.local;
    rec.updated_at = tick();
    d.dirty = true;
    if (r < 0.25) {
      const f = pick(rng, FIELDS);
      rec[f] = pick(rng, VALUES[f].filter((v) => v !== rec[f]));
      touched[d.name].add(f);
      d.mine.set(f, rec[f]);
    } else if (r < 0.5) {
      const t = pick(rng, [`${d.name}1`, `${d.name}2`, 's']);
      const has = rec.tags.map(String).includes(t);
      rec.tags = has ? rec.tags.filter((x) => String(x) !== t) : [t, ...rec.tags];
      touched[d.name].add(`tag:${t}`);
      d.mine.set(`tag:${t}`, !has);
    } else {
      const text = rec.atext.text;
      const present = text.slice(0, -1).split(' ').filter((w) => w !== '');
      const p = new AttributePool().fromJsonable(rec.pool);
      let cs;
      if (r < 0.8 || present.length === 0) {
        const word = `${d.name.toLowerCase()}${(words += 1)}`;
        typed.add(word);
        // at a word boundary: the start, or after a space
        const spots = [0, ...[...text].map((c, i) => (c === ' ' ? i + 1 : -1)).filter((i) => i > 0)];
        const at = pick(rng, spots);
        cs = Changeset.makeSplice(text, at, 0, `${word} `);
      } else {
        const w = pick(rng, present);
        const at = text === `${w}\n` ? 0 : text.startsWith(`${w} `) ? 0 : text.indexOf(` ${w}`) + 1;
        const len = text.startsWith(`${w} `, at) ? w.length + 1 : w.length;
        cs = Changeset.makeSplice(text, at, len, '');
        deleted.add(w);
      }
      rec.atext = Changeset.applyToAText(cs, rec.atext, p);
      rec.pool = p.toJsonable();
    }
  }

  function confirm(d, push) {
    if (push.done) return;
    push.done = true;
    for (const p of d.pushes) if (p.at <= push.at) p.done = true;
    // a base stored after the push was sent stays
    if (d.base.at > push.at) return;
    d.base = { ...copy(push.copy), at: push.at, pushed: true, prev: d.base };
  }

  // The server copy merged into a device's note: what the pass's merge does.
  function merge(d, S, held) {
    const bases = syncBases(d.base, S);
    if (bases.fields === bases.text && sameNote(bases.fields, S)) {
      // the server holds the copy before this device's push: pushed again
      if (!held && !sameNote(d.local, S)) {
        d.dirty = true;
        d.base = baseOf(S, tick());
      }
      return;
    }
    if (sameNote(d.local, S)) {
      d.base = baseOf(S, tick());
      return;
    }
    const m = mergeNotes(bases.fields, d.local, S, bases.text);
    assert.ok(m, 'the texts merge');
    const changes = !sameNote(m.note, d.local);
    if (changes || !held) {
      d.local = { ...copy(m.note), updated_at: m.note.updated_at };
      d.dirty = true;
    }
    d.base = baseOf(S, tick());
  }

  function readEntries(d) {
    return server.log.filter((e) => e.seq > d.mark);
  }

  function pass(d, entries = readEntries(d), during = null) {
    during?.();
    const own = entries.filter((e) => e.device === d.name);
    for (const e of own) {
      const p = d.pushes.find((x) => x.key === e.key);
      if (p) confirm(d, p);
    }
    const foreign = entries.filter((e) => e.device !== d.name);
    let pushed = 0;
    if (pending(d)) {
      if (foreign.length > 0) merge(d, copy(server.rec), true);
      pushed = push(d);
    } else if (foreign.length > 0) {
      const S = copy(server.rec);
      const bases = d.base.pushed ? syncBases(d.base, S) : null;
      if (bases && (bases.fields !== d.base || bases.text !== d.base)) {
        merge(d, S, false);
        pushed = push(d);
      } else {
        d.local = copy(S);
        delete d.local.base_sum;
        d.base = baseOf(S, tick());
      }
    }
    if (entries.length > 0) d.mark = Math.max(d.mark, entries[entries.length - 1].seq);
    return pushed;
  }

  function push(d) {
    const unsure = d.pushes.some((p) => !p.done);
    if (!unsure && sameNote(d.base, d.local)) {
      d.dirty = false;
      return 0;
    }
    const at = tick();
    const sums = pushSums(d.base);
    const sent = { ...copy(d.local), base_sum: sums };
    const p = { key: `${d.name}${(seq += 1)}`, copy: { ...copy(d.local), sums }, at, done: false };
    d.pushes.push(p);
    d.dirty = false;
    server.rec = sent;
    server.log.push({ seq: (seq += 1), key: p.key, device: d.name });
    pushesCounted += 1;
    if (!(loseAcks && rng() < 0.2)) confirm(d, p);
    return 1;
  }

  return {
    A, B, server, typed, deleted, touched, change, pass, readEntries, tick,
    stopLosing() { loseAcks = false; },
    pushes: () => pushesCounted,
  };
}

function history(seed) {
  const rng = prng(seed);
  const w = world(rng);
  const { A, B } = w;
  const other = (d) => (d === A ? B : A);
  const steps = 6 + int(rng, 14);
  for (let i = 0; i < steps; i += 1) {
    const d = rng() < 0.5 ? A : B;
    const r = rng();
    if (r < 0.55) w.change(d);
    else if (r < 0.85) w.pass(d);
    else {
      // a pass that read the entries before the other device's pass landed
      const entries = w.readEntries(d);
      w.pass(d, entries, () => w.pass(other(d)));
    }
  }
  w.stopLosing();
  const agree = () => sameNote(A.local, B.local) && sameNote(A.local, w.server.rec) && !w.A.dirty && !w.B.dirty
    && !A.pushes.some((p) => !p.done) && !B.pushes.some((p) => !p.done);
  let rounds = 0;
  while (!agree() && rounds < 8) {
    w.pass(A);
    w.pass(B);
    rounds += 1;
  }
  assert.ok(agree(), `the copies agree after ${rounds} rounds of passes`);
  const before = w.pushes();
  for (let i = 0; i < 2; i += 1) {
    w.pass(A);
    w.pass(B);
  }
  assert.equal(w.pushes() - before, 0, 'passes after the agreement push nothing');
  const rec = A.local;
  const text = rec.atext.text;
  const count = (word) => text.slice(0, -1).split(' ').filter((x) => x === word).length;
  for (const word of w.typed) {
    if (w.deleted.has(word)) assert.equal(count(word), 0, `deleted "${word}" is gone: ${JSON.stringify(text)}`);
    else assert.equal(count(word), 1, `"${word}" once: ${JSON.stringify(text)}`);
  }
  // a change only one side made holds that side's last value
  for (const d of [A, B]) {
    for (const [k, v] of d.mine) {
      if (w.touched[other(d).name].has(k)) continue;
      if (k.startsWith('tag:')) assert.equal(rec.tags.map(String).includes(k.slice(4)), v, `${d.name}'s ${k}`);
      else assert.equal(rec[k], v, `${d.name}'s ${k}`);
    }
  }
}

test(`${HISTORIES} seeded random histories of two devices end in one record, every word once, no push after agreement`, () => {
  const start = Number(process.env.SYNC_PROPS_SEED ?? 1);
  for (let seed = start; seed < start + HISTORIES; seed += 1) {
    try {
      history(seed);
    } catch (e) {
      e.message = `seed ${seed} (SYNC_PROPS_SEED=${seed} runs it first): ${e.message}`;
      throw e;
    }
  }
});
