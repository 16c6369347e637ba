#!/usr/bin/env bash
# Runs every test: checks that the host's includes follow its layers, installs
# what is missing, builds the host with its tests (a debug build with ASan and
# UBSan; and the tests of threaded code with TSan), runs the host tests under a
# private Xvfb, runs each fuzz target briefly (libFuzzer, ASan, UBSan), builds
# the Windows executable with its tests and runs those under Wine (and one
# whole session with the real page and an operator), then the page's unit
# tests, the signaling server, service and console tests, and the whole-system
# tests (real host, Chromium, signaling server, operator browser).
# Each stage prints its time.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
START=$SECONDS
stage_start=$SECONDS
stage() {
  if [ -n "${stage_name:-}" ]; then echo "== $stage_name: $((SECONDS - stage_start)) s"; fi
  stage_name=$1
  stage_start=$SECONDS
  [ -z "$1" ] || echo "== $1"
}

stage "layers"
./scripts/check-layers.sh

stage "installs"
./scripts/install-deps.sh

for preset in ci tsan; do
  stage "build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

# A private X server for the host tests that talk to X.
source scripts/lib/xvfb.sh
start_xvfb 1920x1080x24
trap stop_xvfb EXIT
for preset in ci tsan; do
  stage "host tests: $preset"
  ctest --preset "$preset" --output-on-failure
done
stop_xvfb
trap - EXIT

# Every reader of outside bytes, fuzzed briefly from its corpus (fuzz/; long
# runs: scripts/fuzz.sh).
stage "fuzz targets: build"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
stage "fuzz targets: 20 s each, two at a time"
source scripts/lib/fuzz.sh
fuzz_brief 20

# The Windows executable and its tests under Wine, in a subshell: the Wine
# settings (HOME, WINEPREFIX, DISPLAY...) stay there.
stage "Windows"
(
  source scripts/lib/windows-stage.sh
  trap 'wine_stop; stop_xvfb; stop_xorg_dummy' EXIT
  windows_stage
)

stage "page unit tests"
(cd client && npx --no-install tsc --noEmit && npx --no-install vitest run)

stage "signaling server, service and operator console tests"
node --test tools/ server/

stage "whole-system tests"
source scripts/lib/e2e-run.sh
run_e2e "$ROOT/build/ci"
stage ""
echo "== all tests passed in $((SECONDS - START)) s"
