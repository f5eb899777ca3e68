#!/usr/bin/env bash
# The web player's tests: builds build/web/ and build/npm/ (scripts/web.sh
# build), then runs web/test/ under Node's test runner: the module API and
# the page in Debian's Chromium (driven by playwright-core from
# web/test/node_modules), and the npm package from its tarball. Samples are
# compared with korvo-render of a native build and, with channels muted or
# panned, with the native library's (tests/web/web-channels-render).
#   scripts/web-test.sh [NATIVE-BUILD-DIR]    (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."

native=${1:-build/release}
render="$native/tools/render/korvo-render"
for tool in "$render" "$native/tests/web/web-channels-render" "$native/bench/worst-songs"; do
  if [ ! -x "$tool" ]; then
    echo "web-test: no $tool (build the native tree first)" >&2
    exit 1
  fi
done
bash scripts/deps.sh
bash scripts/web.sh build

logs=build/test-logs
mkdir -p "$logs"
export KORVO_RENDER="$PWD/$render" KORVO_INFO="$PWD/$native/tools/info/korvo-info"
export KORVO_WORST_SONGS="$PWD/$native/bench/worst-songs"
export KORVO_CHANNELS_RENDER="$PWD/$native/tests/web/web-channels-render"
export KORVO_WEB="$PWD/build/web" KORVO_NPM="$PWD/build/npm"
# The malformed tables' files, written by the native tree's test program.
export KORVO_MALFORMED_FILES="$PWD/$native/tests/tools/malformed-files"
export KORVO_TEST_LOGS="$PWD/$logs"
echo "web-test: node $(node --version), $(chromium --version 2>/dev/null || echo 'chromium: see CHROMIUM')"
node --test web/test/*.test.mjs
