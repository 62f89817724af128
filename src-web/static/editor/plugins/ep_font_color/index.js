// Text colour: [font-color, palette value] over the selection, from the
// palette menu of the tool bar.
import { makeColorPlugin } from '../ep_utils/colorplugin.js';

const plugin = makeColorPlugin({
  key: 'font-color',
  property: 'color',
  operation: 'ace_doInsertColors',
  callStack: 'insertColor',
  buttonId: 'font-color',
  menuId: 'fontColorCtxMenu',
  fillId: 'fontColorFill',
  cellAttr: 'data-font-color',
  transClass: 'font-color-btn-trans',
});

export const { hooks, insert: doInsertColors } = plugin;
