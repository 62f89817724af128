// Font size: [font-size, size in pixels] over the selection, from the size
// menu of the tool bar, whose label follows the caret.
import { classSelector, fontSizes, scopedRule } from '../ep_utils/index.js';
import { applyValueFormat } from '../ep_utils/formatting.js';
import { makeLabelPlugin } from '../ep_utils/labelplugin.js';

const SIZES = fontSizes.map(String);
const isListedSize = (v) => SIZES.includes(v);

// Sets the size of the index over the selection; a negative index removes
// the size; an index outside the list changes nothing.
export function doInsertSizes(ace, index) {
  if (!Number.isInteger(index) || index >= SIZES.length) return false;
  return applyValueFormat(ace, 'font-size', index < 0 ? '' : SIZES[index], isListedSize);
}

const styleRules = () => SIZES.map((n) => scopedRule([classSelector(`font-size:${n}`), `[data-font-size="${n}"]`],
  { 'font-size': `${n}px` }));

const plugin = makeLabelPlugin({
  key: 'font-size',
  values: SIZES,
  label: (v) => v,
  entryId: (v, i) => `fontSize${i}`,
  operation: 'ace_doInsertSizes',
  insert: doInsertSizes,
  callStack: 'insertsize',
  buttonId: 'font-size',
  labelId: 'selectedFontSize',
  menuId: 'fontSizeCtxMenu',
  initialLabelKey: 'ep_font_size',
  classChars: '[A-Za-z0-9]',
  styleRules,
  argOf: (v, i) => i,
});

export const { hooks } = plugin;
