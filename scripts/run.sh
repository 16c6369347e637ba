#!/usr/bin/env bash
# Runs the program: installs what is missing, builds the host, starts the
# local signaling server with the operator console, opens the console in a
# browser window and the client window. Without a display it all runs under
# Xvfb (and says so).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake --preset debug >/dev/null
# Only what runs here: the host (the page's assets come with it). The tests of
# the preset are built by the test script.
cmake --build --preset debug --target brelvane_helpdesk

source scripts/lib/xvfb.sh
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  stop_xvfb
}
trap cleanup EXIT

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
chromium "${sandbox[@]}" --user-data-dir="$console_profile" --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync --test-type --password-store=basic \
  --allow-loopback-in-peer-connection --new-window "http://127.0.0.1:8787/" >/dev/null 2>&1 &
pids+=($!)

echo "Avvio del client (chiudi la finestra per terminare)…"
./build/debug/src/brelvane_helpdesk
