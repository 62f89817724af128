// The selection tracker: on every selection change of the editor it
// records the selected text and the rectangle of the line that holds the
// selection's end, for the link dialog and the assistant.
const editorSelection = {};
let selectionNode = null;
// The element of the line that holds the selection's end. Its rectangle is
// measured when it is asked for: measuring at every selection change
// would lay the whole note out again at every key.
let endLineNode = null;
Object.defineProperty(editorSelection, 'rect', {
  enumerable: true,
  get: () => (endLineNode?.isConnected ? endLineNode.getBoundingClientRect() : undefined),
});

const byId = (id) => globalThis.document?.getElementById(id) ?? null;

const inside = (box, range) => !!box && box.contains(range.startContainer) && box.contains(range.endContainer);

// Updates the record (in place) and the selection node from rep and the
// page selection.
export function trackSelection(rep) {
  delete editorSelection.text;
  selectionNode = null;
  const body = byId('innerPadBody');
  const endLine = rep?.selEnd?.[0];
  const node = Number.isInteger(endLine) && endLine >= 0 ? rep.lines?.atIndex?.(endLine)?.lineNode : null;
  endLineNode = node && node.parentNode === body ? node : null;
  const collapsed = !rep?.selStart || !rep?.selEnd ||
    (rep.selStart[0] === rep.selEnd[0] && rep.selStart[1] === rep.selEnd[1]);
  const sel = globalThis.document?.getSelection?.();
  if (collapsed || !sel || sel.rangeCount === 0) return;
  const range = sel.getRangeAt(0);
  selectionNode = range.commonAncestorContainer;
  if (inside(body, range) || inside(byId('noteTitleWrap') ?? byId('noteTitle'), range)) {
    const text = sel.toString();
    if (text !== '') editorSelection.text = text;
  }
}

// {rect, text}, either possibly absent; the same object every time.
export const getEditorSelection = () => editorSelection;

// The common ancestor of the page selection's first range, or null.
export const getNodeSelection = () => selectionNode;

export const hooks = {
  aceSelectionChanged(hook, ctx) {
    trackSelection(ctx.rep);
  },
};
