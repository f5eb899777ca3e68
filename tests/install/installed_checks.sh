#!/bin/bash
# Run inside a Debian root where korvo's packages were just installed:
# each installed part does its job. One line for each check; the first
# failure stops with its output.
#   installed_checks.sh VERSION DIR
# DIR holds kob2raw.c (README.md's example) and cmake_consumer/.
set -uo pipefail
version=$1 src=$2
work=$(mktemp -d)
export HOME=$work/home XDG_CACHE_HOME=$work/cache
mkdir -p "$HOME"
examples=/usr/share/korvo/examples
song=$examples/canon.kob

check() {  # check WHAT COMMAND...: COMMAND's status and output judge WHAT
  local what=$1; shift
  if out=$("$@" 2>&1); then echo "ok: $what"; else
    echo "FAILED: $what"; echo "$out" | tail -20; exit 1
  fi
}

check "korvo --version says $version" sh -c "korvo --version | grep -F '$version'"
check "korvo-render renders an installed example" sh -c "korvo-render '$song' - >'$work/ref.raw' &&
  [ -s '$work/ref.raw' ]"
check "korvo-render writes a WAV file" sh -c "korvo-render '$song' '$work/canon.wav' &&
  head -c 4 '$work/canon.wav' | grep -q RIFF"
check "korvo-info shows the example's description" sh -c "korvo-info '$song' | grep -F 'Canon in D'"
for page in korvo korvo-render korvo-info; do
  check "man -w $page" sh -c "man -w $page | grep -Fx /usr/share/man/man1/$page.1.gz"
done

# The plugin, from the system's plugin folder, found by GStreamer alone.
check "gst-inspect-1.0 korvodec" sh -c "gst-inspect-1.0 korvodec | grep -F 'audio/x-kob'"
check "decodebin decodes the example to korvo-render's samples" sh -c "
  gst-launch-1.0 -q filesrc location='$song' ! decodebin ! audioconvert ! \
    audio/x-raw,format=S16LE,channels=1,rate=44100 ! filesink location='$work/gst.raw' &&
  cmp '$work/gst.raw' '$work/ref.raw'"

# The file types: by name and, without a known name, by the first bytes;
# and korvo among the programs for a module.
korvo-render "$song" "$work/canon.vgm" >/dev/null
gzip -c "$work/canon.vgm" >"$work/canon.vgz"
cp "$song" "$work/module"
cp "$work/canon.vgm" "$work/log"
for pair in "$song audio/x-kob" "$work/module audio/x-kob" "$work/canon.vgm audio/x-vgm" \
            "$work/log audio/x-vgm" "$work/canon.vgz audio/x-vgz"; do
  set -- $pair
  check "$(basename "$1") is $2" sh -c "gio info -a standard::content-type '$1' |
    grep -Fx '  standard::content-type: $2'"
done
check "the desktop entry is valid" desktop-file-validate /usr/share/applications/korvo.desktop
for type in audio/x-kob audio/x-vgm audio/x-vgz; do
  check "korvo opens $type" sh -c "gio mime $type | grep -F 'Registered applications' -A 9 | grep -F korvo.desktop"
done

# Programs built against the installed library: through pkg-config, and
# through the CMake package; both write korvo-render's samples.
check "pkg-config --modversion korvo is $version" sh -c "[ \"\$(pkg-config --modversion korvo)\" = '$version' ]"
check "README's example builds with pkg-config" sh -c "
  cc -std=c99 -Wall -Werror '$src/kob2raw.c' \$(pkg-config --cflags --libs korvo) -o '$work/kob2raw'"
check "README's example writes korvo-render's samples" sh -c "'$work/kob2raw' '$song' >'$work/c.raw' &&
  cmp '$work/c.raw' '$work/ref.raw'"
check "find_package(korvo) builds a consumer" sh -c "
  cmake -S '$src/cmake_consumer' -B '$work/cmake' >/dev/null && cmake --build '$work/cmake' >/dev/null"
check "the CMake consumer writes korvo-render's samples" sh -c "'$work/cmake/kob2pcm' '$song' >'$work/cmake.raw' &&
  cmp '$work/cmake.raw' '$work/ref.raw'"
rm -rf "$work"
