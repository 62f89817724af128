// Change tracker: three layers of the document.
//
//   base text      the attributed text last accepted (loaded or acknowledged)
//   submitted      the changeset sent and not yet acknowledged, or null
//   user           the user's edits since then (the identity when none)
//
// The document shown is base + submitted + user. The commit loop takes the
// user layer as the next submission (prepareUserChangeset), folds it into
// the base on acknowledgement (applyPreparedChangesetToBase), and changes
// from elsewhere are rebased over both layers (applyChangesToBase). All
// attribute numbers refer to the surface's pool.
//
// callbacksProvider.withCallbacks(name, fn) runs fn inside a surface call
// stack of that name, passing the document operations
//   setDocumentAttributedText (atext)
//   applyChangesetToDocument (changeset, preferInsertionAfterCaret)
// which change the document without counting as user edits.
import { AttributeMap } from '../model/attributemap.js';
import { AttributePool } from '../model/attribpool.js';
import * as Changeset from '../model/changeset.js';
import { diffAText } from '../model/diff.js';
import { UserModel } from '../../models/user.js';

const poolFrom = (json) => new AttributePool().fromJsonable(json);

// Gives every insert whose author is set and is not `identity` that author;
// the result is re-assembled canonically and checked.
export function rewriteForeignAuthors(cs, identity, pool) {
  if (!identity) return cs;
  const u = Changeset.unpack(cs);
  const assem = new Changeset.SmartOpAssembler();
  let changed = false;
  for (const op of Changeset.deserializeOps(u.ops)) {
    if (op.opcode === '+') {
      const author = Changeset.opAttributeValue(op, 'author', pool);
      if (author && author !== identity) {
        op.attribs = AttributeMap.fromString(op.attribs, pool).update([['author', identity]]).toString();
        changed = true;
      }
    }
    assem.append(op);
  }
  if (!changed) return cs;
  assem.endDocument();
  return Changeset.checkRep(Changeset.pack(u.oldLen, u.newLen, assem.toString(), u.charBank));
}

