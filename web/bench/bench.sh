#!/usr/bin/env bash
# The web player's figures (a benchmark, not a test): render speed of the
# hardest song in Chromium and under Node against the native korvo-render,
# the size of build/web/ (plain and gzipped), and the time from picking a
# file to its first sound in the page. From the top of the tree, after a
# release build:
#   web/bench/bench.sh [NATIVE-BUILD-DIR]    (default build/release)
set -euo pipefail
cd "$(dirname "$0")/../.."
native=${1:-build/release}
for program in tools/render/korvo-render bench/worst-songs; do
  [ -x "$native/$program" ] || { echo "web bench: no $native/$program (build the native tree first)" >&2; exit 1; }
done
bash scripts/web.sh build >/dev/null
songs=$(mktemp -d)
trap 'rm -rf "$songs"' EXIT
"$native/bench/worst-songs" "$songs"

seconds=120
# The native render of the same span, best of three, as seconds of wall time.
native_time() {
  local best=""
  for _ in 1 2 3; do
    local start end
    start=$(date +%s.%N)
    "$native/tools/render/korvo-render" --seconds "$seconds" "$1" - >/dev/null
    end=$(date +%s.%N)
    best=$(awk -v a="$start" -v b="$end" -v best="$best" 'BEGIN { t = b - a; print (best == "" || t < best) ? t : best }')
  done
  echo "$best"
}
echo "native korvo-render, best of 3 (${seconds} s of each song):"
for song in "$songs/worst.kob" "$songs/worst-rhythm.vgm" examples/canon.kob; do
  t=$(native_time "$song")
  awk -v n="$(basename "$song")" -v t="$t" -v s="$seconds" 'BEGIN { printf "  %-18s %7.0f x real time\n", n, s / t }'
done
KORVO_RENDER="$PWD/$native/tools/render/korvo-render" KORVO_BENCH_SONGS="$songs" KORVO_BENCH_SECONDS="$seconds" \
  node web/bench/bench.mjs
