#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: first the GTK-free unit tests
# under AddressSanitizer + UndefinedBehaviorSanitizer and under ThreadSanitizer, then the
# full suite (unit, URL conformance, differential, engine and end-to-end tests on the
# bench). The output ends with CTest's summary of the full suite.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/setup.sh test

jobs=$(nproc)

build_and_test() {  # directory, ctest arguments, cmake arguments...
  local directory=$1 ctest_arguments=$2
  shift 2
  cmake -S "$root" -B "$directory" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$directory" -j "$jobs"
  # shellcheck disable=SC2086
  (cd "$directory" && ctest --output-on-failure -j "$jobs" $ctest_arguments)
}

if [ "${NOXA_SKIP_SANITIZERS:-0}" != 1 ]; then
  echo "== unit tests under ASan + UBSan"
  build_and_test build-asan "-L unit" -DNOXA_SANITIZE=address -DNOXA_BUILD_SHELL=OFF -DNOXA_BUILD_BENCHMARKS=OFF
  echo "== unit tests under TSan"
  build_and_test build-tsan "-L unit" -DNOXA_SANITIZE=thread -DNOXA_BUILD_SHELL=OFF -DNOXA_BUILD_BENCHMARKS=OFF
fi

echo "== full suite"
cmake -S "$root" -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
cd build
# Each end-to-end test brings up a bench of its own (display, buses, network namespace),
# so they run side by side like the others. Most of an end-to-end test's time is spent
# waiting on the shell (a watchdog, GeoClue's stop, the wake's minute), so twice as many
# tests as processors keep them busy. A test that fails fails the run: none is run again.
exec ctest --output-on-failure -j "$((jobs * 2))"
