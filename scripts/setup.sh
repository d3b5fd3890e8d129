#!/usr/bin/env bash
# Installs everything the build and the tests need on a fresh Debian 12 machine:
# the Debian packages (one apt-get update, then one install) and the front-end's
# npm packages from the committed lock file. Quick when everything is present.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBIAN_PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # clang 19 for the fuzz targets (libFuzzer; its C++23 mode reads our <expected>)
  clang-19 libclang-rt-19-dev
  # libraries of the program
  nlohmann-json3-dev libfmt-dev libzip-dev libzstd-dev libbz2-dev zlib1g-dev
  libssl-dev libcurl4-openssl-dev libicu-dev libbrotli-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libsecret-1-dev
  libx11-dev libxtst-dev libxi-dev
  # the typing guard asks the desktop's accessibility bus for Resolve's focused field
  libatspi2.0-dev
  # the fonts the interface falls back on: Chinese text and colour emoji
  fonts-noto-cjk fonts-noto-color-emoji
  # the script-host stand-in
  liblua5.1-0-dev lua5.1
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth dbus dbus-x11 openbox xcompmgr xdotool imagemagick webkit2gtk-driver
  libgl1-mesa-dri gnome-keyring libsecret-tools libarchive-tools
  curl ca-certificates openssl procps util-linux psmisc xdg-utils iproute2 libglib2.0-bin
  # the Trash tests list and restore entries with the freedesktop Trash's own tools
  trash-cli
  # the accessibility bus of the typing guard's tests
  at-spi2-core
  # the desktop entry's and the AppStream file's checks
  desktop-file-utils appstream
  # the hub's video test: a clip made with GStreamer (x264) that WebKit decodes (libav)
  gstreamer1.0-tools gstreamer1.0-plugins-ugly gstreamer1.0-libav
)

missing=()
for pkg in "${DEBIAN_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]})); then
  echo "[setup] installing ${#missing[@]} Debian packages: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if ! command -v node >/dev/null 2>&1; then
  echo "[setup] Node.js is missing; install Node.js 20 first" >&2
  exit 1
fi

# npm ci only when the lock file changed since the last install.
stamp=web/node_modules/.ivra-lock-stamp
lock_hash=$(sha256sum web/package-lock.json | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock_hash" ]; then
  echo "[setup] installing front-end packages (npm ci)"
  (cd web && npm ci --no-audit --no-fund)
  echo "$lock_hash" > "$stamp"
fi
echo "[setup] ready"
