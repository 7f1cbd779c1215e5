#!/usr/bin/env bash
# Runs the test command (bash scripts/test.sh) as a new user would: in a fresh minimal Debian
# root made with debootstrap, holding nothing from this machine but its CA certificates (the
# package registries may sit behind a TLS proxy) and a clean clone of the current commit.
# Exits with the test command's status and prints the wall-clock time.
# Usage (as root): bash scripts/check-fresh-root.sh bookworm|trixie|forky [root-dir]
# The root is kept afterwards for a look inside; remove it with rm -rf once nothing is mounted.
set -euo pipefail

release=${1:-}
case "$release" in
  bookworm|trixie|forky) ;;
  *) echo "usage: $0 bookworm|trixie|forky [root-dir]" >&2; exit 2 ;;
esac
[ "$(id -u)" -eq 0 ] || { echo "$0: debootstrap, mount and chroot need root" >&2; exit 1; }
repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
commit=$(git -C "$repo" rev-parse HEAD)
root=${2:-$(mktemp -d "/var/tmp/kelvora-$release.XXXXXX")}
root=$(realpath "$root")
mirror=$(awk '$1 == "URIs:" { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
mirror=${mirror:-http://deb.debian.org/debian}

started=$(date +%s)
mounted=()
finish() {
  local status=$?
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || true
  done
  local took=$(($(date +%s) - started))
  printf 'check-fresh-root %s at %s: exit %d after %dm%02ds (root: %s)\n' \
    "$release" "${commit:0:12}" "$status" $((took / 60)) $((took % 60)) "$root"
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mount_into() {  # mount arguments..., target last
  mount "$@"
  mounted+=("${!#}")
  # Nothing mounted below it may show up on the machine's own /dev (a shared / would pass it on).
  mount --make-private "${!#}"
}

# A release newer than this machine's debootstrap has no script of its own there; it is made
# like unstable.
script=
[ -e "/usr/share/debootstrap/scripts/$release" ] || script=/usr/share/debootstrap/scripts/sid
debootstrap --variant=minbase "$release" "$root" "$mirror" ${script:+"$script"}

# The testing suite's index is signed for a week at a time; a mirror that lags (or a snapshot)
# serves one that apt would otherwise refuse as expired.
if [ "$release" = forky ]; then
  echo 'Acquire::Check-Valid-Until "false";' >"$root/etc/apt/apt.conf.d/99kelvora-testing-index"
fi

# The machine's CA certificates, nothing else of it.
mkdir -p "$root/usr/local/share/ca-certificates"
cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/" 2>/dev/null || true
node_ca=
if [ -n "${NODE_EXTRA_CA_CERTS:-}" ] && [ -f "$NODE_EXTRA_CA_CERTS" ]; then
  node_ca=/usr/local/share/node-extra-ca-certs.pem
  cp "$NODE_EXTRA_CA_CERTS" "$root$node_ca"
fi

# A clean clone of the commit under test.
git clone -q --no-local --no-checkout "$repo" "$root/root/kelvora"
git -C "$root/root/kelvora" checkout -q --detach "$commit"

# WebKit's sandbox (bubblewrap) needs / to be a mount point.
mount_into --bind "$root" "$root"
mount_into -t proc proc "$root/proc"
mount_into -t sysfs sysfs "$root/sys"
mount_into --bind /dev "$root/dev"
mount_into --bind /dev/pts "$root/dev/pts"
mount_into -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"

# KELVORA_THROWAWAY_ROOT tells the tests this root is theirs to install packages into.
chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb KELVORA_THROWAWAY_ROOT=1 \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  ${node_ca:+NODE_EXTRA_CA_CERTS=$node_ca} \
  bash -c 'cd /root/kelvora && bash scripts/test.sh'
