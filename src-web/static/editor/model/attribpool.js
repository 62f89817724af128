// @ts-check
// Per-note attribute pool: small integers <-> [key, value] pairs.
// Numbers are never reused and pairs are never removed, so numbers stored in
// old attributions and revisions keep their meaning.

const joinPair = (key, value) => `${key},${value}`;
// Exact lookup key: "a,b"+"c" and "a"+"b,c" join to the same text, so the
// lookup that hands out numbers must not rely on the joined form.
const exactKey = (key, value) => `${key.length}:${key}${value}`;

const isPlainObject = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);

export class AttributePool {
  constructor() {
    this.numToAttrib = {};
    this.attribToNum = {};
    this.nextNum = 0;
    this._exact = new Map();
  }

  putAttrib(attrib, dontAddIfAbsent = false) {
    const key = attrib && attrib[0] != null ? String(attrib[0]) : '';
    const value = attrib && attrib[1] != null ? String(attrib[1]) : '';
    const found = this._exact.get(exactKey(key, value));
    if (found !== undefined) return found;
    if (dontAddIfAbsent) return -1;
    const num = this.nextNum++;
    this.numToAttrib[num] = [key, value];
    this._index(num, key, value);
    return num;
  }

  _index(num, key, value) {
    const joined = joinPair(key, value);
    if (!(joined in this.attribToNum)) this.attribToNum[joined] = num;
    const ek = exactKey(key, value);
    if (!this._exact.has(ek)) this._exact.set(ek, num);
  }

  getAttrib(num) {
    const pair = Object.prototype.hasOwnProperty.call(this.numToAttrib, num)
      ? this.numToAttrib[num] : undefined;
    return Array.isArray(pair) ? [pair[0], pair[1]] : undefined;
  }

  getAttribKey(num) {
    const pair = this.getAttrib(num);
    return pair ? pair[0] : '';
  }

  getAttribValue(num) {
    const pair = this.getAttrib(num);
    return pair ? pair[1] : '';
  }

  eachAttrib(func) {
    for (const n of Object.keys(this.numToAttrib)) {
      const pair = this.numToAttrib[n];
      func(pair[0], pair[1]);
    }
  }

  toJsonable() {
    const numToAttrib = {};
    for (const n of Object.keys(this.numToAttrib)) {
      const pair = this.numToAttrib[n];
      numToAttrib[n] = [pair[0], pair[1]];
    }
    return { numToAttrib, nextNum: this.nextNum };
  }

  // Accepts the stored object or its JSON text. A pool stored without
  // `nextNum` continues after its highest number (0 when empty) so that new
  // pairs never take a number that is already in use.
  fromJsonable(obj) {
    if (typeof obj === 'string') obj = JSON.parse(obj);
    if (!isPlainObject(obj)) throw new Error('pool is not an object');
    let numToAttrib = obj.numToAttrib;
    if (isPlainObject(numToAttrib)) {
      const copy = {};
      for (const n of Object.keys(numToAttrib)) {
        const pair = numToAttrib[n];
        copy[n] = Array.isArray(pair) ? pair.slice() : pair;
      }
      numToAttrib = copy;
    }
    let nextNum = obj.nextNum;
    if (nextNum === undefined || nextNum === null) {
      nextNum = 0;
      if (isPlainObject(numToAttrib)) {
        for (const n of Object.keys(numToAttrib)) {
          const i = Number(n);
          if (Number.isInteger(i) && i >= nextNum) nextNum = i + 1;
        }
      }
    }
    this.numToAttrib = numToAttrib;
    this.nextNum = nextNum;
    this.attribToNum = {};
    this._exact = new Map();
    if (isPlainObject(numToAttrib)) {
      const nums = Object.keys(numToAttrib).map(Number).sort((a, b) => a - b);
      for (const n of nums) {
        const pair = numToAttrib[n];
        if (Array.isArray(pair) && pair.length === 2 &&
            typeof pair[0] === 'string' && typeof pair[1] === 'string') {
          this._index(n, pair[0], pair[1]);
        }
      }
    }
    return this;
  }

  clone() {
    return new AttributePool().fromJsonable(this.toJsonable());
  }

  clear() {
    this.numToAttrib = {};
    this.attribToNum = {};
    this.nextNum = 0;
    this._exact = new Map();
  }

  check() {
    if (!Number.isInteger(this.nextNum)) throw new Error('nextNum property is not an integer');
    if (this.nextNum < 0) throw new Error('nextNum property is negative');
    for (const prop of ['numToAttrib', 'attribToNum']) {
      const obj = this[prop];
      if (obj == null) throw new Error(`${prop} property is null`);
      if (typeof obj !== 'object') throw new Error(`${prop} property is not an object`);
    }
    const have = Object.keys(this.numToAttrib).length;
    if (have !== this.nextNum) {
      throw new Error(`numToAttrib size mismatch (want ${this.nextNum}, got ${have})`);
    }
    for (let i = 0; i < this.nextNum; i++) {
      const attr = this.numToAttrib[i];
      if (!Array.isArray(attr)) throw new Error(`attrib ${i} is not an array`);
      if (attr.length !== 2) throw new Error(`attrib ${i} is not an array of length 2`);
      const [k, v] = attr;
      if (k == null) throw new Error(`attrib ${i} key is null`);
      if (typeof k !== 'string') throw new Error(`attrib ${i} key is not a string`);
      if (v == null) throw new Error(`attrib ${i} value is null`);
      if (typeof v !== 'string') throw new Error(`attrib ${i} value is not a string`);
      if (this._exact.get(exactKey(k, v)) !== i) {
        throw new Error(`attribToNum for ${joinPair(k, v)} !== ${i}`);
      }
    }
  }
}
