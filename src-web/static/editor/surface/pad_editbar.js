// The editor tool bar: binds its items to named commands, fits the bar to
// its width, places the note body under it and moves the keyboard focus
// into it and along it.
import { callAll } from '../pluginfw/hooks.js';

const byId = (id) => globalThis.document?.getElementById(id) ?? null;

// The sync sign's last state and the check of pending local work.
let syncStatus = '';
let pendingWork = null;
// Whether the account synchronises at all; one that never does shows no sign.
let syncsAtAll = () => true;
const SYNC_SIGNS = ['syncing', 'pending', 'done'];
function showSyncStatus(status) {
  let shown = status;
  try {
    if (!syncsAtAll()) shown = '';
  } catch {
    shown = '';
  }
  for (const s of SYNC_SIGNS) byId(`syncstatus${s}`)?.classList.toggle('displayNone', s !== shown);
}

// One item of the bar with a data-key (its command) and a data-type
// ("button" or "select").
export class ToolbarItem {
  constructor(element) {
    this.element = element;
  }

  getCommand() {
    return this.element.getAttribute('data-key');
  }

  getType() {
    return this.element.getAttribute('data-type');
  }

  isButton() {
    return this.getType() === 'button';
  }

  isSelect() {
    return this.getType() === 'select';
  }

  getValue() {
    return this.isSelect() ? this.element.querySelector('select')?.value : undefined;
  }

  setValue(v) {
    const select = this.isSelect() ? this.element.querySelector('select') : null;
    if (select) select.value = v;
  }

  // A button calls back on click (after blurring the focused element, its
  // default cancelled); a select calls back on change. Binding again
  // replaces the earlier handler.
  bind(callback) {
    const el = this.element;
    if (el._bvToolbarHandler) {
      el.removeEventListener(el._bvToolbarHandler.type, el._bvToolbarHandler.fn);
    }
    const type = this.isSelect() ? 'change' : 'click';
    const fn = (e) => {
      if (type === 'click') {
        globalThis.document?.activeElement?.blur?.();
        e.preventDefault();
      }
      callback(this.getCommand(), this);
    };
    el.addEventListener(type, fn);
    el._bvToolbarHandler = { type, fn };
  }
}

// Something that keeps Escape for itself: an open menu or dialog, or the
// format painter while it is on.
const escapeIsTaken = () => !!globalThis.document?.querySelector(
  '.ctxMenu.show, .modal.show, .floating-panel.show, #formatPainter a.selected');

const focusables = (bar) => [...bar.querySelectorAll('button, select, a, [tabindex]')]
  .filter((e) => !e.closest('.displayNone, .cut-off') && e.getClientRects().length > 0);

// A cropped bar shows no half item beside its "more" button: an item that
// does not fit whole is hidden (all of them show again in the full view).
function hideCutItems(bar) {
  const list = bar.querySelector('.menu_left');
  if (!list) return;
  const items = [...list.children];
  for (const li of items) li.classList.remove('cut-off');
  if (!bar.classList.contains('cropped') || bar.classList.contains('full-icons')) return;
  const right = list.getBoundingClientRect().right;
  for (const li of items) if (li.getBoundingClientRect().right > right + 0.5) li.classList.add('cut-off');
}

// The menus that the bar's label buttons open: a label shows one of
// their entries.
const LABEL_MENUS = { headings: 'headingCtxMenu', 'font-family': 'familyCtxMenu', 'font-size': 'fontSizeCtxMenu' };

