#!/usr/bin/env bash
# Installs what the project needs on Debian 12: build tools, libraries,
# Chromium, the X servers used by the tests, and the npm packages.
# Safe to run again: apt and npm only fetch what is missing.
#
# --solo-linux (or VELTRA_SOLO_LINUX=1) leaves out the Windows build: no
# mingw-w64, nasm, Wine, and no cross-built libraries.
# --avvio: only what ./scripts/run.sh needs to build and start the program
# on Linux (the host, the page, the local signaling server and the operator
# console): no test tools, servers or packages, no Windows build.
# --elenco: prints what the chosen set is ("apt <package>", "npm <workspace>")
# and installs nothing.
# The test script installs everything.
set -euo pipefail
cd "$(dirname "$0")/.."

solo_linux=${VELTRA_SOLO_LINUX:-0}
avvio=0
elenco=0
for arg in "$@"; do
  case "$arg" in
    --solo-linux) solo_linux=1 ;;
    --avvio) avvio=1 solo_linux=1 ;;
    --elenco) elenco=1 ;;
    *) echo "opzione sconosciuta: $arg (accettate: --solo-linux, --avvio, --elenco)" >&2; exit 2 ;;
  esac
done

# What building and running the program needs.
RUN_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libjpeg62-turbo-dev libboost-dev nlohmann-json3-dev libfmt-dev
  libxcb1-dev libxcb-randr0-dev libxcb-shm0-dev libxcb-xtest0-dev libxcb-xfixes0-dev libxcb-xinput-dev
  # The control bar's text on X11: a scalable font (found through fontconfig, drawn with FreeType)
  # at the desktop's scale; DejaVu Sans as the font every desktop can fall back on.
  libfreetype-dev libfontconfig-dev fonts-dejavu-core
  # chromium-l10n: the browser's own words in Italian (the screen picker's too).
  # Xvfb when there is no display; xwininfo (x11-utils) to stack the windows.
  chromium chromium-l10n xvfb x11-utils
)
# What only the tests, benchmarks and fuzzing need.
TEST_PACKAGES=(
  clang-format libgtest-dev libgmock-dev libbenchmark-dev
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils xclip xdotool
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
  # The release's checks: the Debian package's (lintian, desktop-file-validate).
  lintian desktop-file-utils
  # The frame encoder's benchmark sets its figures beside libjpeg-turbo's own tjbench.
  libjpeg-turbo-progs
)
# The Windows build: mingw-w64 (the -posix compiler for std::thread), nasm
# for libjpeg-turbo's SIMD code, Wine to run the Windows tests, osslsigncode
# to sign the executable (Authenticode).
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix nasm wine wine64 dpkg-dev osslsigncode)
# The npm workspaces running needs: the page's build tools, the local
# signaling server with the service's room logic, the console. The
# whole-system tests (e2e) only for the tests.
RUN_WORKSPACES=(client tools server)

APT_PACKAGES=("${RUN_PACKAGES[@]}")
[ "$avvio" = 1 ] || APT_PACKAGES+=("${TEST_PACKAGES[@]}")
[ "$solo_linux" = 1 ] || APT_PACKAGES+=("${WINDOWS_PACKAGES[@]}")

if [ "$elenco" = 1 ]; then
  printf 'apt %s\n' "${APT_PACKAGES[@]}"
  if [ "$avvio" = 1 ]; then printf 'npm %s\n' "${RUN_WORKSPACES[@]}"; else echo "npm tutti"; fi
  exit 0
fi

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
# node_modules/.veltra-npm says which set was installed from the current lock
# file ("avvio" or "tutti"); a newer lock file or a larger set installs again.
marker=node_modules/.veltra-npm
have=""
if [ -f "$marker" ] && [ ! package-lock.json -nt "$marker" ]; then have=$(cat "$marker"); fi
if [ "$avvio" = 1 ]; then
  if [ -z "$have" ]; then
    npm ci --no-audit --no-fund --loglevel=error "${RUN_WORKSPACES[@]/#/--workspace=}"
    echo avvio >"$marker"
  fi
elif [ "$have" != tutti ]; then
  npm ci --no-audit --no-fund --loglevel=error
  echo tutti >"$marker"
fi
