#!/usr/bin/env bash
# Installs everything the project needs on Debian 12: build tools, libraries,
# Chromium, the X servers used by the tests, and the page's npm packages.
# Safe to run again: apt and npm only fetch what is missing.
#
# --solo-linux (or VELTRA_SOLO_LINUX=1) leaves out the Windows build: no
# mingw-w64, nasm, Wine, and no cross-built libraries. The run script uses it;
# the test script installs everything.
set -euo pipefail
cd "$(dirname "$0")/.."

solo_linux=${VELTRA_SOLO_LINUX:-0}
for arg in "$@"; do
  case "$arg" in
    --solo-linux) solo_linux=1 ;;
    *) echo "opzione sconosciuta: $arg (accettata: --solo-linux)" >&2; exit 2 ;;
  esac
done

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config clang-format
  libjpeg62-turbo-dev libboost-dev nlohmann-json3-dev libfmt-dev
  libxcb1-dev libxcb-randr0-dev libxcb-shm0-dev libxcb-xtest0-dev libxcb-xfixes0-dev libxcb-xinput-dev
  # The control bar's text on X11: a scalable font (found through fontconfig, drawn with FreeType)
  # at the desktop's scale; DejaVu Sans as the font every desktop can fall back on.
  libfreetype-dev libfontconfig-dev fonts-dejavu-core
  libgtest-dev libgmock-dev libbenchmark-dev
  # chromium-l10n: the browser's own words in Italian (the screen picker's too).
  chromium chromium-l10n xvfb xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils x11-utils xclip xdotool
  # The signaling service's tests and demo: rooms shared through Redis, the TURN relay.
  redis-server coturn
  # server/clock.test.mjs steps one node's wall clock: libfaketime (LD_PRELOAD) comes with faketime.
  faketime
  # The control bar's pixels are read back with OCR (Italian data) in its test.
  tesseract-ocr tesseract-ocr-ita
  # The whole-system tests run side by side in private network namespaces.
  iproute2 util-linux
  # The fuzz targets (the fuzz preset): Debian's clang with libFuzzer and the sanitizers' runtime.
  clang-14 libclang-rt-14-dev
)
# The Windows build: mingw-w64 (the -posix compiler for std::thread), nasm
# for libjpeg-turbo's SIMD code, Wine to run the Windows tests.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix nasm wine wine64 dpkg-dev)
[ "$solo_linux" = 1 ] || APT_PACKAGES+=("${WINDOWS_PACKAGES[@]}")

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "installo: ${missing[*]}"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then missing_node=1; else missing_node=0; fi
if ((missing_node)); then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q nodejs npm
fi

# libjpeg-turbo and fmt for the Windows build, cross-built from Debian's source
# packages into build/third_party (skipped when already there).
[ "$solo_linux" = 1 ] || ./scripts/lib/cross-libs.sh

# One npm workspace (client, e2e, tools, server) with one lock file at the root.
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
