#!/bin/sh
# Runs a Windows test program (the rest of the command line, for example
# "wine capture_win32_tests.exe --gtest_filter=...") on an X server prepared
# for it, because Wine reads the monitor layout when a program starts:
#
#   VELTRA_X_LAYOUT   unset or empty: the current DISPLAY, untouched (test discovery);
#                     "single": a private Xorg with the dummy driver, one 1920x1080 monitor;
#                     "left=WxH": the same with a second monitor of mode WxH left of the primary.
#   VELTRA_X_PATTERN  an XBM file tiled over the root window, in
#   VELTRA_X_COLOURS  "#rrggbb #rrggbb" (foreground, background).
#   VELTRA_X_CONFIG   the Xorg configuration (dummy driver).
#   VELTRA_X_DISPLAY_BASE  first display number to try (default 140); the next
#                     free one of the following 60 is taken.
#
# Wine learns the monitor layout from its desktop process (explorer), which
# lives as long as the prefix's wineserver: a desktop left over from another X
# server would answer with that server's layout. So the program runs in a
# prefix of its own ($WINEPREFIX-x, made on first use), whose wineserver is
# stopped before and after. Runs of this script must not overlap.
#
# The private server is stopped (by its process id) when the program ends; the
# program's exit status is passed on.
set -u

if [ -z "${VELTRA_X_LAYOUT:-}" ]; then
  exec "$@"
fi

base=${VELTRA_X_DISPLAY_BASE:-140}
xorg_pid=
display=
n=$base
while [ "$n" -lt $((base + 60)) ] && [ -z "$display" ]; do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
    Xorg ":$n" -config "$VELTRA_X_CONFIG" -noreset -novtswitch -sharevts -keeptty \
      -nolisten tcp -logfile /dev/null >/dev/null 2>&1 &
    xorg_pid=$!
    tries=0
    while [ $tries -lt 100 ]; do
      if ! kill -0 "$xorg_pid" 2>/dev/null; then break; fi  # the number was taken after all
      if DISPLAY=":$n" xrandr -q >/dev/null 2>&1; then display=":$n"; break; fi
      sleep 0.1
      tries=$((tries + 1))
    done
    if [ -z "$display" ]; then
      kill "$xorg_pid" 2>/dev/null
      wait "$xorg_pid" 2>/dev/null
      xorg_pid=
    fi
  fi
  n=$((n + 1))
done
if [ -z "$display" ]; then
  echo "win32_on_x: no Xorg with the dummy driver could be started" >&2
  exit 1
fi
export WINEPREFIX="${WINEPREFIX:-$HOME/.wine}-x"
stop() {
  wineserver -k >/dev/null 2>&1
  kill "$xorg_pid" 2>/dev/null
  wait "$xorg_pid" 2>/dev/null
}
trap stop EXIT INT TERM
export DISPLAY="$display"
wineserver -k >/dev/null 2>&1
if [ ! -e "$WINEPREFIX/system.reg" ]; then
  wineboot -i </dev/null >/dev/null 2>&1
fi

case "$VELTRA_X_LAYOUT" in
  single) ;;
  left=*)
    mode=${VELTRA_X_LAYOUT#left=}
    xrandr --addmode DUMMY1 "$mode" &&
      xrandr --output DUMMY1 --mode "$mode" --left-of DUMMY0 &&
      xrandr --output DUMMY0 --primary || exit 1
    ;;
  *)
    echo "win32_on_x: unknown layout $VELTRA_X_LAYOUT" >&2
    exit 1
    ;;
esac
# The dummy driver's current resources (which Wine reads) show the new layout
# only after a full query of the screen resources.
xrandr -q >/dev/null || exit 1
if [ -n "${VELTRA_X_PATTERN:-}" ]; then
  fg=${VELTRA_X_COLOURS%% *}
  bg=${VELTRA_X_COLOURS##* }
  xsetroot -bitmap "$VELTRA_X_PATTERN" -fg "$fg" -bg "$bg" || exit 1
fi
"$@"
status=$?
stop
trap - EXIT INT TERM
exit $status
