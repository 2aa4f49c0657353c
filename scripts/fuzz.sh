#!/usr/bin/env bash
# Builds the URL fuzzer with clang (libFuzzer + ASan + UBSan) and runs it.
#   scripts/fuzz.sh [seconds]      default 60
# The committed seeds in fuzz/corpus stay as they are; what the run discovers goes to the
# build directory's own corpus, and a crashing input is written there as crash-*.
# NOXA_FUZZ_BUILD_DIR chooses the build directory (default build-fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${NOXA_FUZZ_BUILD_DIR:-build-fuzz}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_COMPILER=clang -DNOXA_BUILD_FUZZERS=ON -DNOXA_BUILD_SHELL=OFF \
  -DNOXA_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j2 --target noxa_url_fuzzer

mkdir -p "$build/fuzz-corpus" "$build/fuzz-artifacts"
"$build/fuzz/noxa_url_fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 -dict=fuzz/url.dict \
  -artifact_prefix="$build/fuzz-artifacts/" "$build/fuzz-corpus" fuzz/corpus
