#!/usr/bin/env bash
# Runs a command against a private, unlocked Secret Service: a fresh session bus
# (dbus-run-session) with gnome-keyring-daemon on it, in throw-away HOME and XDG folders,
# so tests can store and look up items without touching the user's keyring.
#   with-test-keyring.sh COMMAND [ARG...]
# The command's exit status is the script's. Everything started here is ended by its PID.
set -euo pipefail

if [ -z "${KELVORA_TEST_KEYRING_INNER:-}" ]; then
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/kelvora-keyring.XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
  mkdir -p "$tmp/home/.local/share" "$tmp/home/.config" "$tmp/home/.cache" "$tmp/runtime"
  chmod 700 "$tmp/runtime"
  status=0
  env HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/.local/share" \
      XDG_CONFIG_HOME="$tmp/home/.config" XDG_CACHE_HOME="$tmp/home/.cache" \
      XDG_RUNTIME_DIR="$tmp/runtime" KELVORA_TEST_KEYRING_INNER=1 \
      dbus-run-session -- bash "$0" "$@" || status=$?
  exit "$status"
fi

# Inside the private session bus.
printf 'test' | gnome-keyring-daemon --foreground --unlock --components=secrets \
  >/dev/null 2>&1 &
keyring=$!
trap 'kill "$keyring" 2>/dev/null || true; wait "$keyring" 2>/dev/null || true' EXIT
for _ in $(seq 300); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
       grep -q 'boolean true'; then
    break
  fi
  sleep 0.1
done
status=0
"$@" || status=$?
exit "$status"
