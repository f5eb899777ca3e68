#!/usr/bin/env bash
# Runs the module harness for a number of seconds from the seed corpus:
#   fuzz/run.sh BUILD_DIR SECONDS [JOBS]
# The committed seeds are copied to a scratch corpus, so that a run never
# changes the tree; a finding is left in BUILD_DIR/fuzz-findings and fails
# the run.
set -euo pipefail
build=$1
seconds=$2
jobs=${3:-1}
here=$(cd "$(dirname "$0")" && pwd)
harness="$build/fuzz/fuzz_module"
work="$build/fuzz-corpus"
findings="$build/fuzz-findings"
rm -rf "$work" "$findings"
mkdir -p "$work" "$findings"
cp "$here"/corpus/* "$work"/ 2>/dev/null || true
cp "$here"/../examples/*.kob "$work"/ 2>/dev/null || true

args=(-max_total_time="$seconds" -timeout=10 -close_fd_mask=1 -rss_limit_mb=2048 -max_len=65536
      -artifact_prefix="$findings/" -print_final_stats=1)
status=0
if [ "$jobs" -gt 1 ]; then
  (cd "$build" && "$harness" "${args[@]}" -jobs="$jobs" -workers="$jobs" "$work") || status=$?
else
  "$harness" "${args[@]}" "$work" 2>&1 | tail -25 || status=$?
  status=${PIPESTATUS[0]}
fi
if [ "$status" -ne 0 ] || [ -n "$(ls -A "$findings")" ]; then
  echo "fuzz: finding(s) in $findings"
  ls -l "$findings"
  exit 1
fi
echo "fuzz: no finding in ${seconds}s"
