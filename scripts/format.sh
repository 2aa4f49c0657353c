#!/usr/bin/env bash
# Lays out every C++ file of the project by .clang-format. With --check, changes nothing
# and fails, naming the files, when one is not laid out so (the test suite runs that).
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format)
mapfile -t files < <(git ls-files -- '*.cpp' '*.hpp' '*.h' '*.c' '*.hpp.in')
if [ "${1:-}" = --check ]; then
  exec "$format" --dry-run --Werror "${files[@]}"
fi
"$format" -i "${files[@]}"
