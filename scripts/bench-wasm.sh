#!/usr/bin/env bash
# The full piece rendered by the WebAssembly module in node (lantern.mjs, one thread) beside
# the native render on one thread (LANTERN_THREADS=1 player -render), run after run in turn.
# Prints the wall and CPU seconds of each as the minimum and the median of RUNS runs (default
# 3), and the ratio of the minimum wall times. The module's time is the render alone; the
# player's is the whole process (its start-up is a few milliseconds).
#
#   scripts/bench-wasm.sh [BUILD_DIR]     default: build (with build/wasm from wasm/build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-3}
build=$(cd "${1:-build}" && pwd)
for need in "$build/full/player" "$build/songs/full.img" "$build/wasm/lantern.wasm"; do
  [ -e "$need" ] || { echo "no $need: build it first (scripts/build.sh)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

native() {
  local start end
  start=$(date +%s.%N)
  local cpu
  cpu=$( { cd "$work" && LANTERN_THREADS=1 /usr/bin/time -f '%U %S' "$build/full/player" -render > /dev/null; } 2>&1 | tail -1)
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" -v c="$cpu" 'BEGIN { split(c, t, " "); printf "%.3f %.3f\n", e - s, t[1] + t[2] }'
  rm -f "$work"/*.wav
}

wasm() {
  node wasm/render-piece.mjs "$build/wasm/lantern.mjs" "$build/songs/full.img" | awk '{ print $2, $3 }'
}

: > "$work/native"
: > "$work/wasm"
for ((run = 1; run <= runs; ++run)); do
  native >> "$work/native"
  wasm >> "$work/wasm"
done

# min and median of column $2 of file $1
stats() { sort -n -k"$2" "$1" | awk -v k="$2" '{ v[NR] = $k } END { printf "%.2f %.2f", v[1], v[int((NR + 1) / 2)] }'; }
read -r native_wall_min native_wall_median <<< "$(stats "$work/native" 1)"
read -r native_cpu_min native_cpu_median <<< "$(stats "$work/native" 2)"
read -r wasm_wall_min wasm_wall_median <<< "$(stats "$work/wasm" 1)"
read -r wasm_cpu_min wasm_cpu_median <<< "$(stats "$work/wasm" 2)"
printf '%-32s %-22s %-22s\n' "full piece, one thread ($runs runs)" "wall s (min / median)" "CPU s (min / median)"
printf '%-32s %-22s %-22s\n' "native player -render" "$native_wall_min / $native_wall_median" "$native_cpu_min / $native_cpu_median"
printf '%-32s %-22s %-22s\n' "wasm in node $(node --version)" "$wasm_wall_min / $wasm_wall_median" "$wasm_cpu_min / $wasm_cpu_median"
awk -v w="$wasm_wall_min" -v n="$native_wall_min" -v wc="$wasm_cpu_min" -v nc="$native_cpu_min" \
  'BEGIN { printf "wasm / native: %.2fx by wall time, %.2fx by CPU time (minimums)\n", w / n, wc / nc }'
