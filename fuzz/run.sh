#!/usr/bin/env bash
# The test command's short fuzzing pass: the module paths, the library's API
# and the song engine's seeks and repeats, a third of a number of seconds
# each, from the kept corpus of each (fuzz/corpus/NAME) and the examples:
#   fuzz/run.sh BUILD_DIR SECONDS [JOBS]
# Each harness works on a scratch copy of its corpus, so that a run never
# changes the tree; a finding is left in BUILD_DIR/fuzz-findings and fails
# the run. The long campaign is fuzz/campaign.sh.
set -euo pipefail
build=$1
seconds=$2
jobs=${3:-1}
here=$(cd "$(dirname "$0")" && pwd)
findings="$build/fuzz-findings"
rm -rf "$findings"
mkdir -p "$findings"
third=$(( (seconds + 2) / 3 ))

status=0
for name in module api engine; do
  harness="$build/fuzz/fuzz_$name"
  work="$build/fuzz-corpus-$name"
  rm -rf "$work"
  mkdir -p "$work"
  cp "$here/corpus/$name"/* "$work"/
  if [ "$name" != engine ]; then cp "$here"/../examples/*.kob "$work"/; fi
  args=(-max_total_time="$third" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=64
        -max_len=16384 -dict="$here/korvo.dict" -artifact_prefix="$findings/"
        -print_final_stats=1)
  echo "fuzz: $name for ${third}s"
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
