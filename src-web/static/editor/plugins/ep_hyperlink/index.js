// Links to web addresses: the attribute `url` on the link text, rendered as
// an anchor around the text's span (class "hyperlink"); the insert dialog
// of the tool bar, and the bar below a clicked link to edit, copy or
// remove it. A link opens (double click) only for http, https and mailto,
// through the system's handler.
import { getEditorSelection, getNodeSelection } from '../ep_common_refine_common/index.js';
import {
  anchorOf,
  classValue,
  decodeClassValue,
  encodeClassValue,
  hideBar,
  hideOnPressOutside,
  linkHref,
  markEditButtons,
  noteEditable,
  openLink,
  pastedLinkAddress,
  reselectAnchor,
  selectAnchorText,
  showBarBelow,
} from '../ep_utils/links.js';
import { replaceSelectionInCell } from '../ep_utils/index.js';
import { escapeHTMLAttribute } from '../../model/security.js';
import { alertSelf } from '../../../utils/dialogs.js';
import { log } from '../../../utils/log.js';

const PREFIX = 'url-';
const byId = (id) => globalThis.document?.getElementById(id) ?? null;

let ace = null;
let bound = false;
let barAnchor = null; // the anchor the bar is for

// The address as the dialog stores it: "http://" in front of one that
// starts with neither "http://" nor "https://".
export function dialogAddress(text) {
  const a = String(text ?? '');
  if (a.trim() === '' || /^https?:\/\//.test(a)) return a;
  return `http://${a}`;
}

// The class a stored address is drawn with: "url-" and the address (or,
// for an older value that is a "url-" class itself, that class's value)
// encoded, so that an address with spaces stays one class. A "url-" later
// in an address is part of it.
export function urlClass(value) {
  const v = String(value);
  const inner = v.startsWith(PREFIX) ? classValue(v, PREFIX) : null;
  return `${PREFIX}${encodeClassValue(inner ?? v)}`;
}

// The stored address a span's classes carry, or null.
export const addressOfClass = (cls) => decodeClassValue(classValue(cls, PREFIX));

// The anchor of a span's classes, or null.
export function hyperlinkTags(cls) {
  const address = addressOfClass(cls);
  if (address === null) return null;
  const href = linkHref(address) ?? '#';
  return { open: `<a href="${escapeHTMLAttribute(href)}" class="hyperlink" rel="noreferrer noopener">`, close: '</a>' };
}

// The link a pasted anchor gives its text (its href under the link rules),
// or null: the editor's own anchors take theirs from their span's class,
// and an anchor inside a link adds none.
const OWN_ANCHORS = ['hyperlink', 'attachment', 'innerlink'];
function anchorAddress(node, state) {
  if (!node?.getAttribute || OWN_ANCHORS.some((c) => node.classList?.contains(c))) return null;
  if (Object.entries(state.attribs ?? {}).some(([k, n]) => n > 0 && k.startsWith('url::'))) return null;
  return pastedLinkAddress(node.getAttribute('href'));
}

// --- the insert dialog -------------------------------------------------------

const dialog = () => byId('hyperlinkInsertCtxMenu');

function closeDialog() {
  dialog()?.classList.remove('show');
  const text = byId('hyperlinkText');
  const url = byId('hyperlinkUrl');
  if (text) text.value = '';
  if (url) url.value = '';
}

// The address of a link at or around the node of the last selection.
function linkAround(node) {
  const body = byId('innerPadBody');
  let n = node?.nodeType === 3 ? node.parentNode : node;
  const start = n;
  for (; n && n !== body && n.nodeType === 1; n = n.parentNode) {
    if (n.classList.contains('hyperlink')) return n.getAttribute('href');
  }
  if (start?.nodeType === 1 && start.children.length === 1 && start.children[0].classList.contains('hyperlink')) {
    return start.children[0].getAttribute('href');
  }
  return null;
}

function openDialog() {
  const box = dialog();
  const button = byId('hyperlinkInsert');
  if (!box || !button) return;
  if (box.classList.contains('show')) {
    closeDialog();
    return;
  }
  const text = byId('hyperlinkText');
  const url = byId('hyperlinkUrl');
  if (text.value === '') {
    text.value = getEditorSelection()?.text ?? '';
    url.value = '';
    const href = linkAround(getNodeSelection());
    if (href && href !== '#') url.value = href;
  }
  const r = button.getBoundingClientRect();
  box.classList.add('show');
  const w = globalThis.document.body.clientWidth;
  box.style.top = `${r.bottom}px`;
  box.style.left = `${Math.max(0, Math.min(r.left, w - box.offsetWidth - 4))}px`;
  (text.value ? url : text).focus();
}

function confirmDialog() {
  const text = byId('hyperlinkText').value;
  const address = dialogAddress(byId('hyperlinkUrl').value);
  if (address.trim() === '' || text.trim() === '') {
    alertSelf('请输入链接地址和链接文字', '提示');
    return;
  }
  ace.ace_callWithAce((a) => insertLink(a, text, address), 'insertLink', true);
  closeDialog();
}

// Replaces the selection by the link text (inside a table, within one
// cell), selected and linked to the address.
export function insertLink(a, text, address) {
  if (!replaceSelectionInCell(a, text)) return;
  a.ace_setAttributeOnSelection('url', address);
  a.ace_updateBrowserSelectionFromRep();
}

// --- the link bar --------------------------------------------------------------

const bar = () => byId('hyperlinkEditBar');

function clearBar() {
  const display = byId('hyperlinkDisplay');
  const input = byId('hyperlinkDisplayEdit');
  if (display) {
    display.textContent = '';
    display.removeAttribute('href');
    display.classList.remove('displayNone');
  }
  if (input) {
    input.value = '';
    input.classList.add('displayNone');
  }
  barAnchor = null;
  hideBar(bar());
}

// The stored address of a rendered link (the "url-" class of its span).
const storedAddress = (anchor) => addressOfClass(anchor.closest('span')?.getAttribute('class') ?? '') ?? anchor.getAttribute('href');

function showLinkBar(anchor) {
  barAnchor = anchor;
  selectAnchorText(ace, anchor);
  const display = byId('hyperlinkDisplay');
  const address = storedAddress(anchor);
  display.textContent = address;
  display.setAttribute('href', anchor.getAttribute('href'));
  display.classList.remove('displayNone');
  byId('hyperlinkDisplayEdit').classList.add('displayNone');
  markEditButtons(['editHyperLink', 'deleteHyperLink']);
  showBarBelow(bar(), anchor);
}

function applyEdit() {
  const display = byId('hyperlinkDisplay');
  const input = byId('hyperlinkDisplayEdit');
  const next = input.value;
  const shown = display.textContent;
  if (shown.trim() !== '' && next.trim() !== '' && next !== shown) {
    const anchor = barAnchor;
    ace.ace_callWithAce((a) => {
      reselectAnchor(a, anchor);
      a.ace_setAttributeOnSelection('url', next);
    }, 'updateLink', true);
    display.textContent = next;
    display.setAttribute('href', linkHref(next) ?? '#');
  } else {
    input.value = '';
  }
  input.classList.add('displayNone');
  display.classList.remove('displayNone');
}

function toggleEdit() {
  if (!bar()?.classList.contains('show') || !noteEditable()) return;
  const display = byId('hyperlinkDisplay');
  const input = byId('hyperlinkDisplayEdit');
  if (input.classList.contains('displayNone')) {
    input.value = display.textContent;
    display.classList.add('displayNone');
    input.classList.remove('displayNone');
    input.focus();
  } else {
    applyEdit();
  }
}

function removeLink() {
  if (!noteEditable()) return;
  const anchor = barAnchor;
  ace.ace_callWithAce((a) => {
    reselectAnchor(a, anchor);
    a.ace_setAttributeOnSelection('url', '');
  }, 'removeLink', true);
  clearBar();
}

function copyLink() {
  const text = byId('hyperlinkDisplay').textContent.trim();
  globalThis.navigator?.clipboard?.writeText(text).catch((e) => log.error('the link could not be copied:', e));
}

function bindControls() {
  byId('hyperlinkInsert')?.addEventListener('click', openDialog);
  byId('hyperlinkInsertCancel')?.addEventListener('click', closeDialog);
  byId('hyperlinkInsertConfirm')?.addEventListener('click', confirmDialog);
  byId('hyperlinkUrl')?.addEventListener('keyup', (e) => {
    if (e.key === 'Enter') confirmDialog();
  });
  hideOnPressOutside(['hyperlinkInsertCtxMenu', 'hyperlinkInsert', 'alertModal'], () => {
    if (dialog()?.classList.contains('show')) closeDialog();
  });
  byId('editHyperLink')?.addEventListener('click', toggleEdit);
  byId('copyHyperLink')?.addEventListener('click', copyLink);
  byId('deleteHyperLink')?.addEventListener('click', removeLink);
  const input = byId('hyperlinkDisplayEdit');
  input?.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      applyEdit();
    }
  });
  input?.addEventListener('blur', () => {
    if (!input.classList.contains('displayNone')) applyEdit();
  });
  byId('hyperlinkDisplay')?.addEventListener('click', (e) => {
    e.preventDefault();
    openLink(e.currentTarget.getAttribute('href'));
  });
  hideOnPressOutside(['hyperlinkEditBar'], () => {
    if (bar()?.classList.contains('show')) clearBar();
  });
  byId('innerPadBody')?.addEventListener('dblclick', (e) => {
    const a = anchorOf(e, 'hyperlink');
    if (!a) return;
    e.preventDefault();
    openLink(a.getAttribute('href'));
  });
  const hideOnKey = () => {
    if (bar()?.classList.contains('show')) clearBar();
    return true;
  };
  ace.ace_setOnKeyDown(hideOnKey);
  ace.ace_setOnKeyPress(hideOnKey);
}

export const hooks = {
  aceAttribsToClasses(hook, { key, value }) {
    if (key === 'url' && value) return [urlClass(value)];
    return [];
  },
  aceCreateDomLine(hook, { cls }) {
    const tags = hyperlinkTags(cls);
    return tags ? [{ cls, extraOpenTags: tags.open, extraCloseTags: tags.close }] : [];
  },
  collectContentPre(hook, { cc, state, tname, cls, node }) {
    const address = tname === 'a' ? anchorAddress(node, state) : addressOfClass(cls);
    if (address !== null && address !== '') cc.doAttrib(state, `url::${address}`);
  },
  postAceInit(hook, { ace2info }) {
    if (bound) return;
    bound = true;
    ace = ace2info;
    bindControls();
  },
  aceClickUrlEvent(hook, { evt }) {
    const a = anchorOf(evt, 'hyperlink');
    if (!a || !ace) return;
    evt.preventDefault();
    showLinkBar(a);
  },
};
