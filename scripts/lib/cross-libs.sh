#!/usr/bin/env bash
# Cross-builds, for x86_64-w64-mingw32, the compiled libraries the Windows build
# links, each from Debian's own source package, as static libraries installed
# under build/third_party/mingw-<name>:
#   libjpeg-turbo (SIMD on, with nasm);
#   fmt (on Linux the packaged libfmt; used header-only, every source file that
#   includes it would compile fmt's whole implementation again).
# Skips a library that is already there. Needs root (or sudo) only to add a
# deb-src entry the first time.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# apt-get source needs a deb-src entry for the main archive.
ensure_deb_src() {
  if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    echo "aggiungo le sorgenti Debian (deb-src)"
    $SUDO tee /etc/apt/sources.list.d/debian-src.sources >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
  fi
}

# cross_build <source package> <name> <file that shows it is installed> <cmake options...>
cross_build() {
  local package=$1 name=$2 marker=$3
  shift 3
  local prefix="$ROOT/build/third_party/mingw-$name"
  local work="$ROOT/build/third_party/$name-src"
  if [ -f "$prefix/$marker" ]; then
    return 0
  fi
  ensure_deb_src
  rm -rf "$work"
  mkdir -p "$work"
  (
    cd "$work"
    apt-get source --download-only -q "$package" >download.log 2>&1 || {
      cat download.log >&2
      exit 1
    }
    local dsc
    dsc=$(ls "${package}"_*.dsc | head -n1)
    dpkg-source --no-check -x "$dsc" source >extract.log 2>&1 || {
      cat extract.log >&2
      exit 1
    }
  )
  cmake -S "$work/source" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw64.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    "$@" >"$work/configure.log" 2>&1 || {
    cat "$work/configure.log" >&2
    exit 1
  }
  nice -n 10 cmake --build "$work/build" -j2 >"$work/build.log" 2>&1 || {
    tail -n 50 "$work/build.log" >&2
    exit 1
  }
  cmake --install "$work/build" >"$work/install.log" 2>&1
  echo "$name per Windows installata in $prefix"
}

cross_build libjpeg-turbo libjpeg-turbo lib/libjpeg.a \
  -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
  -DWITH_SIMD=ON -DREQUIRE_SIMD=ON \
  -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF
cross_build fmtlib fmt lib/libfmt.a \
  -DBUILD_SHARED_LIBS=OFF -DFMT_TEST=OFF -DFMT_DOC=OFF -DFMT_INSTALL=ON
