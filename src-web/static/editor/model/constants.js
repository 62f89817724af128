// Constants and attribute keys of the editor core.

// Added to the carried-over indentation after a line ending in an opening
// bracket or a colon; also the unit Backspace removes from leading spaces.
export const THE_TAB = '    ';

// Highest list level: indenting stops here, outdenting below 1 drops the list.
export const MAX_LIST_LEVEL = 16;

// Line attributes ride on a marker character at the start of the line.
export const LINE_MARKER = '*';

// A line has a marker when its first character carries one of these.
export const lineAttributes = ['lmkr', 'list'];

// A marker left with only these attributes carries no line formatting and
// is removed itself.
export const DEFAULT_LINE_ATTRIBUTES = ['author', 'lmkr', 'insertorder', 'start'];

export const attribKeys = Object.freeze({
  author: 'author',
  bold: 'bold',
  italic: 'italic',
  underline: 'underline',
  strikethrough: 'strikethrough',
  lmkr: 'lmkr',
  insertorder: 'insertorder',
  list: 'list',
  start: 'start',
  heading: 'heading',
  url: 'url',
  img: 'img',
  imgWidth: 'imgWidth',
  imgType: 'imgType',
  imgName: 'imgName',
});

// Formatting switches and the element each one renders as ("tag:b" ...).
export const formattingTags = Object.freeze({
  bold: 'b',
  italic: 'i',
  underline: 'u',
  strikethrough: 's',
});

// Attributes of content the image element owns; cleared when collection
// leaves an image.
export const imageLineAttributes = ['img', 'imgWidth', 'imgType', 'imgName'];

export const TABLE_ROW_KEY_PREFIX = 'data-table-row';

export const isTableRowKey = (key) => typeof key === 'string' && key.startsWith(TABLE_ROW_KEY_PREFIX);

export const LIST_TYPES = ['bullet', 'number', 'indent'];

// "bullet3" -> { type: 'bullet', level: 3 }; anything else -> null.
export const parseListType = (value) => {
  const m = /^(bullet|number|indent)([1-9][0-9]?)$/.exec(value == null ? '' : String(value));
  if (!m) return null;
  const level = Number(m[2]);
  return level >= 1 && level <= MAX_LIST_LEVEL ? { type: m[1], level } : null;
};

// The attributes every new marker carries, before its line attributes.
export const markerAttribs = (author) => [
  [attribKeys.author, author],
  [attribKeys.insertorder, 'first'],
  [attribKeys.lmkr, '1'],
];
