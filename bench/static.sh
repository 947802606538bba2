#!/usr/bin/env bash
# bench-rows
# Static-file throughput: davsite serving /css/output.css beside nginx serving the same
# bytes, both on the same four cores, wrk on four others. Prints the ratios.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
. "$root/bench/rows.sh"
mkdir -p "$work/www/css"
cp "$root/src/web/static/css/output.css" "$work/www/css/output.css"

nginx_port=$(free_port)
nginx_pid=$(start_nginx "$work/www" "$nginx_port" "$SERVER_CORES" 4 "$work/nginx-access.log")
davsite_port=$(free_port)
PORT=$davsite_port LISTEN_HOST=127.0.0.1 WEBDAV_URL=http://127.0.0.1:9/ VALKEY_ADDR=127.0.0.1:9 \
  taskset -c "$SERVER_CORES" "$bin" 2>"$work/davsite.log" &
davsite_pid=$!
trap 'kill $davsite_pid $nginx_pid 2>/dev/null || true; rm -rf "$work"' EXIT
wait_port "$nginx_port"
wait_port "$davsite_port"

read -r n_rps n_p99 < <(wrk_run "$CLIENT_CORES" "http://127.0.0.1:$nginx_port/css/output.css")
read -r d_rps d_p99 < <(wrk_run "$CLIENT_CORES" "http://127.0.0.1:$davsite_port/css/output.css")
echo "nginx:   $n_rps req/s, p99 $n_p99 ms"
echo "davsite: $d_rps req/s, p99 $d_p99 ms (request log: $(wc -l <"$work/davsite.log") lines)"
echo "throughput ratio davsite/nginx: $(ratio "$d_rps" "$n_rps") (goal >= 0.9)"
echo "p99 ratio davsite/nginx: $(ratio "$d_p99" "$n_p99") (goal <= 1.2)"
bench_row "static file /css/output.css: davsite vs nginx, throughput" "$(printf '%.0f' "$d_rps") req/s" \
  "$(printf '%.0f' "$n_rps") req/s" "$(ratio "$d_rps" "$n_rps")" ">= 0.9"
bench_row "static file /css/output.css: davsite vs nginx, p99 latency" "$d_p99 ms" "$n_p99 ms" \
  "$(ratio "$d_p99" "$n_p99")" "<= 1.2"
