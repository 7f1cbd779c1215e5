#!/usr/bin/env bash
# Before a release: 100,000 connections (or $2), 200 at once (or $3), against the app's file
# server on a loopback port, every answer checked byte for byte (bench/soak/soak.py says the
# mix). Fails on any wrong or lost answer, and if the server is not still serving afterwards.
# Usage: bash scripts/soak.sh [build-dir] [connections] [concurrency]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
connections=${2:-100000}
concurrency=${3:-200}
serve=$build/bench/server/kelvora_server_bench_serve
if [ ! -f "$build/CMakeCache.txt" ]; then
  bash scripts/build.sh "$build" -DKELVORA_BENCH=ON
fi
cmake -S . -B "$build" -DKELVORA_BENCH=ON >/dev/null
cmake --build "$build" --target kelvora_server_bench_serve

work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
web=$work/web
mkdir -p "$web/sub"
printf '<!doctype html><title>soak</title><p>entry page</p>\n' > "$web/index.html"
printf '<!doctype html><title>sub</title>\n' > "$web/sub/index.html"
printf 'body { margin: 0 }\n%.0s' $(seq 200) > "$web/style.css"
printf 'console.log(1);\n' > "$web/app.js"
head -c 3000 /dev/urandom > "$web/a b.png"
head -c $((300 * 1024)) /dev/urandom > "$web/mid.wasm"   # above the in-memory limit: sendfile
head -c $((1024 * 1024)) /dev/urandom > "$web/big.bin"
printf 'not for the page\n' > "$work/secret.txt"

# A free loopback port: the system picks one, the server takes it right after.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$serve" "$web" "$port" &
pid=$!
python3 - "$port" <<'PY'
import socket, sys, time
deadline = time.monotonic() + 30
while True:
    try:
        socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1).close()
        break
    except OSError:
        if time.monotonic() > deadline:
            sys.exit("the server did not start listening")
        time.sleep(0.1)
PY
ulimit -n 4096 2>/dev/null || true
python3 bench/soak/soak.py "$web" "$port" "$connections" "$concurrency"
# Still serving after the load.
python3 bench/soak/soak.py "$web" "$port" 100 10 >/dev/null
echo "server still serving"
