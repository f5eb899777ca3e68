#!/usr/bin/env bash
# Runs each harness (the module paths, then the library's API on modules
# and VGM logs) for half of a number of seconds from the seed corpus:
#   fuzz/run.sh BUILD_DIR SECONDS [JOBS]
# The committed seeds and the examples are copied to a scratch corpus for
# each, so that a run never changes the tree; a finding is left in
# BUILD_DIR/fuzz-findings and fails the run.
set -euo pipefail
build=$1
seconds=$2
jobs=${3:-1}
here=$(cd "$(dirname "$0")" && pwd)
findings="$build/fuzz-findings"
rm -rf "$findings"
mkdir -p "$findings"
half=$(( (seconds + 1) / 2 ))

status=0
for name in fuzz_module fuzz_api; do
  harness="$build/fuzz/$name"
  work="$build/fuzz-corpus-$name"
  rm -rf "$work"
  mkdir -p "$work"
  cp "$here"/corpus/* "$work"/
  cp "$here"/../examples/*.kob "$work"/
  # The library's API opens VGM logs too: the VGM harness's seed logs.
  if [ "$name" = fuzz_api ]; then "$build/fuzz/make_vgm_seeds" "$work"; fi
  args=(-max_total_time="$half" -timeout=10 -rss_limit_mb=2048 -max_len=65536
        -artifact_prefix="$findings/" -print_final_stats=1)
  echo "fuzz: $name for ${half}s"
  if [ "$jobs" -gt 1 ]; then
    (cd "$build" && "$harness" "${args[@]}" -jobs="$jobs" -workers="$jobs" "$work") || status=$?
  else
    set +e
    "$harness" "${args[@]}" "$work" 2>&1 | tail -25
    rc=${PIPESTATUS[0]}
    set -e
    [ "$rc" -eq 0 ] || status=1
  fi
done
if [ "$status" -ne 0 ] || [ -n "$(ls -A "$findings")" ]; then
  echo "fuzz: finding(s) in $findings"
  ls -l "$findings"
  exit 1
fi
echo "fuzz: no finding in ${seconds}s"
