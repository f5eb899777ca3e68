#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) over the sources in src/, with
# the compile commands of the build folder given (configured with
# CMAKE_EXPORT_COMPILE_COMMANDS=ON). Exits non-zero on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/tidy.sh BUILD-DIR}
[ -f "$build/compile_commands.json" ] || { echo "tidy: $build/compile_commands.json is missing"; exit 1; }
# Only the files this build compiles (the Windows layers are not built here).
mapfile -t files < <(git ls-files 'src/*.cpp' | while read -r f; do
  grep -qF "\"file\": \"$PWD/$f\"" "$build/compile_commands.json" && echo "$f"; done || true)
[ ${#files[@]} -gt 0 ] || { echo "tidy: no sources found in $build"; exit 1; }
printf '%s\n' "${files[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet 2>/dev/null
echo "tidy: ${#files[@]} files clean"
