#!/usr/bin/env bash
# Instructions per output sample of the benchmark cases, counted by callgrind:
# each case runs once with a fixed number of iterations, only its measured
# loop is counted (--toggle-collect), and the count is divided by the
# samples the case reports. Usage, from a release build tree:
#   bench/instructions.sh [build-dir]     (default build/release)
set -euo pipefail
build=${1:-build/release}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# count NAME PROGRAM FILTER FUNCTION ITERATIONS: print NAME and its figure.
count() {
  local name=$1 program=$2 filter=$3 function=$4 iterations=$5
  local file="$out/${name//\//-}"
  KORVO_BENCH_ITERATIONS=$iterations valgrind --tool=callgrind --toggle-collect="$function" \
    --callgrind-out-file="$file.cg" "$build/bench/$program" --benchmark_filter="^$filter/" \
    --benchmark_format=json >"$file.json" 2>"$file.log" || { cat "$file.log"; exit 1; }
  local instructions samples
  instructions=$(awk '/^totals:/ {print $2}' "$file.cg")
  samples=$(sed -nE 's/.*"samples": ([0-9.e+]+).*/\1/p' "$file.json" | head -1)
  awk -v n="$name" -v i="$instructions" -v s="$samples" 'BEGIN { printf "%-36s %8.1f\n", n, i / s }'
}

echo "instructions per output sample"
count chip/eighteenOperators/1 bench_fmchip BM_EighteenOperators/1 '*renderCalls*' 200000
count chip/eighteenOperators/64 bench_fmchip BM_EighteenOperators/64 '*renderCalls*' 4000
count chip/eighteenOperators/882 bench_fmchip BM_EighteenOperators/882 '*renderCalls*' 300
count chip/rhythmSection/882 bench_fmchip BM_RhythmSection/882 '*renderCalls*' 300
count chip/silent/882 bench_fmchip BM_SilentChip/882 '*renderCalls*' 300
count whole/canon bench_render wholePath/canon '*renderSong*' 1
count whole/eighteenOperators bench_render wholePath/eighteenOperators '*renderSong*' 1
count library/canon bench_library libraryRender/canon '*renderMinute*' 1
count library/firstSeek/180 bench_library firstSeek/canon/180 '*secondsOf*' 1
count library/playedSeek bench_library playedSeek/canon '*secondsOf*' 20
