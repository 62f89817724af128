// The views' rules that need no page: what a notebook may be
// moved under, the type a new child takes, the search throttle, selection
// ranges and clicks, the batch tag difference and the note-list menu target.
// Kept free of the DOM and the models so they can be checked as tables.

const idText = (v) => (v === undefined || v === null ? '' : String(v));
const isRootId = (v) => v === undefined || v === null || v === '' || idText(v) === '0';

// The sharing types a notebook may have. A stored or synced record may hold
// anything: another value is drawn as if the record had none.
export const NOTEBOOK_TYPES = new Set(['src', 'space', 'sl', 'subsl']);
export const knownNotebookType = (t) => (typeof t === 'string' && NOTEBOOK_TYPES.has(t) ? t : undefined);

// A record id as the views put it into element ids and the tree's markup:
// decimal digits only (ids are 64-bit numbers), else null.
export function viewId(v) {
  const t = typeof v === 'bigint' || typeof v === 'number' || typeof v === 'string' ? String(v) : '';
  return /^\d{1,20}$/.test(t) ? t : null;
}

// The class a tree node takes from its sharing type; a node without a known
// one follows its parent ("src" at the root or under "src", "subsl" under a
// shared notebook).
export function nodeTypeClass(type, parentType) {
  const known = knownNotebookType(type);
  if (known) return known;
  const parent = knownNotebookType(parentType);
  if (parent === 'sl' || parent === 'subsl') return 'subsl';
  return 'src';
}

// The sharing type and read-only flag of a new notebook or note under
// `parent` (a cached notebook record, or nothing at the root). `warn` is
// set where the parent kind does not take new children but we go on.
export function newChildType(parent) {
  if (!parent) return { sl_type: 'src', readonly: false };
  const t = parent.sl_type;
  if (t === 'sl' || t === 'subsl') return { sl_type: 'subsl', readonly: !!parent.readonly };
  if (t === 'src') return { sl_type: 'src', readonly: false };
  return { sl_type: 'src', readonly: false, warn: true };
}

// Every descendant id of `id` in a map id text -> record with `pid`,
// following parent links (a stored cycle ends the walk).
function descendantIds(byId, id) {
  const root = idText(id);
  const children = new Map();
  for (const [k, rec] of Object.entries(byId)) {
    const p = idText(rec?.pid ?? 0);
    if (!children.has(p)) children.set(p, []);
    children.get(p).push(k);
  }
  const out = new Set();
  const stack = [...(children.get(root) ?? [])];
  while (stack.length) {
    const k = stack.pop();
    if (out.has(k) || k === root) continue;
    out.add(k);
    stack.push(...(children.get(k) ?? []));
  }
  return out;
}

// The notebook itself or its nearest ancestor of type "sl", or null.
function ancestorSl(byId, id) {
  let node = byId[idText(id)];
  const seen = new Set();
  while (node && !seen.has(idText(node._id ?? node.id))) {
    if (node.sl_type === 'sl') return node;
    seen.add(idText(node._id ?? node.id));
    node = byId[idText(node.pid ?? 0)];
  }
  return null;
}

// May notebook `movedId` go under `newParentId` (root when empty or 0)?
// byId maps id text -> cached record. Answers {ok} or {ok: false, reason}.
export function checkNotebookMove(byId, movedId, newParentId) {
  const m = byId[idText(movedId)];
  if (!m) return { ok: false, reason: 'not cached' };
  const atRoot = isRootId(newParentId);
  const p = atRoot ? null : byId[idText(newParentId)];
  if (!atRoot && !p) return { ok: false, reason: 'parent not cached' };
  if (!atRoot && (idText(newParentId) === idText(movedId) || descendantIds(byId, movedId).has(idText(newParentId)))) {
    return { ok: false, reason: 'into itself or a descendant' };
  }
  switch (m.sl_type) {
    case 'src':
    case 'space':
      if (!p || p.sl_type === 'src') return { ok: true };
      return { ok: false, reason: `a ${m.sl_type} notebook only goes under a src notebook` };
    case 'subsl': {
      if (!p) return { ok: false, reason: 'a subsl notebook stays inside its shared notebook' };
      const sl = ancestorSl(byId, movedId);
      if (!sl) return { ok: false, reason: 'a subsl notebook without a shared ancestor' };
      if (descendantIds(byId, sl._id ?? sl.id).has(idText(newParentId))) return { ok: true };
      return { ok: false, reason: 'a subsl notebook stays inside its shared notebook' };
    }
    default:
      return { ok: false, reason: `a ${m.sl_type ?? 'typeless'} notebook is never moved` };
  }
}

// Search throttle: a non-empty text is refused when the last accepted
// search was at most `span` ms before `now`; an empty text always passes
// and does not restart the span. Returns {accept, last}.
export function throttleSearch(text, now, last, span = 2000) {
  if (text === '') return { accept: true, last };
  if (last !== null && last !== undefined && now - last <= span) return { accept: false, last };
  return { accept: true, last: now };
}

// The indexes from one end to the other, both included, whatever the order.
export function selectRange(from, to) {
  const lo = Math.min(from, to);
  const hi = Math.max(from, to);
  const out = [];
  for (let i = lo; i <= hi; i++) out.push(i);
  return out;
}

// A click on item `clicked` (an index) with the selection `selected`
// (indexes) and the range anchor `anchor` (an index, or null: the current
// selection's first item then). mods: {shift, ctrl}. Returns the new
// selection (sorted), the new anchor and whether the click was on another
// note than the anchor.
export function clickSelection(selected, anchor, clicked, mods = {}) {
  let sel = new Set(selected);
  let anc = anchor;
  if (anc === null || anc === undefined) anc = selected.length ? Math.min(...selected) : null;
  const another = anc !== clicked;
  if (mods.shift && anc !== null) {
    sel = new Set(selectRange(anc, clicked));
  } else {
    if (!mods.ctrl) sel = new Set();
    if (!sel.has(clicked)) {
      sel.add(clicked);
      anc = clicked;
    } else if (sel.size >= 2) {
      sel.delete(clicked);
    } else {
      anc = clicked;
    }
  }
  return { selected: [...sel].sort((a, b) => a - b), anchor: anc, another };
}

// How many of the notes carry each tag, in first-seen order (tag id text ->
// count).
export function tagCounts(notes) {
  const counts = new Map();
  for (const n of notes) for (const t of n?.tags ?? []) counts.set(idText(t), (counts.get(idText(t)) ?? 0) + 1);
  return counts;
}

// The batch tag editor's result: the wanted chips against the selected
// notes' tags. wanted: tag id texts; known: (id text) -> whether the tag
// cache holds it. Returns the ids to add (every wanted id), to remove (held
// by some note, not wanted) and the new ones (not cached yet).
export function batchTagChange(wanted, notes, known) {
  const want = [...new Set(wanted.map(idText))];
  const held = new Set();
  for (const n of notes) for (const t of n?.tags ?? []) held.add(idText(t));
  const removed = [...held].filter((t) => !want.includes(t));
  const created = want.filter((t) => !known(t));
  return { addTids: want, delTids: removed, newTids: created };
}

// The notes a note-list menu acts on: every selected note when the
// right-clicked one is among them, else that note alone.
export function menuTargets(clicked, selected) {
  const c = idText(clicked);
  const sel = selected.map(idText);
  return sel.includes(c) ? sel : [c];
}
