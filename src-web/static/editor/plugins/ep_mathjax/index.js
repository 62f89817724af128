// Formulas: a line whose marker carries `mathjax` = a LaTeX source shows
// the typeset formula, a picture from the LaTeX-to-image service named by
// the page's settings (without one, the source itself is shown and no
// formula leaves the page). The rendered line keeps the source in its
// markup, so collecting the line back never loses it. The formula dialog
// writes a new formula or edits the one clicked.
import { getLangTxt } from '../../../langs/index.js';
import { escapeHTML, escapeHTMLAttribute } from '../../model/security.js';
import { bindPopup, keepSelectionOn } from '../ep_utils/menus.js';
import { secureOrLocal } from '../../../utils/addresses.js';
import { showDomAndResizeLeftTop } from '../../../utils/dom.js';
import { markerValue, replaceMarker } from '../ep_utils/export-line.js';

// Snippets of the pickers: [snippet, option label]; the first option of
// each picker adds nothing.
const MATH_SNIPPETS = Object.freeze([
  ['\\sqrt{x}', '√'], ['\\sqrt[n]{x}', '∛'], ['x^n', 'x²'], ['x_n', 'x₂'], ['x_a^b', 'x₂²'], ['\\frac{a}{b}', '÷'],
  ['\\lim_{x \\to 0}', 'limit'], ['\\sum_{a}^{b}', '∑'], ['\\int_{a}^{b}', '∫'], ['\\oint_{a}^{b}', '∮'],
  ['\\prod_{a}^{b}', '∏'], ['\\binom{n}{k}', 'binom'], ['\\left( \\right)', '( )'], ['\\left[ \\right]', '[ ]'],
  ['\\lceil x \\rceil', '⌈ x ⌉'], ['\\lfloor x \\rfloor', '⌊ x ⌋'], ['\\left\\{ \\right\\}', '{ }'],
  ['\\bigcup_{\\alpha\\in S}', '⋃'], ['\\bigcap_{\\alpha\\in S}', '⋂'], ['\\partial', '∂'], ['\\infty', '∞'],
  ['\\therefore', '∴'], ['\\displaystyle', 'displaystyle'], ['\\textstyle', 'textstyle'],
  ['\\scriptstyle', 'scriptstyle'], ['\\text{}', 'text'], ['\\textbf{}', 'bold'], ['\\textit{}', 'ital'],
  ['\\textrm{}', 'roman'], ['{\\color{red} }', 'R'], ['{\\color{green} }', 'G'], ['{\\color{blue} }', 'B'],
]);

const GREEK_LOWER = ['alpha', 'beta', 'gamma', 'delta', 'epsilon', 'varepsilon', 'zeta', 'eta', 'theta', 'vartheta',
  'iota', 'kappa', 'lambda', 'mu', 'nu', 'xi', 'pi', 'varpi', 'rho', 'varrho', 'sigma', 'varsigma', 'tau', 'upsilon',
  'phi', 'varphi', 'chi', 'psi', 'omega'];
const GREEK_LOWER_LETTERS = 'αβγδϵεζηθϑικλμνξπϖρϱσςτυϕφχψω';
const GREEK_UPPER = ['Gamma', 'Delta', 'Theta', 'Lambda', 'Xi', 'Pi', 'Sigma', 'Upsilon', 'Psi', 'Omega'];
const GREEK_UPPER_LETTERS = 'ΓΔΘΛΞΠΣΥΨΩ';

export const GREEK_SNIPPETS = Object.freeze({
  Lowercase: GREEK_LOWER.map((name, i) => [`\\${name}`, [...GREEK_LOWER_LETTERS][i]]),
  Uppercase: GREEK_UPPER.map((name, i) => [`\\${name}`, [...GREEK_UPPER_LETTERS][i]]),
});

export { MATH_SNIPPETS };

// An older encoding of the source, reversed in this order.
const LEGACY = [['&space;', ' '], ['&plus;', '+'], ['&hash;', '#'], ['@plus;', '+'], ['@hash;', '#']];

export const decodeLatex = (stored) => LEGACY.reduce((t, [from, to]) => t.split(from).join(to), String(stored ?? ''));


// The service's base address from the page's settings: https (or http to
// this machine), without a query; '' when there is none.
export function formulaImageBase(settings = globalThis.__BRISVANE_SETTINGS__) {
  const text = typeof settings?.formulaImageBase === 'string' ? settings.formulaImageBase : '';
  if (!text) return '';
  let u;
  try {
    u = new URL(text);
  } catch {
    return '';
  }
  if (!secureOrLocal(u) || u.username || u.password || u.search || u.hash) return '';
  return `${u.origin}${u.pathname}`.replace(/\/+$/, '');
}

// The picture of a formula: the base, "/gif.latex?" and the source
// URI-component-encoded (the service reads "+" as a plus); '' without a
// base.
export function formulaPictureUrl(latex, base = formulaImageBase()) {
  return base ? `${base}/gif.latex?${encodeURIComponent(latex)}` : '';
}

