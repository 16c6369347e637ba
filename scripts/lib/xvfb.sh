# Starts a private Xvfb on the first free display number from 90 up (or in
# VELTRA_XVFB_FIRST..VELTRA_XVFB_LAST) and exports DISPLAY; stop_xvfb ends it.
start_xvfb() {
  local geometry=${1:-1920x1080x24} n
  for n in $(seq "${VELTRA_XVFB_FIRST:-90}" "${VELTRA_XVFB_LAST:-130}"); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 "$geometry" -nolisten tcp -noreset >/dev/null 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 50); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      sleep 0.1
    done
    if kill -0 "$XVFB_PID" 2>/dev/null; then
      export DISPLAY=":$n"
      return 0
    fi
  done
  echo "Xvfb non avviato" >&2
  return 1
}

stop_xvfb() {
  if [ -n "${XVFB_PID:-}" ]; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=
  fi
}
