#!/usr/bin/env bash
# Installs what is missing, builds korvo and its tools into build/ and plays
# an example song until a key is pressed. Arguments go to korvo as they are
# (a module or a log instead of the example, say): names are taken from the
# folder the script is started in, wherever the script lies.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/deps.sh" --play
# A build folder made before (by hand, say, with another generator) keeps
# its own settings: CMake refuses a second generator for it.
if [ -f "$root/build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$root/build" >/dev/null
else
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVO_TESTS=OFF \
    -DKORVO_BENCH=OFF >/dev/null
fi
cmake --build "$root/build"
if [ $# -eq 0 ]; then
  set -- "$root/examples/greensleeves.kob"
fi
exec "$root/build/src/driver/korvo" "$@"
