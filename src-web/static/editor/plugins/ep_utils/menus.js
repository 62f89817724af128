// Drop-down menus and dialogs of the tool bar: a button opens its pop-up at
// its lower left corner or closes it again; a press outside both closes it;
// clicks inside stay inside. Presses on them never take the editor's
// selection away.
import { showDomAndResizeLeftTop } from '../../../utils/dom.js';

// Keeps the editor's selection where it is while the pointer presses an
// element that is not a text field.
export function keepSelectionOn(el) {
  el?.addEventListener('mousedown', (e) => {
    const t = e.target;
    if (t?.closest?.('input, textarea, select')) return;
    e.preventDefault();
  });
}

// button, popup: elements; fit: keep the pop-up inside the page (else at
// exactly the corner); onButton (evt, toggle): replaces the plain toggle
// on a click of the button; onOpen: runs before the pop-up shows.
export function bindPopup({ button, popup, fit = true, onButton, onOpen }) {
  if (!button || !popup) return null;
  const isOpen = () => popup.classList.contains('show');
  const close = () => popup.classList.remove('show');
  const open = () => {
    onOpen?.();
    const r = button.getBoundingClientRect();
    if (fit) {
      showDomAndResizeLeftTop(r.left, r.bottom, popup);
    } else {
      popup.style.left = `${r.left}px`;
      popup.style.top = `${r.bottom}px`;
      popup.classList.add('show');
    }
  };
  const toggle = () => (isOpen() ? close() : open());
  keepSelectionOn(button);
  button.addEventListener('click', (e) => {
    e.preventDefault();
    if (onButton) onButton(e, toggle);
    else toggle();
  });
  popup.addEventListener('click', (e) => e.stopPropagation());
  globalThis.document.addEventListener('mousedown', (e) => {
    if (!isOpen()) return;
    if (popup.contains(e.target) || button.contains(e.target)) return;
    close();
  }, true);
  return { open, close, toggle, isOpen };
}
