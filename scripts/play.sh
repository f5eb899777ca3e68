#!/usr/bin/env bash
# Installs what is missing, builds korvo and its tools into build/ and plays
# an example song until a key is pressed. A different module can be given as
# the first argument.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --play
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVO_TESTS=OFF -DKORVO_BENCH=OFF >/dev/null
cmake --build build
exec ./build/src/driver/korvo "${1:-examples/greensleeves.kob}"
