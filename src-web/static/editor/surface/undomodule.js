// Undo history: a stack of inverse changesets.
//
// Elements, oldest at the bottom: undoable events {eventType, backset,
// selStart, selEnd, selFocusAtStart}, whose backset undoes the event and
// whose selection is the one after it, and external changes {changeset}
// (changes made elsewhere, which are never undone). The bottom element is a
// sentinel event of type "bottom". `undoPtr` counts events from the top: an
// undo pushes the event that redoes it, so events above the pointer come in
// pairs that cancel out.
//
// Before an event is undone, the external changes above it are moved below
// it: its backset is rebased over them and they over its backset, so the
// backset applies to the document as it is now.
import * as Changeset from '../model/changeset.js';

const BOTTOM = 'bottom';

// '+' or '-' when the changeset's only work is one contiguous run of
// inserts (or of removals), with no attributes changed on kept text.
function singleRunKind(cs) {
  let kind = null;
  let ended = false;
  for (const op of Changeset.deserializeOps(Changeset.unpack(cs).ops)) {
    if (op.opcode === '=') {
      if (op.attribs) return null;
      if (kind) ended = true;
      continue;
    }
    if (ended || (kind && kind !== op.opcode)) return null;
    kind = op.opcode;
  }
  return kind;
}

const selectionOf = (e) => (e && e.selStart !== undefined && e.selStart !== null
  ? { selStart: e.selStart, selEnd: e.selEnd, selFocusAtStart: !!e.selFocusAtStart }
  : null);

const copySelection = (from, to) => {
  to.selStart = from.selStart;
  to.selEnd = from.selEnd;
  to.selFocusAtStart = from.selFocusAtStart;
};

// A fresh, empty history (the page uses the one `undoModule`).
export function makeUndoModule() {
  let stack;
  let numEvents;

  const isEvent = (el) => el.external !== true;
  const eventRecord = (e) => ({
    eventType: e.eventType,
    backset: e.backset,
    selStart: e.selStart,
    selEnd: e.selEnd,
    selFocusAtStart: e.selFocusAtStart,
  });

  const mod = {
    undoPtr: 0,
    enabled: true,
    apool: null,

    clearHistory() {
      stack = [{ eventType: BOTTOM }];
      numEvents = 1;
      mod.undoPtr = 0;
    },

    // Moves the external change at i below the event under it.
    _swapDown(i) {
      const ext = stack[i];
      const ev = stack[i - 1];
      const moved = { ...ev, backset: Changeset.follow(ext.changeset, ev.backset, false, mod.apool) };
      if (typeof ev.selStart === 'number' && typeof ev.selEnd === 'number') {
        [moved.selStart, moved.selEnd] = Changeset.characterRangeFollow(ext.changeset, ev.selStart, ev.selEnd, false);
      }
      const under = { external: true, changeset: Changeset.follow(ev.backset, ext.changeset, true, mod.apool) };
      stack[i - 1] = under;
      stack[i] = moved;
      const lower = stack[i - 2];
      if (lower && !isEvent(lower)) {
        lower.changeset = Changeset.compose(lower.changeset, under.changeset, mod.apool);
        stack.splice(i - 1, 1);
      }
    },

    // Index of the nth event from the top, once no external change lies
    // above it (the bottom sentinel never moves).
    _exposeEvent(n) {
      for (;;) {
        let seen = -1;
        let ext = -1;
        let i = stack.length - 1;
        for (; i >= 0; i--) {
          if (!isEvent(stack[i])) {
            if (ext < 0) ext = i;
          } else if (++seen === n) {
            break;
          }
        }
        if (ext < 0 || stack[ext - 1].eventType === BOTTOM) return i;
        mod._swapDown(ext);
      }
    },

    // The top event when nothing lies above it, else null.
    _topEvent() {
      mod._exposeEvent(0);
      const top = stack[stack.length - 1];
      return isEvent(top) ? top : null;
    },

    _guard(fn) {
      try {
        return fn();
      } catch (e) {
        mod.enabled = false;
        throw e;
      }
    },

    // Records an event of a surface call stack. Without a backset (or with
    // an identity one) only its selection is kept. Consecutive single
    // inserts (or single removals) of one type that stay one run merge.
    // "clearauthorship" is never recorded: removing authorship cannot be
    // undone. Undo and redo events are recorded by performUndo itself.
    reportEvent(event) {
      if (!mod.enabled || !event) return;
      const type = event.eventType;
      if (type === 'undo' || type === 'redo') return;
      mod._guard(() => {
        const { backset } = event;
        if (!backset || Changeset.isIdentity(backset)) {
          const top = mod._topEvent();
          if (top) copySelection(event, top);
          return;
        }
        if (type === 'clearauthorship') return;
        const top = mod._topEvent();
        let merged = false;
        if (top && top.eventType === type && top.eventType !== BOTTOM) {
          const kind = singleRunKind(backset);
          if (kind && singleRunKind(top.backset) === kind) {
            const both = Changeset.compose(backset, top.backset, mod.apool);
            if (singleRunKind(both) === kind) {
              top.backset = both;
              copySelection(event, top);
              merged = true;
            }
          }
        }
        if (!merged) {
          stack.push(eventRecord(event));
          numEvents++;
        }
        mod.undoPtr = 0;
      });
    },

    // Records a change made elsewhere (joined to one directly below it).
    reportExternalChange(changeset) {
      if (!mod.enabled || !changeset || Changeset.isIdentity(changeset)) return;
      mod._guard(() => {
        const top = stack[stack.length - 1];
        if (!isEvent(top)) top.changeset = Changeset.compose(top.changeset, changeset, mod.apool);
        else stack.push({ external: true, changeset });
      });
    },

    // f (backset, selection) applies the backset and answers the event that
    // did it (its backset redoes the undo). Without anything to undo f is
    // called with nothing.
    performUndo(f) {
      if (!mod.enabled || mod.undoPtr >= numEvents - 1) {
        f();
        return;
      }
      mod._guard(() => {
        mod._exposeEvent(mod.undoPtr + 1);
        const at = mod._exposeEvent(mod.undoPtr);
        const target = stack[at];
        const result = f(target.backset, selectionOf(stack[at - 1]));
        const record = {
          eventType: 'undo',
          backset: result && result.backset ? result.backset : Changeset.identity(Changeset.newLen(target.backset)),
          ...(selectionOf(result) ?? selectionOf(stack[at - 1])),
        };
        stack.push(record);
        numEvents++;
        mod.undoPtr += 2;
      });
    },

    // Re-applies the last undone event through f (backset, selection).
    performRedo(f) {
      if (!mod.enabled || mod.undoPtr < 2) {
        f();
        return;
      }
      mod._guard(() => {
        mod._exposeEvent(1);
        const at = mod._exposeEvent(0);
        const top = stack[at];
        f(top.backset, selectionOf(stack[at - 1]));
        stack.splice(at, 1);
        numEvents--;
        mod.undoPtr -= 2;
      });
    },
  };
  mod.clearHistory();
  return mod;
}

export const undoModule = makeUndoModule();
