#!/usr/bin/env bash
# What a user waits for: `player -render` of both pieces, whole process, by the wall clock,
# with the engine on one thread and on two (LANTERN_THREADS). Prints the multiple of real
# time (the piece's length over the run's wall time) as the minimum and the median of RUNS
# runs (default 3), and the wall times.
#
#   scripts/bench-render.sh [BUILD_DIR ...]     default: build
#
# Several build directories are measured in one go, run after run in turn, so that a
# before/after table comes from the same machine under the same load. A build from before
# the render pipeline ignores LANTERN_THREADS and renders on one thread both times.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-3}
builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=(build)
for i in "${!builds[@]}"; do
  build=${builds[$i]}
  for piece in full compo; do
    [ -x "$build/$piece/player" ] || { echo "no $build/$piece/player: build it first" >&2; exit 1; }
  done
  builds[$i]=$(cd "$build" && pwd)
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One render in its own directory; prints the wall seconds and the piece's seconds.
render() {
  local player=$1 threads=$2 dir
  dir=$(mktemp -d "$work/run.XXXX")
  local start end
  start=$(date +%s.%N)
  (cd "$dir" && LANTERN_THREADS=$threads "$player" -render > /dev/null)
  end=$(date +%s.%N)
  local wav bytes
  wav=$(ls "$dir"/*.wav)
  bytes=$(stat -c %s "$wav")
  rm -rf "$dir"
  awk -v s="$start" -v e="$end" -v b="$bytes" 'BEGIN { printf "%.3f %.3f\n", e - s, (b - 44) / 176400 }'
}

declare -A times length
for ((run = 1; run <= runs; run++)); do
  for piece in full compo; do
    for threads in 1 2; do
      for build in "${builds[@]}"; do
        read -r wall seconds < <(render "$build/$piece/player" "$threads")
        times[$build,$piece,$threads]+="$wall "
        length[$piece]=$seconds
      done
    done
  done
done

printf '%-28s %-6s %-8s %10s %10s %10s %10s\n' build piece threads "min ×rt" "median ×rt" "min s" "median s"
for build in "${builds[@]}"; do
  for piece in full compo; do
    for threads in 1 2; do
      # shellcheck disable=SC2086
      sorted=$(printf '%s\n' ${times[$build,$piece,$threads]} | sort -g)
      best=$(echo "$sorted" | head -1)
      median=$(echo "$sorted" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
      awk -v b="$build" -v p="$piece" -v t="$threads" -v l="${length[$piece]}" -v m="$best" -v d="$median" \
        'BEGIN { printf "%-28s %-6s %-8s %10.1f %10.1f %10.2f %10.2f\n", b, p, t, l / m, l / d, m, d }'
    done
  done
done
