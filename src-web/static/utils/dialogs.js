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
// With { keepFocus: true } it tells of work that failed behind the user's
// back (a store refused while typing): the focus stays where the user types,
// so the keys that follow still reach the text, and Enter there is no answer
// to the alert; Escape or its button closes it.
export function alertSelf(message, title, { keepFocus = false } = {}) {
  setTexts('alert', message, title);
  const modal = byId('alertModal');
  if (!modal) return;
  if (keepFocus) modal.dataset.keepFocus = 'true';
  else delete modal.dataset.keepFocus;
  modal.classList.add('show');
}

// Shows the confirm dialog; its confirm button runs `action` once.
export function confirmSelf(action, message, title) {
  setTexts('confirm', message, title);
  armedAction = typeof action === 'function' ? action : null;
  byId('confirmModal')?.classList.add('show');
}

function hideAlert() {
  hide('alertModal', 'alert');
  const modal = byId('alertModal');
  if (modal) delete modal.dataset.keepFocus;
}

// Enter typed outside an alert that left the focus where it was.
function typedPastAlert(action, e) {
  const modal = byId('alertModal');
  return action === 'accept' && modal?.dataset.keepFocus === 'true' && !modal.contains(e?.target ?? null);
}

function cancelConfirm() {
  hide('confirmModal', 'confirm');
  armedAction = null;
}

function acceptConfirm() {
  hide('confirmModal', 'confirm');
  const action = armedAction;
  armedAction = null;
  if (action) action();
}

const isShown = (id) => !!byId(id)?.classList.contains('show');

// Escape and Enter of the key event, or null for other keys.
function dialogKey(e) {
  if (e.key === 'Escape' || e.keyCode === 27) return 'cancel';
  if (e.key === 'Enter' || e.keyCode === 13 || e.keyCode === 108) return 'accept';
  return null;
}

// Listens before any element does (capture), so the key that opened a
// dialog never reaches it, and a key a dialog takes goes no further.
// handle(action) answers whether it took the key.
export function onDialogKeys(handle) {
  doc()?.addEventListener(
    'keydown',
    (e) => {
      const action = dialogKey(e);
      if (!action || !handle(action, e)) return;
      e.preventDefault();
      e.stopImmediatePropagation();
    },
    true,
  );
}

const wired = new WeakSet();

// Wires the dialogs' buttons and keys once per document: Escape closes the
// alert and cancels the confirm; Enter takes their default button.
export function initSharedDialogs() {
  const d = doc();
  if (!d || wired.has(d)) return;
  wired.add(d);
  byId('alertConfirm')?.addEventListener('click', hideAlert);
  byId('confirmModalCancel')?.addEventListener('click', cancelConfirm);
  byId('confirmModalConfirm')?.addEventListener('click', acceptConfirm);
  onDialogKeys((action, e) => {
    if (isShown('alertModal')) {
      if (typedPastAlert(action, e)) return false;
      hideAlert();
    }
    else if (isShown('confirmModal')) (action === 'accept' ? acceptConfirm : cancelConfirm)();
    else return false;
    return true;
  });
}
