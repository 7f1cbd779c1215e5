#!/usr/bin/env bash
# Installs what the benchmarks build and compare against: the app's build dependencies, a
# headless display, nginx-light, wrk and time (MiniBrowser comes with the engine's library
# package).
# nginx is only ever run by bench/server/run.sh on a loopback port of its own: the package's
# system service is kept from starting while installing and disabled afterwards, so no web
# server is left listening on port 80.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh bench

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
if command -v systemctl >/dev/null 2>&1 && [ -e /lib/systemd/system/nginx.service ]; then
  if [ -d /run/systemd/system ]; then
    "${as_root[@]}" systemctl disable --now nginx.service >/dev/null 2>&1 || true
  else
    "${as_root[@]}" systemctl disable nginx.service >/dev/null 2>&1 || true
  fi
fi
