// The page's layers point one way: no folder under src-web/static imports,
// through any chain, a folder that imports it.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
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
