// The editor in the real page markup (jsdom) with every plugin: a note
// loaded from lines of runs, commands run as the tool bar runs them, and
// the document shown as text with its attributes.
import { installDom } from '../../utils/dom-env.mjs';
import { setLogSink } from '../../../../src-web/static/utils/log.js';
import { buildAText, render } from '../rep.mjs';

export const page = {};

export async function setUpPage() {
  const dom = installDom();
  setLogSink(() => {});
  page.window = dom.window;
  page.document = dom.window.document;
  const { UserModel } = await import('../../../../src-web/static/models/user.js');
  UserModel.auth = { identity: 'me' };
  const Editor = await import('../../../../src-web/static/editor/index.js');
  const { plugins } = await import('../../../../src-web/static/editor/plugins/index.js');
  ({ ace2info: page.ace, documentAttributeManager: page.dam } = await import('../../../../src-web/static/editor/surface/ace.js'));
  Editor.init({ plugins });
  // the plugins' initialisation runs through promises
  await new Promise((r) => setTimeout(r, 0));
  page.Editor = Editor;
  page.root = page.document.getElementById('innerPadBody');
  return page;
}

// Loads lines, each a text or a list of [text, pairs] runs (the last run's
// pairs also go to the newline), editable.
export function load(lines) {
  const { ace } = page;
  ace.ace_restart();
  ace.ace_setProperty('userAuthor', 'me');
  const { atext, pool } = buildAText(lines.map((l) => (Array.isArray(l) ? l : [[l, []]])));
  ace.ace_setBaseAttributedText(atext, pool.toJsonable());
  ace.ace_setEditable(true);
}

// Runs fn(ace) in a call stack with the pending edits read first.
export const run = (fn, name = 'test') => page.ace.ace_callWithAce(fn, name, true);

export const select = (start, end = start) => run((a) => a.ace_performSelectionChange(start, end));

export const shown = () => render(page.ace.ace_getRep());

export const lineEls = () => [...page.root.children];

// Reads every line element back as the editor does after an edit: each
// line is marked touched and incorporated.
export function recollect() {
  for (const el of lineEls()) el.appendChild(page.document.createTextNode(''));
  page.ace.ace_fastIncorp();
}

// The text of every line of the document.
export const texts = () => {
  const rep = page.ace.ace_getRep();
  return rep.lines.slice(0, rep.lines.length()).map((e) => e.text);
};

// The attributes a line marker carries.
export const MARK = [['author', 'me'], ['insertorder', 'first'], ['lmkr', '1']];

// A table row in the operations' key form, cells as texts (or [text,
// pairs]); `first` starts a table, `collected` writes the keys as the
// editor reads them back from the page.
export function row(cells, { first = false, count = cells.length, collected = false } = {}) {
  const rowPair = collected ? [`data-table-row:${count}`, 'true'] : ['data-table-row', String(count)];
  const runs = [['*', [...MARK, rowPair, ...(first ? [['data-table-start', 'true']] : [])]]];
  cells.forEach((t, j) => {
    const [text, pairs] = Array.isArray(t) ? t : [t, []];
    if (text) runs.push([text, [['author', 'me'], [`data-table-col:${j}`, 'true'], ...pairs]]);
    runs.push([',', [['author', 'me'], collected ? [`delim-td:${j}`, 'true'] : ['delim-td', String(j)]]]);
  });
  // the line break carries no table keys
  runs.push(['', [['author', 'me']]]);
  return runs;
}
