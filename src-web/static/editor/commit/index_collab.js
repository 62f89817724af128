// The commit loop: turns the user's edits into content operations ('unc'),
// at most one every 500 ms and one at a time. Each commit hands the change
// tracker's user changeset to the local executor, which applies it to the
// stored note and acknowledges it; the acknowledgement of that operation
// (and only of that one) folds the change into the editor's base text and
// starts the next round. The loop also keeps the revision the next change
// is based on, and applies changes the server pushes for the open note.
//
// Commits always go through the local executor, whatever the state of the
// server channel (a revision the server still owes after a reconnection
// holds nothing back); the channel only decides what reaches the server.
//
// A change the server pushes for the open note joins the editor's base at
// once and is stored in the local note too, ahead of the user's next
// commit and through the same one-at-a-time path, so the stored note keeps
// matching what the editor shows: pushes that arrive before it is stored
// are stored together; one that arrives while a commit is in flight is
// stored against the revision before that commit, over which the local
// application rebases it.
//
// Everything the loop talks to is injected (createCommitLoop), so that it
// runs with a test clock and a stand-in surface; the page uses the one loop
// exported below, given its surface with configureCommitLoop.
import { LocalCli } from '../../cliengine/local-cli.js';
import { AttributePool } from '../model/attribpool.js';
import * as Changeset from '../model/changeset.js';
import { rewriteForeignAuthors } from './changesettracker.js';
import { addCloseFlusher } from '../../utils/close-flush.js';
import { ACK_ITEMS, newCliOp } from '../../cliengine/ops.js';
import { NoteModel } from '../../models/note.js';
import { NotebookModel } from '../../models/notebook.js';
import { UserModel } from '../../models/user.js';
import { log } from '../../utils/log.js';

export const COMMIT_DELAY = 500;
const RETRY_MS = 3000;
// How often a commit the store could not write is tried again.
export const STORAGE_RETRY_MS = 3000;
const SLOW_MS = 5000;
const DEAD_MS = 20000;
// How long a flush waits for the acknowledgements of what it commits; at
// close, less than the shell waits for the page.
export const FLUSH_TIMEOUT_MS = 5000;
export const CLOSE_FLUSH_TIMEOUT_MS = 2500;

const defaultDeps = () => ({
  // now () -> ms; setTimeout (fn, ms)
  clock: { now: () => Date.now(), setTimeout: (fn, ms) => setTimeout(fn, ms) },
  // the surface's ace2info
  ace: null,
  user: UserModel,
  // the note being edited when the loop is reset
  currentNote: () => NoteModel.curNote,
  notebookPath: (bid) => NotebookModel.getNotebookPathByIdAsync(bid),
  // hands an operation to the local executor
  submit: (op, items, online) => LocalCli.handleCliOp(op, items, online),
  // the account's channel client, or null (the page controller gives the
  // page's loop the channel it opens)
  channel: () => null,
  // the tool bar's sync indicator: setSyncStatus ("syncing" | "done")
  toolbar: null,
  // the connection status record: disconnected (reason)
  connectionStatus: null,
});

