// The keyboard outside the editor.
//
// Every control of the panes and of the dialogs is a Tab stop, in the
// page's order, with a visible focus mark (css/base.css); Enter or Space
// presses it. The note list and each tree are one stop each: the arrow keys
// walk their rows, Right and Left open and close a notebook, Enter opens
// the row. A menu or dialog opened from the keyboard takes the focus;
// Tab stays inside an open dialog; Escape closes the topmost dialog, panel
// or menu, and the focus goes back to where it was before it opened. The
// editor keeps its own keys: nothing here acts on a key inside it.

// Clickable elements that are not buttons, fields or links by nature.
const CONTROLS = [
  '.header-btn',
  '.left-row',
  '.left-title-btn',
  '.template-tab',
  '#closeImagePreview',
  '.image-preview-tools > i',
  '#timesliderMoreRevs',
  '.timeslider-pad-rev',
  '#emptyNewNote',
  '.show-more-icon-btn',
  '#editbar .toolbar-btn',
].join(', ');

// Pop-ups, the topmost first when several are shown.
const OVERLAYS = '.modal, .floating-panel, .ctxMenu';
const SHOWN_OVERLAYS = '.modal.show:not(.progress-modal), .floating-panel.show, .ctxMenu.show';
// What Escape presses in a dialog: its cancel or close button.
const CLOSERS = '[id$="Cancel"], [id$="cancel"], [id^="close"], [id$="Close"], #alertConfirm, .modal-close';
// Rows of a menu that can be chosen.
const MENU_ROWS = ':scope > ul > li:not(.divider), :scope > li:not(.divider)';

const FOCUSABLE = 'button, input, select, textarea, a[href], [tabindex]';

const doc = () => globalThis.document;
const win = () => doc()?.defaultView ?? globalThis;
const isKey = (e, ...names) => names.includes(e.key);

function visible(el) {
  if (!el || !el.isConnected) return false;
  if (el.closest('.displayNone')) return false;
  return el.getClientRects().length > 0;
}

const inEditor = (el) => !!el?.closest?.('#innerPadBody, #editorcontainer, #noteTitle');

// The rows of a roving container: tree nodes or note list items.
function rowsOf(box) {
  if (box.id === 'notelist') return [...box.querySelectorAll(':scope > li.item')];
  return [...box.querySelectorAll('li[treenode]')].filter(visible);
}

const boxOf = (el) => el?.closest?.('ul.ztree, #notelist') ?? null;
const rowOf = (el) => (el?.closest?.('#notelist') ? el.closest('li.item') : el?.closest?.('li[treenode]')) ?? null;

// The row that carries the container's one Tab stop.
const lastRow = new WeakMap();
function stopRow(box, rows) {
  const kept = lastRow.get(box);
  if (kept && rows.includes(kept)) return kept;
  const chosen = box.id === 'notelist'
    ? rows.find((r) => r.classList.contains('itemActive'))
    : rows.find((r) => r.querySelector(':scope > a.curSelectedNode'));
  return chosen ?? rows[0] ?? null;
}

function rove(box) {
  const rows = box.id === 'notelist' ? rowsOf(box) : [...box.querySelectorAll('li[treenode]')];
  const stop = stopRow(box, box.id === 'notelist' ? rows : rows.filter(visible));
  for (const r of rows) {
    const want = r === stop ? '0' : '-1';
    if (r.getAttribute('tabindex') !== want) r.setAttribute('tabindex', want);
  }
}

function markControls(root) {
  for (const el of root.querySelectorAll(CONTROLS)) {
    if (!el.hasAttribute('tabindex')) el.setAttribute('tabindex', '0');
    if (!el.hasAttribute('role')) el.setAttribute('role', 'button');
  }
  for (const m of root.querySelectorAll('.ctxMenu')) {
    for (const li of m.querySelectorAll(MENU_ROWS)) if (!li.hasAttribute('tabindex')) li.setAttribute('tabindex', '-1');
  }
  for (const box of root.querySelectorAll('ul.ztree, #notelist')) rove(box);
}

function focusRow(box, row) {
  if (!row) return;
  lastRow.set(box, row);
  rove(box);
  row.focus({ preventScroll: true });
  row.scrollIntoView?.({ block: 'nearest' });
}

// The tree node's switch: "open", "close" or null (no children).
function switchState(row) {
  const sw = row.querySelector(':scope > span[treenode_switch]') ?? doc().getElementById(`${row.id}_switch`);
  if (!sw) return null;
  if (/_open\b/.test(sw.className)) return 'open';
  if (/_close\b/.test(sw.className)) return 'close';
  return null;
}

