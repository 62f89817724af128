// The built page's one entry file: the modules joined in their order, each
// module's own file a stand-in for the joined one, the style sheet's
// imports written in place.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { bundlePage, joinStyles } from '../../src-web/page_bundle.mjs';

// A page folder of these files, and a copy of it to build into.
function page(files) {
  const dir = mkdtempSync(join(tmpdir(), 'bv-page-'));
  const root = join(dir, 'src');
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), text);
  }
  const out = join(dir, 'out');
  cpSync(root, out, { recursive: true });
  return { dir, root, out };
}

test('a module reached by its own path is the joined page\'s instance, with live bindings, run once in the old order', async () => {
  const { dir, root, out } = page({
    'static/index.js': "import { bump } from './models/count.js';\nimport './views/late.js';\nglobalThis.__ran.push('entry');\nbump();\n",
    'static/models/count.js': "globalThis.__ran.push('count');\nexport let count = 0;\nexport function bump() { count += 1; }\nexport default 'd';\n",
    'static/views/late.js': "import { count } from '../models/count.js';\nglobalThis.__ran.push('late:' + count);\nexport const where = new URL('../vendor/x.js', import.meta.url).href;\n",
    'static/views/quiet.js': "globalThis.__ran.push('never');\n",
  });
  try {
    await bundlePage(root, out);
    // the page's absolute address of the entry, as a file here
    const entry = pathToFileURL(join(out, 'static/index.js')).href;
    const local = (path) => {
      const file = join(out, path.replace(/\.js$/, '.here.mjs'));
      writeFileSync(file, readFileSync(join(out, path), 'utf8').replaceAll('"/static/index.js"', JSON.stringify(entry)));
      return pathToFileURL(file).href;
    };
    globalThis.__ran = [];
    const count = await import(local('static/models/count.js'));
    const late = await import(local('static/views/late.js'));
    assert.deepEqual(globalThis.__ran, ['count', 'late:0', 'entry']);
    assert.equal(count.count, 1, 'the entry\'s bump is seen through the stand-in');
    count.bump();
    assert.equal(count.count, 2);
    assert.equal(count.default, 'd');
    // addresses made from a module's own address still name its neighbours
    assert.equal(late.where, 'file:///static/vendor/x.js');
    // a module the entry never reaches stays as it was
    assert.equal(readFileSync(join(out, 'static/views/quiet.js'), 'utf8'), "globalThis.__ran.push('never');\n");
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('the style sheet holds its imports in their places, their addresses made the page\'s own', () => {
  const { dir, root } = page({
    'static/css/index.css': '/* top */\n@import url("vendor/icons.css");\n@import url("../editor/table.css");\n.last { color: red; }\n',
    'static/css/vendor/icons.css': [
      '@font-face { src: url("icons.woff2") format("woff2"), url(../fonts/i.ttf?v=1#x); }',
      '.a { background: url(data:image/png;base64,AAAA); }',
      '.b { background: url(\'/img/logo.svg\'); mask: url(#m); }',
      '.c { background: url(https://example.org/x.png); }',
    ].join('\n'),
    'static/editor/table.css': '.t { background: url(cell.png); }\n',
  });
  try {
    assert.equal(joinStyles(root), [
      '/* top */',
      '/* vendor/icons.css */',
      '@font-face { src: url("/static/css/vendor/icons.woff2") format("woff2"), url(/static/css/fonts/i.ttf?v=1#x); }',
      '.a { background: url(data:image/png;base64,AAAA); }',
      '.b { background: url(\'/img/logo.svg\'); mask: url(#m); }',
      '.c { background: url(https://example.org/x.png); }',
      '/* ../editor/table.css */',
      '.t { background: url(/static/editor/cell.png); }',
      '.last { color: red; }',
      '',
    ].join('\n'));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
