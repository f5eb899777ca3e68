#!/usr/bin/env bash
# Instructions per output sample of the benchmark cases, counted by callgrind:
# each case runs once with a fixed number of iterations, only its measured
# loop is counted (--toggle-collect), and the count is divided by the
# samples the case reports. The whole path is korvo-render itself: each song
# is rendered for two lengths and the difference of the two counts, divided
# by the difference of the lengths, is its cost per sample, without the
# start-up; the chip's part of it is the same difference of the chip's render
# call's inclusive counts. Usage, from a release build tree:
#   bench/instructions.sh [build-dir] [cases]   (default build/release; cases
#   "whole" for the korvo-render figures alone)
set -euo pipefail
build=${1:-build/release}
cases=${2:-all}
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

# render NAME FILE SECONDS: callgrind counts of korvo-render's whole run and
# of the chip's render call within it, as "total chip".
render() {
  local name=$1 file=$2 seconds=$3
  local cg="$out/${name//\//-}-$seconds.cg"
  valgrind --tool=callgrind --callgrind-out-file="$cg" "$build/tools/render/korvo-render" \
    --seconds "$seconds" "$file" - >/dev/null 2>"$cg.log" || { cat "$cg.log"; exit 1; }
  local total chip
  total=$(awk '/^totals:/ {print $2}' "$cg")
  chip=$(callgrind_annotate --inclusive=yes "$cg" 2>/dev/null |
    awk '/:fmChipRender[A-Za-z]*\(/ {gsub(",", "", $1); print $1; exit}')
  echo "$total ${chip:-0}"
}

# whole NAME FILE: korvo-render's instructions per sample (whole path and the
# chip's part of it) from the difference of a 10 s and a 30 s render.
whole() {
  local name=$1 file=$2 short long
  short=$(render "$name" "$file" 10)
  long=$(render "$name" "$file" 30)
  awk -v n="$name" -v a="$short" -v b="$long" 'BEGIN {
    split(a, x, " "); split(b, y, " "); s = 20 * 44100
    printf "%-36s %8.1f %8.1f\n", n, (y[1] - x[1]) / s, (y[2] - x[2]) / s }'
}

songs="$build/bench/songs"
mkdir -p "$songs"
"$build/bench/worst-songs" "$songs"
here=$(cd "$(dirname "$0")/.." && pwd)
echo "korvo-render, instructions per output sample    whole     chip"
whole whole/worst "$songs/worst.kob"
whole whole/worstRhythm "$songs/worst-rhythm.vgm"
for example in canon greensleeves mountain_king; do
  whole "whole/$example" "$here/examples/$example.kob"
done
whole whole/silence "$songs/silence.kob"
[ "$cases" = whole ] && exit 0

echo "instructions per output sample"
count chip/eighteenOperators/1 bench_fmchip BM_EighteenOperators/1 '*renderCalls*' 200000
count chip/eighteenOperators/4 bench_fmchip BM_EighteenOperators/4 '*renderCalls*' 50000
count chip/eighteenOperators/64 bench_fmchip BM_EighteenOperators/64 '*renderCalls*' 4000
count chip/eighteenOperators/882 bench_fmchip BM_EighteenOperators/882 '*renderCalls*' 300
count chip/rhythmSection/882 bench_fmchip BM_RhythmSection/882 '*renderCalls*' 300
count chip/silent/882 bench_fmchip BM_SilentChip/882 '*renderCalls*' 300
for log in melodicPlain melodicMasked melodicStems melodicStereo rhythmPlain rhythmStems \
  rhythmStereo; do
  count "chip/log/$log" bench_fmchip "BM_Log/$log" '*playLog*' 1
done
for log in melodicPlain/1 melodicPlain/4 rhythmPlain/1 rhythmStems/1 rhythmStereo/1; do
  count "chip/logInShortCalls/$log" bench_fmchip "BM_LogInShortCalls/$log" '*playLog*' 1
done
count whole/canon bench_render wholePath/canon '*renderSong*' 1
count whole/eighteenOperators bench_render wholePath/eighteenOperators '*renderSong*' 1
count library/canon bench_library libraryRender/canon '*renderMinute*' 1
count library/worst bench_library libraryRender/worst '*renderMinute*' 1
count library/worstRhythm bench_library libraryRender/worstRhythm '*renderMinute*' 1
count library/firstSeek/180 bench_library firstSeek/canon/180 '*secondsOf*' 1
count library/firstSeek/worst/180 bench_library firstSeek/worst/180 '*secondsOf*' 1
count library/firstSeek/worstRhythm/180 bench_library firstSeek/worstRhythm/180 '*secondsOf*' 1
count library/playedSeek bench_library playedSeek/canon '*secondsOf*' 20
