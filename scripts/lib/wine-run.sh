#!/usr/bin/env bash
# Runs one Windows program under Wine; the Windows build's presets name this
# script as CMAKE_CROSSCOMPILING_EMULATOR, so ctest runs every test through it.
# The prefix is $WINEPREFIX when the caller set one up (scripts/test.sh does),
# else build/wine/prefix, made on first use. The program's output is collected
# in files and copied out once it ends (a pipe would be held open by Wine's
# background processes), with the CR of Windows line ends dropped.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/lib/wine.sh"
if [ -z "${WINEPREFIX:-}" ]; then
  wine_env "$root/build/wine"
  [ -f "$WINEPREFIX/system.reg" ] || wine_boot || exit 1
else
  export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-winemenubuilder.exe=d;mscoree=d;mshtml=d}
fi

out=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")
trap 'rm -f "$out" "$out.err"' EXIT
wine "$@" </dev/null >"$out" 2>"$out.err"
status=$?
tr -d '\r' <"$out"
tr -d '\r' <"$out.err" >&2
exit "$status"
