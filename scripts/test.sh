#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the optimised
# suite, the suite under AddressSanitizer + UndefinedBehaviorSanitizer (whose
# leak checker also covers the end-to-end runs of korvo), the threaded tests
# under ThreadSanitizer, clang-tidy on src/, a Windows cross-build whose
# korvo.exe and libkorvo.dll are then run under Wine, a short benchmark smoke
# run, every combination of the build options configured (three built, two
# of those tested) and fuzzing passes (60 seconds on modules, 30 on VGM logs).
# Between them, the Debian packages are built, checked by lintian, and
# installed, used and purged in a clean Debian 12 root (as root only).
# KORVO_SKIP_FUZZ=1 skips the fuzzing passes.
set -euo pipefail
cd "$(dirname "$0")/.."

# stage TITLE: starts a stage. Its "===" line carries the time of day; the
# "---" line that ends the stage before it, that stage's length; the table
# at the end (stage_times), every stage's length.
stage_title=""
stage_began=$SECONDS
stage_table=()
stage_end() {
  [ -n "$stage_title" ] || return 0
  local took=$((SECONDS - stage_began))
  local line
  line=$(printf '%4dm%02ds  %s' $((took / 60)) $((took % 60)) "$stage_title")
  echo "--- $(date -u +%T) $line"
  stage_table+=("$line")
  stage_title=""
}
stage() {
  stage_end
  stage_title=$1
  stage_began=$SECONDS
  echo "=== $(date -u +%T) $1"
}
stage_times() {
  stage_end
  echo "Stage times:"
  printf '%s\n' "${stage_table[@]}"
  echo "$((SECONDS / 60))m$(printf %02d $((SECONDS % 60)))s in all"
}

stage "set-up: the packages the tests need"
bash scripts/deps.sh

jobs=$(nproc)
logs=build/test-logs
mkdir -p "$logs"

# The clean Debian 12 root that the packages are installed into is made in
# the background while the trees build (it is mostly downloads); the
# package stage waits for it. It is stopped, and its mounts undone, on
# every way out of this script.
root_prep=""
if [ "$(id -u)" -eq 0 ]; then
  # In a process group of its own, so that stopping it stops what it runs.
  setsid bash tests/install/debian_packages.sh --prepare build/package-test \
    >"$logs/package-root.log" 2>&1 </dev/null &
  root_prep=$!
fi
stop_root_prep() {
  [ -n "$root_prep" ] || return 0
  kill -TERM -- "-$root_prep" 2>/dev/null || true
  wait "$root_prep" 2>/dev/null || true
}
trap stop_root_prep EXIT
passed=0
failed=0

# run_tests NAME BUILD-DIR CTEST-ARGS...: run one tree's tests, count them.
run_tests() {
  local name=$1 dir=$2; shift 2
  stage "$name: tests"
  local rc=0
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 900 \
    "$@" 2>&1 | tee "$logs/$name-ctest.log" || rc=$?
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$logs/$name-ctest.log" | tail -1 || true)
  if [ -n "$line" ]; then
    local total fails
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    fails=$(sed -E 's/.*passed, ([0-9]+) tests failed.*/\1/' <<<"$line")
    passed=$((passed + total - fails))
    failed=$((failed + fails))
  fi
  [ "$rc" -eq 0 ] || { echo "$name: tests failed"; echo "$passed passed, $((failed > 0 ? failed : 1)) failed"; exit 1; }
}

# suite NAME CTEST-ARGS -- CMAKE-ARGS: configure, build and run one suite
# (with $target set, build only that target).
suite() {
  local name=$1; shift
  local ctest_args=()
  while [ "$1" != "--" ]; do ctest_args+=("$1"); shift; done
  shift
  stage "$name: configure and build"
  cmake -S . -B "build/$name" -G Ninja "$@" >"$logs/$name-configure.log" \
    || { cat "$logs/$name-configure.log"; exit 1; }
  cmake --build "build/$name" -j "$jobs" ${target:+--target "$target"} >"$logs/$name-build.log" 2>&1 \
    || { tail -60 "$logs/$name-build.log"; exit 1; }
  run_tests "$name" "build/$name" "${ctest_args[@]}"
}

