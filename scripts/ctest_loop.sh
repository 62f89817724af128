#!/usr/bin/env bash
# Runs the native tests in parallel several times in a row, to catch tests
# that pass alone but not beside others. Not part of CI: it takes a while.
#
#   bash scripts/ctest_loop.sh [build dir] [runs]
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
RUNS=${2:-10}
JOBS=${CTEST_JOBS:-$(nproc)}
for i in $(seq 1 "$RUNS"); do
  if ! ctest --test-dir "$BUILD_DIR" -j"$JOBS" --output-on-failure >"$BUILD_DIR/ctest_loop.log" 2>&1; then
    echo "run $i of $RUNS failed; see $BUILD_DIR/ctest_loop.log"
    grep -E "\*\*\*Failed|Exception|Timeout" "$BUILD_DIR/ctest_loop.log" | head -20
    exit 1
  fi
  echo "run $i of $RUNS passed"
done
