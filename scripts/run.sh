#!/usr/bin/env bash
# Runs the program: installs what is missing for Linux (not the Windows
# build), builds the host, starts the local signaling server with the operator
# console, opens the console in a browser window and then the client window,
# which ends up on top. Without a display it all runs under Xvfb (and says so).
# The console's browser profile is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

# Only what running needs: no test tools, no Windows build.
./scripts/install-deps.sh --avvio
cmake --preset run >/dev/null
# Only what runs here: the host (the page's assets come with it); the run
# preset has no tests or benchmarks, which the test script builds.
cmake --build --preset run --target brelvane_helpdesk

source scripts/lib/xvfb.sh
pids=()
console_profile=""
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  # The browser writes its profile until it has exited; only then is it removed.
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  [ -z "$console_profile" ] || rm -rf "$console_profile"
  stop_xvfb
}
trap cleanup EXIT

# Waits (at most about 15 s) until a window whose name contains $1 is on the
# display, so that a window opened afterwards is stacked above it. Without
# xwininfo it waits a fixed few seconds.
wait_for_window() {
  if ! command -v xwininfo >/dev/null; then
    sleep 3
    return 0
  fi
  local tree
  for _ in $(seq 150); do
    # Read whole before matching: grep -q ending the pipe early would read as a failure under pipefail.
    tree=$(xwininfo -root -tree 2>/dev/null || true)
    grep -qF "$1" <<<"$tree" && return 0
    sleep 0.1
  done
  return 0
}

if [ -z "${DISPLAY:-}" ]; then
  start_xvfb 1920x1080x24
  echo "Nessun display: uso Xvfb su $DISPLAY (le finestre non sono visibili; per vederle avvia da una sessione grafica)."
fi

node tools/signaling-server.mjs &
pids+=($!)
sleep 0.5
echo "Server di segnalazione e console operatore: http://127.0.0.1:8787/"

console_profile=$(mktemp -d /tmp/veltra-console.XXXXXX)
sandbox=(); [ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
# In Italian, as the console is: Chromium on Linux takes its words from LANGUAGE.
LANGUAGE=it chromium "${sandbox[@]}" --user-data-dir="$console_profile" --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync --test-type --password-store=basic \
  --allow-loopback-in-peer-connection --lang=it --accept-lang=it-IT,it \
  --disable-features=Translate --new-window "http://127.0.0.1:8787/" >/dev/null 2>&1 &
pids+=($!)
# The console first, the client after it: the client's window opens on top.
wait_for_window "Console operatore"

echo "Avvio del client (chiudi la finestra per terminare)…"
./build/run/src/brelvane_helpdesk
