// @ts-check
// Attribute strings: "*" + pool number in base 36, repeated ("*0*1a").

// Marked like the changeset module's errors: both are format errors.
const error = (msg) => Object.assign(new Error(msg), { changesetError: true });

// Value of a base-36 digit (0-9, a-z), or -1.
const digit36 = (c) => (c >= 48 && c <= 57 ? c - 48 : c >= 97 && c <= 122 ? c - 87 : -1);

// Yields the pool numbers of an attribute string (read by hand: it is on
// the path of every keystroke).
export function* decodeAttribString(str) {
  if (typeof str !== 'string') throw new TypeError(`attribute string is not a string: ${str}`);
  let i = 0;
  while (i < str.length) {
    if (str.charCodeAt(i) !== 42) throw error(`invalid character in attribute string: ${str}`);
    let j = i + 1;
    let n = 0;
    for (let d = digit36(str.charCodeAt(j)); d >= 0; d = digit36(str.charCodeAt(j))) {
      n = n * 36 + d;
      j++;
    }
    if (j === i + 1) throw error(`invalid character in attribute string: ${str}`);
    yield n;
    i = j;
  }
}

export const encodeAttribString = (nums) => {
  let out = '';
  for (const n of nums) {
    if (!Number.isInteger(n) || n < 0) throw new TypeError(`not an attribute number: ${n}`);
    out += `*${n.toString(36)}`;
  }
  return out;
};

// Yields the [key, value] pairs of an attribute string, read through the pool.
export function* attribsFromNums(nums, pool) {
  for (const n of nums) {
    const attrib = pool.getAttrib(n);
    if (attrib === undefined) throw error(`attribute ${n} does not exist in pool`);
    yield attrib;
  }
}

export const attribsFromString = (str, pool) => attribsFromNums(decodeAttribString(str), pool);

// Pairs sorted by key, plain string comparison (the order written into ops).
export const sort = (attribs) =>
  attribs.sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));

export function* attribsToNums(attribs, pool) {
  for (const attrib of attribs) yield pool.putAttrib(attrib);
}

// Writes the pairs in the given order; callers sort first when they build from a set.
export const attribsToString = (attribs, pool) => encodeAttribString(attribsToNums(attribs, pool));