function press(el) {
  if (!el || el.classList.contains('disabled-btn')) return;
  el.click();
}

function onRowKey(e, row) {
  const box = boxOf(row);
  const rows = rowsOf(box);
  const at = rows.indexOf(row);
  const tree = box.id !== 'notelist';
  if (isKey(e, 'ArrowDown', 'ArrowUp')) {
    const next = rows[at + (e.key === 'ArrowDown' ? 1 : -1)];
    if (next) focusRow(box, next);
    return true;
  }
  if (isKey(e, 'Home', 'End')) {
    focusRow(box, e.key === 'Home' ? rows[0] : rows[rows.length - 1]);
    return true;
  }
  if (isKey(e, 'Enter', ' ')) {
    press(tree ? doc().getElementById(`${row.id}_a`) ?? row : row);
    // choosing a node may take the focus off it (the tree blurs it) or
    // draw it again: the focus stays on the row
    const keep = () => {
      const a = doc().activeElement;
      const again = doc().getElementById(row.id);
      if ((!a || a === doc().body) && again && visible(again)) focusRow(boxOf(again), again);
    };
    keep();
    setTimeout(keep, 0);
    return true;
  }
  // the row's menu, as a right click on it opens it
  if (e.key === 'ContextMenu' || (e.shiftKey && e.key === 'F10')) {
    const target = tree ? doc().getElementById(`${row.id}_span`) ?? row : row;
    const r = target.getBoundingClientRect();
    const View = win().MouseEvent;
    target.dispatchEvent(new View('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.left + 8, clientY: r.top + r.height / 2 }));
    return true;
  }
  if (tree && isKey(e, 'ArrowRight', 'ArrowLeft')) {
    const s = switchState(row);
    const sw = doc().getElementById(`${row.id}_switch`);
    if (e.key === 'ArrowRight') {
      if (s === 'close') sw?.click();
      else if (s === 'open') focusRow(box, rowsOf(box)[at + 1]);
    } else if (s === 'open') {
      sw?.click();
    } else {
      const parent = row.parentElement?.closest('li[treenode]');
      if (parent) focusRow(box, parent);
    }
    // the tree may draw the node again
    const again = doc().getElementById(row.id);
    if (again && doc().activeElement !== again && e.key === 'ArrowRight' && s === 'close') focusRow(box, again);
    if (again && doc().activeElement === doc().body) focusRow(box, again);
    return true;
  }
  return false;
}

function menuRows(menu) {
  return [...menu.querySelectorAll(MENU_ROWS)].filter((li) => visible(li) && !li.classList.contains('disabled-btn'));
}

function onMenuKey(e, menu) {
  const rows = menuRows(menu);
  const at = rows.indexOf(doc().activeElement?.closest('li'));
  if (isKey(e, 'ArrowDown', 'ArrowUp')) {
    const next = rows[(at + (e.key === 'ArrowDown' ? 1 : -1) + rows.length) % rows.length] ?? rows[0];
    next?.focus();
    return true;
  }
  if (isKey(e, 'Enter', ' ') && at >= 0) {
    press(rows[at]);
    return true;
  }
  return false;
}

function zOf(el) {
  const z = parseInt(win().getComputedStyle?.(el)?.zIndex, 10);
  return Number.isFinite(z) ? z : 0;
}

// The shown pop-up on top: the highest layer, the later one on a tie.
export function topOverlay() {
  const shown = [...doc().querySelectorAll(SHOWN_OVERLAYS)].filter(visible);
  let top = null;
  for (const el of shown) if (!top || zOf(el) >= zOf(top)) top = el;
  return top;
}

// Closes a pop-up as its own close button would.
export function closeOverlay(el) {
  // a dialog names the button Escape means where a guess could be wrong
  const closer = [el.querySelector('[data-escape]'), ...el.querySelectorAll(CLOSERS)].find(visible);
  if (closer && !el.classList.contains('ctxMenu')) {
    closer.click();
  } else {
    el.classList.remove('show');
    for (const h of doc().querySelectorAll('.hover-active')) h.classList.remove('hover-active');
  }
}

function focusablesIn(el) {
  return [...el.querySelectorAll(FOCUSABLE)].filter((f) => f.tabIndex >= 0 && !f.disabled && visible(f));
}

let installed = null;

// Wires the keyboard once per document.
export function initKeyboard() {
  const d = doc();
  if (!d || installed === d) return;
  installed = d;
  const app = d.getElementById('app') ?? d.body;
  let keyed = false; // the last input was a key, not the pointer
  let outside = null; // the last focused element outside every pop-up
  const opened = new Map(); // pop-up -> the element focused before it opened

  let queued = false;
  const remark = () => {
    if (queued) return;
    queued = true;
    queueMicrotask(() => {
      queued = false;
      markControls(app);
    });
  };
  markControls(app);

  const onShown = (el) => {
    opened.set(el, outside);
    if (el.contains(d.activeElement)) return;
    // a menu or panel over the note's text leaves the focus (and the
    // selection it acts on) in the text
    if (!el.classList.contains('modal') && inEditor(d.activeElement)) return;
    // nor does a notice of background work raised while the user types
    const keepsFocus = () => el.dataset?.keepFocus === 'true' && inEditor(d.activeElement);
    if (keepsFocus()) return;
    const wantFocus = el.classList.contains('modal') || keyed;
    if (!wantFocus) return;
    // a field (or the first button) of the dialog, the first row of a menu
    const later = win().requestAnimationFrame?.bind(win()) ?? ((f) => setTimeout(f, 0));
    later(() => {
      if (!el.classList.contains('show') || el.contains(d.activeElement) || keepsFocus()) return;
      const first = el.classList.contains('ctxMenu') ? menuRows(el)[0] : focusablesIn(el).find((f) => f.matches('input, textarea, select')) ?? focusablesIn(el)[0];
      first?.focus({ preventScroll: true });
    });
  };
  const onHidden = (el) => {
    const back = opened.get(el);
    opened.delete(el);
    const a = d.activeElement;
    const lost = !a || a === d.body || el.contains(a) || !visible(a);
    if (!lost || !back || !visible(back)) return;
    // another pop-up still open keeps the focus
    if (topOverlay()) return;
    back.focus({ preventScroll: true });
  };

  const Observer = win().MutationObserver;
  if (Observer) new Observer((records) => {
    for (const r of records) {
      if (r.type === 'attributes') {
        const el = r.target;
        if (!el.matches?.(OVERLAYS)) continue;
        const was = /(^|\s)show(\s|$)/.test(r.oldValue ?? '');
        const is = el.classList.contains('show');
        if (is && !was) onShown(el);
        else if (was && !is) onHidden(el);
      } else if (!r.target.closest?.('#innerPadBody')) {
        remark();
      }
    }
  }).observe(app, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'], attributeOldValue: true });

  d.addEventListener('mousedown', () => (keyed = false), true);
  d.addEventListener('keydown', () => (keyed = true), true);
  d.addEventListener('focusin', (e) => {
    const t = e.target;
    if (!t.closest?.(OVERLAYS)) outside = t;
    const row = rowOf(t);
    if (row && row === t) lastRow.set(boxOf(row), row);
  });

  // Escape before any other listener: the topmost pop-up closes and the key
  // goes no further.
  win().addEventListener(
    'keydown',
    (e) => {
      if (!isKey(e, 'Escape') || e.isComposing) return;
      const top = topOverlay();
      if (!top) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      closeOverlay(top);
    },
    true,
  );

  // Tab stays inside an open dialog.
  d.addEventListener('keydown', (e) => {
    if (e.key !== 'Tab' || e.defaultPrevented || e.ctrlKey || e.altKey) return;
    const top = topOverlay();
    if (!top || top.classList.contains('ctxMenu')) return;
    if (inEditor(e.target) && !top.contains(e.target)) return;
    const items = focusablesIn(top);
    if (!items.length) return;
    const at = items.indexOf(d.activeElement);
    let next;
    if (at < 0) next = e.shiftKey ? items[items.length - 1] : items[0];
    else if (e.shiftKey && at === 0) next = items[items.length - 1];
    else if (!e.shiftKey && at === items.length - 1) next = items[0];
    if (!next) return;
    e.preventDefault();
    next.focus();
  });

  // Arrows, Enter and Space on rows, menus and controls.
  d.addEventListener('keydown', (e) => {
    if (e.defaultPrevented || e.ctrlKey || e.altKey || e.metaKey || e.isComposing) return;
    const t = e.target;
    if (!t || inEditor(t) || t.isContentEditable) return;
    const menu = t.closest?.('.ctxMenu.show');
    if (menu && onMenuKey(e, menu)) {
      e.preventDefault();
      return;
    }
    const row = rowOf(t);
    if (row === t && onRowKey(e, row)) {
      e.preventDefault();
      return;
    }
    if (isKey(e, 'Enter', ' ') && t.matches?.(CONTROLS) && t.getAttribute('role') === 'button') {
      e.preventDefault();
      press(t);
    }
  });
}
