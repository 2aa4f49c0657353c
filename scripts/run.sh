#!/usr/bin/env bash
# Builds NOXA Desktop and runs it.
#   scripts/run.sh --demo [--keep] [--screenshots DIR]: the demo. A local demo product origin
#   (the bench's, inside a network namespace; needs root) and the real shell on its demo page,
#   clicked through button by button: notify, badge, ring with the card, location, theme and
#   wake. Prints what happened and saves screenshots (main window, ring card, offline page).
#   On a display the windows show on it; --keep leaves the demo up until Ctrl+C.
#   With a display (DISPLAY set): runs build/bin/noxa-desktop on it, with any arguments given.
#   Without one (a fresh headless machine): starts a virtual display, a window manager and a
#   private session bus, runs the shell on the machine's own network, waits until its window
#   has painted, saves a screenshot, prints the screenshot's path and stops everything.
# Safe to run again: setup installs only what is missing and the build is incremental.
set -euo pipefail
cd "$(dirname "$0")/.."

demo=0
if [ "${1:-}" = --demo ]; then
  demo=1
  shift
fi
# The demo's origin, notification server and GeoClue are the bench's.
if [ "$demo" = 1 ]; then scripts/setup.sh test; else scripts/setup.sh run; fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# The program and its web process extension (which the program loads at run time, so the
# build must not leave it stale).
targets=(noxa-desktop)
while read -r target; do
  targets+=("$target")
done < <(cmake --build build --target help | sed -n 's/^\.\.\. \([A-Za-z0-9_.-]*extension[A-Za-z0-9_.-]*\).*/\1/p')
cmake --build build -j "$(nproc)" --target "${targets[@]}"

if [ "$demo" = 1 ]; then
  display=()
  if [ -n "${DISPLAY:-}" ]; then display=(--display); fi
  sudo_prefix=()
  if [ "$(id -u)" -ne 0 ]; then sudo_prefix=(sudo --preserve-env=DISPLAY,XAUTHORITY); fi
  PYTHONPATH=tests/e2e PYTHONDONTWRITEBYTECODE=1 exec "${sudo_prefix[@]}" env PYTHONPATH=tests/e2e PYTHONDONTWRITEBYTECODE=1 \
    python3 -m noxabench.demo --build build "${display[@]}" "$@"
fi
if [ -n "${DISPLAY:-}" ]; then
  exec build/bin/noxa-desktop "$@"
fi
PYTHONPATH=tests/e2e PYTHONDONTWRITEBYTECODE=1 exec python3 -m noxabench.headless --build build
