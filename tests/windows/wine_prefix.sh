#!/bin/sh
# Makes ("create") or removes ("remove") the Wine prefix that every Windows
# case of one test run shares. A new prefix takes Wine about ten seconds and
# 700 MB; its server then stays up between the cases.
set -eu
action=$1
prefix=$2
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
case "$action" in
  create)
    if [ -d "$prefix" ]; then
      wineserver -k 2>/dev/null || true
      rm -rf "$prefix"
    fi
    wineboot -i >/dev/null 2>&1
    # Sound goes through PulseAudio only, so that a case without a sound
    # server finds no other device.
    wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d pulse /f >/dev/null
    wineserver -w
    # Kept up for the cases that follow (a cold server costs each case up to
    # two seconds); it leaves by itself 30 s after its last program.
    wineserver -p30 </dev/null >/dev/null 2>&1
    ;;
  remove)
    wineserver -k 2>/dev/null || true
    rm -rf "$prefix"
    ;;
  *)
    echo "usage: wine_prefix.sh create|remove PREFIX" >&2
    exit 2
    ;;
esac
