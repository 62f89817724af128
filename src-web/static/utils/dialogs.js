// The two shared dialogs: the alert (#alertModal) and the confirm
// (#confirmModal). Texts are translated and set as plain text, never as
// markup, since messages may carry user or server text.
import { getLangTxt } from '../langs/index.js';

const doc = () => globalThis.document;
const byId = (id) => doc()?.getElementById(id) ?? null;

// At most one armed action: a second confirm replaces the first's.
let armedAction = null;

function setTexts(prefix, message, title) {
  const hasMessage = message !== undefined && message !== null && message !== '';
  const hasTitle = title !== undefined && title !== null && title !== '';
  const body = byId(`${prefix}Body`);
  const head = byId(`${prefix}Title`);
  if (hasMessage && body) body.textContent = getLangTxt(message);
  if (hasTitle && head) head.textContent = getLangTxt(title);
}

function resetTexts(prefix) {
  const body = byId(`${prefix}Body`);
  const head = byId(`${prefix}Title`);
  if (head) head.textContent = getLangTxt('alertTitleSpec');
  if (body) body.textContent = getLangTxt('alertBodySpec');
}

function hide(modalId, prefix) {
  byId(modalId)?.classList.remove('show');
  resetTexts(prefix);
}

// Shows the alert; without message and title it keeps its current texts.
export function alertSelf(message, title) {
  setTexts('alert', message, title);
  byId('alertModal')?.classList.add('show');
}

// Shows the confirm dialog; its confirm button runs `action` once.
export function confirmSelf(action, message, title) {
  setTexts('confirm', message, title);
  armedAction = typeof action === 'function' ? action : null;
  byId('confirmModal')?.classList.add('show');
}

export function hideAlert() {
  hide('alertModal', 'alert');
}

export function cancelConfirm() {
  hide('confirmModal', 'confirm');
  armedAction = null;
}

export function acceptConfirm() {
  hide('confirmModal', 'confirm');
  const action = armedAction;
  armedAction = null;
  if (action) action();
}

const wired = new WeakSet();

// Wires the dialogs' buttons once per document.
export function initSharedDialogs() {
  const d = doc();
  if (!d || wired.has(d)) return;
  wired.add(d);
  byId('alertConfirm')?.addEventListener('click', hideAlert);
  byId('confirmModalCancel')?.addEventListener('click', cancelConfirm);
  byId('confirmModalConfirm')?.addEventListener('click', acceptConfirm);
}
