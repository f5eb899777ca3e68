#!/usr/bin/env bash
# A long fuzzing campaign in the background, one harness on each core given:
#   fuzz/campaign.sh BUILD_DIR OUT_DIR CORES HOURS
# e.g. fuzz/campaign.sh build/campaign build/campaign-out 10-14 3
# Each harness runs in sessions of SESSION seconds (default 1200); a new
# session takes the harness binary as it is then, so rebuilding BUILD_DIR on
# a newer tree moves the campaign onto it. Every session appends one line
# (harness, end time, executions, coverage, features, exit status) to
# OUT_DIR/sessions.tsv; findings land in OUT_DIR/findings/HARNESS/, the
# growing corpus in OUT_DIR/corpus/HARNESS/ (seeded from fuzz/corpus/).
# Stop it with: kill -- -$(cat OUT_DIR/campaign.pid)
set -euo pipefail
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
cores=$3
hours=$4
session=${SESSION:-1200}
here=$(cd "$(dirname "$0")" && pwd)
echo $$ >"$out/campaign.pid"
end=$(( $(date +%s) + hours * 3600 ))

# The cores, one a worker, as a list (10-14 -> 10 11 12 13 14).
list=()
IFS=, read -ra parts <<<"$cores"
for part in "${parts[@]}"; do
  if [[ $part == *-* ]]; then for ((c = ${part%-*}; c <= ${part#*-}; ++c)); do list+=("$c"); done
  else list+=("$part"); fi
done
# The harnesses in order of their cost per input: the slow ones get the
# spare cores first. HARNESSES (names, space-separated) gives another list;
# with more harnesses than cores, session s of worker w runs harness
# (w + s * workers), so that every harness gets its turn.
read -ra harnesses <<<"${HARNESSES:-fuzz_engine fuzz_module fuzz_api fuzz_vgm fuzz_inflate fuzz_engine fuzz_api}"

worker() {
  local turn=$1 core=$2
  mkdir -p "$out/logs"
  while [ "$(date +%s)" -lt "$end" ]; do
    local name=${harnesses[$((turn % ${#harnesses[@]}))]}
    local corpus="$out/corpus/$name" findings="$out/findings/$name"
    mkdir -p "$corpus" "$findings"
    if [ -d "$here/corpus/${name#fuzz_}" ]; then cp -n "$here/corpus/${name#fuzz_}"/* "$corpus"/ 2>/dev/null || true; fi
    local left=$(( end - $(date +%s) )) log="$out/logs/$name-$core.log" rc=0
    [ "$left" -gt "$session" ] && left=$session
    taskset -c "$core" "$build/fuzz/$name" -dict="$here/korvo.dict" -max_total_time="$left" \
      -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=64 -max_len=16384 -print_final_stats=1 \
      -artifact_prefix="$findings/" "$corpus" >"$log" 2>&1 || rc=$?
    local execs cov ft
    execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
    [ -n "$execs" ] || execs=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#' || true)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
    ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$(date -u +%FT%TZ)" "${execs:-0}" "${cov:-0}" \
      "${ft:-0}" "$rc" >>"$out/sessions.tsv"
    [ "$rc" -eq 0 ] || cp "$log" "$findings/session-$(date +%s).log"
    [ "${#harnesses[@]}" -le "${#list[@]}" ] || turn=$(( turn + ${#list[@]} ))
  done
}

for i in "${!list[@]}"; do
  worker "$i" "${list[$i]}" &
done
wait
