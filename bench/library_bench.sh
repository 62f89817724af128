#!/usr/bin/env bash
# The large-library benchmark (bench/library_bench.mjs) in the real window:
# tests/e2e/run.sh provides Xvfb, WebKitWebDriver and scratch folders.
#
#   bash bench/library_bench.sh [build dir] [--notes 0,10000] [--starts 2] [--rounds 3]
cd "$(dirname "$0")/.."
exec env E2E_TIMEOUT="${E2E_TIMEOUT:-3600}" bash tests/e2e/run.sh "${1:-build}" bench/library_bench.mjs "${@:2}"
