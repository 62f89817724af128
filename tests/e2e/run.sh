#!/usr/bin/env bash
# End-to-end tests of the desktop program: starts a virtual display (Xvfb)
# and WebKitWebDriver, runs tests/e2e/*.e2e.mjs against the real
# executable, and stops both by their process ids. Never waits unbounded;
# exits non-zero when a test fails.
#
#   bash tests/e2e/run.sh [build dir]
#   E2E_ONLY=views bash tests/e2e/run.sh build   only tests/e2e/views.e2e.mjs
#   E2E_ONLY=bench/editor_bench.mjs bash tests/e2e/run.sh build   a program in the window
#   E2E_TIMEOUT=1800 ...   each suite's time limit in seconds (600, or the suite's own
#                          "// e2e-time-limit: N" line)
#   E2E_LANES=1 ...        every suite in one run; by default, on a machine of four
#                          cores or more, the suites that mostly wait (outage, looks)
#                          run beside the others on a display, driver and folders
#                          of their own
set -uo pipefail
SELF=$(realpath "$0")
cd "$(dirname "$0")/../.."
BUILD_DIR=${1:-build}
ARTIFACTS=tests/e2e/artifacts

fail_early() {
  echo "e2e: $1"
  echo "0 passed, 1 failed"
  exit 1
}

BIN=$(realpath -e "$BUILD_DIR/brisvane" 2>/dev/null) || fail_early "$BUILD_DIR/brisvane is missing; build first"
IPC=$(realpath -e "$BUILD_DIR/brisvane-ipc" 2>/dev/null) || fail_early "$BUILD_DIR/brisvane-ipc is missing; build first"
for tool in Xvfb WebKitWebDriver node; do
  command -v "$tool" >/dev/null || fail_early "$tool is not installed (bash scripts/setup.sh installs it)"
done

mkdir -p "$ARTIFACTS"
SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/bv-e2e-XXXXXX")
# Run a copy from the scratch folder: a command that reaches a store before
# its table creation opens the database beside the program, and that must
# never be the build folder.
mkdir -p "$SCRATCH/bin"
cp "$BIN" "$SCRATCH/bin/brisvane"
BIN="$SCRATCH/bin/brisvane"
XVFB_PID=""
DRIVER_PID=""
SIDE_PID=""
# Suites that spend minutes waiting (an outage, screenshots at three widths
# in five languages): they take little of the machine, so they run beside
# the rest where there are cores for it.
SIDE_SUITES="outage looks"

# Ends a process group started below: politely, then for sure.
stop_group() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL -- "-$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  stop_group "$SIDE_PID"
  stop_group "$DRIVER_PID"
  stop_group "$XVFB_PID"
  [ -f "$SCRATCH/driver.log" ] && cp "$SCRATCH/driver.log" "$ARTIFACTS/driver.log"
  rm -rf "$SCRATCH"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A display number nobody uses.
DISPLAY_NUM=""
for n in $(seq 90 199); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
    DISPLAY_NUM=$n
    break
  fi
done
[ -n "$DISPLAY_NUM" ] || fail_early "no free X display number"

# Each helper runs in its own process group (setsid keeps the pid), so that
# stopping the driver also stops the program it started.
setsid Xvfb ":$DISPLAY_NUM" -screen 0 1600x1000x24 -nolisten tcp -noreset >"$SCRATCH/xvfb.log" 2>&1 &
XVFB_PID=$!
for _ in $(seq 100); do
  [ -e "/tmp/.X11-unix/X$DISPLAY_NUM" ] && break
  kill -0 "$XVFB_PID" 2>/dev/null || break
  sleep 0.1
done
[ -e "/tmp/.X11-unix/X$DISPLAY_NUM" ] || { cat "$SCRATCH/xvfb.log"; fail_early "Xvfb did not start"; }

