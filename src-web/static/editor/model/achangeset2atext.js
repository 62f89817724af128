// @ts-check
// Local application of a content change ('unc') to a stored note: check the
// changeset and its author, rebase it over the content changes stored after
// the revision it was made against, apply it, then repair misplaced line
// markers and the final newline. Writes nothing: the caller stores the
// result with its revision row.
//
// A stored content change is kept in the numbering of its own operation's
// pool, so it is translated into the note's pool before the rebase. A
// revision in the range that is not a content change but changed the text
// (a record synchronisation, a restore) leaves no changeset: the change is
// rebased over the difference of the two texts.
import { AttributePool } from './attribpool.js';
import * as Changeset from './changeset.js';
import { lineAttributes } from './constants.js';
import { diffAText } from './diff.js';
import { NoteRevisionModel } from '../../models/note-revision.js';
import { log } from '../../utils/log.js';

const NO_CHANGE = Object.freeze({ pool: undefined, atext: undefined });

const isObject = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);
const textOf = (rev) => (typeof rev?.atext?.text === 'string' && rev.atext.text !== '' ? rev.atext.text : null);

// The note's pool as an AttributePool; a pool without `numToAttrib` gets an
// empty one (and one without `nextNum` continues after its highest number).
function notePool(stored) {
  const obj = typeof stored === 'string' ? JSON.parse(stored) : stored;
  const plain = isObject(obj) ? { ...obj } : {};
  if (!isObject(plain.numToAttrib)) plain.numToAttrib = {};
  return new AttributePool().fromJsonable(plain);
}

// Fails when an operation carries an author other than the submitter (an
// attribute number the wire pool lacks fails too).
function checkAuthors(changeset, wirePool, uid) {
  for (const op of Changeset.deserializeOps(Changeset.unpack(changeset).ops)) {
    const author = Changeset.opAttributeValue(op, 'author', wirePool);
    if (author && author !== uid) {
      throw new Error(`Author ${uid} tried to submit changes as author ${author} in changeset ${changeset}`);
    }
  }
}

// A revision row's content in the note's pool, or null when the row holds
// none.
function contentOf(rev, pool) {
  const text = textOf(rev);
  if (text === null || typeof rev.atext.attribs !== 'string') return null;
  return { text, attribs: Changeset.moveOpsToNewPool(rev.atext.attribs, notePool(rev.pool), pool) };
}

const sameContent = (a, b) => a.text === b.text && a.attribs === b.attribs;

// The text of the base revision: its row's, or when that row holds no
// content (a star or tag change) the nearest earlier row's that does, the
// rows between holding none either; null when a row is missing.
async function baseContent(find, baseRev, pool) {
  for (let r = baseRev; r >= 0; r--) {
    const rev = await find(r);
    if (!rev) return null;
    const content = contentOf(rev, pool);
    if (content !== null) return content;
    if (rev.cli?.cmd === 'unc') return null;
  }
  return null;
}

// Walks the revisions after baseRev and rebases the change (by uid) over
// what each of them changed, in revision order: a stored content change
// over its changeset, a revision that rewrote the text without one (a
// record synchronisation, a restore) over the difference between the text
// reached and the one it stored. That difference needs the text reached:
// when neither the base revision nor the rows after it tell it (only its
// length is known), a rewrite refuses the change.
async function rebase(moved, baseRev, uid, note, pool) {
  let rebased = moved;
  const revhead = Number(note.revhead);
  if (!(baseRev < revhead)) return rebased;
  const find = (r) => NoteRevisionModel.findLocalRevisionByRevAndNidAndUidAsync(r, note.nid, note.uid);
  let known = await baseContent(find, baseRev, pool);
  let knownLen = Changeset.oldLen(moved);
  if (known !== null && known.text.length !== knownLen) known = null;
  for (let r = baseRev + 1; r <= revhead; r++) {
    const rev = await find(r);
    if (!rev) {
      known = null;
      continue;
    }
    const cmd = rev.cli?.cmd;
    const snapshot = contentOf(rev, pool);
    if (cmd !== 'unc') {
      if (snapshot === null) continue;
      if (known !== null) {
        if (!sameContent(known, snapshot)) {
          rebased = Changeset.follow(diffAText(known, snapshot, pool), rebased, false, pool);
        }
      } else if (snapshot.text.length !== knownLen) {
        throw new Error(`revision ${r} ("${cmd}") of note ${note.nid} changed the text and the text ` +
            `the change made against revision ${baseRev} was made on cannot be read`);
      }
      known = snapshot;
      knownLen = snapshot.text.length;
      continue;
    }
    if (typeof rev.cli.changeset !== 'string') {
      throw new Error(`revision ${r} of note ${note.nid} holds no changeset`);
    }
    const stored = Changeset.moveOpsToNewPool(rev.cli.changeset, notePool(rev.cli.apool), pool);
    if (stored === moved && rev.author === uid) {
      // sent again after it was applied: nothing of it is left to apply
      rebased = Changeset.identity(Changeset.oldLen(rebased));
    }
    rebased = Changeset.follow(stored, rebased, false, pool);
    knownLen = Changeset.newLen(stored);
    if (snapshot !== null && snapshot.text.length === knownLen) known = snapshot;
    else known = known !== null ? Changeset.applyToAText(stored, known, pool) : null;
  }
  return rebased;
}

