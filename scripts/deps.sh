#!/usr/bin/env bash
# Installs the Debian 12 packages that korvo's build, tests and tools need,
# only those that are missing. Runs apt-get through sudo when not root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  libsdl2-dev libsndfile1-dev nlohmann-json3-dev libcli11-dev zlib1g-dev libz-mingw-w64-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-tidy
  g++-mingw-w64-x86-64-posix
  pulseaudio pulseaudio-utils sox alsa-utils stress-ng
  # The status display's resize test runs korvo in tmux, which wraps lines anew.
  tmux
  wine64 wine libwine
  # The GStreamer plugin and its tests.
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-base-apps
  gstreamer1.0-plugins-good gstreamer1.0-pulseaudio
  # The Debian packages (scripts/package.sh), lintian on them, the clean
  # Debian 12 root they are installed into, and the desktop entry's check.
  dpkg-dev file lintian debootstrap desktop-file-utils
)
# The web player (web/, scripts/web.sh): the WebAssembly build (Debian's
# clang 14 with the WASI libc and libc++ for wasm32) and the static server;
# its tests also drive Debian's Chromium from Node.js (Debian's nodejs and
# npm, unless a node and an npm are installed already: then those are used).
web_packages=(cmake ninja-build python3 clang-14 lld-14 wasi-libc libc++-14-dev-wasm32
              libc++abi-14-dev-wasm32 libclang-rt-14-dev-wasm32)
web_test_packages=(chromium)
command -v node >/dev/null 2>&1 || web_test_packages+=(nodejs)
command -v npm >/dev/null 2>&1 || web_test_packages+=(npm)
packages+=("${web_packages[@]}" "${web_test_packages[@]}")
if [ "${1:-}" = "--web" ]; then
  packages=("${web_packages[@]}")
fi
if [ "${1:-}" = "--play" ]; then
  # Playing needs the build, the audio layer and the tools' libraries;
  # alsa-utils brings aplay, which the README pipes korvo-render's raw
  # samples into.
  packages=(build-essential cmake ninja-build pkg-config libsdl2-dev libsndfile1-dev
            nlohmann-json3-dev libcli11-dev zlib1g-dev alsa-utils)
elif [ "${1:-}" = "--gst" ]; then
  # The player's build and the GStreamer plugin's, with what plays through
  # it: gst-play-1.0, gst-launch-1.0, gst-discoverer-1.0, gst-inspect-1.0
  # and the elements the README's commands name (audioconvert,
  # autoaudiosink and its PulseAudio sink).
  packages=(build-essential cmake ninja-build pkg-config libsdl2-dev libsndfile1-dev
            nlohmann-json3-dev libcli11-dev zlib1g-dev alsa-utils
            libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
            gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-base-apps
            gstreamer1.0-plugins-good gstreamer1.0-pulseaudio)
elif [ "${1:-}" = "--package" ]; then
  # The packages: the build, the plugin's GStreamer (gst-inspect-1.0 reads
  # its fields off the plugin), and dpkg-shlibdeps with file for CPack.
  packages=(build-essential cmake ninja-build pkg-config libsdl2-dev libsndfile1-dev
            nlohmann-json3-dev libcli11-dev zlib1g-dev
            libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools
            dpkg-dev file)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

# The web tests' npm packages (playwright-core, pinned by
# web/test/package-lock.json) into web/test/node_modules; it downloads no
# browser of its own.
if [ -z "${1:-}" ]; then
  web_test="$(dirname "$0")/../web/test"
  if [ ! -f "$web_test/node_modules/.package-lock.json" ] ||
     [ "$web_test/package-lock.json" -nt "$web_test/node_modules/.package-lock.json" ]; then
    echo "Installing the web tests' npm packages into web/test/node_modules"
    (cd "$web_test" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
