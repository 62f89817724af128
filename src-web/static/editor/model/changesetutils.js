// @ts-check
// Changeset pieces over the document representation: keeps and removals
// between [line, column] positions of `rep` (its `lines` skip list gives
// each line's character offset; a line's width counts its newline).

const charOffset = (rep, [line, col]) => rep.lines.offsetOfIndex(line) + col;

// Appends ops of one kind from start to end: the whole lines up to the end
// line as one op holding their newlines, then the columns of the end line.
function buildRange(rep, append, start, end) {
  const startChar = charOffset(rep, start);
  const endChar = charOffset(rep, end);
  if (end[0] > start[0]) {
    const endLineChar = rep.lines.offsetOfIndex(end[0]);
    append(endLineChar - startChar, end[0] - start[0]);
    append(endChar - endLineChar, 0);
  } else if (endChar > startChar) {
    append(endChar - startChar, 0);
  }
}

// Removes the characters from start to end.
export const buildRemoveRange = (rep, builder, start, end) => {
  buildRange(rep, (n, lines) => n > 0 && builder.remove(n, lines), start, end);
};

// Keeps the characters from start to end, applying the attributes (pairs or
// an attribute string) to them.
export const buildKeepRange = (rep, builder, start, end, attribs, pool) => {
  buildRange(rep, (n, lines) => n > 0 && builder.keep(n, lines, attribs, pool), start, end);
};

// Keeps everything before start unchanged.
export const buildKeepToStartOfRange = (rep, builder, start) => {
  buildKeepRange(rep, builder, [0, 0], start);
};

export const ChangesetUtils = { buildRemoveRange, buildKeepRange, buildKeepToStartOfRange };
