#!/usr/bin/env bash
# Page throughput from Valkey hits: the home page of 20 pages and a 20 KB content page,
# served by davsite beside nginx serving the same rendered bytes as static files, both on
# the same cores, wrk on others. Prints the ratios and the home page's latency against the
# time of its Valkey round trips, and the Valkey commands a request of an unchanged site
# costs (INFO commandstats around a burst).
# bench-rows
set -euo pipefail
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/rows.sh"
content=$work/content
site_content "$content"

start_site "$content"

mkdir -p "$work/www/de"
curl -s "http://127.0.0.1:$port/de/" >"$work/www/de/index.html"          # fills the cache
curl -s "http://127.0.0.1:$port/de/page01" >"$work/www/de/page01.html"
curl -s "http://127.0.0.1:$port/de/" >"$work/www/de/index.html"
echo "home page: $(wc -c <"$work/www/de/index.html") bytes; content page: $(wc -c <"$work/www/de/page01.html") bytes"
if [ ! -s "$work/www/de/index.html" ]; then tail -20 "$work/davsite.log" >&2; exit 1; fi
nginx_port=$(free_port)
nginx_pid=$(start_nginx "$work/www" "$nginx_port" "$SERVER_CORES" 4 "$work/nginx-access.log")
wait_port "$nginx_port"

