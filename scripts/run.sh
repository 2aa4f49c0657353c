#!/usr/bin/env bash
# Builds NOXA Desktop and runs it.
#   With a display (DISPLAY set): runs build/bin/noxa-desktop on it, with any arguments given.
#   Without one (a fresh headless machine): starts a virtual display, a window manager and a
#   private session bus, runs the shell on the machine's own network, waits until its window
#   has painted, saves a screenshot, prints the screenshot's path and stops everything.
# Safe to run again: setup installs only what is missing and the build is incremental.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh run

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# The program and its web process extension (which the program loads at run time, so the
# build must not leave it stale).
targets=(noxa-desktop)
while read -r target; do
  targets+=("$target")
done < <(cmake --build build --target help | sed -n 's/^\.\.\. \([A-Za-z0-9_.-]*extension[A-Za-z0-9_.-]*\).*/\1/p')
cmake --build build -j "$(nproc)" --target "${targets[@]}"

if [ -n "${DISPLAY:-}" ]; then
  exec build/bin/noxa-desktop "$@"
fi
PYTHONPATH=tests/e2e PYTHONDONTWRITEBYTECODE=1 exec python3 -m noxabench.headless --build build
