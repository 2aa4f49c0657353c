#!/usr/bin/env bash
# Installs what the project needs on a fresh Debian 12 machine. Idempotent: packages that
# are already installed are not touched, and apt-get runs only when something is missing.
#   scripts/setup.sh run    what building and running the shell needs
#   scripts/setup.sh test   that, plus everything the tests, the bench and the fuzzer need
set -euo pipefail
cd "$(dirname "$0")/.."

purpose=${1:-test}

build_packages=(build-essential cmake pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libgeoclue-2-dev nlohmann-json3-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev dpkg-dev)
run_packages=(python3 xvfb openbox x11-utils xdotool imagemagick x11-apps dbus dbus-x11
  fonts-dejavu-core desktop-file-utils appstream libglib2.0-bin xdg-utils
  xdg-desktop-portal xdg-desktop-portal-gtk dconf-service dconf-gsettings-backend gsettings-desktop-schemas)
# python3-dbusmock runs under Debian's own python3 (/usr/bin/python3): the bench's
# notification server.
# haskell-status-notifier-item-utils: a standalone StatusNotifierWatcher, the status area
# the bench's desktop offers the shell's icon.
# clang-format: the layout check of the C++ files.
# at-spi2-core, gir1.2-atspi-2.0 and python3-gi: the accessibility bus and the system
# Python's reader of it, through which the bench follows a page as a screen reader does.
# gir1.2-gtk-3.0: the system Python's reader of the clipboard (what Copy Link copied).
# hunspell-en-us: a dictionary, for the context menu's spelling suggestions.
test_packages=(clang clang-format nodejs npm python3 iproute2 openssl ca-certificates procps psmisc wmctrl python3-dbusmock
  haskell-status-notifier-item-utils at-spi2-core gir1.2-atspi-2.0 python3-gi gir1.2-gtk-3.0 hunspell-en-us)

wanted=("${build_packages[@]}" "${run_packages[@]}")
if [ "$purpose" = test ]; then wanted+=("${test_packages[@]}"); fi

missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    # Node.js may come from elsewhere than Debian; a working node and npm are enough.
    if { [ "$package" = nodejs ] && command -v node >/dev/null; } ||
       { [ "$package" = npm ] && command -v npm >/dev/null; }; then continue; fi
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_prefix=()
  if [ "$(id -u)" -ne 0 ]; then sudo_prefix=(sudo); fi
  "${sudo_prefix[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_prefix[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ "$purpose" = test ] && [ -f tools/package.json ]; then
  # The type checker for the page contract; the lock file pins what npm installs.
  if [ ! -d tools/node_modules ] || [ tools/package-lock.json -nt tools/node_modules ]; then
    (cd tools && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
