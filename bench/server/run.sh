#!/usr/bin/env bash
# Serves the same folder with our server and with nginx (one worker, sendfile on, no caching
# headers added) on two loopback ports, loads each with wrk for a few seconds per file, one
# request per connection, and prints requests per second and the ratio ours/nginx.
# The two servers take turns for a few rounds and each figure is the median of its rounds, so a
# burst of other work on the machine does not land on one side only.
# Usage: bash bench/server/run.sh [build-dir]   (BENCH_SECONDS, BENCH_ROUNDS, BENCH_CONNECTIONS)
# Installs nginx and wrk first (bench/install-peers.sh) and builds the serve tool when missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
serve=$build/bench/server/kelvora_server_bench_serve
seconds=${BENCH_SECONDS:-3}
rounds=${BENCH_ROUNDS:-3}
connections=${BENCH_CONNECTIONS:-16}
bash bench/install-peers.sh
if [ ! -x "$serve" ]; then
  [ -f "$build/CMakeCache.txt" ] || bash scripts/build.sh "$build" -DKELVORA_BENCH=ON
  cmake -S . -B "$build" -DKELVORA_BENCH=ON >/dev/null
  cmake --build "$build" --target kelvora_server_bench_serve
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"  # nginx's worker reads the folder as an unprivileged user
mkdir -p "$work/web" "$work/nginx"
head -c 1024 /dev/urandom >"$work/web/small.bin"
head -c $((8 << 20)) /dev/urandom >"$work/web/large.bin"

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
ours_port=$(free_port)
nginx_port=$(free_port)

cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  access_log off;
  sendfile on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/web;
  }
}
CONF

"$serve" "$work/web" "$ours_port" &
pids+=($!)
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>>"$work/nginx/error.log" &
pids+=($!)

for port in "$ours_port" "$nginx_port"; do
  for _ in $(seq 100); do
    curl -sf -o /dev/null "http://127.0.0.1:$port/small.bin" && break
    sleep 0.1
  done
  curl -sf -o /dev/null "http://127.0.0.1:$port/small.bin" || { echo "nothing serves port $port" >&2; exit 1; }
done

rate() {  # port file
  wrk -t1 -c"$connections" -d"${seconds}s" -H 'Connection: close' "http://127.0.0.1:$1/$2" |
    awk '/^Requests\/sec:/ { print $2 }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-8s %12s %12s %8s\n' file "ours req/s" "nginx req/s" ratio
for file in small.bin large.bin; do
  ours=()
  theirs=()
  for _ in $(seq "$rounds"); do
    ours+=("$(rate "$ours_port" "$file")")
    theirs+=("$(rate "$nginx_port" "$file")")
  done
  a=$(printf '%s\n' "${ours[@]}" | median)
  b=$(printf '%s\n' "${theirs[@]}" | median)
  label=$([ "$file" = small.bin ] && echo "1 KiB" || echo "8 MiB")
  printf '%-8s %12s %12s %8s\n' "$label" "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')"
done
