// The page's entry module. Boots once the document is ready: the wheel
// guard, the local tables, the language, the controllers, then sign-in.
import { Ctler } from './ctlers/index.js';
import { Login } from './ctlers/login.js';
import './utils/close-flush.js';
import { bindUserModel } from './ctlers/user-binding.js';
import { Lang, getLangTxt } from './langs/index.js';
import { ASSETS_FILE, DB, MAIN_FILE } from './models/db.js';
import { UserModel } from './models/user.js';
import { findAncestorWithClass } from './utils/dom.js';

// Every module of the page loaded and ran: the cover's head script does
// not report a failed start.
document.documentElement.dataset.entry = 'run';
// The start's steps, for the benchmarks' timeline.
const mark = (name) => globalThis.performance?.mark?.(name);
mark('bv-modules-run');

// Only panes marked scrollable scroll; the page itself never does.
function guardWheel() {
  document.getElementById('app')?.addEventListener(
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
  bindUserModel(UserModel);
  // The tables' replies are the stores' to report and the boot goes on,
  // except when the database does not open with this passphrase.
  DB.initDB((problem) => {
    mark('bv-tables-open');
    Lang.init(() => {
      mark('bv-language');
      window.getLangTxt = getLangTxt;
      Ctler.showIgnoredSettings();
      if (problem?.locked) Ctler.showDatabaseLocked();
      else if (problem?.notAFile === MAIN_FILE) Ctler.showNotesFileNotAFile(problem);
      else if (problem?.empty === MAIN_FILE || problem?.damaged === MAIN_FILE) Ctler.showDatabaseDamaged(problem);
      else if (problem?.unreadable) Ctler.showDataFolderUnreadable();
      else {
        if (problem?.readOnly) Ctler.openReadOnly();
        Ctler.init(() => {
          mark('bv-controllers');
          Login.init();
        });
        if (problem?.damaged === ASSETS_FILE) Ctler.showAttachmentsDamaged(problem);
      }
    });
  });
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', boot, { once: true });
else boot();
