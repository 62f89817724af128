// Printing the open note. The page is printed whole through the web view's
// print operation; the style sheet's print rules leave only the note (its
// title and a copy of the editing surface rendered from the document),
// links followed by their addresses. Also the print preview, a window that
// shows the note rendered as HTML.
import { dropPrintCopy, picturesLoaded, renderPrintCopy } from '../editor/index.js';
import { log } from '../utils/log.js';
import { peer } from './hub.js';
import { renderedNote } from './rendered-note.js';
import { byId } from './tree-common.js';

const preview = renderedNote({ titleId: 'previewPadTitle', contentId: 'previewPadContent' });

// The web view's print operation (the print dialog, then the printer); a
// page without the desktop shell uses the browser's own.
export async function printPage() {
  const shell = globalThis.window?.__BRISVANE__;
  if (!shell || typeof shell.core !== 'function') {
    globalThis.window?.print?.();
    return;
  }
  try {
    await shell.core('window', 'print', {});
  } catch (e) {
    log.error('printing failed:', e);
  }
}

// After the next frame is drawn (at once where nothing draws frames).
function afterNextPaint() {
  const raf = globalThis.requestAnimationFrame;
  return new Promise((resolve) => (typeof raf === 'function' ? raf(() => setTimeout(resolve, 0)) : setTimeout(resolve, 0)));
}

// Prints the open note: its print copy made from the document, its
// pictures loaded, then the page printed. The button shows that it works
// from the click until the print operation answers; the copy of a long
// note takes a while, so the sign is drawn first. The copy stays (hidden
// from the screen) while the web view may still be laying out pages, and
// goes with the user's next key or click.
export async function printNote() {
  const button = globalThis.document?.getElementById('printNoteBtn');
  if (button?.classList.contains('working')) return;
  button?.classList.add('working');
  try {
    await afterNextPaint();
    await printCopy();
  } finally {
    button?.classList.remove('working');
  }
}

async function printCopy() {
  const copy = renderPrintCopy();
  if (copy) {
    await picturesLoaded(copy);
    const d = globalThis.document;
    const drop = () => {
      d.removeEventListener('keydown', drop, true);
      d.removeEventListener('mousedown', drop, true);
      dropPrintCopy();
    };
    d.addEventListener('keydown', drop, true);
    d.addEventListener('mousedown', drop, true);
  }
  await printPage();
}

export const Print = {
  inited: false,

  init() {
    if (this.inited) return;
    this.inited = true;
    // Like the revision viewer: a link in the shown note goes nowhere.
    byId('previewModal')?.addEventListener('click', (e) => {
      e.stopPropagation();
      e.preventDefault();
    });
    byId('closePreviewNote')?.addEventListener('click', () => this.close());
    byId('previewPadBtn')?.addEventListener('click', () => printPage());
  },

  close() {
    preview.clear();
    byId('appInner')?.classList.remove('displayNone');
    byId('previewModal')?.classList.remove('show');
  },

  // Fills the preview with the current note.
  refreshTitleAndContent() {
    peer('note').getCurNote((cur) => {
      if (cur) preview.show(cur);
    });
  },
};
