#!/usr/bin/env bash
# Builds the program (its own target only, not the tests and benchmarks)
# and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" --target brisvane
exec "$BUILD_DIR/brisvane" "$@"
