// Headings and code lines: `heading` on the line's marker ("h1" to "h6",
// "code"), rendered as that element around the line and collected back
// from it; the heading menu of the tool bar, whose label follows the
// selected lines and rebuilds the note's outline.
import { getLangTxt } from '../../../langs/index.js';
import { installStyleRules, isTableLine, NOTE_SCOPES, selectedLineRange } from '../ep_utils/index.js';
import { debounced, refreshesToolbar } from '../ep_utils/formatting.js';
import { bindPopup, keepSelectionOn } from '../ep_utils/menus.js';

// Level 0 to 6 and the look of each: size in pixels (none for code).
const HEADINGS = Object.freeze([
  { value: 'h1', px: 26, compact: true },
  { value: 'h2', px: 22, compact: true },
  { value: 'h3', px: 20, compact: true },
  { value: 'h4', px: 18, compact: true },
  { value: 'h5', px: 16, compact: false },
  { value: 'h6', px: 14, compact: false },
  { value: 'code', px: null, compact: false },
]);

export const HEADING_VALUES = Object.freeze(HEADINGS.map((h) => h.value));

const MENU_ENTRIES = [['headingNormal', -1], ['headingH1', 0], ['headingH2', 1], ['headingH3', 2], ['headingH4', 3],
  ['headingH5', 4], ['headingH6', 5], ['headingCode', 6]];

const REFRESH_MS = 250;

const byId = (id) => globalThis.document?.getElementById(id) ?? null;

const state = { ace: null, dam: null, initialised: false, menu: null, rebuildOutline: () => {} };

// The note's outline is rebuilt whenever the note's content changes.
export function setOutlineBuilder(fn) {
  state.rebuildOutline = typeof fn === 'function' ? fn : () => {};
}

// Level 0 to 6 makes the selected lines h1 to h6 or code; a negative level
// removes their heading. Table rows and lines showing an image stay.
export function doInsertHeading(ace, dam, level) {
  if (!Number.isInteger(level) || level > 6) return false;
  const rep = ace.ace_getRep();
  const range = selectedLineRange(rep);
  if (!range) return false;
  for (let line = range[0]; line <= range[1]; line++) {
    if (isTableLine(line, rep) || rep.lines.atIndex(line)?.lineNode?.querySelector?.('img')) continue;
    if (level < 0) dam.removeAttributeOnLine(line, 'heading');
    else dam.setAttributeOnLine(line, 'heading', HEADING_VALUES[level]);
  }
  return true;
}

const headingOf = (cls) => {
  const m = /(?:^| )heading:(\S+)/.exec(cls ?? '');
  return m && HEADING_VALUES.includes(m[1]) ? m[1] : null;
};

function styleRules() {
  const rules = [];
  for (const h of HEADINGS) {
    const sels = NOTE_SCOPES.map((scope) => `${scope} ${h.value}`).join(', ');
    if (h.px === null) {
      rules.push(`${sels} { font-family: RobotoMono, "DejaVu Sans Mono", monospace; }`);
      continue;
    }
    const compact = h.compact ? ' line-height: 1.2; margin: 0 0 0.5em;' : ' margin: 0;';
    rules.push(`${sels} { font-size: ${h.px}px; font-weight: 700; display: inline-block;${compact} }`);
  }
  return rules;
}

const setLabel = (text) => {
  const el = byId('selectedHeading');
  if (el) el.textContent = text;
};

const entryText = (id) => byId(id)?.textContent.trim() ?? '';

// The label names the heading every selected line has, else the normal
// entry.
const refresh = debounced(() => {
  if (!state.ace || !state.dam) return;
  setLabel(entryText('headingNormal') || getLangTxt('ep_headings.normal'));
  const range = selectedLineRange(state.ace.ace_getRep());
  if (!range) return;
  // one heading on every selected line names it; the first line that
  // differs (or has none) ends the search
  const only = state.dam.getAttributeOnLine(range[0], 'heading');
  const level = HEADING_VALUES.indexOf(only);
  if (level < 0) return;
  for (let line = range[0] + 1; line <= range[1]; line++) if (state.dam.getAttributeOnLine(line, 'heading') !== only) return;
  setLabel(entryText(MENU_ENTRIES[level + 1][0]));
}, REFRESH_MS);

function choose(entry) {
  const ace = state.ace;
  const level = Number(entry.getAttribute('data-level'));
  if (!ace || !Number.isInteger(level)) return;
  ace.ace_callWithAce((a) => a.ace_doInsertHeading(level), 'insertheading', true);
  setLabel(entry.textContent.trim());
  state.menu.close();
  ace.ace_focus(true);
}

export const hooks = {
  aceInitialized(hook, ctx) {
    state.dam = ctx.documentAttributeManager;
    ctx.ace2info.ace_doInsertHeading = (level) => doInsertHeading(ctx.ace2info, state.dam, level);
  },
  postAceInit(hook, ctx) {
    if (state.initialised) return;
    const button = byId('headings');
    const menu = byId('headingCtxMenu');
    if (!button || !menu) return;
    state.initialised = true;
    state.ace = ctx.ace2info;
    installStyleRules('heading-rules', styleRules());
    keepSelectionOn(menu);
    state.menu = bindPopup({ button, popup: menu, fit: false });
    for (const [id] of MENU_ENTRIES) {
      const entry = byId(id);
      entry?.addEventListener('click', () => choose(entry));
    }
  },
  aceEditEvent(hook, ctx) {
    if (refreshesToolbar(ctx.callstack)) refresh();
    // a heading may have been typed into, made or taken away
    if (ctx.callstack?.docTextChanged) state.rebuildOutline();
  },
  aceAttribsToClasses(hook, ctx) {
    return ctx.key === 'heading' && HEADING_VALUES.includes(ctx.value) ? `heading:${ctx.value}` : undefined;
  },
  aceDomLineProcessLineAttributes(hook, ctx) {
    const v = headingOf(ctx.cls);
    return v ? [{ preHtml: `<${v}>`, postHtml: `</${v}>`, processedMarker: true }] : undefined;
  },
  collectContentPre(hook, ctx) {
    const { tname, state: cstate } = ctx;
    if (tname === 'div' || tname === 'p') delete cstate.lineAttributes.heading;
    else if (HEADING_VALUES.includes(tname)) cstate.lineAttributes.heading = tname;
  },
  aceRegisterBlockElements() {
    return [...HEADING_VALUES];
  },
};
