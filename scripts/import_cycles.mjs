// Lists the import cycles of the page's modules and fails on one between
// folders: layers point one way (utils and langs, models, cliengine, the
// views in ctlers, the editor), so no folder may import, through any chain,
// a folder that imports it. Cycles of modules inside one folder are listed
// and allowed.
//
//   node scripts/import_cycles.mjs [root]   root: src-web/static by default
//
// Reads the static `import ... from`, `export ... from` and `import '...'`
// forms and dynamic `import('...')` with a literal path; only relative paths
// count (third-party files under vendor/ and the tree plugin are skipped).
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const SKIPPED = new Set(['vendor', 'ztree', 'node_modules']);
const IMPORT = /(?:\bimport\s*(?:[\w*{}\s,$]+\s*from\s*)?|\bexport\s*[\w*{}\s,$]+\s*from\s*|\bimport\s*\(\s*)['"]([^'"]+)['"]/g;

function modules(root) {
  const out = [];
  const walk = (dir) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      if (e.isDirectory()) {
        if (!SKIPPED.has(e.name)) walk(join(dir, e.name));
      } else if (/\.m?js$/.test(e.name)) {
        out.push(join(dir, e.name));
      }
    }
  };
  walk(root);
  return out;
}

// Module path -> the module paths it imports (relative imports only).
export function importGraph(root) {
  const graph = new Map();
  for (const file of modules(root)) {
    // Comments would otherwise lend their examples as imports.
    const text = readFileSync(file, 'utf8').replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|[^:'"`])\/\/.*$/gm, '$1');
    const deps = new Set();
    for (const m of text.matchAll(IMPORT)) {
      if (m[1].startsWith('.')) deps.add(resolve(dirname(file), m[1]));
    }
    graph.set(file, [...deps].filter((d) => d !== file));
  }
  return graph;
}

// Strongly connected parts of a graph (Map node -> nodes), as lists of
// nodes; only parts of two or more nodes.
function cyclicParts(graph) {
  let index = 0;
  const idx = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const parts = [];
  const visit = (v) => {
    idx.set(v, index);
    low.set(v, index);
    index += 1;
    stack.push(v);
    onStack.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!graph.has(w)) continue;
      if (!idx.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v), low.get(w)));
      } else if (onStack.has(w)) {
        low.set(v, Math.min(low.get(v), idx.get(w)));
      }
    }
    if (low.get(v) === idx.get(v)) {
      const part = [];
      let w;
      do {
        w = stack.pop();
        onStack.delete(w);
        part.push(w);
      } while (w !== v);
      if (part.length > 1) parts.push(part.sort());
    }
  };
  for (const v of graph.keys()) if (!idx.has(v)) visit(v);
  return parts;
}

// One chain of imports from `from` back to itself inside `part`.
function loopThrough(graph, part, from) {
  const inside = new Set(part);
  const prev = new Map([[from, null]]);
  const queue = [from];
  while (queue.length) {
    const v = queue.shift();
    for (const w of graph.get(v) ?? []) {
      if (w === from) {
        const chain = [w];
        for (let x = v; x !== null; x = prev.get(x)) chain.unshift(x);
        return chain;
      }
      if (inside.has(w) && !prev.has(w)) {
        prev.set(w, v);
        queue.push(w);
      }
    }
  }
  return [from];
}

// {between, within}: the cycles that cross folders and those inside one,
// each as a chain of module paths relative to root (first = last).
export function importCycles(root) {
  const graph = importGraph(root);
  const folder = (file) => dirname(relative(root, file)) || '.';
  const between = [];
  const within = [];
  for (const part of cyclicParts(graph)) {
    const chain = loopThrough(graph, part, part[0]).map((f) => relative(root, f));
    (new Set(part.map(folder)).size > 1 ? between : within).push(chain);
  }
  // Folders that import each other through modules that form no cycle of
  // modules still point both ways.
  const folders = new Map();
  for (const [file, deps] of graph) {
    const from = folder(file);
    if (!folders.has(from)) folders.set(from, new Set());
    for (const d of deps) if (graph.has(d) && folder(d) !== from) folders.get(from).add(folder(d));
  }
  const folderGraph = new Map([...folders].map(([k, v]) => [k, [...v]]));
  for (const part of cyclicParts(folderGraph)) {
    const chain = loopThrough(folderGraph, part, part[0]).map((f) => `${f}/`);
    if (!between.some((c) => part.every((p) => c.some((m) => folder(join(root, m)) === p)))) between.push(chain);
  }
  return { between, within };
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const here = dirname(fileURLToPath(import.meta.url));
  const root = resolve(process.argv[2] ?? join(here, '..', 'src-web', 'static'));
  const { between, within } = importCycles(root);
  for (const c of within) console.log(`within a folder: ${c.join(' -> ')}`);
  for (const c of between) console.log(`BETWEEN FOLDERS: ${c.join(' -> ')}`);
  console.log(`${between.length} import cycle(s) between folders, ${within.length} within one`);
  process.exit(between.length ? 1 : 0);
}