# The release tree and the option trees below compile the same sources with
# the same flags; ccache (its cache under build/, paths taken relative to
# the checkout) compiles each once. The test programs' precompiled header
# is used through ccache too: the sloppiness lets ccache take the header's
# hash for its contents, whatever its time stamps and macros.
export CCACHE_DIR="$PWD/build/ccache" CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
ccache_launch=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# The release tree also holds the Windows programs' tests under Wine (label
# "wine"); they run after the cross-build below.
# It is configured for the prefix /usr, which the Debian packages are
# packed from below.
suite release -LE wine -- -DCMAKE_BUILD_TYPE=Release -DKORVO_WINDOWS_BUILD="$PWD/build/windows" \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_INSTALL_PREFIX=/usr "${ccache_launch[@]}"

stage "packages: the Debian packages, lintian, a clean Debian 12 root to install them in"
bash scripts/package.sh build/release >"$logs/package.log" 2>&1 \
  || { cat "$logs/package.log"; echo "$passed passed, 1 failed"; exit 1; }
passed=$((passed + 1))
if [ -n "$root_prep" ] && ! wait "$root_prep"; then
  root_prep=""
  cat "$logs/package-root.log"; echo "packages: the Debian 12 root could not be made"
  echo "$passed passed, 1 failed"; exit 1
fi
root_prep=""
if [ "$(id -u)" -ne 0 ]; then
  echo "packages: the install into a Debian root skipped: it needs root"
elif bash tests/install/debian_packages.sh build/packages build/package-test >"$logs/packages.log" 2>&1; then
  passed=$((passed + 1))
else
  cat "$logs/packages.log"; echo "$passed passed, 1 failed"; exit 1
fi

# The web player (scripts/web-test.sh): libkorvo in WebAssembly, its
# module API and the page in headless Chromium, the npm package under Node,
# all against the release tree's korvo-render.
stage "web: the player in WebAssembly, tested in Chromium"
rc=0
bash scripts/web-test.sh build/release >"$logs/web.log" 2>&1 || rc=$?
web_pass=$(sed -nE 's/^# pass ([0-9]+)$/\1/p' "$logs/web.log" | tail -1)
web_fail=$(sed -nE 's/^# fail ([0-9]+)$/\1/p' "$logs/web.log" | tail -1)
passed=$((passed + ${web_pass:-0}))
failed=$((failed + ${web_fail:-0}))
if [ "$rc" -ne 0 ]; then
  tail -80 "$logs/web.log"
  echo "web: tests failed"
  echo "$passed passed, $((failed > 0 ? failed : 1)) failed"
  exit 1
fi

# The chip's sample loop exists once per instruction set; the chip's tests
# (the randomised comparison with the per-sample reference among them) and
# the golden hashes run on each one the machine has, chosen by
# KORVO_CHIP_PATH.
stage "chip paths: the chip's tests and the golden hashes on every sample loop"
chip_paths="scalar"
[ "$(uname -m)" = x86_64 ] && chip_paths="$chip_paths sse2"
grep -qw avx2 /proc/cpuinfo && chip_paths="$chip_paths avx2"
# Each run is a program of its own, with a log of its own; $jobs of them
# run at a time.
chip_run() {  # chip_run SAMPLE-LOOP TEST-PROGRAM
  local log="$logs/chip-$1-$(basename "$2").log"
  KORVO_CHIP_PATH=$1 "build/release/$2" >"$log" 2>&1 || { tail -40 "$log"; return 1; }
}
export -f chip_run
export logs
chip_runs=()
for t in tests/fmchip/test_fmchip tests/driver/test_playback_sound; do
  for path in $chip_paths; do chip_runs+=("$path" "$t"); done
done
printf '%s\n' "${chip_runs[@]}" | xargs -n 2 -P "$jobs" bash -c 'chip_run "$@"' chip_run \
  || { echo "$passed passed, 1 failed"; exit 1; }
