#!/usr/bin/env bash
# bench-rows
# Bytes on the wire and the price of compression: the home page (20 pages), a 20 KB
# content page, /css/output.css and /js/htmx.min.js fetched without and with
# "Accept-Encoding: br, gzip"; a revisit with the entity tags of the first visit; static
# throughput with compression beside nginx's gzip_static serving the same precompressed
# bytes (same 4 cores, wrk on 4 others); content-page throughput coded against identity.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
. "$root/bench/rows.sh"
content=$work/content
site_content "$content"

start_site "$content"
base="http://127.0.0.1:$port"
curl -s -o /dev/null "$base/de/" && curl -s -o /dev/null "$base/de/page01"  # fills the caches

# row WHAT OURS REFERENCE RATIO GOAL: prints the figure and appends it to BENCH_ROWS when set.
row() {
  printf '%s\t%s\t%s\t%s\t%s\n' "$@"
  bench_row "$@"
}

# Bytes on the wire (head and body) of one answer: fetch PATH [curl args...].
wire_bytes() {
  local path=$1
  shift
  curl -s -o /dev/null -w '%{size_header} %{size_download} %{http_code}\n' "$@" "$base$path" |
    awk '{print $1 + $2, $3}'
}

paths=(/de/ /de/page01 /css/output.css /js/htmx.min.js)
before=0 after=0 revisit=0 not_modified=0
for p in "${paths[@]}"; do
  read -r id_bytes _ < <(wire_bytes "$p")
  read -r co_bytes _ < <(wire_bytes "$p" -H 'Accept-Encoding: br, gzip')
  tag=$(curl -s -o /dev/null -D - -H 'Accept-Encoding: br, gzip' "$base$p" | tr -d '\r' |
    awk 'tolower($1) == "etag:" {print $2}')
  read -r re_bytes re_code < <(wire_bytes "$p" -H 'Accept-Encoding: br, gzip' -H "If-None-Match: $tag")
  echo "$p: identity $id_bytes B, br/gzip $co_bytes B, revisit $re_bytes B ($re_code)"
  before=$((before + id_bytes)) after=$((after + co_bytes)) revisit=$((revisit + re_bytes))
  [ "$re_code" = 304 ] && not_modified=$((not_modified + 1))
done
row "wire bytes: home, content page, output.css, htmx.min.js (br, gzip vs identity)" "$after B" "$before B" \
  "$(ratio "$before" "$after")" ">= 4 (identity/coded)"
row "revisit of the four with If-None-Match: answers 304" "$not_modified of ${#paths[@]} 304, $revisit B" \
  "$after B" "$(awk -v a="$revisit" -v b="$after" 'BEGIN {printf "%.3f", a / b}')" "4 of 4 304"

# nginx with gzip_static serves the very bytes davsite sends for gzip.
mkdir -p "$work/www/css"
cp "$root/src/web/static/css/output.css" "$work/www/css/output.css"
curl -s -H 'Accept-Encoding: gzip' "$base/css/output.css" >"$work/www/css/output.css.gz"
nginx_port=$(free_port)
nginx_pid=$(start_nginx "$work/www" "$nginx_port" "$SERVER_CORES" 4 /dev/null "gzip_static on;")
wait_port "$nginx_port"
if [ "$(curl -s -H 'Accept-Encoding: gzip' "http://127.0.0.1:$nginx_port/css/output.css" | cmp - "$work/www/css/output.css.gz" && echo same)" != same ]; then
  echo "nginx does not send the precompressed file" >&2
  exit 1
fi

# The machine is shared: every figure is the median of ROUNDS runs, the servers taking turns.
gz=(-H 'Accept-Encoding: gzip')
br=(-H 'Accept-Encoding: br, gzip')
id=(-H 'Accept-Encoding: identity')
: >"$work/runs"
for _ in $(seq "${ROUNDS:-3}"); do
  echo "nginx_gz $(wrk_run "$CLIENT_CORES" "http://127.0.0.1:$nginx_port/css/output.css" "${gz[@]}")" >>"$work/runs"
  echo "static_gz $(wrk_run "$CLIENT_CORES" "$base/css/output.css" "${gz[@]}")" >>"$work/runs"
  echo "static_br $(wrk_run "$CLIENT_CORES" "$base/css/output.css" "${br[@]}")" >>"$work/runs"
  echo "page_id $(wrk_run "$CLIENT_CORES" "$base/de/page01" "${id[@]}")" >>"$work/runs"
  echo "page_br $(wrk_run "$CLIENT_CORES" "$base/de/page01" "${br[@]}")" >>"$work/runs"
done
median() {  # NAME: the median req/s of its runs
  awk -v n="$1" '$1 == n {print $2}' "$work/runs" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}
n_rps=$(median nginx_gz) dg_rps=$(median static_gz) db_rps=$(median static_br)
pi_rps=$(median page_id) pc_rps=$(median page_br)
row "static output.css gzip vs nginx gzip_static (same bytes)" "$dg_rps req/s" "$n_rps req/s" \
  "$(ratio "$dg_rps" "$n_rps")" ">= 0.9"
row "static output.css br vs nginx gzip_static" "$db_rps req/s" "$n_rps req/s" \
  "$(ratio "$db_rps" "$n_rps")" ">= 0.9"
row "content page br vs identity (davsite both)" "$pc_rps req/s" "$pi_rps req/s" \
  "$(ratio "$pc_rps" "$pi_rps")" ">= 0.9"
