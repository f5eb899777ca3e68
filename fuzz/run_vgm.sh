#!/usr/bin/env bash
# The test command's short fuzzing pass of the VGM reader, for a number of
# seconds from its kept corpus (fuzz/corpus/vgm) on a scratch copy:
#   fuzz/run_vgm.sh BUILD_DIR SECONDS
# A finding is left in BUILD_DIR/fuzz-vgm-findings and fails the run.
set -euo pipefail
build=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
work="$build/fuzz-vgm-corpus"
findings="$build/fuzz-vgm-findings"
rm -rf "$work" "$findings"
mkdir -p "$work" "$findings"
cp "$here"/corpus/vgm/* "$work"/

set +e
"$build/fuzz/fuzz_vgm" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -malloc_limit_mb=64 -max_len=16384 -dict="$here/korvo.dict" -artifact_prefix="$findings/" \
  -print_final_stats=1 "$work" 2>&1 | tail -25
status=${PIPESTATUS[0]}
set -e
if [ "$status" -ne 0 ] || [ -n "$(ls -A "$findings")" ]; then
  echo "fuzz (VGM): finding(s) in $findings"
  ls -l "$findings"
  exit 1
fi
echo "fuzz (VGM): no finding in ${seconds}s"