passed=$((passed + ${#chip_runs[@]} / 2))

stage "tidy: clang-tidy's bug-prone and performance checks on src/"
bash scripts/tidy.sh build/release >"$logs/tidy.log" 2>&1 \
  || { cat "$logs/tidy.log"; echo "$passed passed, 1 failed"; exit 1; }
passed=$((passed + 1))
suite sanitize -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVO_SANITIZE=address,undefined -DKORVO_BENCH=OFF
# The ThreadSanitizer tree builds only what its label runs.
target=threads_tests suite thread -L threads -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVO_SANITIZE=thread -DKORVO_BENCH=OFF

stage "benchmarks: smoke run"
for b in build/release/bench/bench_*; do
  [ -x "$b" ] || continue
  "$b" --benchmark_min_time=0.01 >"$logs/$(basename "$b").log" 2>&1 \
    || { cat "$logs/$(basename "$b").log"; echo "$passed passed, 1 failed"; exit 1; }
done

stage "windows: cross-build of korvo.exe and libkorvo.dll"
cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DKORVO_TESTS=OFF -DKORVO_BENCH=OFF -DKORVO_TOOLS=OFF \
  >"$logs/windows-configure.log" || { cat "$logs/windows-configure.log"; exit 1; }
cmake --build build/windows -j "$jobs" --target korvo dll_render >"$logs/windows-build.log" 2>&1 \
  || { tail -60 "$logs/windows-build.log"; echo "$passed passed, 1 failed"; exit 1; }
passed=$((passed + 1))
# korvo.exe under Wine, in a prefix of this run's own, against a private
# PulseAudio server: exact playback, keys, refusals; and libkorvo.dll under
# a C program, rendering as korvo-render does.
run_tests wine build/release -L wine --no-tests=error
# The exact-playback tests under Wine once more on each of the other sample
# loops.
for path in scalar sse2; do
  KORVO_CHIP_PATH=$path run_tests "wine-$path" build/release -L wine --no-tests=error \
    -R 'SampleForSample|RendersEveryExample|wine_prefix'
done

stage "options: every combination of the build options configures"
for tests in ON OFF; do for bench in ON OFF; do for tools in ON OFF; do for audio in ON OFF; do
  # Beside build/release, at the same depth, so that ccache's relative
  # paths are the same and the release tree's objects are reused.
  dir="build/options-t$tests-b$bench-k$tools-a$audio"
  cmake -S . -B "$dir" -G Ninja -DKORVO_TESTS=$tests -DKORVO_BENCH=$bench -DKORVO_TOOLS=$tools \
    -DKORVO_AUDIO=$audio "${ccache_launch[@]}" >"$logs/options-configure.log" 2>&1 \
    || { cat "$logs/options-configure.log"; echo "$passed passed, 1 failed"; exit 1; }
done; done; done; done
# Three of them are also built: the smallest (the player alone, on the test
# double), and the suite without the sound device layer and without the
# tools, whose tests then pass too.
for combo in tOFF-bOFF-kOFF-aOFF tON-bOFF-kON-aOFF tON-bON-kOFF-aOFF; do
  cmake --build "build/options-$combo" -j "$jobs" >"$logs/options-build.log" 2>&1 \
    || { tail -60 "$logs/options-build.log"; echo "$passed passed, 1 failed"; exit 1; }
done
passed=$((passed + 1))
run_tests options-no-audio build/options-tON-bOFF-kON-aOFF
run_tests options-no-tools build/options-tON-bON-kOFF-aOFF

if [ "${KORVO_SKIP_FUZZ:-0}" != "1" ] && [ -f fuzz/run.sh ]; then
  stage "fuzz: 60 seconds"
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKORVO_FUZZ=ON -DKORVO_TESTS=OFF -DKORVO_BENCH=OFF >"$logs/fuzz-configure.log" \
    || { cat "$logs/fuzz-configure.log"; exit 1; }
  cmake --build build/fuzz -j "$jobs" >"$logs/fuzz-build.log" 2>&1 \
    || { tail -60 "$logs/fuzz-build.log"; exit 1; }
  if bash fuzz/run.sh build/fuzz 60; then passed=$((passed + 1)); else
    echo "$passed passed, 1 failed"; exit 1; fi
  if bash fuzz/run_vgm.sh build/fuzz 30; then passed=$((passed + 1)); else
    echo "$passed passed, 1 failed"; exit 1; fi
fi

stage_times
echo "$passed passed, $failed failed"
