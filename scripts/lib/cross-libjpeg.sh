#!/usr/bin/env bash
# Cross-builds libjpeg-turbo for x86_64-w64-mingw32 from Debian's own source
# package (SIMD on, with nasm), as a static library installed under
# build/third_party/mingw-libjpeg-turbo. Does nothing when that is already there.
# Needs root (or sudo) only to add a deb-src entry the first time.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
PREFIX="$ROOT/build/third_party/mingw-libjpeg-turbo"
WORK="$ROOT/build/third_party/libjpeg-turbo-src"

if [ -f "$PREFIX/lib/libjpeg.a" ] && [ -f "$PREFIX/include/jpeglib.h" ]; then
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# apt-get source needs a deb-src entry for the main archive.
if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  echo "aggiungo le sorgenti Debian (deb-src) per libjpeg-turbo"
  $SUDO tee /etc/apt/sources.list.d/debian-src.sources >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
fi

rm -rf "$WORK"
mkdir -p "$WORK"
(
  cd "$WORK"
  apt-get source --download-only -q libjpeg-turbo >download.log 2>&1 || {
    cat download.log >&2
    exit 1
  }
  dsc=$(ls libjpeg-turbo_*.dsc | head -n1)
  dpkg-source --no-check -x "$dsc" source >extract.log 2>&1 || {
    cat extract.log >&2
    exit 1
  }
)

cmake -S "$WORK/source" -B "$WORK/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw64.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$PREFIX" \
  -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
  -DWITH_SIMD=ON -DREQUIRE_SIMD=ON \
  -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF \
  >"$WORK/configure.log" 2>&1 || {
  cat "$WORK/configure.log" >&2
  exit 1
}
nice -n 10 cmake --build "$WORK/build" -j2 >"$WORK/build.log" 2>&1 || {
  tail -n 50 "$WORK/build.log" >&2
  exit 1
}
cmake --install "$WORK/build" >"$WORK/install.log" 2>&1
echo "libjpeg-turbo per Windows installata in $PREFIX"
