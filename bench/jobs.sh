#!/usr/bin/env bash
# How korvo-render -o DIR --jobs N scales over a collection: eight copies of
# the worst-case module rendered for S seconds each, on N threads pinned to
# N cores, against the same eight files on one thread. Prints, for each N,
# the median wall time of R runs, the throughput in seconds of music a
# second, the speed-up over one thread beside the bar (0.8 x N), and the
# CPU time of the whole run: when it stays that of one thread while the
# speed-up falls short, the threads waited for cores others were using.
# Usage, from a release build tree with the benchmarks built:
#   bench/jobs.sh [build-dir] [seconds] [runs] [first-core]
#   (default build/release 60 5 0; the cores first-core .. first-core+N-1)
set -euo pipefail
build=${1:-build/release}
seconds=${2:-60}
runs=${3:-5}
first=${4:-0}
cores=$(nproc)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

"$build/bench/worst-songs" "$out" >/dev/null
mkdir -p "$out/in" "$out/rendered"
for i in 1 2 3 4 5 6 7 8; do cp "$out/worst.kob" "$out/in/worst-$i.kob"; done

# measure N: "wall cpu" in seconds, the medians of RUNS renders on N
# threads (cpu: user + system time of the whole run, all threads).
measure() {
  local n=$1 walls=() cpus=()
  local last=$((first + n - 1)) TIMEFORMAT='%R %U %S' line
  for _ in $(seq "$runs"); do
    rm -f "$out/rendered/"*
    line=$({ time taskset -c "$first-$last" "$build/tools/render/korvo-render" \
      --seconds "$seconds" -o "$out/rendered" --jobs "$n" "$out/in/"*.kob >/dev/null; } 2>&1)
    walls+=("$(echo "$line" | awk '{ print $1 }')")
    cpus+=("$(echo "$line" | awk '{ print $2 + $3 }')")
  done
  local wall cpu
  wall=$(printf '%s\n' "${walls[@]}" | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }')
  cpu=$(printf '%s\n' "${cpus[@]}" | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }')
  echo "$wall $cpu"
}

echo "korvo-render -o, 8 x worst.kob for $seconds s each, median of $runs," \
  "cores $first.. (load now: $(cut -d' ' -f1 /proc/loadavg))"
echo "jobs   wall s   music s/s   speed-up   bar (0.8 x N)   cpu s"
one=$(measure 1)
for n in 1 2 4 8; do
  [ "$n" -le "$cores" ] || break
  m=$([ "$n" -eq 1 ] && echo "$one" || measure "$n")
  awk -v n="$n" -v m="$m" -v one="$one" -v s="$seconds" 'BEGIN {
    split(m, x, " "); split(one, y, " ")
    printf "%4d %8.2f %11.0f %9.2fx %9.1fx %13.2f\n", n, x[1], 8 * s / x[1], y[1] / x[1], 0.8 * n, x[2] }'
done