// Widens each label button to its longest possible label, so that no label
// is cut in any language and the buttons after it do not move as the caret
// moves between formats.
function fitLabels(bar) {
  for (const [itemId, menuId] of Object.entries(LABEL_MENUS)) {
    const btn = bar.querySelector(`#${itemId} .label-btn`);
    const label = btn?.querySelector('span');
    if (!btn || !label) continue;
    const texts = new Set([label.textContent]);
    for (const li of byId(menuId)?.querySelectorAll('li') ?? []) {
      const t = li.textContent.trim();
      if (t) texts.add(t);
    }
    const key = [...texts].join('\n');
    if (btn.dataset.fitFor === key) continue;
    const probe = label.cloneNode(false);
    probe.style.cssText = 'position:absolute;visibility:hidden;flex:none;width:auto;max-width:none;overflow:visible';
    btn.appendChild(probe);
    let widest = 0;
    for (const t of texts) {
      probe.textContent = t;
      widest = Math.max(widest, probe.getBoundingClientRect().width);
    }
    probe.remove();
    if (widest === 0) continue; // not laid out yet
    btn.style.width = '';
    const room = label.getBoundingClientRect().width;
    if (widest > room) btn.style.width = `${Math.ceil(btn.getBoundingClientRect().width + widest - room) + 1}px`;
    btn.dataset.fitFor = key;
  }
}