// scheduler: has setTimeout (the window); pool: the surface's pool.
export function makeChangesetTracker(scheduler, pool, callbacksProvider) {
  let baseAText = Changeset.makeAText('\n');
  let submittedChangeset = null;
  let userChangeset = Changeset.identity(1);
  let tracking = false;
  let applyingNonUserChanges = false;
  let changeCallback = null;
  let changeCallbackTimeout = null;

  const notifyLater = () => {
    if (!changeCallback || changeCallbackTimeout !== null) return;
    changeCallbackTimeout = scheduler.setTimeout(() => {
      changeCallbackTimeout = null;
      try {
        if (changeCallback) changeCallback();
      } catch {
        // the commit loop reports its own failures; typing goes on
      }
    }, 0);
  };

  // A text given from outside as the tracker keeps it: its attribution
  // translated from the wire pool when one is given, an empty text as one
  // empty line, as the surface shows it.
  const ownAText = (atext, apoolJsonObj) => {
    const own = atext.text === '' ? Changeset.makeAText('\n') : Changeset.cloneAText(atext);
    if (apoolJsonObj) own.attribs = Changeset.moveOpsToNewPool(own.attribs, poolFrom(apoolJsonObj), pool);
    return own;
  };

  // Runs fn with the document operations, marking its changes as not the
  // user's.
  const asNonUser = (name, fn) => callbacksProvider.withCallbacks(name, (callbacks) => {
    applyingNonUserChanges = true;
    try {
      return fn(callbacks);
    } finally {
      applyingNonUserChanges = false;
    }
  });

  return {
    isTracking: () => tracking,

    // The base becomes the text (its attribution translated from the wire
    // pool when one is given) and is shown; nothing is pending any more.
    setBaseAttributedText(newAText, apoolJsonObj) {
      asNonUser('setBaseText', (callbacks) => {
        tracking = true;
        baseAText = ownAText(newAText, apoolJsonObj);
        submittedChangeset = null;
        userChangeset = Changeset.identity(baseAText.text.length);
        callbacks.setDocumentAttributedText(baseAText);
      });
    },

    setBaseText(text) {
      this.setBaseAttributedText(Changeset.makeAText(text), null);
    },

    // Every change applied to the document passes here; the user's edits
    // gather in the user layer and the change callback runs after 0 ms.
    composeUserChangeset(c) {
      if (!tracking || applyingNonUserChanges) return;
      if (Changeset.isIdentity(c)) return;
      userChangeset = Changeset.compose(userChangeset, c, pool);
      notifyLater();
    },

    // A change made elsewhere against the base: the base takes it, the
    // pending layers are rebased over it and the document shows it.
    applyChangesToBase(c, optAuthor, apoolJsonObj) {
      if (!tracking) return;
      asNonUser('applyChangesToBase', (callbacks) => {
        const ours = apoolJsonObj ? Changeset.moveOpsToNewPool(c, poolFrom(apoolJsonObj), pool) : c;
        baseAText = Changeset.applyToAText(ours, baseAText, pool);
        let c2 = ours;
        if (submittedChangeset) {
          const oldSubmitted = submittedChangeset;
          submittedChangeset = Changeset.follow(ours, oldSubmitted, false, pool);
          c2 = Changeset.follow(oldSubmitted, ours, true, pool);
        }
        const oldUser = userChangeset;
        userChangeset = Changeset.follow(c2, oldUser, true, pool);
        const postChange = Changeset.follow(oldUser, c2, false, pool);
        callbacks.applyChangesetToDocument(postChange, true);
      });
    },

    // The base becomes the note as stored now (its attribution numbered in
    // the given pool): the change from the old base to it is applied as a
    // change from elsewhere, so the user's pending edits are rebased over it
    // and the caret stays with the text around it. Only with no submission
    // in flight: one that was never stored is pending again. False when
    // there is nothing to rebase (not tracking).
    rebaseOnto(storedAText, apoolJsonObj) {
      if (!tracking) return false;
      if (submittedChangeset) {
        userChangeset = Changeset.compose(submittedChangeset, userChangeset, pool);
        submittedChangeset = null;
      }
      const cs = diffAText(baseAText, ownAText(storedAText, apoolJsonObj), pool);
      if (!Changeset.isIdentity(cs)) this.applyChangesToBase(cs);
      return true;
    },

    // The next submission, in wire form with its own pool: the user layer
    // (pasted text of other authors made the signed-in user's), composed
    // after a submission that was never acknowledged. {null, null} when
    // there is nothing to submit.
    prepareUserChangeset() {
      const mine = rewriteForeignAuthors(userChangeset, UserModel.auth?.identity, pool);
      let toSubmit;
      if (submittedChangeset) {
        toSubmit = Changeset.compose(submittedChangeset, mine, pool);
      } else {
        toSubmit = Changeset.isIdentity(mine) ? null : mine;
      }
      if (toSubmit === null) return { changeset: null, apool: null };
      submittedChangeset = toSubmit;
      userChangeset = Changeset.identity(Changeset.newLen(toSubmit));
      const wire = Changeset.prepareForWire(toSubmit, pool);
      return { changeset: wire.translated, apool: wire.pool.toJsonable() };
    },

    // The acknowledged submission joins the base.
    applyPreparedChangesetToBase() {
      if (!submittedChangeset) {
        throw new Error('applySubmittedChangesToBase: no submitted changes to apply');
      }
      baseAText = Changeset.applyToAText(submittedChangeset, baseAText, pool);
      submittedChangeset = null;
    },

    setUserChangeNotificationCallback(callback) {
      changeCallback = typeof callback === 'function' ? callback : null;
    },

    hasUncommittedChanges: () => !!submittedChangeset || !Changeset.isIdentity(userChangeset),
  };
}
