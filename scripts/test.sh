#!/usr/bin/env bash
# Runs every test: checks that the host's includes follow its layers, installs
# what is missing, builds the host with its tests, then the host tests (under a
# private Xvfb; also built with ASan+UBSan and with TSan), the Windows
# executable and its tests under Wine, the page's unit
# tests, the signaling server and console tests, and the whole-system tests
# (real host, Chromium, signaling server, operator browser).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

echo "== layers"
./scripts/check-layers.sh

./scripts/install-deps.sh
for preset in ci asan tsan; do
  echo "== build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
# The host only, its page registering at wss://127.0.0.1:8787/ws (whole-system test over TLS).
echo "== build: ci-wss"
cmake --preset ci-wss >/dev/null
cmake --build --preset ci-wss

# A private X server for the host tests that talk to X.
source scripts/lib/xvfb.sh
start_xvfb 1920x1080x24
trap stop_xvfb EXIT

for preset in ci asan tsan; do
  echo "== host tests: $preset"
  ctest --preset "$preset" --output-on-failure
done
stop_xvfb
trap - EXIT

# The Windows executable and its tests under Wine, in a subshell: the Wine
# settings (HOME, WINEPREFIX, DISPLAY...) stay there.
(
  source scripts/lib/windows-stage.sh
  trap 'wine_stop; stop_xvfb; stop_xorg_dummy' EXIT
  windows_stage
)

echo "== page unit tests"
(cd client && npx --no-install tsc --noEmit && npx --no-install vitest run)

echo "== signaling server, service and operator console tests"
node --test tools/ server/

echo "== whole-system tests"
(cd e2e && npx --no-install tsc --noEmit -p . && VELTRA_BUILD_DIR="$ROOT/build/ci" npx --no-install vitest run)
echo "== all tests passed"
