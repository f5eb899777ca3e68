#!/usr/bin/env bash
# The Debian packages in a clean Debian 12: lintian on them, then, in a
# root made by debootstrap for this run (and removed after it), apt-get
# installs them with every dependency, installed_checks.sh checks what they
# installed, and apt-get purge of them all leaves no file behind.
#   tests/install/debian_packages.sh PACKAGE-DIR WORK-DIR
#   tests/install/debian_packages.sh --prepare WORK-DIR
# The second form only makes the root (debootstrap and the tools the checks
# use: mostly downloads), so that the test command can make it while it
# builds; the first form then takes that root as it is.
# Needs root (debootstrap, chroot, mount), as CI has; skipped otherwise.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/debian_root.sh"
if [ "$(id -u)" -ne 0 ]; then
  echo "packages: skipped: installing into a Debian root needs root"
  exit 0
fi
step() { echo "--- ${SECONDS}s: $*"; }

# prepare_root ROOT: a Debian 12 root with the tools the checks use. apt
# keeps what it downloads in the root's /var/cache/apt/archives, so a
# package is fetched once in the run, whatever installs it again.
prepare_root() {
  step "a Debian 12 root (debootstrap minbase) in $1"
  make_root "$1"
  in_root "$1" "apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    --no-install-recommends gcc libc6-dev make cmake pkg-config man-db shared-mime-info \
    libglib2.0-bin desktop-file-utils gstreamer1.0-tools gstreamer1.0-plugins-base gzip >/dev/null"
  touch "$1.ready"
}

if [ "${1:-}" = "--prepare" ]; then
  root=$(realpath -m "$2/root")
  mkdir -p "$2"
  rm -f "$root.ready"
  # Unmounted on every way out; removed too unless it was made whole.
  trap '[ -e "$root.ready" ] && unmount_root "$root" || remove_root "$root"' EXIT
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
  prepare_root "$root"
  exit 0
fi

packages=$(realpath "$1") work=$2
debs=("$packages"/*.deb)
[ -e "${debs[0]}" ] || { echo "packages: no .deb files in $packages"; exit 1; }
names=$(for d in "${debs[@]}"; do dpkg-deb -f "$d" Package; done | tr '\n' ' ')
version=$(dpkg-deb -f "$packages"/korvo_*.deb Version)
version=${version%-*}
step "lintian"
# Warnings fail as errors do, but for one: the changelog's first entry
# closes no Debian bug, which only an upload into Debian's own archive
# (an intent-to-package bug) would.
lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs "${debs[@]}" 2>&1 |
  grep -v '^running with root privileges' || true
lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs "${debs[@]}" >/dev/null 2>&1 \
  || { echo "packages: lintian found errors or warnings"; exit 1; }

root=$(realpath -m "$work/root")
mkdir -p "$work"
root_traps "$root" remove
if [ -e "$root.ready" ]; then
  step "the Debian 12 root made beforehand in $root"
  rm -f "$root.ready"
else
  prepare_root "$root"
  rm -f "$root.ready"
fi

# Every file of the root, but for what changes by itself (caches, logs,
# apt's lists, the package database's backups).
snapshot() {
  in_root "$root" "find / -xdev \\( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp \
    -o -path /var/cache -o -path /var/log -o -path /var/lib/apt/lists \\) -prune -o -print | LC_ALL=C sort" >"$1"
}
snapshot "$work/before.txt"

step "apt-get install ./*.deb"
mkdir -p "$root/tmp/korvo"
cp "${debs[@]}" "$root/tmp/korvo/"
cp -r "$here/cmake_consumer" "$here/installed_checks.sh" "$root/tmp/korvo/"
# README.md's library example, the C block after its marker line.
awk '/installed-consumer test builds this block/ { found = 1; next }
     found && /^```c$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$here/../../README.md" >"$root/tmp/korvo/kob2raw.c"
[ -s "$root/tmp/korvo/kob2raw.c" ] || { echo "packages: README.md has no example to build"; exit 1; }
in_root "$root" "cd /tmp/korvo && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
  --no-install-recommends ./*.deb >install.log 2>&1 || { cat install.log; exit 1; }"

# Every file the packages hold is installed, and seen by the snapshot.
snapshot "$work/installed.txt"
: >"$work/packaged.txt"
for d in "${debs[@]}"; do
  dpkg-deb --fsys-tarfile "$d" | tar -t | sed 's|^\./|/|; s|/$||' | grep -v '^/\?$' >>"$work/packaged.txt"
done
missing=$(LC_ALL=C sort -u "$work/packaged.txt" | LC_ALL=C comm -23 - "$work/installed.txt")
[ -z "$missing" ] || { echo "packages: not installed: $missing"; exit 1; }

step "the installed packages"
in_root "$root" "bash /tmp/korvo/installed_checks.sh '$version' /tmp/korvo"

step "apt-get purge $names"
in_root "$root" "DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq $names >/dev/null &&
  DEBIAN_FRONTEND=noninteractive apt-get autoremove --purge -y -qq >/dev/null"
snapshot "$work/after.txt"
if ! diff "$work/before.txt" "$work/after.txt" >"$work/purge.diff"; then
  echo "packages: apt-get purge left the root changed:"
  head -40 "$work/purge.diff"
  exit 1
fi
echo "packages: the purge left no file behind ($(sort -u "$work/packaged.txt" | wc -l) paths packed, ${SECONDS}s)"