export function createCommitLoop(overrides = {}) {
  const deps = { ...defaultDeps(), ...overrides };

  let rev = null;
  // The stored note's revision the base text corresponds to, pushes not
  // yet stored aside: the revision of the last load or acknowledgement.
  let storedRev = null;
  let committing = false;
  let isPendingRevision = false;
  // Pushed changes in the base and not yet stored: {changeset, pool,
  // baseRev}; baseRev null while a stored push is in flight (its
  // acknowledgement gives the revision this one follows).
  let unstoredPush = null;
  let submittedIsPush = false;
  let lastCommitTime = 0;
  let commitDelay = COMMIT_DELAY;
  let note = null; // {nid, bid} of the note the base text belongs to
  let submittedKey = null; // key of the operation in flight
  let waiters = []; // flushes waiting for the operation in flight
  let onCommitFailed = null;
  // While the open note is read again from the store nothing is committed
  // on the loop's own account (a flush still commits).
  let held = false;
  // The kind of storage failure ('full', 'io', 'readonly') the last commit
  // met, until a commit is stored; the page is told when one starts.
  let storageTrouble = null;
  let onStorageFailed = null;

  const later = (ms) => deps.clock.setTimeout(() => loop.handleUserChanges(), ms);

  // The channel client while signed in and a channel exists.
  const channelClient = () => {
    if (!deps.user.onlineMode) return null;
    return deps.channel() ?? null;
  };

  const tellChannel = (client, fn) => {
    if (!client) return;
    try {
      fn(client);
    } catch (e) {
      log.warn('channel client:', e);
    }
  };

  const settle = (ok) => {
    const list = waiters;
    waiters = [];
    for (const resolve of list) resolve(ok);
  };

  // The commit in flight ends without being stored; its waiters hear false.
  const dropInFlight = () => {
    submittedKey = null;
    submittedIsPush = false;
    committing = false;
    settle(false);
  };

  // Calls a handler of the page; what it throws is logged.
  const tellPage = (handler, arg, what) => {
    if (!handler) return;
    try {
      handler(arg);
    } catch (e) {
      log.error(what, e);
    }
  };

  // The commit in flight was accepted: fold it into the base and go on.
  const accept = () => {
    storageTrouble = null;
    submittedKey = null;
    submittedIsPush = false;
    try {
      deps.ace.ace_applyPreparedChangesetToBase();
    } catch (e) {
      log.error('commit acceptance:', e);
    }
    committing = false;
    tellChannel(channelClient(), (c) => {
      c.setStateIdle();
      c.triggerOnInternalActions('commitAcceptedByServer');
      c.triggerOnConnectionTrouble('OK');
    });
    settle(true);
    loop.handleUserChanges();
  };

  // The store could not write the commit in flight (a full disk, an I/O
  // error, a read-only store): not the content's fault. Nothing is folded
  // and nothing reloaded: the edits stay in the editor, pending, the user is
  // told once, and the commit is tried again every few seconds (the next
  // submission composes the one that failed with what was typed since).
  const keepForRetry = (kind) => {
    dropInFlight();
    const first = storageTrouble === null;
    storageTrouble = kind;
    log.error('content change not stored, kept to try again:', kind);
    if (first) tellPage(onStorageFailed, kind, 'storage failure handler:');
    later(STORAGE_RETRY_MS);
  };

  // The commit in flight was not stored: nothing is folded; the page
  // reloads the note and tells the user.
  const fail = (why) => {
    dropInFlight();
    log.error('content change not stored:', why);
    tellPage(onCommitFailed, why, 'commit failure handler:');
  };

  // A pushed change in the base, to be stored: composed with those not
  // stored yet. False (logged) when it cannot be read.
  const keepPush = (changeset, apool) => {
    try {
      const pool = unstoredPush ? unstoredPush.pool : new AttributePool();
      const from = new AttributePool().fromJsonable(apool && typeof apool === 'object' ? apool : { numToAttrib: {}, nextNum: 0 });
      const cs = Changeset.moveOpsToNewPool(Changeset.checkRep(changeset), from, pool);
      if (unstoredPush) {
        unstoredPush.changeset = Changeset.compose(unstoredPush.changeset, cs, pool);
      } else {
        unstoredPush = { changeset: cs, pool, baseRev: submittedIsPush ? null : storedRev };
      }
      return true;
    } catch (e) {
      log.error('a pushed change that cannot be stored:', e?.message ?? e);
      return false;
    }
  };

  // The pushed changes to store next, in wire form, written by the
  // signed-in user (the local note has one author), or null.
  const pushToStore = () => {
    if (!unstoredPush || unstoredPush.baseRev === null) return null;
    const { changeset, pool, baseRev } = unstoredPush;
    unstoredPush = null;
    const mine = rewriteForeignAuthors(changeset, deps.user.auth?.identity, pool);
    const wire = Changeset.prepareForWire(mine, pool);
    return { changeset: wire.translated, apool: wire.pool.toJsonable(), baseRev };
  };

  // Submits the pushed changes not yet stored, else the user's changeset,
  // now; the key of the operation, or null when there is nothing to commit.
  const commitNow = (now) => {
    const ace = deps.ace;
    if (!ace || !note) return null;
    const push = pushToStore();
    const { changeset, apool } = push ?? ace.ace_prepareUserChangeset() ?? {};
    if (!changeset) return null;
    lastCommitTime = now;
    committing = true;
    submittedIsPush = !!push;
    const online = !!deps.user.onlineMode;
    const { nid, bid } = note;
    const op = newCliOp('unc', { nid, baseRev: push ? push.baseRev : rev, changeset, apool }, deps.user.auth?.identity);
    submittedKey = op.key;
    const key = op.key;
    Promise.resolve()
      .then(() => deps.notebookPath(bid))
      .then((path) => {
        op.path = `${path || ''}${bid ?? ''}`;
        return deps.submit(op, ACK_ITEMS.unc({ nid }), online);
      })
      .catch((e) => {
        if (submittedKey === key) fail(e);
      });
    tellChannel(channelClient(), (c) => c.triggerOnInternalActions('commitPerformed'));
    return key;
  };

  // The channel's own upkeep: a connection attempt that never finishes is
  // given up after 20 s. It never holds back a local commit.
  const channelUpkeep = (client, now) => {
    tellChannel(client, (c) => {
      if (c.getChannelState() === 'CONNECTING' && now - (Number(c.connectStartTime) || 0) > DEAD_MS) {
        c.setChannelState('DISCONNECTED', 'initsocketfail');
      }
    });
  };

  const waitForAck = (ms) => new Promise((resolve) => {
    waiters.push(resolve);
    deps.clock.setTimeout(() => {
      const i = waiters.indexOf(resolve);
      if (i >= 0) {
        waiters.splice(i, 1);
        resolve(false);
      }
    }, Math.max(0, ms));
  });

  // A pushed change into the base and the document, kept to be stored;
  // false (logged, nothing changed) when it does not fit.
  const applyPushed = (what, changeset, author, apool) => {
    const ace = deps.ace;
    if (!ace || !note || typeof changeset !== 'string') {
      log.warn(`${what} ignored: no note open or no changeset`);
      return false;
    }
    const poolOk = apool === undefined || apool === null || (typeof apool === 'object' && !Array.isArray(apool));
    if (!poolOk || typeof author !== 'string') {
      log.warn(`${what} ignored: unreadable author or pool`);
      return false;
    }
    const saved = unstoredPush && { ...unstoredPush, pool: unstoredPush.pool.clone() };
    if (!keepPush(changeset, apool)) return false;
    try {
      ace.ace_applyChangesToBase(changeset, author, apool ?? undefined);
    } catch (e) {
      unstoredPush = saved;
      log.error(`${what} not applied:`, e?.message ?? e);
      return false;
    }
    deps.clock.setTimeout(() => loop.handleUserChanges(), 0);
    return true;
  };

  const loop = {
    // Starts over for the note just loaded, whose base text is at baseRev.
    // A commit of the previous note still in flight is forgotten: its
    // acknowledgement no longer matches.
    reset(baseRev, loadedNote = deps.currentNote()) {
      rev = baseRev ?? null;
      storedRev = rev;
      unstoredPush = null;
      submittedIsPush = false;
      committing = false;
      isPendingRevision = false;
      lastCommitTime = 0;
      commitDelay = COMMIT_DELAY;
      submittedKey = null;
      note = loadedNote && loadedNote.nid !== undefined && loadedNote.nid !== null
        ? { nid: loadedNote.nid, bid: loadedNote.bid } : null;
      settle(false);
    },

    // One step of the loop: on every user edit, on its own timers and after
    // each accepted commit.
    handleUserChanges() {
      const ace = deps.ace;
      if (!ace) return;
      const now = deps.clock.now();
      if (ace.ace_getInInternationalComposition()) return; // its end is an edit too
      const client = channelClient();
      if (client) channelUpkeep(client, now);
      if (committing) {
        const waited = now - lastCommitTime;
        if (waited > DEAD_MS) {
          if (client) tellChannel(client, (c) => c.setChannelState('DISCONNECTED', 'slowcommit'));
          else log.warn('slow-slow-slow-commit, please check');
        } else if (waited > SLOW_MS) {
          if (client) tellChannel(client, (c) => c.triggerOnConnectionTrouble('SLOW'));
          else log.warn('slow-commit, please check');
        } else {
          later(RETRY_MS);
        }
        return;
      }
      if (held) return; // the release runs the step
      if (now < lastCommitTime + commitDelay) {
        later(lastCommitTime + commitDelay - now);
        return;
      }
      if (commitNow(now) !== null) later(RETRY_MS);
    },

    // The acknowledgement of a 'unc' operation. Only the one of the
    // operation in flight counts; a failed one folds nothing.
    handlePadUnc(ack) {
      if (!ack || submittedKey === null || ack.ckey !== submittedKey) {
        log.info('acknowledgement of a content change this editor is not waiting for:', ack?.ckey);
        return;
      }
      if (ack.applyFailed) {
        if (ack.storageFailure) keepForRetry(ack.storageFailure);
        else fail(ack);
        return;
      }
      const stored = ack.data?.curNote;
      if (stored && stored.revhead !== undefined && stored.revhead !== null) rev = Number(stored.revhead);
      storedRev = rev;
      if (submittedIsPush) {
        // Stored pushes were in the base already: nothing to fold.
        submittedKey = null;
        submittedIsPush = false;
        committing = false;
        if (unstoredPush && unstoredPush.baseRev === null) unstoredPush.baseRev = storedRev;
        settle(true);
        loop.handleUserChanges();
        return;
      }
      accept();
    },

    // The handler of failed commits (the page reloads the note and alerts).
    setOnCommitFailed(fn) {
      onCommitFailed = typeof fn === 'function' ? fn : null;
    },

    // The handler told (kind) when commits start failing for storage: the
    // page says why; the edits are kept and retried here.
    setOnStorageFailed(fn) {
      onStorageFailed = typeof fn === 'function' ? fn : null;
    },

    // The storage failure commits are meeting now, or null.
    storageTrouble: () => storageTrouble,

    setIsPendingRevision(value) {
      isPendingRevision = !!value;
    },

    getCommitting: () => committing,

    // Incorporates pending edits and commits them now (no delay, no waiting
    // for the server), resolving true once everything is acknowledged, false
    // when a commit failed or the acknowledgements took longer than timeoutMs.
    async flush(timeoutMs = FLUSH_TIMEOUT_MS) {
      const ace = deps.ace;
      if (!ace) return true;
      const deadline = deps.clock.now() + timeoutMs;
      try {
        ace.ace_callWithAce(() => {}, 'flushEdits', true);
      } catch (e) {
        log.error('flush: incorporating edits failed:', e);
      }
      for (;;) {
        if (committing) {
          if ((await waitForAck(deadline - deps.clock.now())) !== true) return false;
          continue;
        }
        if (commitNow(deps.clock.now()) === null) return true;
      }
    },

    // Waits for the commit in flight, committing nothing new itself: true
    // once none is in flight, false when it failed or took longer than
    // timeoutMs.
    async settle(timeoutMs = FLUSH_TIMEOUT_MS) {
      const deadline = deps.clock.now() + timeoutMs;
      while (committing) {
        if ((await waitForAck(deadline - deps.clock.now())) !== true) return false;
      }
      return true;
    },

    // Server push of a change for the open note: shown, and stored.
    async handleNewChanges(msg) {
      const composing = deps.ace?.ace_getInInternationalComposition();
      if (composing) await composing;
      const { newRev, changeset, author = '', apool } = msg ?? {};
      if (newRev !== rev + 1) {
        log.warn(`bad message revision on NEW_CHANGES: ${newRev} not ${rev + 1}`);
        return;
      }
      if (applyPushed('NEW_CHANGES', changeset, author, apool)) rev = newRev;
    },

    // Server replay after a reconnection: the own commit is accepted,
    // another's change shown and stored.
    handleClientReconnect(msg) {
      if (msg?.noChanges) {
        isPendingRevision = false;
        return;
      }
      const { headRev, newRev, changeset, author = '', apool } = msg ?? {};
      if (newRev !== rev + 1) {
        log.warn(`bad message revision on CLIENT_RECONNECT: ${newRev} not ${rev + 1}`);
        return;
      }
      if (author === deps.user.auth?.identity) {
        rev = newRev;
        accept();
      } else if (applyPushed('CLIENT_RECONNECT', changeset, author, apool)) {
        rev = newRev;
      } else {
        return;
      }
      if (newRev === headRev) isPendingRevision = false;
    },

    getIsPendingRevision: () => isPendingRevision,

    // Holds commits back (true) or lets them go again, running the step.
    hold(on) {
      held = !!on;
      if (!held) loop.handleUserChanges();
    },

    handleChannelStateChange() {},

    handleCollabAction(action) {
      if (action === 'commitPerformed') deps.toolbar?.setSyncStatus('syncing');
      else if (action === 'newlyIdle') deps.toolbar?.setSyncStatus('done');
    },

    // A server-forced disconnect or a sign-out: shown, and no more editing.
    handleSocketDisconnectHandlerCb(message) {
      deps.connectionStatus?.disconnected(message);
      deps.ace?.ace_setEditable(false);
    },

    handleSocketAccessHandleCb(status) {
      log.info('socket access:', status);
    },

    // The revision the next change is based on.
    getRev: () => rev,

    // Replaces injected parts (the page gives its surface, tool bar, ...).
    configure(parts) {
      Object.assign(deps, parts);
    },
  };
  return loop;
}

