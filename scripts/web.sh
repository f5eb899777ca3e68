#!/usr/bin/env bash
# korvo's web player. `./scripts/web.sh build` compiles libkorvo to
# WebAssembly (clang 14 and the WASI libc, from Debian's packages) and
# writes the page to build/web/ and the npm package's folder to build/npm/;
# `./scripts/web.sh` builds, then serves build/web/ on
# http://127.0.0.1:8080/ (PORT=N for another port) until Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-serve}
case "$mode" in
  build|serve) ;;
  *) echo "usage: scripts/web.sh [build|serve]" >&2; exit 2 ;;
esac

bash scripts/deps.sh --web
mkdir -p build
log=build/web-build.log
# The library as the tree lists it, built for wasm32 with the web glue.
if ! { cmake -S web -B build/wasm -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/web/wasi.cmake" \
         -DCMAKE_BUILD_TYPE=MinSizeRel &&
       cmake --build build/wasm --target korvo_wasm -j "${KORVO_JOBS:-$(nproc)}"; } >"$log" 2>&1; then
  tail -40 "$log"
  echo "web: the WebAssembly build failed (whole log: $log)" >&2
  exit 1
fi

version=$(sed -nE 's/^#define KORVO_VERSION_(MAJOR|MINOR|PATCH) ([0-9]+)$/\2/p' include/korvo.h | paste -sd.)

# The page: its files, the module and the library, and the examples.
rm -rf build/web build/npm
mkdir -p build/web/examples build/npm
cp web/page/index.html web/page/style.css web/page/player.js web/page/worklet.js \
   web/page/save-worker.js web/korvo.js build/wasm/korvo.wasm build/web/
cp examples/*.kob build/web/examples/

# The npm package: the module, its declarations and the library, at the
# library's version.
cp web/korvo.js web/korvo.d.ts build/wasm/korvo.wasm LICENSE build/npm/
cp web/npm-readme.md build/npm/README.md
sed -E "s/\"version\": \"[^\"]*\"/\"version\": \"$version\"/" web/package.json >build/npm/package.json

plain=$(find build/web -type f -printf '%s\n' | awk '{ n += $1 } END { print n }')
packed=$(find build/web -type f -exec gzip -9 -c {} \; | wc -c)
echo "web: build/web/ holds $((plain / 1024)) KiB ($((packed / 1024)) KiB gzipped, file by file)"

if [ "$mode" = serve ]; then
  port=${PORT:-8080}
  echo "web: korvo plays at http://127.0.0.1:$port/ (Ctrl-C stops)"
  exec python3 -m http.server "$port" --bind 127.0.0.1 --directory build/web
fi
