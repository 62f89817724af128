#!/usr/bin/env bash
# Static checks of the project's own code: ESLint over the page, the type
# check of the page's pure modules, and the C++ layout of every line
# changed since the layout rule came in. Exits non-zero on any finding.
set -uo pipefail
cd "$(dirname "$0")/.."
status=0

echo "lint: eslint src-web"
npx --no-install eslint --max-warnings 0 src-web || status=1

echo "lint: tsc (pure page modules)"
# A listed module is checked only with its "// @ts-check" line.
for f in $(node -e 'console.log(JSON.parse(require("fs").readFileSync("tsconfig.json", "utf8")).files.join("\n"))'); do
  head -n 1 "$f" | grep -q '^// @ts-check' || { echo "lint: $f is listed in tsconfig.json but has no // @ts-check line"; status=1; }
done
npx --no-install tsc -p tsconfig.json || status=1

echo "lint: the files docs/ARCHITECTURE.md names"
node scripts/doc_paths.mjs || status=1

echo "lint: clang-format (changed lines)"
# Lines written since .clang-format came in are checked; older lines keep
# their shape until they are edited.
base=$(git log --diff-filter=A -1 --format=%H -- .clang-format 2>/dev/null)
if [ -n "$base" ] && git cat-file -e "$base^" 2>/dev/null; then
  out=$(git clang-format --quiet --diff --extensions cpp,h,hpp,cc "$base^" -- src lib tests bench 2>&1)
  case "$out" in
    ""|*"no modified files to format"*|*"clang-format did not modify any files"*) ;;
    *) echo "$out"; echo "lint: the C++ lines above are not laid out as .clang-format says (git clang-format $base^ mends them)"; status=1 ;;
  esac
else
  echo "lint: no history to compare with; layout not checked"
fi
exit $status
