#!/usr/bin/env bash
# The web player's tests: builds build/web/ and build/npm/ (scripts/web.sh
# build), then runs web/test/ under Node's test runner: the module API and
# the page in Debian's Chromium (driven by playwright-core from
# web/test/node_modules), and the npm package from its tarball. Samples are
# compared with korvo-render of a native build.
#   scripts/web-test.sh [NATIVE-BUILD-DIR]    (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."

native=${1:-build/release}
render="$native/tools/render/korvo-render"
if [ ! -x "$render" ]; then
  echo "web-test: no $render (build the native tree's korvo-render first)" >&2
  exit 1
fi
bash scripts/deps.sh
bash scripts/web.sh build

logs=build/test-logs
mkdir -p "$logs"
export KORVO_RENDER="$PWD/$render" KORVO_INFO="$PWD/$native/tools/info/korvo-info"
export KORVO_WEB="$PWD/build/web" KORVO_NPM="$PWD/build/npm"
# The malformed tables' files, written by the native tree's test program.
export KORVO_MALFORMED_FILES="$PWD/$native/tests/tools/malformed-files"
export KORVO_TEST_LOGS="$PWD/$logs"
echo "web-test: node $(node --version), $(chromium --version 2>/dev/null || echo 'chromium: see CHROMIUM')"
node --test web/test/*.test.mjs
