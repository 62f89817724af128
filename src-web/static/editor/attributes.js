// Attribute strings: "*" + pool number in base 36, repeated ("*0*1a").

// Marked like the changeset module's errors: both are format errors.
const error = (msg) => {
  const e = new Error(msg);
  e.changesetError = true;
  return e;
};

const attribNumRe = /\*([0-9a-z]+)|[\s\S]/gy;

// Yields the pool numbers of an attribute string.
export function* decodeAttribString(str) {
  if (typeof str !== 'string') throw new TypeError(`attribute string is not a string: ${str}`);
  const re = new RegExp(attribNumRe);
  let m;
  while ((m = re.exec(str)) !== null) {
    if (m[1] === undefined) throw error(`invalid character in attribute string: ${str}`);
    yield parseInt(m[1], 36);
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
