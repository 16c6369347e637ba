#!/usr/bin/env bash
# Runs a Windows test program (the rest of the command line, for example
# "scripts/lib/wine-run.sh capture_win32_tests.exe") on an X server prepared
# for it, because Wine reads the monitor layout when its desktop starts:
#
#   VELTRA_X_LAYOUT   unset or empty: the current DISPLAY and Wine prefix, untouched;
#                     "single": a private Xorg with the dummy driver, one 1920x1080 monitor;
#                     "left=WxH": the same with a second monitor of mode WxH left of the primary.
#   VELTRA_X_CONFIG   the Xorg configuration (dummy driver).
#   VELTRA_X_PATTERN  an XBM file tiled over the root window, in
#   VELTRA_X_COLOURS  "#rrggbb #rrggbb" (foreground, background).
#   VELTRA_X_WINE_DIR the folder of the Wine prefix for these runs (made on
#                     first use); without it, $WINEPREFIX-x.
#   VELTRA_X_DISPLAY_BASE  first display number to try (default 140); the next
#                     free one of the following 60 is taken.
#
# Wine's desktop process (explorer) reads the layout when it starts and lives
# as long as the prefix's wineserver: a desktop left over from another X server
# would answer with that server's layout. So the program runs in a prefix of
# its own, whose wineserver is stopped before and after. Runs of this script
# must not overlap (the tests that use it run serially).
#
# The private server is stopped (by its process id) when the program ends; the
# program's exit status is passed on.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)

if [ -z "${VELTRA_X_LAYOUT:-}" ]; then
  exec "$@"
fi

base=${VELTRA_X_DISPLAY_BASE:-140}
xorg_pid=
display=
for ((n = base; n < base + 60 && ${#display} == 0; n++)); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
  Xorg ":$n" -config "$VELTRA_X_CONFIG" -noreset -novtswitch -sharevts -keeptty \
    -nolisten tcp -logfile /dev/null </dev/null >/dev/null 2>&1 &
  xorg_pid=$!
  for _ in $(seq 100); do
    kill -0 "$xorg_pid" 2>/dev/null || break # the number was taken after all
    if DISPLAY=":$n" xrandr -q >/dev/null 2>&1; then
      display=":$n"
      break
    fi
    sleep 0.1
  done
  if [ -z "$display" ]; then
    kill "$xorg_pid" 2>/dev/null
    wait "$xorg_pid" 2>/dev/null
    xorg_pid=
  fi
done
if [ -z "$display" ]; then
  echo "win32_on_x: no Xorg with the dummy driver could be started" >&2
  exit 1
fi

if [ -n "${VELTRA_X_WINE_DIR:-}" ]; then
  source "$root/scripts/lib/wine.sh"
  wine_env "$VELTRA_X_WINE_DIR"
else
  export WINEPREFIX="${WINEPREFIX:-$HOME/.wine}-x"
fi
stop() {
  wineserver -k </dev/null >/dev/null 2>&1
  kill "$xorg_pid" 2>/dev/null
  wait "$xorg_pid" 2>/dev/null
}
trap stop EXIT
export DISPLAY="$display"
wineserver -k </dev/null >/dev/null 2>&1
if [ ! -e "$WINEPREFIX/system.reg" ]; then
  wineboot -i </dev/null >/dev/null 2>&1
fi

case "$VELTRA_X_LAYOUT" in
  single) ;;
  left=*)
    mode=${VELTRA_X_LAYOUT#left=}
    xrandr --addmode DUMMY1 "$mode" &&
      xrandr --output DUMMY1 --mode "$mode" --left-of DUMMY0 --output DUMMY0 --primary || exit 1
    ;;
  *)
    echo "win32_on_x: unknown layout $VELTRA_X_LAYOUT" >&2
    exit 1
    ;;
esac
# The dummy driver's current screen resources (what Wine reads) show the new
# layout only after a full query of the resources.
xrandr -q >/dev/null || exit 1
if [ -n "${VELTRA_X_PATTERN:-}" ]; then
  xsetroot -bitmap "$VELTRA_X_PATTERN" -fg "${VELTRA_X_COLOURS%% *}" -bg "${VELTRA_X_COLOURS##* }" ||
    exit 1
fi
"$@"
