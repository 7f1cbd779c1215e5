#!/usr/bin/env bash
# Installs the Debian packages for one use of the project, on Debian 12 (bookworm), 13 (trixie)
# or 14 (forky):
#   app    building and running the app (scripts/launch.sh)
#   test   app, plus what the tests need: Xvfb and input tools, clang with the sanitizer and
#          fuzzer runtimes, clang-format and clang-tidy, packaging tools (scripts/test.sh)
#   bench  app, plus the benchmarks' display stack and peers: nginx-light, wrk
#          (bench/install-peers.sh)
# Installs only what is missing, so running it again does nothing. Uses sudo when not root.
# Starts no system service: package scripts are kept from starting any while it runs.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

use=${1:-test}

. /etc/os-release
release=${VERSION_CODENAME:-}

# Packages whose names carry a version differ between releases.
case "$release" in
  bookworm) clang_rt=libclang-rt-14-dev ;;
  *) clang_rt=libclang-rt-dev ;;  # trixie, forky: the unversioned name follows the default clang
esac

app=(
  build-essential cmake pkg-config ninja-build
  libasio-dev libwebkitgtk-6.0-dev libgtk-4-dev libsoup-3.0-dev libicu-dev
  # the cloud key is read with secret-tool
  libsecret-tools
  # data the engine and GTK look up: MIME types (file filters), software GL (WebGL without a
  # GPU), icons and the SVG loader that draws the app's own, fonts for the Chinese texts
  shared-mime-info libgl1-mesa-dri adwaita-icon-theme librsvg2-common fonts-noto-cjk
)
# The page's three.js comes from npm (web/package-lock.json); Debian's nodejs has no npm. These
# two go without recommends, which would add a thousand packages of JavaScript tooling.
lean=(nodejs npm)
# Headless display with its session bus, as the end-to-end tests and app benchmarks use it.
display=(xvfb xauth dbus dbus-x11 at-spi2-core python3 curl)
tests=(
  "${display[@]}"
  libgtest-dev libgmock-dev googletest
  # the sanitizer and fuzzer build (clang with its runtimes); the formatter and static checks
  clang "$clang_rt" clang-format clang-tidy
  # input, window state, screenshots, a window manager, a test keyring, and reading a
  # dialog's texts over the accessibility bus whichever process draws it
  xdotool x11-utils imagemagick openbox gnome-keyring python3-gi gir1.2-atspi-2.0
  # per-suite network namespaces (ip link set lo up)
  iproute2
  # the Debian package and its checks
  openssl ca-certificates file desktop-file-utils appstream dpkg-dev fakeroot
)
# wrk's own CPU use is read with /usr/bin/time
bench=("${display[@]}" nginx-light wrk time)

case "$use" in
  app) packages=("${app[@]}") ;;
  test) packages=("${app[@]}" "${tests[@]}") ;;
  bench) packages=("${app[@]}" "${bench[@]}") ;;
  *) echo "usage: $0 app|test|bench" >&2; exit 2 ;;
esac

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || { echo "$0: run as root or install sudo" >&2; exit 1; }
  as_root=(sudo)
fi

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
missing_lean=()
for p in "${lean[@]}"; do
  # a nodejs from elsewhere may bundle npm
  installed "$p" || { [ "$p" = npm ] && command -v npm >/dev/null 2>&1; } || missing_lean+=("$p")
done
[ ${#missing[@]} -gt 0 ] || [ ${#missing_lean[@]} -gt 0 ] || exit 0

# invoke-rc.d asks policy-rc.d before starting a service; 101 means "not now". A policy the
# machine already has is left as it is.
policy=/usr/sbin/policy-rc.d
own_policy=
restore() { if [ -n "$own_policy" ]; then "${as_root[@]}" rm -f "$policy"; fi; }
trap restore EXIT
if [ ! -e "$policy" ]; then
  own_policy=1
  printf '#!/bin/sh\nexit 101\n' | "${as_root[@]}" tee "$policy" >/dev/null
  "${as_root[@]}" chmod 755 "$policy"
fi

"${as_root[@]}" apt-get update -q
install=("${as_root[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -q)
# With recommends, as a desktop install has them: the engine's media and GL stacks come that way.
if [ ${#missing[@]} -gt 0 ]; then "${install[@]}" "${missing[@]}"; fi
if [ ${#missing_lean[@]} -gt 0 ]; then "${install[@]}" --no-install-recommends "${missing_lean[@]}"; fi
