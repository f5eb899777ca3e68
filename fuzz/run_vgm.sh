#!/usr/bin/env bash
# The test command's short fuzzing pass of the VGM reader and, for a third
# of the time, of the web build's gzip inflater against zlib, each from its
# kept corpus (fuzz/corpus/vgm, fuzz/corpus/inflate) on a scratch copy:
#   fuzz/run_vgm.sh BUILD_DIR SECONDS
# A finding is left in BUILD_DIR/fuzz-vgm-findings and fails the run.
set -euo pipefail
build=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
findings="$build/fuzz-vgm-findings"
rm -rf "$findings"
mkdir -p "$findings"

status=0
run() {
  local name=$1 time=$2 work="$build/fuzz-$1-corpus" rc
  rm -rf "$work"
  mkdir -p "$work"
  cp "$here/corpus/$name"/* "$work"/
  echo "fuzz: $name for ${time}s"
  set +e
  "$build/fuzz/fuzz_$name" -max_total_time="$time" -timeout=10 -rss_limit_mb=2048 \
    -malloc_limit_mb=64 -max_len=16384 -dict="$here/korvo.dict" -artifact_prefix="$findings/" \
    -print_final_stats=1 "$work" 2>&1 | tail -25
  rc=${PIPESTATUS[0]}
  set -e
  [ "$rc" -eq 0 ] || status=1
}
run vgm $(( seconds - seconds / 3 ))
run inflate $(( seconds / 3 ))
if [ "$status" -ne 0 ] || [ -n "$(ls -A "$findings")" ]; then
  echo "fuzz (VGM): finding(s) in $findings"
  ls -l "$findings"
  exit 1
fi
echo "fuzz (VGM): no finding in ${seconds}s"
