// What the editor plugins share: the formatting tables (palette, sizes,
// families), the two key forms of formatting attributes, table rows, the
// lines a selection covers, and the style rules the tables give.
import { isTableLine, peformTableSeletion, selectedLineRange, setTableCellSelection } from '../../surface/cellselection.js';

// ---------------------------------------------------------------------------
// Palette: 19 groups of 11, a base colour followed by the shades 50 to 900
// of one hue. A value's palette index is its position in this list.

const PALETTE_GROUPS = [
  '000000 ffebee ffcdd2 ef9a9a e57373 ef5350 f44336 e53935 d32f2f c62828 b71c1c',
  'ffffff fce4ec f8bbd0 f48fb1 f06292 ec407a e91e63 d81b60 c2185b ad1457 880e4f',
  'ff0000 f3e5f5 e1bee7 ce93d8 ba68c8 ab47bc 9c27b0 8e24aa 7b1fa2 6a1b9a 4a148c',
  '00ff00 ede7f6 d1c4e9 b39ddb 9575cd 7e57c2 673ab7 5e35b1 512da8 4527a0 311b92',
  '0000ff e8eaf6 c5cae9 9fa8da 7986cb 5c6bc0 3f51b5 3949ab 303f9f 283593 1a237e',
  'ff00ff e3f2fd bbdefb 90caf9 64b5f6 42a5f5 2196f3 1e88e5 1976d2 1565c0 0d47a1',
  '00ffff e1f5fe b3e5fc 81d4fa 4fc3f7 29b6f6 03a9f4 039be5 0288d1 0277bd 01579b',
  'ffff00 e0f7fa b2ebf2 80deea 4dd0e1 26c6da 00bcd4 00acc1 0097a7 00838f 006064',
  '70db93 e0f2f1 b2dfdb 80cbc4 4db6ac 26a69a 009688 00897b 00796b 00695c 004d40',
  '5c3317 e8f5e9 c8e6c9 a5d6a7 81c784 66bb6a 4caf50 43a047 388e3c 2e7d32 1b5e20',
  '9f5f9f f1f8e9 dcedc8 c5e1a5 aed581 9ccc65 8bc34a 7cb342 689f38 558b2f 33691e',
  'b5a642 f9fbe7 f0f4c3 e6ee9c dce775 d4e157 cddc39 c0ca33 afb42b 9e9d24 827717',
  'd9d919 fffde7 fff9c4 fff59d fff176 ffee58 ffeb3b fdd835 fbc02d f9a825 f57f17',
  'a67d3d fff8e1 ffecb3 ffe082 ffd54f ffca28 ffc107 ffb300 ffa000 ff8f00 ff6f00',
  '8c7853 fff3e0 ffe0b2 ffcc80 ffb74d ffa726 ff9800 fb8c00 f57c00 ef6c00 e65100',
  '5f9f9f fbe9e7 ffccbc ffab91 ff8a65 ff7043 ff5722 f4511e e64a19 d84315 bf360c',
  '9932cd efebe9 d7ccc8 bcaaa4 a1887f 8d6e63 795548 6d4c41 5d4037 4e342e 3e2723',
  'ff7f00 fafafa f5f5f5 eeeeee e0e0e0 bdbdbd 9e9e9e 757575 616161 424242 212121',
  'transparent eceff1 cfd8dc b0bec5 90a4ae 78909c 607d8b 546e7a 455a64 37474f 263238',
];

export const PALETTE_ROWS = 11;

export const fontColors = Object.freeze(PALETTE_GROUPS.flatMap((g) => g.split(' ')));

const paletteIndexOf = new Map(fontColors.map((v, i) => [v, i]));

// The value's position in the palette, or -1.
export const paletteIndex = (value) => paletteIndexOf.get(value) ?? -1;

// The CSS colour of a palette value.
export const cssColor = (value) => (value === 'transparent' ? 'transparent' : `#${value}`);

// ---------------------------------------------------------------------------
// Sizes and families

export const fontSizes = Object.freeze([8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 22, 24, 26, 28, 30, 35, 40, 45,
  50, 60]);

