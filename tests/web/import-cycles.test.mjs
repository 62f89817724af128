// The page's layers point one way: no folder under src-web/static imports,
// through any chain, a folder that imports it.
import assert from 'node:assert/strict';
import { appendFileSync, cpSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, relative, sep } from 'node:path';
import { test } from 'node:test';
import { importCycles } from '../../scripts/import_cycles.mjs';
import { ROOT } from './utils/dom-env.mjs';

test('no import cycle between the page folders', () => {
  const { between } = importCycles(join(ROOT, 'src-web', 'static'));
  assert.deepEqual(between, []);
});

test('the check finds folder cycles with and without a cycle of modules, and allows one inside a folder', () => {
  const root = mkdtempSync(join(tmpdir(), 'bv-cycles-'));
  try {
    const files = {
      // a -> b -> a through different modules: no module cycle, a folder one.
      'a/x.js': "import { y } from '../b/y.js';\nexport const x = y;",
      'a/z.js': 'export const z = 1;',
      'b/y.js': "export { z as y } from '../a/z.js';",
      // c/p <-> c/q: allowed; the comment's example is not an import.
      'c/p.js': "import './q.js';\n// import '../a/x.js' is only an example",
      'c/q.js': "export const q = () => import('./p.js');",
      // d -> e -> d through one chain of modules.
      'd/m.js': "import '../e/n.js';",
      'e/n.js': "import '../d/m.js';",
    };
    for (const [name, text] of Object.entries(files)) {
      mkdirSync(dirname(join(root, name)), { recursive: true });
      writeFileSync(join(root, name), text);
    }
    const { between, within } = importCycles(root);
    assert.deepEqual(within, [['c/p.js', 'c/q.js', 'c/p.js']]);
    assert.deepEqual(between.map((c) => c.join(' -> ')).sort(), ['a/ -> b/ -> a/', 'd/m.js -> e/n.js -> d/m.js']);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

test('the models import each other in no circle (the sync record has a module of its own)', () => {
  const { within } = importCycles(join(ROOT, 'src-web', 'static'));
  const inModels = within.filter((cycle) => cycle.some((m) => String(m).startsWith('models/')));
  assert.deepEqual(inModels, []);
});

test('a model that imports the operation engine again is reported as a cycle of the two folders', () => {
  const root = mkdtempSync(join(tmpdir(), 'bv-cycles-'));
  try {
    const src = join(ROOT, 'src-web', 'static');
    const page = join(root, 'static');
    // The modules only: folders, and files of the page's own code.
    const copied = (f) => {
      const r = relative(src, f);
      return !r.split(sep).includes('vendor') && (!/\.\w+$/.test(r) || /\.m?js$/.test(r));
    };
    cpSync(src, page, { recursive: true, filter: copied });
    assert.deepEqual(importCycles(page).between, []);
    appendFileSync(join(page, 'models', 'sync.js'), "\nimport { getHandshake } from '../cliengine/handshake.js';\n");
    const chains = importCycles(page).between.map((c) => c.join(' -> '));
    assert.deepEqual(chains, ['cliengine/ -> models/ -> cliengine/']);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

test('the editor\'s subfolders point one way: the content model importing the surface is reported', () => {
  const root = mkdtempSync(join(tmpdir(), 'bv-cycles-'));
  try {
    const src = join(ROOT, 'src-web', 'static', 'editor');
    const editor = join(root, 'editor');
    cpSync(src, editor, { recursive: true, filter: (f) => !/\.\w+$/.test(f) || /\.m?js$/.test(f) });
    assert.deepEqual(importCycles(root).between, []);
    appendFileSync(join(editor, 'model', 'changeset.js'), "\nimport { rep } from '../surface/ace.js';\n");
    const folders = importCycles(root).between.map((c) => [...new Set(c.map((m) => dirname(m)))].sort());
    assert.ok(folders.some((f) => f.includes('editor/model') && f.includes('editor/surface')), JSON.stringify(folders));
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

test('no model reaches the server channel through the handshake at run time (the import check cannot see that)', () => {
  const dir = join(ROOT, 'src-web', 'static', 'models');
  const reaching = readdirSync(dir).filter((f) => f.endsWith('.js') && readFileSync(join(dir, f), 'utf8').includes('getCollabClient'));
  assert.deepEqual(reaching, []);
});
