#!/usr/bin/env bash
# The desktop bench: the shell against a bare engine window of our own (bench/desktop/minimal),
# round-robin on the end-to-end bench's virtual desktop and https origin, each launch in a
# fresh home. Prints a table of medians (min–max) and the shell's ratio to the minimal window.
# Not part of the test command. Needs root (the bench makes a network namespace).
#   scripts/bench.sh                 a warm-up and 7 rounds, 60 s idle periods (about 40 min)
#   scripts/bench.sh --quick         a warm-up and 3 rounds, 10 s idle periods
#   scripts/bench.sh --rounds N --idle S --json figures.json
#   scripts/bench.sh --busy-calls [--minutes M ...]   the busy calls bench instead (docs/BENCH.md,
#                                    "Busy calls"): the shell alone, its page calls timed
# NOXA_BENCH_BUILD_DIR picks the shell's build directory (build/ by default).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh test

build=${NOXA_BENCH_BUILD_DIR:-build}
jobs=$(nproc)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" --target noxa-desktop noxa_web_extension
if [ "${1:-}" = --busy-calls ]; then
  shift
  PYTHONDONTWRITEBYTECODE=1 exec python3 -u bench/desktop/busy_calls.py --build "$build" "$@"
fi
# The minimal window is a project of its own, so the shell's build settings never reach it.
cmake -S bench/desktop/minimal -B "$build/bench-minimal" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build/bench-minimal" -j "$jobs"

# The extension's build-time folder follows the install layout (lib/ or lib/<multiarch>/);
# the newest is the one just built, should an older layout have left one behind.
shell_extension=$(find "$build" -path "*/noxa-desktop/web-extensions/libnoxa_web_extension.so" -printf '%T@ %p\n' |
  sort -rn | head -n 1 | cut -d' ' -f2-)

PYTHONDONTWRITEBYTECODE=1 exec python3 -u bench/desktop/desktop_bench.py \
  --build "$build" \
  --minimal "$build/bench-minimal/minimal-window" \
  --minimal-extension "$build/bench-minimal/extension/libminimal_echo_extension.so" \
  --shell-extension "$shell_extension" \
  "$@"