// The page's loop; closing the window commits what it holds.
const pageLoop = createCommitLoop();
addCloseFlusher(async () => {
  if (await pageLoop.flush(CLOSE_FLUSH_TIMEOUT_MS)) return true;
  const title = NoteModel.curNote?.title;
  return { what: typeof title === 'string' ? title : null, why: pageLoop.storageTrouble() ?? 'unfinished' };
});

export const configureCommitLoop = (parts) => pageLoop.configure(parts);
export const reset = (baseRev, loadedNote) => pageLoop.reset(baseRev, loadedNote);
export const handleUserChanges = () => pageLoop.handleUserChanges();
export const handlePadUnc = (ack) => pageLoop.handlePadUnc(ack);
export const setOnCommitFailed = (fn) => pageLoop.setOnCommitFailed(fn);
export const setOnStorageFailed = (fn) => pageLoop.setOnStorageFailed(fn);
export const setIsPendingRevision = (value) => pageLoop.setIsPendingRevision(value);
export const getCommitting = () => pageLoop.getCommitting();
export const flush = (timeoutMs) => pageLoop.flush(timeoutMs);
export const settle = (timeoutMs) => pageLoop.settle(timeoutMs);
export const handleNewChanges = (msg) => pageLoop.handleNewChanges(msg);
export const handleClientReconnect = (msg) => pageLoop.handleClientReconnect(msg);
export const handleChannelStateChange = (state, info) => pageLoop.handleChannelStateChange(state, info);
export const handleCollabAction = (action) => pageLoop.handleCollabAction(action);
export const handleSocketDisconnectHandlerCb = (message) => pageLoop.handleSocketDisconnectHandlerCb(message);
export const handleSocketAccessHandleCb = (status) => pageLoop.handleSocketAccessHandleCb(status);
export const getRev = () => pageLoop.getRev();
export const hold = (on) => pageLoop.hold(on);
