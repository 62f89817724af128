// Font family: [font-family, name] over the selection, from the family menu
// of the tool bar (each entry in its own font), whose label follows the
// caret.
import { classSelector, fontFamilies, fontFamilies2Label, fontFamilyStacks, NOTE_SCOPES, scopedRule } from '../ep_utils/index.js';
import { makeLabelPlugin } from '../ep_utils/labelplugin.js';

const isListedFamily = (name) => fontFamilies.includes(name);
const collapsed = (rep) => rep.selStart[0] === rep.selEnd[0] && rep.selStart[1] === rep.selEnd[1];

// Replaces every family of the selection (either form, any value) by the
// named one; nothing happens for an unlisted name or without a selection.
export function doInsertFamilies(ace, name) {
  const rep = ace.ace_getRep();
  if (!isListedFamily(name) || !rep.selStart || !rep.selEnd || collapsed(rep)) return false;
  const found = ace.ace_getAttributesInSelection() ?? {};
  for (const key of Object.keys(found)) if (key.startsWith('font-family')) ace.ace_setAttributeOnSelection(key, '');
  ace.ace_setAttributeOnSelection('font-family', name);
  return true;
}

const styleRules = () => fontFamilies.map((name) => scopedRule(classSelector(`font-family:${name}`),
  { 'font-family': fontFamilyStacks[name] }, [...NOTE_SCOPES, '#familyCtxMenu']));

const plugin = makeLabelPlugin({
  key: 'font-family',
  values: fontFamilies,
  label: (name) => fontFamilies2Label[name],
  entryId: (name) => `fontFamily${name}`,
  entryClass: (name) => `font-family:${name}`,
  operation: 'ace_doInsertFamilies',
  insert: doInsertFamilies,
  callStack: 'insertfontFamily',
  buttonId: 'font-family',
  labelId: 'selectedFamily',
  menuId: 'familyCtxMenu',
  initialLabelKey: 'ep_font_family',
  classChars: '[A-Za-z0-9-]',
  styleRules,
  argOf: (name) => name,
});

export const { hooks } = plugin;
