#!/usr/bin/env bash
# The host's cost per frame (scale and encode) beside libjpeg-turbo's own
# tjbench compressing the same output-size picture at quality 85, with full
# colour (4:4:4) and with the colour halved (4:2:0), in one run. Figures are
# processor time per picture: the bench's thread time (median), and for
# tjbench its wall time per picture times the share of the run it had the
# processor (user + system over real), which a busy machine blurs somewhat;
# the bench's own "jpeg alone" (the same library on the same pixels) is the
# steadier peer figure and gets a ratio too. Everything runs RUNS times
# (default 3) and the least figure is kept, the steadiest on a shared machine.
# Build first, in an optimised configuration:
#   cmake --preset bench && cmake --build --preset bench --target frame_encode_bench
# Usage: RUNS=n bench/capture/run_frame_encode_bench.sh [build dir] [frames] [tjbench seconds]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build/bench}
FRAMES=${2:-300}
SECONDS_EACH=${3:-4}
RUNS=${RUNS:-3}
BENCH=$BUILD/bench/capture/frame_encode_bench
command -v tjbench >/dev/null || { echo "tjbench mancante: ./scripts/install-deps.sh" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$BENCH" --ppm "$tmp"

uptime
for _ in $(seq "$RUNS"); do "$BENCH" "$FRAMES" | tee -a "$tmp/host.txt"; done

# The least median processor time of the bench lines whose name contains $1.
cpu_of() {
  awk -v name="$1" 'index($0, name) { for (i = 1; i <= NF; ++i) if ($i == "cpu") print $(i + 2) }' \
    "$tmp/host.txt" | sort -n | head -1
}

rows=()
for sizes in 1920x1080:1280x720 3840x2160:2560x1440; do
  src=${sizes%%:*} dst=${sizes##*:}
  for sub in 444 420; do
    colour="${sub:0:1}:${sub:1:1}:${sub:2:1}"
    TIMEFORMAT='%U %S %R'
    tj=""
    for _ in $(seq "$RUNS"); do
      { time tjbench "$tmp/desktop-$dst.ppm" 85 -subsamp "$sub" -bgrx -componly -nowrite \
          -benchtime "$SECONDS_EACH" -warmup 1 >"$tmp/tj.txt"; } 2>"$tmp/time.txt"
      fps=$(awk '/Frame rate/ { print $5 }' "$tmp/tj.txt")
      read -r user sys real <"$tmp/time.txt"
      tj=$(awk -v f="$fps" -v u="$user" -v s="$sys" -v r="$real" -v best="$tj" \
        'BEGIN { t = 1000 / f * (u + s) / r; if (best != "" && best < t) t = best; printf "%.2f", t }')
    done
    host=$(cpu_of "$src -> $dst, scale+jpeg $colour")
    scale=$(cpu_of "$src -> $dst, scale alone")
    alone=$(cpu_of "$dst, jpeg alone $colour")
    ratio=$(awk -v h="$host" -v t="$tj" 'BEGIN { printf "%.2f", h / t }')
    ratio_alone=$(awk -v h="$host" -v t="$alone" 'BEGIN { printf "%.2f", h / t }')
    rows+=("$(printf '%-22s %-6s %8s %8s %8s %8s %8s %8s' "$src -> $dst" "$colour" "$host" "$scale" \
      "$alone" "$tj" "$ratio" "$ratio_alone")")
  done
done
uptime
printf '%-22s %-6s %8s %8s %8s %8s %8s %8s\n' "ms cpu per picture" colour host scale jpeg tjbench \
  host/tj host/jpeg
printf '%s\n' "${rows[@]}"
