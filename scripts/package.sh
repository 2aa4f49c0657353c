#!/usr/bin/env bash
# Builds the Debian package of NOXA Desktop into build-package/packages/ and prints its path.
#   scripts/package.sh [build directory]   (default: build-package)
# Only the program and its web process extension are built; the package's dependencies are
# computed from them (dpkg-shlibdeps). Install it with
#   sudo apt-get install ./build-package/packages/noxa-desktop_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-package}

scripts/setup.sh run >/dev/null

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
targets=(noxa-desktop)
while read -r target; do
  targets+=("$target")
done < <(cmake --build "$build" --target help | sed -n 's/^\.\.\. \([A-Za-z0-9_.-]*extension[A-Za-z0-9_.-]*\).*/\1/p')
cmake --build "$build" -j "${NOXA_JOBS:-$(nproc)}" --target "${targets[@]}"
(cd "$build" && cpack -G DEB -B "$PWD/packages" >/dev/null)
ls -1t "$build"/packages/noxa-desktop_*.deb | head -n 1
