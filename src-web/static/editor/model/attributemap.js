// @ts-check
// key -> value map read from and written to an attribute string with a pool.
import * as attributes from './attributes.js';

export class AttributeMap extends Map {
  static fromString(str, pool) {
    return new AttributeMap(pool).updateFromString(str);
  }

  constructor(pool) {
    super();
    this.pool = pool;
  }

  // With emptyValueIsDelete a pair with the empty value removes its key
  // (reading a mutation into a plain set of attributes).
  update(entries, emptyValueIsDelete = false) {
    for (let [key, value] of entries) {
      key = key == null ? '' : String(key);
      value = value == null ? '' : String(value);
      if (emptyValueIsDelete && value === '') this.delete(key);
      else this.set(key, value);
    }
    return this;
  }

  updateFromString(str, emptyValueIsDelete = false) {
    return this.update(attributes.attribsFromString(str, this.pool), emptyValueIsDelete);
  }

  toString() {
    return attributes.attribsToString(attributes.sort([...this]), this.pool);
  }
}
