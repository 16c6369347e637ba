# Runs of the fuzz targets (fuzz/), shared by scripts/test.sh (a brief run of
# each) and scripts/fuzz.sh (runs as long as asked). Needs ROOT and a built
# fuzz preset. A run fails on a crash, a sanitizer report, an input that takes
# over 1 s, or a broken property; libFuzzer keeps the input that did it in
# build/fuzz/failures/<target>/.

FUZZ_BUILD="$ROOT/build/fuzz"

# The targets, one a line, as fuzz/CMakeLists.txt lists them.
fuzz_targets() {
  cat "$FUZZ_BUILD/fuzz_targets.txt"
}

# fuzz_run <target> <seconds> <folder for new inputs> <log>: runs the target
# under nice from its corpus and its regression inputs (each of them is run first).
fuzz_run() {
  local target=$1 seconds=$2 found=$3 log=$4
  local failures="$FUZZ_BUILD/failures/$target"
  mkdir -p "$found" "$failures"
  local inputs=("$found" "$ROOT/fuzz/corpus/$target")
  [ ! -d "$ROOT/fuzz/regressions/$target" ] || inputs+=("$ROOT/fuzz/regressions/$target")
  nice -n 10 "$FUZZ_BUILD/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$failures/" "${inputs[@]}" >"$log" 2>&1
}

# fuzz_summary <target> <log>: one line with the run's figures: its length,
# executions, executions per second, coverage (edges, features), the corpus
# it ended with and the new inputs it found.
fuzz_summary() {
  local target=$1 log=$2
  local done seconds runs rate added cov ft corp
  done=$(grep -E '^#[0-9]+[[:space:]]+(DONE|pulse|NEW|REDUCE|INITED)' "$log" | tail -1)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  added=$(sed -n 's/^stat::new_units_added: *//p' "$log")
  seconds=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log")
  # A run that stopped on a failure prints no length: executions over their rate.
  [ -n "$seconds" ] || [ -z "$rate" ] || ((rate == 0)) || seconds="~$((runs / rate))"
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$done")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$done")
  corp=$(sed -n 's/.* corp: \([0-9]*\/[0-9]*[a-zA-Z]*\).*/\1/p' <<<"$done")
  printf '%-16s %6s s %11s runs %8s exec/s  cov %5s  ft %6s  corpus %-10s new %s\n' \
    "$target" "$seconds" "${runs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "${added:-?}"
}

# fuzz_failed <target> <log>: prints why the run failed and where its input is.
fuzz_failed() {
  local target=$1 log=$2
  echo "fuzz: $target failed; its log is $log" >&2
  grep -E 'property broken|ERROR: |SUMMARY: |Test unit written to' "$log" >&2 || tail -20 "$log" >&2
}

# fuzz_many <seconds> <side by side> <folder for new inputs> <log folder>
# <target...>: runs the targets, that many at a time, each with its new inputs
# in <folder>/<target> and its log in <log folder>/<target>.log; then prints,
# per target, why it failed or its figures. Fails when any target failed.
fuzz_many() {
  local seconds=$1 lanes=$2 found=$3 logs=$4 target failed=0
  shift 4
  for target in "$@"; do
    while (($(jobs -rp | wc -l) >= lanes)); do wait -n || true; done
    (
      status=0
      fuzz_run "$target" "$seconds" "$found/$target" "$logs/$target.log" || status=$?
      echo "$status" >"$logs/$target.status"
    ) &
  done
  wait
  for target in "$@"; do
    if [ "$(cat "$logs/$target.status")" != 0 ]; then
      fuzz_failed "$target" "$logs/$target.log"
      failed=1
    else
      fuzz_summary "$target" "$logs/$target.log"
    fi
  done
  return "$failed"
}

# fuzz_brief <seconds> [side by side]: each target for that long from its
# corpus, two at a time by default (one per core), new inputs thrown away; a
# failed target's log is kept in build/fuzz/failures/.
fuzz_brief() {
  local seconds=$1 lanes=${2:-2} scratch target status=0
  local -a targets
  mapfile -t targets < <(fuzz_targets)
  scratch=$(mktemp -d)
  fuzz_many "$seconds" "$lanes" "$scratch" "$scratch" "${targets[@]}" || status=$?
  for target in "${targets[@]}"; do
    [ "$(cat "$scratch/$target.status")" = 0 ] || cp "$scratch/$target.log" "$FUZZ_BUILD/failures/$target.log"
  done
  rm -rf "$scratch"
  return "$status"
}
