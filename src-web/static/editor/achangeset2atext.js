// Local application of a content change ('unc') to a stored note: check the
// changeset and its author, rebase it over the content changes stored after
// the revision it was made against, apply it, then repair misplaced line
// markers and the final newline. Writes nothing: the caller stores the
// result with its revision row.
//
// A stored content change is kept in the numbering of its own operation's
// pool, so it is translated into the note's pool before the rebase. A
// revision in the range that is not a content change but changed the text
// (a record synchronisation, a restore) leaves no changeset to rebase over;
// such a change is refused rather than applied to a text it was not made for.
import { AttributePool } from './attribpool.js';
import * as Changeset from './changeset.js';
import { lineAttributes } from './constants.js';
import { NoteRevisionModel } from '../models/note-revision.js';
import { log } from '../utils/log.js';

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

// Walks the revisions after baseRev and rebases the change (by uid) over
// the stored content changes among them, in revision order.
async function rebase(moved, baseRev, uid, note, pool) {
  let rebased = moved;
  const revhead = Number(note.revhead);
  if (!(baseRev < revhead)) return rebased;
  const find = (r) => NoteRevisionModel.findLocalRevisionByRevAndNidAndUidAsync(r, note.nid, note.uid);
  // The text as of the revision reached, when a stored snapshot tells it;
  // else only its length is known.
  let knownText = textOf(await find(baseRev));
  let knownLen = Changeset.oldLen(moved);
  if (knownText !== null && knownText.length !== knownLen) knownText = null;
  for (let r = baseRev + 1; r <= revhead; r++) {
    const rev = await find(r);
    if (!rev) {
      knownText = null;
      continue;
    }
    const cmd = rev.cli?.cmd;
    const snapshot = textOf(rev);
    if (cmd !== 'unc') {
      if (snapshot !== null) {
        const changed = knownText !== null ? snapshot !== knownText : snapshot.length !== knownLen;
        if (changed) {
          throw new Error(`revision ${r} ("${cmd}") of note ${note.nid} changed the text; ` +
              `the change made against revision ${baseRev} cannot be applied over it`);
        }
        knownText = snapshot;
        knownLen = snapshot.length;
      }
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
    knownText = snapshot;
    knownLen = Changeset.newLen(stored);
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
  const bad = [];
  let pos = 0;
  for (const op of Changeset.deserializeOps(atext.attribs)) {
    if (lineAttributes.some((key) => Changeset.opAttributeValue(op, key, pool) !== '')) {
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
