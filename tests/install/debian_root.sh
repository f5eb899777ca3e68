# Functions for a clean Debian 12 root in a folder (sourced by bash, as
# root): made with debootstrap, commands run in it by chroot with /proc,
# /dev, /dev/pts, /dev/shm and /sys mounted for the command alone, then
# removed. docs/FRESH-DEBIAN.md gives the same commands to type by hand.

# The mirror this machine's apt uses, else Debian's own.
debian_mirror() {
  local uri
  uri=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
  [ -n "$uri" ] || uri=$(awk '$1 == "deb" && $3 ~ /^bookworm$/ { print $2; exit }' /etc/apt/sources.list 2>/dev/null)
  echo "${uri:-http://deb.debian.org/debian}"
}

# make_root DIR: a bare Debian 12 (minbase) in DIR, made anew.
make_root() {
  remove_root "$1"
  mkdir -p "$(dirname "$1")"
  debootstrap --variant=minbase bookworm "$1" "$(debian_mirror)" >"$1.debootstrap.log" 2>&1 \
    || { tail -20 "$1.debootstrap.log"; return 1; }
}

# The mount points of the root that are mounted, deepest first.
root_mounts() {
  local root
  root=$(realpath "$1")
  awk -v r="$root" '$5 == r || index($5, r "/") == 1 { print $5 }' /proc/self/mountinfo | sort -r
}

# unmount_root DIR: ends what still runs in the root (processes whose root
# it is, started by in_root), then unmounts all that is mounted in it.
unmount_root() {
  local root pid m
  [ -d "$1" ] || return 0
  root=$(realpath "$1")
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$root" ] && kill -KILL "$pid" 2>/dev/null
  done
  for m in $(root_mounts "$root"); do
    umount "$m" 2>/dev/null || umount -l "$m"
  done
}

# in_root DIR COMMAND...: COMMAND run by sh in the root as root, in /root,
# with no standard input and a bare environment (HOME, PATH, CI and what
# ROOT_ENV names: "NAME=value ..."). What is mounted for it is unmounted
# when it ends, failed or not; a caller that may be interrupted sets
# root_traps as well.
in_root() {
  local root=$1 rc=0; shift
  mount -t proc proc "$root/proc" &&
    mount --bind /dev "$root/dev" &&
    mount --bind /dev/pts "$root/dev/pts" &&
    mount -t tmpfs -o mode=1777 shm "$root/dev/shm" &&
    mount --bind /sys "$root/sys" || rc=$?
  if [ "$rc" -eq 0 ]; then
    # shellcheck disable=SC2086
    chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      CI=true ${ROOT_ENV:-} /bin/sh -c "cd /root && $*" </dev/null || rc=$?
  fi
  unmount_root "$root"
  return "$rc"
}

# root_traps DIR [remove]: on exit, on a signal too, the root is unmounted
# (and with "remove", removed).
root_traps() {
  local action=unmount_root
  [ "${2:-}" = remove ] && action=remove_root
  trap "$action '$1'" EXIT
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

# remove_root DIR: unmounted, then removed (refused while anything is
# still mounted in it).
remove_root() {
  [ -e "$1" ] || return 0
  unmount_root "$1"
  if [ -n "$(root_mounts "$1")" ]; then
    echo "still mounted in $1: $(root_mounts "$1" | tr '\n' ' ')" >&2
    return 1
  fi
  rm -rf "$1" "$1.debootstrap.log" "$1.ready"
}
