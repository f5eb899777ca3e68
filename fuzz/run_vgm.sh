#!/usr/bin/env bash
# Runs the VGM reader's harness for a number of seconds from seed logs that
# make_vgm_seeds writes into a scratch corpus:
#   fuzz/run_vgm.sh BUILD_DIR SECONDS
# A finding is left in BUILD_DIR/fuzz-vgm-findings and fails the run.
set -euo pipefail
build=$1
seconds=$2
work="$build/fuzz-vgm-corpus"
findings="$build/fuzz-vgm-findings"
rm -rf "$work" "$findings"
mkdir -p "$work" "$findings"
"$build/fuzz/make_vgm_seeds" "$work"

status=0
"$build/fuzz/fuzz_vgm" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -artifact_prefix="$findings/" -print_final_stats=1 "$work" 2>&1 | tail -25 || status=$?
status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ] || [ -n "$(ls -A "$findings")" ]; then
  echo "fuzz (VGM): finding(s) in $findings"
  ls -l "$findings"
  exit 1
fi
echo "fuzz (VGM): no finding in ${seconds}s"
