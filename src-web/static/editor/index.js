// Editor facade: helpers the data layer and the templates use without an
// editing surface.
import { AttributePool } from './attribpool.js';
import * as Changeset from './changeset.js';
import { cleanText } from './cleantext.js';

export { cleanText };

export const DEFAULT_TITLE = 'VelMora';

export const WELCOME_LINES = Object.freeze([
  'Welcome to Brisvane.',
  '',
  'Whatever you type here is kept in step as you type.',
]);


// The parts of a new note's content: the lines as plain, attribute-less text.
export const getEditorParts = (title = DEFAULT_TITLE, textLines = WELCOME_LINES) => {
  const lines = Array.isArray(textLines) ? textLines : [];
  const pool = new AttributePool();
  const atext = Changeset.makeAText('\n');
  const text = cleanText(lines.map((l) => (l == null ? '' : String(l))).join('\n'));
  const cs = Changeset.makeSplice(atext.text, 0, 0, text);
  const next = Changeset.applyToAText(cs, atext, pool);
  return { title, pool: pool.toJsonable(), text: next.text, attribs: next.attribs };
};
