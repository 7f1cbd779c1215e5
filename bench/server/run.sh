#!/usr/bin/env bash
# Serves the same folder with our server and with nginx (one worker, sendfile on, no caching
# headers added) on two loopback ports, loads each with wrk for a few seconds per file, one
# request per connection, and prints requests per second and the ratio ours/nginx.
# The two servers take turns for a few rounds (pairs run back to back) and each figure is the
# median of its rounds, so a burst of other work on the machine does not land on one side only;
# the spread of the pairs' ratios and the load average are printed beside it, and so is each
# server's own CPU time per request (from /proc, all its threads), a figure that other work on
# the machine disturbs much less than the rate, and wrk's own CPU use: at 100% of its core the
# rate is wrk's ceiling, not the server's. With two cores or more, wrk runs on the first and the
# servers on the second, the same placement for both. A last pair of rows gives wrk two threads
# on all cores, competing with the server for them: the rate then also follows what each
# server's requests cost the machine. Both servers must
# serve the files byte for byte and answer every request of the load with a 2xx status.
# Usage: bash bench/server/run.sh [build-dir]   (BENCH_SECONDS, BENCH_ROUNDS, BENCH_CONNECTIONS)
# Installs nginx and wrk first (bench/install-peers.sh) and builds the serve tool when missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
serve=$build/bench/server/kelvora_server_bench_serve
seconds=${BENCH_SECONDS:-3}
rounds=${BENCH_ROUNDS:-5}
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

# wrk on the first core, the servers on the second, when there are two.
server_cpus=() client_cpus=()
if [ "$(nproc)" -ge 2 ]; then server_cpus=(taskset -c 1) client_cpus=(taskset -c 0); fi
"${server_cpus[@]}" "$serve" "$work/web" "$ours_port" &
pids+=($!)
"${server_cpus[@]}" nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>>"$work/nginx/error.log" &
pids+=($!)

for port in "$ours_port" "$nginx_port"; do
  for _ in $(seq 100); do
    curl -sf -o /dev/null "http://127.0.0.1:$port/small.bin" && break
    sleep 0.1
  done
  curl -sf -o /dev/null "http://127.0.0.1:$port/small.bin" || { echo "nothing serves port $port" >&2; exit 1; }
done

for port in "$ours_port" "$nginx_port"; do
  for file in small.bin large.bin; do
    curl -sf "http://127.0.0.1:$port/$file" | cmp -s - "$work/web/$file" ||
      { echo "port $port does not serve $file byte for byte" >&2; exit 1; }
  done
done

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
ours_pid=${pids[0]}
nginx_worker=$(pgrep -P "${pids[1]}" | head -1)

# Prints requests per second, the server's CPU microseconds per request and wrk's CPU use in
# percent of one core.
rate() {  # port file server-pid [all-cores]
  local out before after client=("${client_cpus[@]}" wrk -t1) wrk_cpu
  [ "${4:-}" = all-cores ] && client=(wrk -t2)
  before=$(cpu_ticks "$3")
  out=$(/usr/bin/time -f 'wrk-cpu %U %S %e' "${client[@]}" -c"$connections" -d"${seconds}s" -H 'Connection: close' "http://127.0.0.1:$1/$2" 2>&1)
  after=$(cpu_ticks "$3")
  wrk_cpu=$(awk '$1 == "wrk-cpu" { printf "%.0f", ($2 + $3) / $4 * 100 }' <<<"$out")
  if grep -qE 'Non-2xx|Socket errors' <<<"$out"; then
    echo "port $1, $2: $(grep -E 'Non-2xx|Socket errors' <<<"$out")" >&2
  fi
  grep -q 'Non-2xx' <<<"$out" && { echo "port $1 answered $2 with a status other than 2xx" >&2; exit 1; }
  awk -v used=$((after - before)) -v ticks="$ticks" -v wrk="$wrk_cpu" '
    / requests in / { n = $1 } /^Requests\/sec:/ { r = $2 }
    END { printf "%s %.1f %s\n", r, used / ticks * 1e6 / n, wrk }' <<<"$out"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-18s %11s %11s %6s   %-12s %-16s %s\n' file "ours req/s" "nginx req/s" ratio "pair ratios" "CPU us/request" "wrk CPU % of a core"
printf '%-18s %11s %11s %6s   %-12s %-16s %s\n' "" "" "" "" "" "ours, nginx" "ours, nginx"
for run in "small.bin" "large.bin" "small.bin all-cores" "large.bin all-cores"; do
  read -r file cores <<<"$run"
  ours=() theirs=() ratios=() ours_cpu=() theirs_cpu=() ours_wrk=() theirs_wrk=()
  for round in $(seq "$rounds"); do
    # Alternate which side goes first, so neither always gets the quieter half of a pair.
    if [ $((round % 2)) = 1 ]; then
      read -r a ac aw < <(rate "$ours_port" "$file" "$ours_pid" "$cores"); read -r b bc bw < <(rate "$nginx_port" "$file" "$nginx_worker" "$cores")
    else
      read -r b bc bw < <(rate "$nginx_port" "$file" "$nginx_worker" "$cores"); read -r a ac aw < <(rate "$ours_port" "$file" "$ours_pid" "$cores")
    fi
    [ -n "$a" ] && [ -n "$b" ] || exit 1
    ours+=("$a") theirs+=("$b") ours_cpu+=("$ac") theirs_cpu+=("$bc") ours_wrk+=("$aw") theirs_wrk+=("$bw")
    ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')")
  done
  a=$(printf '%s\n' "${ours[@]}" | median)
  b=$(printf '%s\n' "${theirs[@]}" | median)
  spread=$(printf '%s\n' "${ratios[@]}" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo ".." hi }')
  cpu="$(printf '%s\n' "${ours_cpu[@]}" | median), $(printf '%s\n' "${theirs_cpu[@]}" | median)"
  wrk_use="$(printf '%s\n' "${ours_wrk[@]}" | median), $(printf '%s\n' "${theirs_wrk[@]}" | median)"
  label=$([ "$file" = small.bin ] && echo "1 KiB" || echo "8 MiB")
  [ -n "$cores" ] && label="$label, wrk -t2 all"
  printf '%-18s %11s %11s %6s   %-12s %-16s %s\n' "$label" "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')" "$spread" "$cpu" "$wrk_use"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