export function makeEditbar(ace2infoRef) {
  let resizeTimer = null;
  const bar = {
    commands: {},
    bar: null,
    body: null,
    keyboardPos: 0,
    inited: false,

    init() {
      this.bar = byId('editbar');
      this.body = byId('noteMainBody');
      if (!this.bar) return;
      for (const element of this.bar.querySelectorAll('[data-key]')) {
        new ToolbarItem(element).bind((command, item) => this.triggerCommand(command, item));
      }
      if (!this.inited) {
        globalThis.document.body.addEventListener('keydown', (e) => this.onKeyDown(e));
        // A press on the bar leaves the focus where it is: a key typed just
        // before it may reach the page after the press, and would go to the
        // button (and be lost) had the press taken the focus. Fields keep
        // their own presses.
        this.bar.addEventListener('mousedown', (e) => {
          if (e.button !== 0 || e.target?.closest?.('input, textarea, select')) return;
          e.preventDefault();
        });
        this.bar.querySelector('.show-more-icon-btn')?.addEventListener('click', () => {
          this.bar.classList.toggle('full-icons');
          hideCutItems(this.bar);
          this.reposEditorTopByEditbar();
        });
        // A focused button at the cropped end would scroll the bar and
        // hide its start; the bar stays where it is, "more" shows the rest.
        const left = this.bar.querySelector('.menu_left');
        left?.addEventListener('scroll', () => {
          if (left.scrollLeft !== 0) left.scrollLeft = 0;
        });
        globalThis.addEventListener?.('resize', () => {
          clearTimeout(resizeTimer);
          resizeTimer = setTimeout(() => this.checkAllIconsAreDisplayedInToolbar(), 100);
        });
        this.registerDefaultCommands();
        this.inited = true;
      }
      this.checkAllIconsAreDisplayedInToolbar();
      callAll('postToolbarInit', { toolbar: this, ace2info: ace2infoRef() });
    },

    registerCommand(name, f) {
      this.commands[name] = f;
    },

    // f runs inside a surface call stack named after the command, with the
    // pending edits incorporated first.
    registerAceCommand(name, f) {
      this.registerCommand(name, (command, ace, item) => {
        ace.ace_callWithAce((a) => f(command, a, item), command, true);
      });
    },

    triggerCommand(name, item) {
      const ace = ace2infoRef();
      const f = this.commands[name];
      if (f) f(name, ace, item);
      ace.ace_focus(true);
    },

    registerDefaultCommands() {
      for (const key of ['bold', 'italic', 'underline', 'strikethrough']) {
        this.registerAceCommand(key, (_c, ace) => ace.ace_toggleAttributeOnSelection(key));
      }
      this.registerAceCommand('undo', (_c, ace) => ace.ace_doUndoRedo('undo'));
      this.registerAceCommand('redo', (_c, ace) => ace.ace_doUndoRedo('redo'));
      this.registerAceCommand('insertunorderedlist', (_c, ace) => ace.ace_doInsertUnorderedList());
      this.registerAceCommand('insertorderedlist', (_c, ace) => ace.ace_doInsertOrderedList());
      this.registerAceCommand('indent', (_c, ace) => {
        if (!ace.ace_doIndentOutdent(false)) ace.ace_doInsertUnorderedList();
      });
      this.registerAceCommand('outdent', (_c, ace) => ace.ace_doIndentOutdent(true));
    },

    // Compact layout when the left list needs more than the bar minus its
    // right-hand part, or the bar is narrow; cropped when it does not fit.
    checkAllIconsAreDisplayedInToolbar() {
      const el = this.bar;
      const body = globalThis.document?.body;
      if (!el || !body) return;
      el.classList.remove('cropped');
      body.classList.remove('mobile-layout');
      fitLabels(el);
      const w = el.clientWidth;
      const s = el.querySelector('.menu_left')?.scrollWidth ?? 0;
      if (s > w - 280 || w < 1000) body.classList.add('mobile-layout');
      if (s > w) el.classList.add('cropped');
      hideCutItems(el);
    },

    // Moves the note body's top under the given info bar, or under the
    // tool bar, over 100 ms.
    reposEditorTopByEditbar(infobar) {
      const target = infobar ?? this.bar;
      const body = this.body ?? byId('noteMainBody');
      if (!target || !body) return;
      const cs = globalThis.getComputedStyle?.(target);
      const margins = cs ? (parseFloat(cs.marginTop) || 0) + (parseFloat(cs.marginBottom) || 0) : 0;
      body.style.transition = 'top 100ms';
      body.style.top = `${target.offsetHeight + margins}px`;
    },

    // The sync sign: "syncing", "pending" or "done". "done" shows only once
    // the page's check (setPendingWork) says no local work waits to be
    // pushed ("pending" when some does); until it answers the sign stays
    // as it was.
    setSyncStatus(status) {
      syncStatus = status;
      if (status !== 'done' || !pendingWork) {
        showSyncStatus(status);
        return;
      }
      const settle = (pending) => {
        if (syncStatus === 'done') showSyncStatus(pending ? 'pending' : 'done');
      };
      Promise.resolve()
        .then(() => pendingWork())
        .then(settle, () => settle(false));
    },

    // The check that tells whether local work waits to be pushed.
    setPendingWork(fn) {
      pendingWork = typeof fn === 'function' ? fn : null;
    },

    // The check that tells whether the account synchronises at all.
    setSyncsAtAll(fn) {
      syncsAtAll = typeof fn === 'function' ? fn : () => true;
      showSyncStatus(syncStatus);
    },

    // Draws the last sign again, after the account changed.
    redrawSyncStatus() {
      showSyncStatus(syncStatus);
    },

    // Shows the sign again after the pending work may have changed.
    refreshSyncStatus() {
      if (syncStatus !== 'syncing') this.setSyncStatus('done');
    },

    // Escape or Alt+F9: from the editor body into the bar, from the bar out
    // of it. Left and Right move along the bar.
    onKeyDown(e) {
      const el = this.bar;
      if (!el) return;
      const d = globalThis.document;
      const inBar = el.contains(d.activeElement);
      const toggle = e.key === 'Escape' || e.keyCode === 27 || (e.altKey && e.keyCode === 120);
      if (toggle) {
        // the key's target, not the focus: the editor's own Alt+F9 may
        // have moved the focus into the bar already
        const editor = byId('innerPadBody');
        if (editor && editor.contains(e.target)) {
          if (e.isComposing || e.keyCode === 229 || escapeIsTaken()) return;
          const first = el.querySelector('button, a');
          if (!first) return;
          e.preventDefault();
          first.focus();
          this.keyboardPos = 0;
        } else if (inBar && el.contains(e.target)) {
          d.activeElement.blur();
        }
        return;
      }
      if (!inBar || (e.keyCode !== 37 && e.keyCode !== 39)) return;
      if (e.target.localName === 'input' || escapeIsTaken()) return;
      const items = focusables(el);
      if (!items.length) return;
      const at = Math.max(0, items.indexOf(d.activeElement));
      const next = (at + (e.keyCode === 37 ? -1 : 1) + items.length) % items.length;
      this.keyboardPos = next;
      items[next].focus();
      e.preventDefault();
    },
  };
  return bar;
}
