#!/usr/bin/env bash
# Runs the fuzz targets for as long as asked and prints, per target, the
# executions, executions per second, coverage and the new inputs found.
#
#   ./scripts/fuzz.sh [--seconds N] [--jobs N] [--keep] [target...]
#
# --seconds N  run each target N seconds (default 600)
# --jobs N     run N targets side by side (default 1), each under nice
# --keep       merge what the run found into fuzz/corpus/<target>/, minimised
#              (only inputs that reach new coverage are added)
# Without target names every target runs. New inputs collect in
# build/fuzz/found/<target>/ across runs; a failing input is kept in
# build/fuzz/failures/<target>/ and the script ends with a non-zero status.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
source scripts/lib/fuzz.sh

seconds=600
jobs=1
keep=0
targets=()
while (($#)); do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h | --help) sed -n '2,14p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
((${#targets[@]})) || mapfile -t targets < <(fuzz_targets)

logs="$FUZZ_BUILD/logs"
mkdir -p "$logs"
echo "== fuzzing ${#targets[@]} target(s), $seconds s each, $jobs at a time"
for target in "${targets[@]}"; do
  [ -x "$FUZZ_BUILD/fuzz/${target}_fuzz" ] || { echo "fuzz: no target $target" >&2; exit 2; }
  rm -f "$logs/$target.status"
done
failed=0
fuzz_many "$seconds" "$jobs" "$FUZZ_BUILD/found" "$logs" "${targets[@]}" || failed=1
echo "== logs in $logs"

if ((keep)); then
  for target in "${targets[@]}"; do
    before=$(find "fuzz/corpus/$target" -type f | wc -l)
    "$FUZZ_BUILD/fuzz/${target}_fuzz" -merge=1 "fuzz/corpus/$target" "$FUZZ_BUILD/found/$target" \
      >"$logs/$target.merge.log" 2>&1
    echo "$target: corpus $before -> $(find "fuzz/corpus/$target" -type f | wc -l) inputs"
  done
fi
exit "$failed"
