#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the host with its tests,
# then the host tests (under a private Xvfb), the page's unit tests and the
# whole-system tests (real host, Chromium, signaling server, operator browser).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

./scripts/install-deps.sh
cmake --preset ci >/dev/null
cmake --build --preset ci

# A private X server for the host tests that talk to X.
source scripts/lib/xvfb.sh
start_xvfb 1920x1080x24
trap stop_xvfb EXIT

echo "== host tests"
ctest --preset ci --output-on-failure

echo "== page unit tests"
(cd client && npx --no-install tsc --noEmit && npx --no-install vitest run)

echo "== signaling server and operator console tests"
node --test tools/

echo "== whole-system tests"
stop_xvfb
(cd e2e && VELTRA_BUILD_DIR="$ROOT/build/ci" npx --no-install vitest run)
echo "== all tests passed"
