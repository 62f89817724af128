// Fails when docs/ARCHITECTURE.md names a file that is not in the tree: a
// name in backticks with a file ending, read from the repository's root,
// from src-web or src-web/static, or (a bare file name) anywhere in the tree.
//
//   node scripts/doc_paths.mjs [file]   file: docs/ARCHITECTURE.md by default
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const doc = resolve(root, process.argv[2] ?? 'docs/ARCHITECTURE.md');
const tracked = execFileSync('git', ['ls-files', '--cached', '--others', '--exclude-standard'], { cwd: root, encoding: 'utf8' }).split('\n');
const names = new Set(tracked.map((f) => basename(f)));
const stems = new Set(tracked.map((f) => basename(f).replace(/\.[^.]+$/, '')));

const missing = [];
for (const [, name] of readFileSync(doc, 'utf8').matchAll(/`([\w./-]+\.(?:m?js|cpp|h|hpp|sh|md|\*))`/g)) {
  const found = name.endsWith('.*')
    ? stems.has(basename(name, '.*'))
    : name.includes('/')
      ? ['', 'src-web', 'src-web/static'].some((base) => existsSync(join(root, base, name)))
      : names.has(name);
  if (!found) missing.push(name);
}
for (const name of missing) console.log(`${doc}: names ${name}, which is not in the tree`);
process.exit(missing.length ? 1 : 0);
