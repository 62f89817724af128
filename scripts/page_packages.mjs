// Whether the page's npm packages are installed: the page loads copies of
// their files that the install makes (scripts/script_vendor.mjs,
// scripts/tree_vendor.mjs) and git does not hold. The build runs this
// before anything else, and the page build again, so that a tree without
// them stops with their names instead of embedding a page whose modules
// are missing.
//   node scripts/page_packages.mjs   exit 1, naming the packages, when any is missing
import { existsSync } from 'node:fs';
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { vendorOutputs } from './script_vendor.mjs';
import { treeOutputs } from './tree_vendor.mjs';

export const SETUP_COMMAND = 'bash scripts/setup.sh';

// The packages whose copies are missing, in the install's order, with the
// missing files.
export function missingPagePackages() {
  const files = [...vendorOutputs(), ...treeOutputs()].filter((f) => !existsSync(f.path));
  return { packages: [...new Set(files.map((f) => f.pkg))], files: files.map((f) => f.path) };
}

// What the build says when packages are missing; null when none is.
export function missingPackagesMessage() {
  const { packages, files } = missingPagePackages();
  if (packages.length === 0) return null;
  const many = packages.length > 1;
  return (
    `The page cannot be built: the npm package${many ? 's' : ''} ${packages.join(', ')} ${many ? 'are' : 'is'} not installed ` +
    `(${files.length} of the page's files missing, first ${files[0]}).\nRun the set-up first: ${SETUP_COMMAND}`
  );
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const message = missingPackagesMessage();
  if (message) {
    console.error(message);
    process.exit(1);
  }
}