const CLASS_PREFIX = 'mathjax:';

const latexOfClass = (cls) => {
  const token = String(cls ?? '').split(' ').find((c) => c.startsWith(CLASS_PREFIX));
  if (token === undefined) return null;
  try {
    return decodeURIComponent(token.substring(CLASS_PREFIX.length));
  } catch {
    return null;
  }
};

// The markup that shows a formula inside the marker's span; the marker's
// character comes between the open and close parts.
export function formulaTags(latex, base = formulaImageBase()) {
  const cls = `mathjaxcontainer ${CLASS_PREFIX}${encodeURIComponent(latex)}`;
  const url = formulaPictureUrl(latex, base);
  const shown = url
    ? `<img src="${escapeHTMLAttribute(url)}" alt="${escapeHTMLAttribute(latex)}">`
    : `<span class="mathjax-source" data-latex="${escapeHTMLAttribute(latex)}"></span>`;
  return {
    open: `<span class="${escapeHTMLAttribute(cls)}" contenteditable="false"><span class="mathjax">${shown}</span><span class="character">`,
    close: '</span></span>',
  };
}

// How a formula shows in a note's HTML: its source in a code style, or its
// picture when the page has the formula picture service.
export function formulaExportHtml(latex, base = formulaImageBase()) {
  const url = formulaPictureUrl(latex, base);
  if (url) return `<img class="mathjax-img" src="${escapeHTMLAttribute(url)}" alt="${escapeHTMLAttribute(latex)}">`;
  return `<code class="mathjax-code">${escapeHTML(latex)}</code>`;
}

const byId = (id) => globalThis.document?.getElementById(id) ?? null;

const state = { ace: null, dam: null, initialised: false, dialog: null, editKey: null };

// The line of the formula clicked (by its key, so that it is found again
// when lines moved), or the selection's start line.
function targetLine(rep) {
  if (state.editKey !== null) {
    const index = rep.lines.indexOfKey(state.editKey);
    return index >= 0 ? index : null;
  }
  return rep.selStart ? rep.selStart[0] : null;
}

// A marker that a list, an alignment or a heading already turns into a
// wrapper shows no formula: a new formula goes on a line of its own after
// such a line.
const SHOWN_ELSEWHERE = ['list', 'align', 'heading'];

// Writes the dialog's source on the target line; an empty source takes the
// formula away.
export function setMathjax(ace, dam, latex) {
  const rep = ace.ace_getRep();
  let line = targetLine(rep);
  if (line === null) return false;
  const source = String(latex ?? '').trim();
  if (source === '') {
    dam.removeAttributeOnLine(line, 'mathjax');
    return true;
  }
  if (state.editKey === null && SHOWN_ELSEWHERE.some((k) => dam.getAttributeOnLine(line, k))) {
    const end = [line, rep.lines.atIndex(line).text.length];
    ace.ace_performDocumentReplaceRange(end, end, '\n');
    line += 1;
  }
  dam.setAttributeOnLine(line, 'mathjax', source);
  const col = dam.lineHasMarker(line) ? 1 : 0;
  ace.ace_performSelectionChange([line, col], [line, col], false);
  return true;
}

function refreshPreview() {
  const src = byId('mathjaxSrc')?.value ?? '';
  const img = byId('mathjaxPreviewImg');
  const text = byId('mathjaxPreviewText');
  const url = src.trim() ? formulaPictureUrl(src) : '';
  if (img) {
    img.classList.toggle('displayNone', !url);
    if (url) img.src = url;
    else img.removeAttribute('src');
  }
  if (text) {
    text.classList.toggle('displayNone', !!url);
    text.textContent = src;
  }
}

function fillPicker(select, groups) {
  const option = (snippet, label) => `<option value="${escapeHTMLAttribute(snippet)}">${escapeHTML(label)}</option>`;
  const parts = [option('', groups.first)];
  for (const [name, entries] of groups.lists) {
    const options = entries.map(([snippet, label]) => option(snippet, label)).join('');
    parts.push(name ? `<optgroup label="${escapeHTMLAttribute(name)}">${options}</optgroup>` : options);
  }
  select.innerHTML = parts.join('');
}

function openDialogAt(x, y, latex, editKey) {
  const dialog = byId('mathjaxCtxMenu');
  const src = byId('mathjaxSrc');
  if (!dialog || !src) return;
  state.editKey = editKey;
  src.value = latex;
  refreshPreview();
  showDomAndResizeLeftTop(x, y, dialog);
  src.focus();
}

function confirm() {
  const ace = state.ace;
  const dialog = byId('mathjaxCtxMenu');
  if (ace && ace.ace_isEditable()) {
    const latex = byId('mathjaxSrc')?.value ?? '';
    ace.ace_callWithAce((a) => a.ace_setMathjax(latex), 'mathjax', true);
    ace.ace_focus(true);
  }
  state.editKey = null;
  dialog?.classList.remove('show');
}

