#!/usr/bin/env bash
# Runs every test: checks that the host's includes follow its layers, installs
# what is missing, builds the host with its tests (a debug build with ASan and
# UBSan; and the tests of threaded code with TSan), runs the host tests under a
# private Xvfb, runs each fuzz target briefly (libFuzzer, ASan, UBSan), builds
# the Windows executable with its tests and runs those under Wine (and one
# whole session with the real page and an operator; the executable signed
# with a throw-away certificate), builds the Linux release and its Debian
# package and tries that package (install, start, purge), then the page's unit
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

# The host tests (two at a time; those that use the X server alone) leave time
# free on both cores: the page's unit tests and the signaling server, service
# and console tests run beside them (in a network namespace of their own where
# the script may make one), and their output is printed when the host tests
# are done.
source scripts/lib/e2e-run.sh
beside_log=$(mktemp)
beside() {
  local status=0
  echo "== page unit tests"
  (cd client && npx --no-install tsc --noEmit && npx --no-install vitest run) || status=1
  echo "== signaling server, service and operator console tests"
  node --test tools/ server/ || status=1
  # The service's benchmarks, briefly, so they cannot rot (figures only, no limits checked).
  echo "== signaling service benchmarks (short runs)"
  node server/bench.mjs 100 5 || status=1
  node server/bench-hostile.mjs --short || status=1
  return "$status"
}
if e2e_can_isolate; then
  (e2e_isolated bash -c "$(declare -f beside); beside") >"$beside_log" 2>&1 &
else
  beside >"$beside_log" 2>&1 &
fi
beside_pid=$!

# A private X server for the host tests that talk to X.
source scripts/lib/xvfb.sh
start_xvfb 1920x1080x24
trap 'stop_xvfb; kill "$beside_pid" 2>/dev/null || true' EXIT
for preset in ci tsan; do
  stage "host tests: $preset"
  ctest --preset "$preset" -j2 --output-on-failure
done
stop_xvfb
trap - EXIT

stage "page unit tests, signaling server, service and operator console tests (beside the host tests)"
beside_status=0
wait "$beside_pid" || beside_status=$?
cat "$beside_log"
rm -f "$beside_log"
((beside_status == 0)) || { echo "page, signaling or service tests failed" >&2; exit 1; }

# Every reader of outside bytes, fuzzed briefly from its corpus (fuzz/; long
# runs: scripts/fuzz.sh).
stage "fuzz targets: build"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
stage "fuzz targets: 10 s each, two at a time"
source scripts/lib/fuzz.sh
fuzz_brief 10

# The Windows executable and its tests under Wine, in a subshell: the Wine
# settings (HOME, WINEPREFIX, DISPLAY...) stay there.
stage "Windows"
(
  source scripts/lib/windows-stage.sh
  trap 'wine_stop; stop_xvfb; stop_xorg_dummy' EXIT
  windows_stage
)

# The helpdesk's release on Linux: the address check of scripts/helpdesk-build.sh,
# the release build (optimised, no test hooks) made into the Debian package,
# lintian on it, and the package installed with apt, started from its menu
# entry under Xvfb to its window, closed and purged (tests/release/).
stage "release: Linux build and Debian package"
(
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
  export SOURCE_DATE_EPOCH
  tests/release/helpdesk_address_test.sh
  cmake --preset release -DVELTRA_BUILD_BENCHMARKS=OFF >/dev/null
  nice -n 10 cmake --build --preset release --target brelvane_helpdesk
  if grep -a -q 'VELTRA_TEST_' build/release/src/brelvane_helpdesk; then
    echo "build/release/src/brelvane_helpdesk contiene i ganci di test (VELTRA_TEST_)" >&2
    exit 1
  fi
  source scripts/lib/deb-package.sh
  deb=$(make_deb build/release/src/brelvane_helpdesk build/release/pacchetto)
  lintian --fail-on error,warning "$deb"
  # The commit the build names (HEAD may have moved since it was configured).
  commit=$(sed -n 's/^#define VELTRA_COMMIT "\(.*\)"$/\1/p' build/release/generated/version/veltra_version.h)
  # The host's own ports on a loopback of its own, where the script may make one.
  run=()
  e2e_can_isolate && run=(e2e_isolated)
  "${run[@]}" tests/release/deb_package_test.sh "$deb" build/ci/tests/tools/x_close_window "$commit"
)

stage "whole-system tests"
run_e2e "$ROOT/build/ci"
stage ""
echo "== all tests passed in $((SECONDS - START)) s"