// Applies cs to the note's text; false (after logging) when nothing changed.
function applyToNote(cs, note, pool, nid) {
  const next = Changeset.applyToAText(cs, note.atext, pool);
  if (next.text === note.atext.text && next.attribs === note.atext.attribs && Number(note.revhead) !== -1) {
    log.error(`Note的更新后的content没有变化 for ${nid}`);
    return false;
  }
  note.atext = { text: next.text, attribs: next.attribs };
  return true;
}

// Marker characters that are neither the first character nor after a
// newline, removed.
function markerRepair(atext, pool) {
  const { text } = atext;
  // Only runs naming a line attribute with a value can be markers: the
  // others (nearly all of a long note's) are passed over undecoded.
  const lineNums = new Set();
  for (const [num, pair] of Object.entries(pool.numToAttrib)) {
    if (lineAttributes.includes(pair?.[0]) && pair[1] !== '') lineNums.add(Number(num).toString(36));
  }
  if (!lineNums.size) return null;
  const bad = [];
  let pos = 0;
  for (const op of Changeset.deserializeOps(atext.attribs)) {
    if (op.attribs && op.attribs.split('*').some((n) => lineNums.has(n))
      && lineAttributes.some((key) => Changeset.opAttributeValue(op, key, pool) !== '')) {
      for (let i = pos; i < pos + op.chars; i++) if (i > 0 && text[i - 1] !== '\n') bad.push(i);
    }
    pos += op.chars;
  }
  if (bad.length === 0) return null;
  const b = Changeset.builder(text.length);
  let at = 0;
  for (const i of bad) {
    b.keepText(text.substring(at, i));
    b.removeText(text[i]);
    at = i + 1;
  }
  return b.toString();
}

// (note, 'unc' operation) -> {pool, atext} of the new content, or
// {pool: undefined, atext: undefined} when it would not change. Changes
// `pool` and `atext` of the note in place. Rejects on every failed check.
export async function achangeset2atext(uncNote, cli) {
  const authorId = cli?.uid;
  const nid = uncNote?.nid;
  uncNote.pool = notePool(uncNote.pool);
  const pool = uncNote.pool;
  const { baseRev, apool, changeset } = cli;
  if (!apool) throw new Error('missing apool');
  if (!changeset) throw new Error('missing changeset');
  Changeset.checkRep(changeset);
  const base = Number(baseRev);
  if (!Number.isSafeInteger(base)) throw new Error(`bad baseRev ${baseRev} in the change of note ${nid}`);
  if (typeof uncNote.atext?.text !== 'string' || typeof uncNote.atext?.attribs !== 'string') {
    throw new Error(`note ${nid} has no attributed text`);
  }
  // What the editor loaded: an empty text is one empty line, and attributes
  // the pool lacks are gone (the write stores the sound attribution).
  uncNote.atext = uncNote.atext.text === ''
    ? Changeset.makeAText('\n')
    : { text: uncNote.atext.text, attribs: Changeset.moveOpsToNewPool(uncNote.atext.attribs, pool, pool) };

  const wirePool = notePool(apool);
  checkAuthors(changeset, wirePool, authorId);
  const moved = Changeset.moveOpsToNewPool(changeset, wirePool, pool);
  const rebased = await rebase(moved, base, authorId, uncNote, pool);

  const docLen = uncNote.atext.text.length;
  if (Changeset.oldLen(rebased) !== docLen) {
    throw new Error(`Can't apply changeset ${rebased} with oldLen ${Changeset.oldLen(rebased)} to document of length ${docLen}`);
  }
  const addAuthor = () => {
    if (authorId) pool.putAttrib(['author', authorId]);
  };
  if (!applyToNote(rebased, uncNote, pool, nid)) return NO_CHANGE;
  addAuthor();

  const repair = markerRepair(uncNote.atext, pool);
  if (repair) {
    if (!applyToNote(repair, uncNote, pool, nid)) return NO_CHANGE;
    addAuthor();
  }

  const { text } = uncNote.atext;
  if (!text.endsWith('\n')) {
    if (!applyToNote(Changeset.makeSplice(text, text.length, 0, '\n'), uncNote, pool, nid)) return NO_CHANGE;
    addAuthor();
  }
  return { pool: pool.toJsonable(), atext: uncNote.atext };
}
