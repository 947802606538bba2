#!/usr/bin/env bash
# The first home page after a cold start: davsite freshly started, Valkey empty, and WebDAV
# behind a loopback proxy that holds every request for DELAY_MS (default 50) before passing
# it on, as a content server that far away would. The floor is three round trips one after
# another (the root listing, the pages' listings, their Markdown files); the figure is the
# median of RUNS (default 5) cold starts, in milliseconds and in round trips, with the
# WebDAV requests and new connections one such home page costs. The round trips are counted
# after taking off the local work (the same cold page through a proxy without delay).
# COLD_TRACE=FILE keeps the WebDAV requests of the last cold page (when each arrived at the
# proxy, and its request line) in FILE.
# bench-rows
set -euo pipefail
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/rows.sh"
delay_ms=${DELAY_MS:-50}
runs=${RUNS:-5}
content=$work/content
site_content "$content"

proxy_pid=""
start_dev_servers "$content" proxy_pid
webdav_port=$(echo "$WEBDAV_URL" | sed -E 's|^http://127\.0\.0\.1:([0-9]+)/.*|\1|')
valkey_port=${VALKEY_ADDR##*:}

c++ -O2 -std=c++20 -pthread -o "$work/delay_proxy" "$root/bench/support/delay_proxy.cpp"

# cold DELAY_MS: runs RUNS cold starts through a proxy adding DELAY_MS; prints the median
# time in ms, the WebDAV requests and the new connections of the last run.
cold() {
  local delay=$1 proxy_port far_url times=() requests=0 connections=0 t
  proxy_port=$(free_port)
  "$work/delay_proxy" "$proxy_port" "$webdav_port" "$delay" >"$work/proxy.log" &
  proxy_pid=$!
  wait_port "$proxy_port"
  far_url=${WEBDAV_URL/127.0.0.1:$webdav_port/127.0.0.1:$proxy_port}
  for run in $(seq "$runs"); do
    redis-cli -p "$valkey_port" FLUSHALL >/dev/null
    port=$(free_port)
    WEBDAV_URL=$far_url PORT=$port LISTEN_HOST=127.0.0.1 taskset -c "$SERVER_CORES" "$bin" >/dev/null 2>"$work/davsite.log" &
    davsite_pid=$!
    wait_port "$port"
    sleep 0.2
    local req0 conn0 req1 conn1 tiles
    req0=$(grep -c '^request' "$work/proxy.log" || true)
    conn0=$(grep -c '^connection' "$work/proxy.log" || true)
    t=$(curl -s -o "$work/home.html" -w '%{time_total}' "http://127.0.0.1:$port/de/")
    req1=$(grep -c '^request' "$work/proxy.log" || true)
    conn1=$(grep -c '^connection' "$work/proxy.log" || true)
    tiles=$(grep -o 'href="/de/page' "$work/home.html" | wc -l)
    [ "$tiles" -eq 20 ] || { echo "run $run: $tiles tiles" >&2; tail -5 "$work/davsite.log" >&2; kill "$davsite_pid" "$proxy_pid"; exit 1; }
    times+=("$(awk -v t="$t" 'BEGIN {printf "%.1f", t * 1000}')")
    requests=$((req1 - req0))
    if [ -n "${COLD_TRACE:-}" ]; then
      grep '^request' "$work/proxy.log" | sed -n "$((req0 + 1)),${req1}p" >"$COLD_TRACE"
    fi
    connections=$((conn1 - conn0))
    kill "$davsite_pid"; wait "$davsite_pid" 2>/dev/null || true
    davsite_pid=""
  done
  kill "$proxy_pid"; wait "$proxy_pid" 2>/dev/null || true
  proxy_pid=""
  echo "$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}') $requests $connections"
}

read -r local_ms _ _ < <(cold 0)
read -r median requests connections < <(cold "$delay_ms")
floor=$((3 * delay_ms))
trips=$(awk -v m="$median" -v l="$local_ms" -v d="$delay_ms" 'BEGIN {printf "%.1f", (m - l) / d}')
echo "cold home page over a ${delay_ms} ms WebDAV: median $median ms ($local_ms ms of it local work, the rest" \
  "$trips round trips); $requests WebDAV requests, $connections new connections; floor $floor ms"
bench_row "cold home page, empty Valkey, WebDAV ${delay_ms} ms away (20 pages)" \
  "$median ms ($trips round trips + $local_ms ms local), $requests requests, $connections connections" \
  "$floor ms (3 round trips)" "$(ratio "$median" "$floor")" "<= 1.3 (4 round trips)"
