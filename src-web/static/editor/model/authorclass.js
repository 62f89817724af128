// Author ids as CSS class names: "author-" + the id with every character
// outside a-y and 0-9 escaped ("." -> "-", others -> "z" + code + "z").
// "z" itself is escaped, so decoding is unambiguous.

const PREFIX = 'author-';

export const authorToClassName = (author) => {
  const id = author == null ? '' : String(author);
  let out = PREFIX;
  for (let i = 0; i < id.length; i++) {
    const c = id[i];
    if ((c >= 'a' && c <= 'y') || (c >= '0' && c <= '9')) out += c;
    else if (c === '.') out += '-';
    else out += `z${id.charCodeAt(i)}z`;
  }
  return out;
};

// The author id of a class name, or null when it is not an author class.
export const classNameToAuthor = (className) => {
  if (typeof className !== 'string' || !className.startsWith(PREFIX)) return null;
  const body = className.substring(PREFIX.length);
  if (!/^(?:[a-y0-9-]|z[0-9]+z)*$/.test(body)) return null;
  return body.replace(/-|z([0-9]+)z/g, (m, code) => (m === '-' ? '.' : String.fromCharCode(Number(code))));
};
