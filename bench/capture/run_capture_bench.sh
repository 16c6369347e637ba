#!/usr/bin/env bash
# Runs the capture benchmark on a private 3840x2160 Xvfb. Build first, in an
# optimised configuration:
#   cmake --preset bench && cmake --build --preset bench --target capture_bench
# Usage: bench/capture/run_capture_bench.sh [build dir] [benchmark options...]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build/bench}
shift || true
source scripts/lib/xvfb.sh
start_xvfb 3840x2160x24
trap stop_xvfb EXIT
VELTRA_BENCH_XSERVER_PID=$XVFB_PID "$BUILD/bench/capture/capture_bench" \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
