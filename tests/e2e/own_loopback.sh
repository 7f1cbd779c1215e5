#!/bin/sh
# Runs a command in network and mount namespaces of its own, where that is allowed (root): a
# suite's fixed ports (the app's 18765, the local model server's 8001) are then its own, and so
# are its X display sockets (a private /tmp/.X11-unix: the engine's sandboxed web process reaches
# the display through the socket file, which another suite's Xvfb of the same number would
# otherwise share), whatever else runs on the machine or in the suite next to it.
if [ "$(id -u)" -eq 0 ] && command -v ip >/dev/null 2>&1 && unshare -nm true 2>/dev/null; then
  mkdir -p /tmp/.X11-unix
  exec unshare -nm --propagation private sh -c \
    'mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix && ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
