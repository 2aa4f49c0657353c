#!/usr/bin/env bash
# Runs a command on a virtual X display of its own. Xvfb picks a free display number
# itself and writes it to a pipe (-displayfd), so tests started in parallel never race for
# the same display as xvfb-run -a can.
set -euo pipefail

display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x960x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
server=$!
cleanup() {
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  rm -f "$display_file"
}
trap cleanup EXIT

for _ in $(seq 1 200); do
  if [ -s "$display_file" ]; then break; fi
  if ! kill -0 "$server" 2>/dev/null; then echo "with-xvfb: Xvfb did not start" >&2; exit 1; fi
  sleep 0.05
done
if [ ! -s "$display_file" ]; then echo "with-xvfb: Xvfb gave no display" >&2; exit 1; fi

export DISPLAY=":$(head -n 1 "$display_file")"
export GDK_BACKEND=x11
# No accessibility bus here; without this GTK would try to reach one on a session bus.
export NO_AT_BRIDGE=1
"$@"
