#!/usr/bin/env bash
# Installs everything the app and its tests need on Debian 12, as root. Safe to run again.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

packages=(
  # toolchain and build
  build-essential cmake pkg-config ninja-build clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest
  # libraries
  libasio-dev libwebkitgtk-6.0-dev libgtk-4-dev libsoup-3.0-dev libicu-dev
  # runtime helpers: key tool, keyring, session bus
  libsecret-tools gnome-keyring dbus dbus-x11 at-spi2-core
  # runtime data the engine and GTK look up: MIME types (file filters), software GL (WebGL
  # without a GPU), icons and the SVG loader that draws the app's own
  shared-mime-info libgl1-mesa-dri adwaita-icon-theme librsvg2-common
  # headless display, input, screenshots, fonts for the Chinese texts
  xvfb xauth xdotool x11-utils imagemagick openbox fonts-noto-cjk
  # tests, benchmarks and packaging
  python3 openssl ca-certificates curl file nginx-light wrk
  desktop-file-utils appstream dpkg-dev fakeroot
  nodejs
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Debian's nodejs comes without npm; a nodejs from elsewhere may already bundle it.
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -q
  # With recommends, as a desktop install has them: the engine's media and GL stacks come that way.
  apt-get install -y -q "${missing[@]}"
fi