const FAMILY_TABLE = [
  ['simsun', '宋体', 'SimSun, STSong'],
  ['nsimsun', '新宋体', 'NSimSun'],
  ['fangsong', '仿宋', 'FangSong_GB2312, FangSong, STFangsong'],
  ['kaiti', '楷体', 'KaiTi_GB2312, KaiTi, STKaiti'],
  ['simhei', '黑体', 'SimHei, STHeiti'],
  ['yahei', '微软雅黑', '微软雅黑'],
  ['arial', 'Arial', 'arial'],
  ['arial-black', 'Arial Black', 'Arial Black'],
  ['avant-garde', 'Avant Garde', 'Avant Garde, Avantgarde, Century Gothic, CenturyGothic, AppleGothic, sans-serif'],
  ['bookman', 'Bookman', 'bookman, Bookman Old Style'],
  ['calibri', 'Calibri', 'Calibri, Candara, Segoe, Segoe UI, Optima, Arial, sans-serif'],
  ['courier', 'Courier', 'courier'],
  ['courier-new', 'Courier New', 'Courier New'],
  ['garamond', 'Garamond', 'Garamond, Baskerville, Baskerville Old Face, Hoefler Text, Times New Roman, serif'],
  ['helvetica', 'Helvetica', 'helvetica'],
  ['monospace', 'Monospace', 'monospace'],
  ['palatino', 'Palatino', 'palatino'],
  ['tahoma', 'Tahoma', 'Tahoma'],
  ['times-new-roman', 'Times New Roman', 'times new roman'],
  ['verdana', 'Verdana', 'Verdana'],
];

export const fontFamilies = Object.freeze(FAMILY_TABLE.map(([name]) => name));
export const fontFamilies2Label = Object.freeze(Object.fromEntries(FAMILY_TABLE.map(([name, label]) => [name, label])));
export const fontFamilyStacks = Object.freeze(Object.fromEntries(FAMILY_TABLE.map(([name, , stack]) => [name, stack])));

// The colour of a menu's check mark in each theme; the first theme class
// found on the body decides.
export const themeColors = Object.freeze({
  'theme-dark': '#eee',
  'theme-light': 'black',
  'theme-XinQiaoQing': 'black',
  'theme-RuiXueHong': 'black',
  'theme-ZiYouLan': 'black',
  'theme-JinSe': 'black',
  'theme-ChenXiang': 'black',
  'theme-Panda': 'black',
  'theme-MoLv': 'black',
  'theme-HuangDan': 'black',
});

export function checkMarkColor(body = globalThis.document?.body) {
  const theme = Object.keys(themeColors).find((c) => body?.classList.contains(c));
  return theme ? themeColors[theme] : 'black';
}

// ---------------------------------------------------------------------------
// The two key forms of colour, background, size and family:
// [font-size, "16"] from the tool bar, [font-size:16, "true"] collected.

// What a key's collected form may carry after the colon: letters and
// digits (families also "-").
const VALUE_CHARS = { 'font-family': /^[A-Za-z0-9-]*/ };
const PLAIN_VALUE = /^[A-Za-z0-9]*/;

// The value a formatting attribute gives the base key (either form), or
// null when the pair is not of that key.
export function formValue(base, key, value) {
  if (typeof key !== 'string' || value == null || value === '') return null;
  if (key === base) return String(value);
  if (!key.startsWith(`${base}:`)) return null;
  const v = (VALUE_CHARS[base] ?? PLAIN_VALUE).exec(key.substring(base.length + 1))[0];
  return v === '' ? null : v;
}

// ---------------------------------------------------------------------------
// Lines

export { isTableLine, peformTableSeletion, selectedLineRange, setTableCellSelection };

// Replaces the selection by text that stays in one table cell (inside a
// row it carries the cell's key) and selects what was inserted; the
// inserted range, or null without a selection.
export function replaceSelectionInCell(ace, text) {
  const rep = ace.ace_getRep();
  if (!rep?.selStart || !rep?.selEnd) return null;
  const { tableCell } = peformTableSeletion(rep);
  const start = rep.selStart;
  ace.ace_performDocumentReplaceRange(start, rep.selEnd, text, tableCell ? [[tableCell, 'true']] : []);
  const end = [start[0], start[1] + text.length];
  ace.ace_performSelectionChange(start, end, false);
  return [start, end];
}

// ---------------------------------------------------------------------------
// Style rules

// Where the formatting of notes is shown: the editing surface, the
// revision viewer and the print preview.
export const NOTE_SCOPES = Object.freeze(['#innerPadBody', '#timesliderModal', '#previewModal']);

// A class name as a selector (":" and other punctuation escaped).
export const classSelector = (name) => `.${String(name).replace(/[^A-Za-z0-9_-]/g, (c) => `\\${c}`)}`;

// One important rule for the elements (one selector or a list) and
// everything inside them, in every scope given.
export function scopedRule(selectors, declarations, scopes = NOTE_SCOPES) {
  const list = Array.isArray(selectors) ? selectors : [selectors];
  const sels = scopes.flatMap((scope) => list.flatMap((sel) => [`${scope} ${sel}`, `${scope} ${sel} *`]));
  const body = Object.entries(declarations).map(([p, v]) => `${p}: ${v} !important;`).join(' ');
  return `${sels.join(', ')} { ${body} }`;
}

// Puts the rules into the page once, in a style element of their own.
export function installStyleRules(id, rules, doc = globalThis.document) {
  if (!doc?.head || doc.getElementById(id)) return;
  const style = doc.createElement('style');
  style.id = id;
  style.textContent = rules.join('\n');
  doc.head.appendChild(style);
}
