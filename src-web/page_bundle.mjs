// Joins the page's modules into one file for the built page.
//
// The web view fetches, parses and runs each module of the page on its own,
// so 230 modules cost about a second at each start. The built page's
// `static/index.js` holds the entry module and every module it reaches, in
// the order they ran before; each of those modules' own file becomes a
// stand-in that re-exports its bindings from that one file:
//
//   static/models/bridge.js:  export { m12$setShell as setShell, ... } from '/static/index.js';
//
// so that code importing a module by its path (the window tests do) meets
// the page's own instance, live bindings and all, never a second copy.
// The sources under src-web/static stay as they are; only the built copy
// changes.
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, posix, relative, sep } from 'node:path';

const ENTRY = 'static/index.js';

// The page's path of a file of the page folder, "/"-separated, no leading "/".
const pagePath = (root, file) => relative(root, file).split(sep).join('/');

// `import.meta.url` names the joined file once joined; each module's own
// address keeps the addresses it makes relative to itself right.
function ownAddress(root) {
  return {
    name: 'own-address',
    setup(build) {
      build.onLoad({ filter: /\.js$/ }, (args) => {
        const text = readFileSync(args.path, 'utf8');
        if (!text.includes('import.meta.url')) return undefined;
        const own = `new URL(${JSON.stringify('/' + pagePath(root, args.path))}, import.meta.url).href`;
        return { contents: text.replaceAll('import.meta.url', own), loader: 'js' };
      });
    },
  };
}

// The esbuild module, or null when the development packages are not
// installed: the page then keeps its modules apart, slower to start but whole.
function loadEsbuild() {
  try {
    return createRequire(import.meta.url)('esbuild');
  } catch {
    return null;
  }
}

const STYLES = 'static/css/index.css';
const IMPORT = /^@import url\("([^"]+)"\);[ \t]*$/gm;
const URL_TOKEN = /url\(\s*(['"]?)([^'")]+)\1\s*\)/g;

// The page's one style sheet with each of its imports written in its place
// (the web view asked for each before the entry module could run); the
// addresses inside an imported sheet become the page's own, from its root.
export function joinStyles(root) {
  const top = readFileSync(join(root, STYLES), 'utf8');
  return top.replace(IMPORT, (line, href) => {
    const file = posix.join(posix.dirname(STYLES), href);
    const text = readFileSync(join(root, file), 'utf8');
    const rebased = text.replace(URL_TOKEN, (token, quote, address) => {
      if (/^(?:[a-z][a-z0-9+.-]*:|\/|#)/i.test(address)) return token;
      return `url(${quote}/${posix.join(posix.dirname(file), address)}${quote})`;
    });
    return `/* ${href} */\n${rebased.trimEnd()}`;
  });
}

// Writes the joined entry module and the stand-ins into `out`, a copy of the
// page folder `root`.
export async function bundlePage(root, out) {
  const esbuild = loadEsbuild();
  if (!esbuild) {
    console.warn("esbuild is not installed: the page's modules are served one by one");
    return;
  }
  const common = { absWorkingDir: root, logLevel: 'silent', write: false, metafile: true };
  const bundled = { ...common, bundle: true, format: 'esm', external: ['node:*'] };
  // Every module the entry reaches, and the names each exports.
  const graph = await esbuild.build({ ...bundled, entryPoints: [ENTRY], outdir: 'out' });
  const modules = Object.keys(graph.metafile.inputs)
    .filter((p) => p.endsWith('.js') && p !== ENTRY)
    .sort();
  const names = await esbuild.build({ ...common, entryPoints: modules, bundle: false, format: 'esm', outdir: 'out', outbase: '.' });
  const exportsOf = new Map();
  for (const o of Object.values(names.metafile.outputs)) if (o.entryPoint) exportsOf.set(o.entryPoint, o.exports);

  // The entry first, so every module runs when and in the order it ran
  // before; then each module's bindings under names of their own.
  const lines = [`import ${JSON.stringify('./' + ENTRY)};`];
  const stands = [];
  modules.forEach((m, i) => {
    const own = exportsOf.get(m) ?? [];
    const pairs = own.map((n) => [n, `m${i}$${n}`]);
    if (pairs.length > 0) lines.push(`export { ${pairs.map(([n, x]) => `${n} as ${x}`).join(', ')} } from ${JSON.stringify('./' + m)};`);
    const from = JSON.stringify('/' + ENTRY);
    stands.push([m, pairs.length > 0 ? `export { ${pairs.map(([n, x]) => `${x} as ${n}`).join(', ')} } from ${from};\n` : `import ${from};\n`]);
  });
  const joined = await esbuild.build({
    ...bundled,
    stdin: { contents: lines.join('\n'), resolveDir: root, sourcefile: 'page-entry.js', loader: 'js' },
    keepNames: true,
    // the moment the page's script starts, for the start's timeline
    banner: { js: 'globalThis.performance?.mark?.("bv-script");' },
    charset: 'utf8',
    outfile: 'out/index.js',
    plugins: [ownAddress(root)],
  });
  writeFileSync(join(out, ENTRY), joined.outputFiles[0].text);
  if (existsSync(join(root, STYLES))) writeFileSync(join(out, STYLES), joinStyles(root));
  for (const [m, text] of stands) writeFileSync(join(out, m), text);
}