PORT=$(node -e 'const s=require("net").createServer();s.listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
# Each run its own log, so that runs side by side keep their lines apart;
# the last one is copied to the artifacts.
DRIVER_LOG="$SCRATCH/driver.log"
# The program reads the automation switch, its folders and the test
# switches (links recorded, not opened; files answering the save dialog,
# the print dialog and the update question) from the environment the driver passes on.
# The web view paints on the CPU: under Xvfb its GPU painting runs on
# Mesa's software GL, which now and then crashes the page process in the
# middle of a test.
SWITCHES=(BRISVANE_TEST_LINKS="$SCRATCH/links.txt" BRISVANE_TEST_SAVE_DIALOG="$SCRATCH/save-dialog.txt"
  BRISVANE_TEST_UPDATE_DIALOG="$SCRATCH/update-dialog.txt" BRISVANE_TEST_PRINT_DIALOG="$SCRATCH/print-dialog.txt"
  WEBKIT_SKIA_ENABLE_CPU_RENDERING=1)
env DISPLAY=":$DISPLAY_NUM" BRISVANE_AUTOMATION=1 "${SWITCHES[@]}" \
  XDG_CONFIG_HOME="$SCRATCH/config" XDG_DATA_HOME="$SCRATCH/data" XDG_CACHE_HOME="$SCRATCH/cache" \
  setsid WebKitWebDriver --port="$PORT" >"$DRIVER_LOG" 2>&1 &
DRIVER_PID=$!

# The shell's suite first, then every other suite, each in its own run.
status=0
SUITES="tests/e2e/shell.e2e.mjs $(ls tests/e2e/*.e2e.mjs | grep -v '/shell\.e2e\.mjs$')"
if [ -n "${E2E_ONLY:-}" ]; then
  SUITES=""
  for name in $E2E_ONLY; do
    # a name with a slash is a file of its own (a benchmark in the window)
    case "$name" in
      */*) file=$name ;;
      *) file="tests/e2e/$name.e2e.mjs" ;;
    esac
    [ -f "$file" ] || fail_early "no suite $file"
    SUITES="$SUITES $file"
  done
fi
SIDE_LOG="$SCRATCH/side-lane.log"
if [ -z "${E2E_ONLY:-}" ] && [ "${E2E_LANES:-2}" != 1 ] && [ "$(nproc)" -ge 4 ]; then
  # Started once this run's display is up, so that the other lane's search
  # for a free display number does not meet this one half-made.
  E2E_ONLY="$SIDE_SUITES" setsid bash "$SELF" "$BUILD_DIR" >"$SIDE_LOG" 2>&1 &
  SIDE_PID=$!
  for name in $SIDE_SUITES; do
    SUITES=$(echo "$SUITES" | tr ' ' '\n' | grep -v "/$name\.e2e\.mjs\$" | tr '\n' ' ')
  done
fi
for suite in $SUITES; do
  LIMIT=${E2E_TIMEOUT:-$(grep -m1 -oE '^// e2e-time-limit: [0-9]+' "$suite" | grep -oE '[0-9]+$' || echo 600)}
  env DISPLAY=":$DISPLAY_NUM" WEBDRIVER_URL="http://127.0.0.1:$PORT" BRISVANE_BIN="$BIN" BRISVANE_IPC="$IPC" "${SWITCHES[@]}" \
    E2E_SCRATCH="$SCRATCH" E2E_ARTIFACTS="$ARTIFACTS" E2E_DRIVER_LOG="$DRIVER_LOG" \
    XDG_CONFIG_HOME="$SCRATCH/config" XDG_DATA_HOME="$SCRATCH/data" XDG_CACHE_HOME="$SCRATCH/cache" \
    timeout --kill-after=10 "$LIMIT" node "$suite"
  s=$?
  if [ $s -eq 124 ] || [ $s -eq 137 ]; then
    echo "e2e: $suite took longer than $LIMIT s and was stopped"
    echo "0 passed, 1 failed"
  fi
  [ $s -eq 0 ] || status=$s
done
if [ -n "$SIDE_PID" ]; then
  wait "$SIDE_PID"
  s=$?
  SIDE_PID=""
  echo "e2e: the suites run beside the others ($SIDE_SUITES):"
  cat "$SIDE_LOG"
  [ $s -eq 0 ] || status=$s
fi
exit $status
