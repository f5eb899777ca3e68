#!/usr/bin/env bash
# Installs the Debian 12 packages that korvo's build, tests and tools need,
# only those that are missing. Runs apt-get through sudo when not root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libsdl2-dev libsndfile1-dev nlohmann-json3-dev libcli11-dev zlib1g-dev libz-mingw-w64-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-tidy
  g++-mingw-w64-x86-64-posix
  pulseaudio pulseaudio-utils sox alsa-utils stress-ng
  wine64 wine libwine
  # The GStreamer plugin and its tests.
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-base-apps
  gstreamer1.0-plugins-good gstreamer1.0-pulseaudio
)
if [ "${1:-}" = "--play" ]; then
  # Playing needs the build, the audio layer and the tools' libraries;
  # alsa-utils brings aplay, which the README pipes korvo-render's raw
  # samples into.
  packages=(build-essential cmake ninja-build pkg-config libsdl2-dev libsndfile1-dev
            nlohmann-json3-dev libcli11-dev zlib1g-dev alsa-utils)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
