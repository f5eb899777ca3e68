#!/usr/bin/env bash
# The ceilings of hostile input, measured on an optimised build: for each
# worst file of its kind (at most 16 MiB), an open's time and memory and the
# slowest render call per second of output; then an hour of output of a
# looping song played forever, with the memory it holds.
#   scripts/ceilings.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target ceilings >/dev/null
"$build/bench/ceilings"
"$build/bench/ceilings" forever 3600
