// Background colour: [font-bg-color, palette value] over the selection,
// from the palette menu of the tool bar.
import { makeColorPlugin } from '../ep_utils/colorplugin.js';

const plugin = makeColorPlugin({
  key: 'font-bg-color',
  property: 'background-color',
  operation: 'ace_doInsertBgColors',
  callStack: 'insertBgColor',
  buttonId: 'font-bg-color',
  menuId: 'fontBgColorCtxMenu',
  fillId: 'fontBgColorFill',
  cellAttr: 'data-font-bg-color',
  transClass: 'font-bg-color-btn-trans',
});

export const { hooks, insert: doInsertBgColors } = plugin;
