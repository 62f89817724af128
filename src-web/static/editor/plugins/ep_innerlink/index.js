// Links between notes (attribute `innerurl`), which a note may hold from
// elsewhere: rendered as an anchor of class "innerlink" whose address is
// only data; a click selects the link's text and goes nowhere.
import { classValue, valueClass } from '../ep_utils/links.js';
import { escapeHTMLAttribute } from '../../model/security.js';

const PREFIX = 'innerurl-';
let bound = false;

export function innerlinkTags(cls) {
  const address = classValue(cls, PREFIX);
  if (address === null) return null;
  const full = /^https?:\/\//.test(address) ? address : `http://${address}`;
  return { open: `<a href="${escapeHTMLAttribute(encodeURIComponent(full))}" class="innerlink">`, close: '</a>' };
}

function selectContents(e) {
  const body = globalThis.document.getElementById('innerPadBody');
  let a = e.target;
  while (a && a !== body && !(a.nodeType === 1 && a.localName === 'a' && a.classList.contains('innerlink'))) a = a.parentNode;
  if (!a || a === body) return;
  e.preventDefault();
  if (e.type !== 'click') return;
  const range = globalThis.document.createRange();
  range.selectNodeContents(a);
  const sel = globalThis.getSelection();
  sel.removeAllRanges();
  sel.addRange(range);
}

export const hooks = {
  aceAttribsToClasses(hook, { key, value }) {
    if (key === 'innerurl' && value) return ['innerurl', valueClass(PREFIX, value)];
    return [];
  },
  aceCreateDomLine(hook, { cls }) {
    const tags = innerlinkTags(cls);
    return tags ? [{ cls, extraOpenTags: tags.open, extraCloseTags: tags.close }] : [];
  },
  acePostWriteDomLineHTML() {
    if (bound) return;
    const body = globalThis.document?.getElementById('innerPadBody');
    if (!body) return;
    bound = true;
    for (const type of ['click', 'auxclick']) body.addEventListener(type, selectContents);
  },
};
