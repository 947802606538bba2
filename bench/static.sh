#!/usr/bin/env bash
# bench-rows
# Static files: davsite serving /css/output.css beside nginx (a listening socket and a core
# per worker) serving the same bytes, both on the same four cores, wrk on four others, at
# 64 and at 256 connections; and, first, the memory 1,000 idle keep-alive connections cost
# each server (the growth of its resident memory, nginx's workers included, after each
# connection asked once and then stayed open). Prints the ratios.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
. "$root/bench/rows.sh"
mkdir -p "$work/www/css"
cp "$root/src/web/static/css/output.css" "$work/www/css/output.css"
# 1,000 idle connections and a few more need more descriptors than the usual 1024.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
IDLE=${IDLE:-1000}

nginx_port=$(free_port)
nginx_pid=$(NGINX_TUNED=1 start_nginx "$work/www" "$nginx_port" "$SERVER_CORES" 4 "$work/nginx-access.log")
davsite_port=$(free_port)
PORT=$davsite_port LISTEN_HOST=127.0.0.1 WEBDAV_URL=http://127.0.0.1:9/ VALKEY_ADDR=127.0.0.1:9 \
  taskset -c "$SERVER_CORES" "$bin" 2>"$work/davsite.log" &
davsite_pid=$!
trap 'kill $davsite_pid $nginx_pid 2>/dev/null || true; rm -rf "$work"' EXIT
wait_port "$nginx_port"
wait_port "$davsite_port"


# rss_kib PID...: the resident memory of the processes together, in KiB.
rss_kib() {
  local total=0 p
  for p in "$@"; do total=$((total + $(awk '/VmRSS/ {print $2}' "/proc/$p/status" 2>/dev/null || echo 0))); done
  echo "$total"
}
# hold.py PORT N: opens N connections to PORT, each asking for the stylesheet once and then
# staying open; prints "ready" once all are answered.
cat >"$work/hold.py" <<'PY'
import socket, sys, time
port, n = int(sys.argv[1]), int(sys.argv[2])
conns = []
for _ in range(n):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /css/output.css HTTP/1.1\r\nHost: bench\r\n\r\n")
    data = b""
    while b"\r\n\r\n" not in data:
        data += s.recv(65536)
    head, _, body = data.partition(b"\r\n\r\n")
    length = next(int(l.split(b":")[1]) for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:"))
    while len(body) < length:
        body += s.recv(65536)
    conns.append(s)
print("ready", flush=True)
time.sleep(3600)
PY
# hold PORT N OUT: starts hold.py in the background, waits until it is ready; sets held_pid.
hold() {
  python3 "$work/hold.py" "$1" "$2" >"$3" &
  held_pid=$!
  until grep -q ready "$3" 2>/dev/null; do sleep 0.1; done
}
# idle_cost PORT PID...: the growth of the processes' memory in KiB when $IDLE connections
# that asked once stay open, after 20 such connections (so that first-use allocations are
# not counted).
idle_cost() {
  local port=$1 before after warm
  shift
  hold "$port" 20 "$work/warm.out"
  warm=$held_pid
  sleep 1
  before=$(rss_kib "$@")
  hold "$port" "$IDLE" "$work/idle.out"
  sleep 1
  after=$(rss_kib "$@")
  kill "$held_pid" "$warm" 2>/dev/null || true
  wait "$held_pid" "$warm" 2>/dev/null || true
  echo $((after - before))
}
# Measured first, while both servers are fresh: after the load runs the heap has room to
# spare, and the connections would seem to cost less than they do.
n_idle=$(idle_cost "$nginx_port" "$nginx_pid" $(pgrep -P "$nginx_pid" || true))
d_idle=$(idle_cost "$davsite_port" "$davsite_pid")
n_mb=$(awk -v k="$n_idle" -v n="$IDLE" 'BEGIN {printf "%.2f", k / 1024 * 1000 / n}')
d_mb=$(awk -v k="$d_idle" -v n="$IDLE" 'BEGIN {printf "%.2f", k / 1024 * 1000 / n}')
echo "memory per 1,000 idle keep-alive connections: davsite $d_mb MB, nginx $n_mb MB (goal: davsite <= 2 MB)"
bench_row "memory per 1,000 idle keep-alive connections: davsite vs nginx" "$d_mb MB" "$n_mb MB" \
  "$(ratio "$d_mb" "$n_mb")" "<= 2 MB"

for c in 64 256; do
  read -r n_rps n_p99 < <(WRK_CONNECTIONS=$c wrk_run "$CLIENT_CORES" "http://127.0.0.1:$nginx_port/css/output.css")
  read -r d_rps d_p99 < <(WRK_CONNECTIONS=$c wrk_run "$CLIENT_CORES" "http://127.0.0.1:$davsite_port/css/output.css")
  echo "$c connections: nginx $n_rps req/s, p99 $n_p99 ms; davsite $d_rps req/s, p99 $d_p99 ms"
  echo "  throughput ratio davsite/nginx: $(ratio "$d_rps" "$n_rps") (goal >= 0.9); p99 ratio: $(ratio "$d_p99" "$n_p99") (goal <= 1.2)"
  bench_row "static file /css/output.css, $c connections: davsite vs nginx, throughput" \
    "$(printf '%.0f' "$d_rps") req/s" "$(printf '%.0f' "$n_rps") req/s" "$(ratio "$d_rps" "$n_rps")" ">= 0.9"
  bench_row "static file /css/output.css, $c connections: davsite vs nginx, p99 latency" "$d_p99 ms" "$n_p99 ms" \
    "$(ratio "$d_p99" "$n_p99")" "<= 1.2"
done