// A click on a rendered formula opens the dialog with its line's source.
function editClicked(e) {
  const ace = state.ace;
  const shown = e.target.closest?.('.mathjax');
  if (!ace || !shown || !ace.ace_isEditable()) return;
  const container = shown.closest('.mathjaxcontainer');
  const lineNode = shown.closest('.ace-line');
  const latex = latexOfClass(container?.getAttribute('class'));
  if (!lineNode?.id || latex === null) return;
  e.preventDefault();
  e.stopPropagation();
  const r = shown.getBoundingClientRect();
  openDialogAt(r.left, r.bottom, decodeLatex(latex), lineNode.id);
}

function postAceInit(hook, ctx) {
  if (state.initialised) return;
  const dialog = byId('mathjaxCtxMenu');
  const button = byId('mathjaxInsert');
  const src = byId('mathjaxSrc');
  if (!dialog || !button || !src) return;
  state.initialised = true;
  state.ace = ctx.ace2info;
  fillPicker(byId('mathsymbols'), { first: 'Symbols', lists: [['', MATH_SNIPPETS]] });
  fillPicker(byId('greeksymbols'), { first: 'Greek', lists: Object.entries(GREEK_SNIPPETS) });
  for (const id of ['mathsymbols', 'greeksymbols']) {
    const select = byId(id);
    select?.addEventListener('change', () => {
      if (select.value) src.value += select.value;
      select.selectedIndex = 0;
      refreshPreview();
    });
  }
  for (const type of ['input', 'change', 'keyup', 'paste']) src.addEventListener(type, () => setTimeout(refreshPreview, 0));
  keepSelectionOn(dialog);
  state.dialog = bindPopup({
    button,
    popup: dialog,
    onButton(e, toggle) {
      if (dialog.classList.contains('show')) {
        toggle();
        return;
      }
      const r = button.getBoundingClientRect();
      openDialogAt(r.left, r.bottom, '', null);
    },
  });
  byId('mathjaxCancel')?.addEventListener('click', () => {
    state.editKey = null;
    dialog.classList.remove('show');
  });
  byId('mathjaxConfirm')?.addEventListener('click', confirm);
  byId('innerPadBody')?.addEventListener('click', editClicked, true);
  src.placeholder = getLangTxt('writeMathjaxPlaceholder');
}

export const hooks = {
  aceInitialized(hook, ctx) {
    state.dam = ctx.documentAttributeManager;
    ctx.ace2info.ace_setMathjax = (latex) => {
      const done = setMathjax(ctx.ace2info, state.dam, latex ?? byId('mathjaxSrc')?.value);
      byId('mathjaxCtxMenu')?.classList.remove('show');
      return done;
    };
    ctx.ace2info.ace_editMathjax = (line) => {
      const rep = ctx.ace2info.ace_getRep();
      const entry = rep.lines.atIndex(line);
      if (!entry) return;
      const r = entry.lineNode?.getBoundingClientRect?.() ?? { left: 0, bottom: 0 };
      openDialogAt(r.left, r.bottom, decodeLatex(state.dam.getAttributeOnLine(line, 'mathjax')), entry.key);
    };
  },
  postAceInit,
  aceAttribsToClasses(hook, ctx) {
    if (ctx.key !== 'mathjax' || !ctx.value) return undefined;
    return `${CLASS_PREFIX}${encodeURIComponent(decodeLatex(ctx.value))}`;
  },
  aceCreateDomLine(hook, ctx) {
    const latex = latexOfClass(ctx.cls);
    if (latex === null) return undefined;
    const { open, close } = formulaTags(latex);
    const cls = ctx.cls.split(' ').filter((c) => !c.startsWith(CLASS_PREFIX)).join(' ');
    return [{ cls, extraOpenTags: open, extraCloseTags: close }];
  },
  // Inside a formula's markup only the marker's character is collected,
  // as the marker again, with the source the markup keeps.
  collectContentPre(hook, ctx) {
    const { cc, state: cstate, tname, cls } = ctx;
    if (!cls) return;
    if (tname === 'div' || tname === 'p') {
      delete cstate.mathjaxSource;
      return;
    }
    const tokens = cls.split(' ');
    if (tokens.includes('mathjaxcontainer')) {
      const latex = latexOfClass(cls);
      if (latex !== null) cstate.mathjaxSource = latex;
    } else if (tokens.includes('character') && cstate.mathjaxSource !== undefined) {
      cc.doAttrib(cstate, 'lmkr::1');
      cc.doAttrib(cstate, 'insertorder::first');
      cc.doAttrib(cstate, `mathjax::${cstate.mathjaxSource}`);
    }
  },
  getLineHTMLForExport(hook, context) {
    const stored = markerValue(context, 'mathjax');
    if (stored) replaceMarker(context, formulaExportHtml(decodeLatex(stored)));
  },
  collectContentPost(hook, ctx) {
    if ((ctx.cls ?? '').split(' ').includes('mathjaxcontainer')) delete ctx.state.mathjaxSource;
  },
};
