#!/usr/bin/env bash
# Runs one Windows test program under Wine on a private headless Xorg (dummy
# driver) with two monitors: DUMMY0, 1920x1080, primary, and DUMMY1, 1280x1024,
# left of it (at x = -1280 on the Windows desktop).
#
#   wine_two_monitors.sh <state-dir> <program.exe> [arguments...]
#
# Wine learns the monitor layout from the X server that its prefix's first
# program connected to, so the program runs in a prefix of its own under
# <state-dir> (made on first use), with that prefix's wineserver ended
# afterwards. The program finds VELTRA_TWO_MONITORS=1 in its environment.
# Exit status: the program's, or 77 (skipped) when Xorg cannot start here.
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
state=$1
program=$2
shift 2
source "$root/scripts/lib/wine.sh"

mkdir -p "$state"
out="$state/run.out"
xorg_out="$state/xorg.out"
# Xorg names its display on the file descriptor given to -displayfd.
(cd "$root/tests/input" && exec Xorg -config xorg-dummy.conf -displayfd 3 -logfile "$state/Xorg.log" \
  -noreset -novtswitch -sharevts -keeptty -nolisten tcp 3>"$state/display" >"$xorg_out" 2>&1) &
xorg=$!
stop_xorg() {
  kill "$xorg" 2>/dev/null
  wait "$xorg" 2>/dev/null
}
for _ in $(seq 100); do
  [ -s "$state/display" ] && break
  kill -0 "$xorg" 2>/dev/null || break
  sleep 0.1
done
number=$(tr -dc 0-9 <"$state/display" 2>/dev/null)
if [ -z "$number" ]; then
  echo "Xorg with the dummy driver did not start (see $xorg_out): skipped"
  stop_xorg
  exit 77
fi
export DISPLAY=":$number"
if ! { xrandr --addmode DUMMY1 1280x1024 &&
  xrandr --output DUMMY1 --mode 1280x1024 --left-of DUMMY0 --output DUMMY0 --primary; } \
  >"$state/xrandr.out" 2>&1; then
  cat "$state/xrandr.out" >&2
  stop_xorg
  exit 1
fi

wine_env "$state/wine"
export VELTRA_TWO_MONITORS=1
wine_boot || {
  stop_xorg
  exit 1
}
wine "$program" "$@" </dev/null >"$out" 2>"$out.err"
status=$?
wine_stop
stop_xorg
tr -d '\r' <"$out"
tr -d '\r' <"$out.err" >&2
exit "$status"
