// The print copy: the open note rendered from the document (`rep`) through
// the line renderer into an element of its own beside the text area, shown
// only on paper. The text area keeps just the line elements it has, so a
// long note prints without the editor giving every line an element. The
// copy looks as the text area does: the style rules written for the text
// area are repeated for the copy in a style sheet for print alone.
import { rep } from './ace.js';
import { browser } from './browser.js';
import { applyListItemStyles, createDomLine, measureListItems, wrapListItems } from './domline.js';
import { populateDomLine } from './linestylefilter.js';
import { callAll } from '../pluginfw/hooks.js';
import { escapeHTMLAttribute } from '../model/security.js';

export const PRINT_COPY_ID = 'printPadBody';
const SOURCE_ID = 'innerPadBody';
const RULES_ID = 'printPadRules';
const MARK = 'printCopied';

const doc = () => globalThis.document;

// The rule texts of a list of rules that name the text area, for the copy
// (nested in their media and supports conditions).
function copiedRules(rules) {
  const out = [];
  for (const rule of rules) {
    if (rule.selectorText !== undefined) {
      if (rule.selectorText.includes(`#${SOURCE_ID}`)) out.push(rule.cssText.replaceAll(`#${SOURCE_ID}`, `#${PRINT_COPY_ID}`));
    } else if (rule.cssRules && rule.conditionText !== undefined) {
      const inner = copiedRules(rule.cssRules);
      const at = rule.constructor?.name === 'CSSSupportsRule' ? '@supports' : '@media';
      if (inner.length) out.push(`${at} ${rule.conditionText} { ${inner.join('\n')} }`);
    } else if (rule.styleSheet) {
      out.push(...copiedRules(sheetRules(rule.styleSheet)));
    }
  }
  return out;
}

function sheetRules(sheet) {
  try {
    return sheet?.cssRules ? [...sheet.cssRules] : [];
  } catch {
    // (a sheet of another origin keeps its rules to itself)
    return [];
  }
}

// The text area's rules for the copy, written again at each print: the
// plugins add rules while the page runs.
function installRules(d) {
  let style = d.getElementById(RULES_ID);
  if (!style) {
    style = d.createElement('style');
    style.id = RULES_ID;
    style.media = 'print';
    d.head.appendChild(style);
  }
  const texts = [];
  for (const sheet of d.styleSheets) {
    if (sheet.ownerNode === style) continue;
    texts.push(...copiedRules(sheetRules(sheet)));
  }
  style.textContent = texts.join('\n');
}

// One line's element as the text area's would be, from the document.
function lineHtml(entry, aline) {
  const info = entry.domInfo ?? (() => {
    const made = createDomLine(entry.text.length > 0, true, browser, null);
    populateDomLine(entry.text, aline, rep.apool, made);
    return made;
  })();
  return `<div class="${escapeHTMLAttribute(info.getLineClass())}">${info.getHTML('<br>')}</div>`;
}

// Renders the document into the print copy (made, or emptied and filled
// again); answers the copy. The plugins' hooks see each line as they see
// the text area's (tables fill their rows, pictures take their addresses).
export function renderPrintCopy() {
  const d = doc();
  const source = d?.getElementById(SOURCE_ID);
  if (!source) return null;
  installRules(d);
  let copy = d.getElementById(PRINT_COPY_ID);
  if (!copy) {
    copy = d.createElement('div');
    copy.id = PRINT_COPY_ID;
    source.after(copy);
  }
  copy.className = source.className;
  const n = rep.lines.length();
  const entries = rep.lines.slice(0, n);
  const parts = new Array(n);
  for (let i = 0; i < n; i++) parts[i] = lineHtml(entries[i], rep.alines[i]);
  copy.innerHTML = parts.join('');
  const plans = [];
  for (let node = copy.firstElementChild; node; node = node.nextElementSibling) {
    callAll('acePostWriteDomLineHTML', { node });
    callAll('aceDomLinePreInsert2Document', { node });
    if (node.firstElementChild && node.querySelector('li')) {
      wrapListItems(node);
      plans.push(...measureListItems(node));
    }
  }
  applyListItemStyles(plans);
  source.parentNode?.classList.add(MARK);
  return copy;
}

// Resolves once the copy's pictures have loaded or failed (at most
// `timeoutMs`), so that none prints empty.
export function picturesLoaded(copy, timeoutMs = 5000) {
  const pending = [...(copy?.querySelectorAll('img') ?? [])].filter((img) => !img.complete);
  if (!pending.length) return Promise.resolve();
  const each = pending.map((img) => new Promise((resolve) => {
    img.addEventListener('load', resolve, { once: true });
    img.addEventListener('error', resolve, { once: true });
  }));
  return Promise.race([Promise.all(each), new Promise((resolve) => setTimeout(resolve, timeoutMs))]);
}

// The copy goes: the page prints the text area again.
export function dropPrintCopy() {
  const d = doc();
  const copy = d?.getElementById(PRINT_COPY_ID);
  copy?.parentNode?.classList.remove(MARK);
  copy?.remove();
}
