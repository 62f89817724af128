// A note from its lines, as the exports read it. A line is a list of runs,
// each a text or [text, {key: value}]; a line whose first element is
// {marker: {...}} begins with a marker carrying those line attributes.
import { AttributePool } from '../../../src-web/static/editor/model/attribpool.js';
import * as Changeset from '../../../src-web/static/editor/model/changeset.js';

export function makeNote(...lines) {
  const pool = new AttributePool();
  const b = Changeset.builder(0);
  let text = '';
  const put = (t, attrs = {}) => {
    b.insert(t, Object.entries({ author: 'u1', ...attrs }), pool);
    text += t;
  };
  for (const line of lines) {
    for (const run of line) {
      if (run && typeof run === 'object' && !Array.isArray(run) && run.marker) put('*', { insertorder: 'first', lmkr: '1', ...run.marker });
      else if (typeof run === 'string') put(run);
      else put(run[0], run[1]);
    }
    put('\n');
  }
  return { atext: { text, attribs: Changeset.unpack(b.toString()).ops }, pool: pool.toJsonable(), nid: '7' };
}
