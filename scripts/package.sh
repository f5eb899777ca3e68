#!/usr/bin/env bash
# Makes korvo's Debian packages into build/packages/: korvo, libkorvo0,
# libkorvo-dev and gstreamer1.0-korvo (packaging/CMakeLists.txt says what
# each holds), with CPack from a release build for the prefix /usr.
#
#   scripts/package.sh            configures and builds build/package for it
#   scripts/package.sh BUILD-DIR  packs a release tree already configured
#                                 with -DCMAKE_INSTALL_PREFIX=/usr (the test
#                                 command packs its own release tree so)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --package

build=${1:-}
if [ -z "$build" ]; then
  build=build/package
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DKORVO_TESTS=OFF -DKORVO_BENCH=OFF >/dev/null
fi
cache="$build/CMakeCache.txt"
[ -f "$cache" ] || { echo "package.sh: $build is not a configured build folder" >&2; exit 2; }
setting() { sed -n "s/^$1:[A-Z]*=//p" "$cache"; }
# The packages install under /usr, in Debian's multiarch library folder
# (GNUInstallDirs picks lib/<triplet> for that prefix), built optimised and
# without sanitizers: a tree configured otherwise would pack other files.
if [ "$(setting CMAKE_INSTALL_PREFIX)" != /usr ] || [ "$(setting CMAKE_BUILD_TYPE)" != Release ] ||
   [ -n "$(setting KORVO_SANITIZE)" ]; then
  echo "package.sh: $build is not a release build for the prefix /usr" \
       "(configure it with -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr)" >&2
  exit 2
fi
cmake --build "$build" -j "$(nproc)" >/dev/null

out=build/packages
rm -rf "$out" "$build/cpack"
cpack --config "$build/CPackConfig.cmake" -B "$build/cpack" >"$build/cpack.log" 2>&1 \
  || { cat "$build/cpack.log" >&2; echo "package.sh: cpack failed" >&2; exit 1; }
mkdir -p "$out"
mv "$build"/cpack/*.deb "$out"/
ls -1 "$out"
