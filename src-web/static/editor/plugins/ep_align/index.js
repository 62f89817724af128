// Paragraph alignment: `align` on the line's marker ("left", "center",
// "justify", "right"), rendered as an element named like it around the
// line and collected back from that element; four tool-bar commands.
import { LIST_CONTENT_CLASS } from '../../surface/domline.js';
import { isTableLine, selectedLineRange } from '../ep_utils/index.js';

export const ALIGNMENTS = Object.freeze(['left', 'center', 'justify', 'right']);

const WRAPPER_STYLE = 'width:100%;margin:0 auto;list-style-position:inside;display:block;text-align:';

const COMMANDS = [['alignLeft', 0], ['alignCenter', 1], ['alignJustify', 2], ['alignRight', 3]];

const state = { dam: null };

// Level 0 to 3 aligns the selected lines left, center, justify, right; a
// negative level removes their alignment; table rows stay as they are.
export function doInsertAlign(ace, dam, level) {
  if (!Number.isInteger(level) || level > 3) return false;
  const rep = ace.ace_getRep();
  const range = selectedLineRange(rep);
  if (!range) return false;
  for (let line = range[0]; line <= range[1]; line++) {
    if (isTableLine(line, rep)) continue;
    if (level < 0) dam.removeAttributeOnLine(line, 'align');
    else dam.setAttributeOnLine(line, 'align', ALIGNMENTS[level]);
  }
  return true;
}

const alignmentOf = (cls) => {
  const m = /(?:^| )align:(\S+)/.exec(cls ?? '');
  return m && ALIGNMENTS.includes(m[1]) ? m[1] : null;
};

export const hooks = {
  aceInitialized(hook, ctx) {
    state.dam = ctx.documentAttributeManager;
    ctx.ace2info.ace_doInsertAlign = (level) => doInsertAlign(ctx.ace2info, state.dam, level);
  },
  postToolbarInit(hook, ctx) {
    for (const [name, level] of COMMANDS) {
      ctx.toolbar.registerCommand(name, (_command, ace) => {
        ace.ace_callWithAce((a) => a.ace_doInsertAlign(level), 'insertalign', true);
        ace.ace_focus(true);
      });
    }
  },
  aceAttribsToClasses(hook, ctx) {
    return ctx.key === 'align' && ALIGNMENTS.includes(ctx.value) ? `align:${ctx.value}` : undefined;
  },
  aceDomLineProcessLineAttributes(hook, ctx) {
    const v = alignmentOf(ctx.cls);
    if (!v) return undefined;
    return [{ preHtml: `<${v} style="${WRAPPER_STYLE}${v}">`, postHtml: `</${v}>`, processedMarker: true }];
  },
  collectContentPre(hook, ctx) {
    const { tname, state: cstate } = ctx;
    if (tname === 'div' || tname === 'p') delete cstate.lineAttributes.align;
    else if (ALIGNMENTS.includes(tname) && !(ctx.cls ?? '').split(' ').includes(LIST_CONTENT_CLASS)) {
      cstate.lineAttributes.align = tname;
    }
  },
  aceRegisterBlockElements() {
    return [...ALIGNMENTS];
  },
};
