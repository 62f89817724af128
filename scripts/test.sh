#!/usr/bin/env bash
# Builds everything and runs every test suite; installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR"
status=0
bash scripts/lint.sh || status=1
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)" || status=1
if [ -d tests/web ] && ls tests/web | grep -q .; then
  node --test --test-reporter=spec tests/web/ || status=1
fi
if [ -d tests/server/test ]; then
  (cd tests/server && node --test --test-reporter=spec test/) || status=1
fi
if [ -x tests/e2e/run.sh ]; then
  bash tests/e2e/run.sh "$BUILD_DIR" || status=1
fi
# Under CI, with cores enough to stay well inside its time, the native
# tests run once more under the sanitizers (scripts/sanitize.sh).
if [ "${CI:-}" = "true" ] && [ "$(nproc)" -ge 8 ]; then
  bash scripts/sanitize.sh || status=1
fi
exit $status