# The home page's Valkey round trips, measured one after another.
valkey_port=${VALKEY_ADDR##*:}
gets=$((1 + 20))  # the root listing and the pages' listings; titles are known after the first page
rtt_us=$(redis-benchmark -p "$valkey_port" -n 20000 -c 1 -q -t get | tr '\r' '\n' |
  awk '/requests per second/ {print 1000000 / $2}')
single_us=$(curl -s -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:$port/de/" >/dev/null; \
  for _ in $(seq 50); do curl -s -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:$port/de/"; done |
  sort -n | awk '{a[NR]=$1} END {print a[int(NR/2)+1] * 1000000}')

# Every command the server ran, except INFO (this count itself) and PING (heartbeats).
valkey_commands() {
  redis-cli -p "$valkey_port" INFO commandstats | tr -d '\r' |
    awk -F'[:=,]' '/^cmdstat_/ && $1 != "cmdstat_info" && $1 != "cmdstat_ping" {n += $3} END {print n + 0}'
}
burst=200
before=$(valkey_commands)
for _ in $(seq "$burst"); do
  curl -s -o /dev/null "http://127.0.0.1:$port/de/"
  curl -s -o /dev/null "http://127.0.0.1:$port/de/page01"
done
after=$(valkey_commands)
per_request=$(awk -v a="$before" -v b="$after" -v n="$burst" 'BEGIN {printf "%.2f", (b - a) / (2 * n)}')
echo "Valkey commands per page request of an unchanged site: $per_request ($((after - before)) for $((2 * burst)) requests)"

# The log a home page writes at the default (debug) level, to the file start_site gave.
sleep 0.3
log_b0=$(wc -c <"$work/davsite.log"); log_n0=$(wc -l <"$work/davsite.log")
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/de/"; done
sleep 0.3
log_b1=$(wc -c <"$work/davsite.log"); log_n1=$(wc -l <"$work/davsite.log")
log_bytes=$(((log_b1 - log_b0) / 100)); log_records=$(((log_n1 - log_n0) / 100))
echo "log per home page at the debug level: $log_records records, $log_bytes bytes"

read -r nh_rps nh_p99 < <(wrk_run "$CLIENT_CORES" "http://127.0.0.1:$nginx_port/de/index.html")
read -r dh_rps dh_p99 < <(wrk_run "$CLIENT_CORES" "http://127.0.0.1:$port/de/")
read -r np_rps np_p99 < <(wrk_run "$CLIENT_CORES" "http://127.0.0.1:$nginx_port/de/page01.html")
read -r dp_rps dp_p99 < <(wrk_run "$CLIENT_CORES" "http://127.0.0.1:$port/de/page01")
echo "home:    nginx $nh_rps req/s p99 $nh_p99 ms; davsite $dh_rps req/s p99 $dh_p99 ms"
echo "content: nginx $np_rps req/s p99 $np_p99 ms; davsite $dp_rps req/s p99 $dp_p99 ms"
echo "home page throughput ratio davsite/nginx: $(ratio "$dh_rps" "$nh_rps") (goal >= 0.3)"
echo "content page throughput ratio davsite/nginx: $(ratio "$dp_rps" "$np_rps") (goal >= 0.7)"
bench_row "home page" "$dh_rps req/s" "$nh_rps req/s (nginx, same bytes)" "$(ratio "$dh_rps" "$nh_rps")" ">= 0.3"
bench_row "content page" "$dp_rps req/s" "$np_rps req/s (nginx, same bytes)" "$(ratio "$dp_rps" "$np_rps")" ">= 0.7"
bench_row "Valkey commands per page request, unchanged site" "$per_request" "0" "-" "0"
bench_row "home page, log to a file at the debug level (default)" \
  "$dh_rps req/s, p99 $dh_p99 ms; $log_records records, $log_bytes B of log per request" \
  "$nh_rps req/s, p99 $nh_p99 ms (nginx, same bytes)" "$(ratio "$dh_rps" "$nh_rps"); p99 $(ratio "$dh_p99" "$nh_p99")" "-"

# The home page at the info level: the same server again with LOG_LEVEL=info and its log
# to a file. A server that still writes debug records with it (it does not know the
# setting) is measured with its standard error to /dev/null instead: the records are made
# but not written, the nearest stand-in.
kill "$davsite_pid"; wait "$davsite_pid" 2>/dev/null || true
# The debug-level runs left gigabytes of log that the kernel has yet to write back; removed,
# its pages are dropped, so that the info-level server's log is not held up by writeback
# throttling that the server before it caused.
rm -f "$work/davsite.log"
start_info() {
  port=$(free_port)
  LOG_LEVEL=info PORT=$port LISTEN_HOST=127.0.0.1 taskset -c "$SERVER_CORES" "$bin" >/dev/null 2>"$1" &
  davsite_pid=$!
  wait_port "$port"
  for _ in 1 2 3; do curl -s -o /dev/null "http://127.0.0.1:$port/de/"; done
}
start_info "$work/davsite-info.log"
info_how="LOG_LEVEL=info, log to a file"
if grep -q ' DEBUG ' "$work/davsite-info.log"; then
  kill "$davsite_pid"; wait "$davsite_pid" 2>/dev/null || true
  start_info /dev/null
  info_how="standard error to /dev/null (no LOG_LEVEL in this build)"
fi
# nginx again just before, so that the pair is measured side by side like the others.
read -r ni_rps ni_p99 < <(wrk_run "$CLIENT_CORES" "http://127.0.0.1:$nginx_port/de/index.html")
read -r ih_rps ih_p99 < <(wrk_run "$CLIENT_CORES" "http://127.0.0.1:$port/de/")
echo "home at the info level ($info_how): $ih_rps req/s p99 $ih_p99 ms; nginx $ni_rps req/s p99 $ni_p99 ms"
bench_row "home page at the info level ($info_how)" "$ih_rps req/s, p99 $ih_p99 ms" \
  "$ni_rps req/s, p99 $ni_p99 ms (nginx, same bytes)" "$(ratio "$ih_rps" "$ni_rps"); p99 $(ratio "$ih_p99" "$ni_p99")" \
  ">= 0.8, p99 <= 2 x nginx"
awk -v s="$single_us" -v r="$rtt_us" -v g="$gets" \
  'BEGIN {printf "home page, one request at a time: %.0f us; %d Valkey GETs x %.0f us = %.0f us; ratio %.2f (goal <= 1.3)\n", s, g, r, g*r, s/(g*r)}'
