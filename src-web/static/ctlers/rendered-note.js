// A note or revision shown as the revision viewer and the print preview
// show it: the title as text, the content rendered to HTML with its
// formatting. A later show (or a clear) wins over an earlier rendering
// that finishes late.
import { getHTMLFromPad } from '../editor/index.js';
import { log } from '../utils/log.js';
import { byId, shownText } from './tree-common.js';

// A shower over the elements of these ids; `timeId` (optional) shows the
// object's time.
export function renderedNote({ titleId, contentId, timeId = null, timeText = () => '' }) {
  let seq = 0;
  const ids = [timeId, titleId, contentId].filter(Boolean);
  return {
    clear() {
      seq += 1;
      for (const id of ids) byId(id)?.replaceChildren();
    },
    // Resolves once the content is shown (or given up: it did not render).
    async show(obj) {
      const mine = ++seq;
      if (timeId) {
        const time = byId(timeId);
        if (time) time.textContent = timeText(obj);
      }
      const title = byId(titleId);
      if (title) title.textContent = shownText(obj?.title);
      const content = byId(contentId);
      content?.replaceChildren();
      let html;
      try {
        html = await getHTMLFromPad(obj, '');
      } catch (e) {
        log.error('the note cannot be shown:', e);
        return;
      }
      if (mine === seq && content) content.innerHTML = html;
    },
  };
}
