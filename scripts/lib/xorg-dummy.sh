# Headless Xorg with the dummy video driver for tests that need two real
# monitors (Xvfb gives Wine only one):
#
#   start_xorg_two_monitors [display]
#       DUMMY0 1920x1080, primary, and DUMMY1 1280x1024 to its left; under
#       Wine the primary monitor is at (0,0) and the left one at x = -1280.
#       Uses the given display number (":N" or "N"), else lets Xorg pick a
#       free one. Exports DISPLAY, sets XORG_PID.
#   stop_xorg_dummy
#       ends that Xorg by its process id.
XORG_DUMMY_CONF_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../tests/input" && pwd)"

start_xorg_two_monitors() {
  local want=${1:-} logdir display=""
  logdir=$(mktemp -d "${TMPDIR:-/tmp}/veltra-xorg.XXXXXX")
  XORG_LOG_DIR=$logdir
  local args=(-config xorg-dummy.conf -logfile "$logdir/Xorg.log" -noreset -novtswitch -sharevts
    -keeptty -nolisten tcp)
  if [ -n "$want" ]; then
    want=":${want#:}"
    (cd "$XORG_DUMMY_CONF_DIR" && exec Xorg "$want" "${args[@]}") </dev/null >"$logdir/out" 2>&1 &
    XORG_PID=$!
    for _ in $(seq 100); do
      [ -e "/tmp/.X11-unix/X${want#:}" ] && { display=$want; break; }
      kill -0 "$XORG_PID" 2>/dev/null || break
      sleep 0.1
    done
  else
    (cd "$XORG_DUMMY_CONF_DIR" && exec Xorg -displayfd 3 "${args[@]}" 3>"$logdir/display") \
      </dev/null >"$logdir/out" 2>&1 &
    XORG_PID=$!
    for _ in $(seq 100); do
      if [ -s "$logdir/display" ] && grep -q . "$logdir/display"; then
        display=":$(head -n1 "$logdir/display" | tr -d '[:space:]')"
        break
      fi
      kill -0 "$XORG_PID" 2>/dev/null || break
      sleep 0.1
    done
  fi
  if [ -z "$display" ]; then
    echo "Xorg (driver dummy) non avviato; log in $logdir" >&2
    stop_xorg_dummy
    return 1
  fi
  export DISPLAY=$display
  xrandr --addmode DUMMY1 1280x1024 &&
    xrandr --output DUMMY0 --mode 1920x1080 --primary \
      --output DUMMY1 --mode 1280x1024 --left-of DUMMY0 || {
    echo "xrandr: disposizione a due monitor non riuscita" >&2
    stop_xorg_dummy
    return 1
  }
  # Wine reads the layout as the server reports its monitors: wait until both
  # are reported (a Wine program started straight after the change saw one).
  for _ in $(seq 50); do
    grep -q '^Monitors: 2' <<<"$(xrandr --listmonitors 2>/dev/null)" && return 0
    sleep 0.1
  done
  echo "xrandr: il server non riporta due monitor" >&2
  stop_xorg_dummy
  return 1
}

stop_xorg_dummy() {
  if [ -n "${XORG_PID:-}" ]; then
    kill "$XORG_PID" 2>/dev/null || true
    wait "$XORG_PID" 2>/dev/null || true
    XORG_PID=
  fi
  if [ -n "${XORG_LOG_DIR:-}" ]; then
    rm -rf "$XORG_LOG_DIR"
    XORG_LOG_DIR=
  fi
}
