// The page's entry module: boots the page once the document is ready.
import { Lang, getLangTxt } from './langs/index.js';
import { initSharedDialogs } from './utils/dialogs.js';
import { findAncestorWithClass } from './utils/dom.js';

// Only panes marked scrollable scroll; the page itself never does.
function guardWheel() {
  const app = document.getElementById('app');
  app?.addEventListener(
    'wheel',
    (e) => {
      const pane = findAncestorWithClass(e.target, 'scrollable-element');
      if (!pane || pane.nodeType !== 1) e.preventDefault();
    },
    { passive: false },
  );
}

function boot() {
  guardWheel();
  Lang.init(() => {
    window.getLangTxt = getLangTxt;
    initSharedDialogs();
    const box = document.getElementById('loginRegInner');
    box?.classList.remove('displayNone');
    box?.classList.add('displayBlock');
    document.body.dataset.state = 'signin';
  });
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', boot, { once: true });
else boot();
