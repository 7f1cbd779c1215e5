#!/bin/sh
# Runs a command in a network namespace of its own with only loopback up, where that is
# allowed (root): a suite's fixed ports (the app's 18765, the local model server's 8001) are
# then its own, whatever else runs on the machine or in the suite next to it.
if [ "$(id -u)" -eq 0 ] && command -v ip >/dev/null 2>&1 && unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
