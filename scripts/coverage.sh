#!/usr/bin/env bash
# Line and branch coverage of the suite: builds with clang's source-based
# coverage in build/coverage, runs the tests (all but the load and wine
# labels), merges the profiles of every process the tests started (the
# programs and the GStreamer hosts included) and prints, per folder of src/,
# the lines and branches reached, then each file's lines never reached.
#   scripts/coverage.sh [JOBS]
# KORVO_COVERAGE_PATHS names the chip's sample loops to run the suite on,
# once each, e.g. "native scalar sse2" (default "native": the one this
# machine picks); a machine runs one of them, so only all of them reach
# every kernel.
# The full listing goes to build/coverage/unreached.txt, the per-file figures
# to build/coverage/files.txt. Not a test: failing tests are reported and the
# figures still printed.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-4}
bash scripts/deps.sh
if ! command -v llvm-cov >/dev/null || ! command -v llvm-profdata >/dev/null; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get install -y -qq --no-install-recommends llvm </dev/null
fi

dir=build/coverage
# The test programs run at build time too (to list their tests): their
# profiles go aside, out of the source tree.
export LLVM_PROFILE_FILE="$PWD/$dir/build-profiles/%p.profraw"
flags="-fprofile-instr-generate -fcoverage-mapping"
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
  -DCMAKE_MODULE_LINKER_FLAGS="$flags" -DKORVO_BENCH=OFF >"$dir.configure.log" 2>&1 \
  || { cat "$dir.configure.log"; exit 1; }
cmake --build "$dir" -j "$jobs" >"$dir.build.log" 2>&1 || { tail -40 "$dir.build.log"; exit 1; }

profiles="$PWD/$dir/profiles"
rm -rf "$profiles"
mkdir -p "$profiles"
# A test runs korvo as another user (a file it may not read): its profile
# too must be written.
chmod 1777 "$profiles"
for path in ${KORVO_COVERAGE_PATHS:-native}; do
  log="$dir/ctest-$path.log"
  echo "coverage: running the suite on the $path chip path (log in $log)"
  chip=()
  [ "$path" = native ] || chip=(KORVO_CHIP_PATH="$path")
  env "${chip[@]}" LLVM_PROFILE_FILE="$profiles/%p-%m.profraw" ctest --test-dir "$dir" \
    -LE 'load|wine' -j "$jobs" --timeout 900 >"$log" 2>&1 \
    || echo "coverage: some tests failed (see $log)"
  grep 'tests passed' "$log" | sed 's/^/coverage: /' || true
done
llvm-profdata merge -sparse "$profiles"/*.profraw -o "$dir/all.profdata"

# Every binary the build made that holds coverage data: the programs, the
# test programs, libkorvo and the plugin. A shared library counts by its
# .so name, as it is linked: a tree built before a version change still
# holds the older libkorvo.so.X.Y.Z, whose stale mapping of the same
# sources would count their lines twice.
objects=()
while IFS= read -r file; do
  if llvm-cov report "$file" -instr-profile="$dir/all.profdata" >/dev/null 2>&1; then
    objects+=(-object "$file")
  fi
done < <({ find "$dir" -type f -perm -u+x ! -name '*.so' ! -name '*.so.*' ! -name '*.profraw' \
             ! -path '*/CMakeFiles/*' -print
           find "$dir" -name '*.so' ! -path '*/CMakeFiles/*' -exec readlink -f {} \; ; } |
         sort -u | while IFS= read -r f; do head -c4 "$f" | grep -q ELF && echo "$f"; done)
[ ${#objects[@]} -gt 0 ] || { echo "coverage: no instrumented binary found"; exit 1; }

llvm-cov export -summary-only -instr-profile="$dir/all.profdata" "${objects[@]:1}" \
  "$PWD/src" >"$dir/summary.json"
llvm-cov show -instr-profile="$dir/all.profdata" "${objects[@]:1}" "$PWD/src" \
  -show-line-counts >"$dir/lines.txt"

python3 - "$dir" "$PWD/" <<'EOF'
import json, re, sys
from collections import defaultdict
out, root = sys.argv[1], sys.argv[2]
data = json.load(open(f"{out}/summary.json"))["data"][0]["files"]
folders = defaultdict(lambda: [0, 0, 0, 0])
rows = []
for f in data:
    name = f["filename"].replace(root, "")
    s = f["summary"]
    l, b = s["lines"], s["branches"]
    folder = "/".join(name.split("/")[:2])
    acc = folders[folder]
    acc[0] += l["covered"]; acc[1] += l["count"]; acc[2] += b["covered"]; acc[3] += b["count"]
    rows.append((name, l["covered"], l["count"], b["covered"], b["count"]))
pct = lambda a, n: 100.0 * a / n if n else 100.0
print(f"{'folder':<16}{'lines':>18}{'branches':>20}")
for folder in sorted(folders):
    lc, ln, bc, bn = folders[folder]
    print(f"{folder:<16}{lc:>7}/{ln:<6}{pct(lc, ln):5.1f}%{bc:>8}/{bn:<6}{pct(bc, bn):5.1f}%")
with open(f"{out}/files.txt", "w") as files:
    for name, lc, ln, bc, bn in sorted(rows):
        files.write(f"{name}: lines {lc}/{ln} ({pct(lc, ln):.1f}%), "
                    f"branches {bc}/{bn} ({pct(bc, bn):.1f}%)\n")

# The lines never reached, as ranges per file, from llvm-cov's listing (a
# file's header line, then "  line|  count|source").
unreached = defaultdict(list)
current = None
for raw in open(f"{out}/lines.txt", errors="replace"):
    if raw.startswith("/") and raw.rstrip().endswith(":"):
        current = raw.rstrip()[:-1].replace(root, "")
        continue
    m = re.match(r"\s*(\d+)\|\s*([0-9.kMG]*)\|(.*)", raw)
    if current and m and m.group(2) == "0":
        unreached[current].append((int(m.group(1)), m.group(3)))
with open(f"{out}/unreached.txt", "w") as listing:
    print("\nlines never reached (ranges; sources in build/coverage/unreached.txt):")
    for name in sorted(unreached):
        lines = unreached[name]
        ranges, start, prev = [], None, None
        for number, text in lines:
            listing.write(f"{name}:{number}: {text.strip()}\n")
            if start is None: start = prev = number
            elif number == prev + 1: prev = number
            else: ranges.append((start, prev)); start = prev = number
        ranges.append((start, prev))
        print(f"  {name}: " + ", ".join(str(a) if a == b else f"{a}-{b}" for a, b in ranges))
EOF
