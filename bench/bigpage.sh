#!/usr/bin/env bash
# One large page beside the others: the home page's throughput on the 20-page site with a
# 21st page whose index.md is 9 MB (more than a page may have, and more than the cache's
# in-process copy keeps), beside the same server on the site without it. Two davsite
# processes on the same cores one after the other, each with its own Valkey, the same
# WebDAV server; wrk on other cores. Also the Valkey commands a home request costs with
# the large page present, and 100 clients reading the largest page a page may be (3.9 MB
# of Markdown, in both sites) at 1 KB/s for 10 s: davsite's peak RSS against what 100
# copies of its HTML would hold.
# bench-rows
set -euo pipefail
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/rows.sh"
site_content "$work/dav/without"
site_content "$work/dav/with"
mkdir -p "$work/dav/with/big"
cp "$root/examples/content/reisen/cover.jpg" "$work/dav/with/big/cover.jpg"
python3 - "$work/dav/with/big/index.md" <<'PY'
import sys
line = "A long paragraph of words, *emphasis*, a [link](https://example.org) and `code`.\n\n"
with open(sys.argv[1], "w") as f:
    f.write("# A very large page\n\n")
    f.write(line * (9_000_000 // len(line)))
PY

python3 - "$work/dav/without/large/index.md" <<'PY'
import os, sys
os.makedirs(os.path.dirname(sys.argv[1]), exist_ok=True)
line = "Paragraph with *emphasis*, a [link](https://example.org) and `code` -- 1/2.\n\n"
with open(sys.argv[1], "w") as f:
    f.write("# The largest page\n\n")
    f.write(line * (3_900_000 // len(line)))
PY
cp -r "$work/dav/without/large" "$work/dav/with/large"

redis_pid=""
start_dev_servers "$work/dav" redis_pid
base_url=$WEBDAV_URL

# slow_readers: prints "PEAK_RSS_MB HTML_BYTES" for 100 readers of /de/large at 1 KB/s.
slow_readers() {
  local html pids=() rss=0 now
  html=$(curl -s "http://127.0.0.1:$port/de/large" | wc -c)
  for _ in $(seq 100); do
    curl -s -o /dev/null --limit-rate 1k "http://127.0.0.1:$port/de/large" &
    pids+=($!)
  done
  for _ in $(seq 100); do
    now=$(awk '/VmRSS/ {print int($2 / 1024)}' "/proc/$davsite_pid/status")
    [ "$now" -gt "$rss" ] && rss=$now
    sleep 0.1
  done
  kill "${pids[@]}" 2>/dev/null || true
  wait "${pids[@]}" 2>/dev/null || true
  echo "$rss $html"
}

# measure SITE: prints "RPS P99 COMMANDS_PER_REQUEST PEAK_RSS_MB HTML_BYTES" for the home
# page of the folder SITE and the slow readers of its largest page.
measure() {
  local site=$1 vport
  vport=$(free_port)
  redis-server --port "$vport" --bind 127.0.0.1 --save '' --appendonly no --dir "$work" >/dev/null 2>&1 &
  redis_pid=$!
  wait_port "$vport"
  port=$(free_port)
  WEBDAV_URL=$base_url/$site VALKEY_ADDR=127.0.0.1:$vport PORT=$port LISTEN_HOST=127.0.0.1 \
    taskset -c "$SERVER_CORES" "$bin" >/dev/null 2>"$work/davsite-$site.log" &
  davsite_pid=$!
  wait_port "$port"
  for _ in 1 2 3; do curl -s -o /dev/null "http://127.0.0.1:$port/de/"; done
  sleep 0.5
  local before after
  before=$(redis-cli -p "$vport" INFO commandstats | tr -d '\r' |
    awk -F'[:=,]' '/^cmdstat_/ && $1 != "cmdstat_info" && $1 != "cmdstat_ping" {n += $3} END {print n + 0}')
  for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/de/"; done
  after=$(redis-cli -p "$vport" INFO commandstats | tr -d '\r' |
    awk -F'[:=,]' '/^cmdstat_/ && $1 != "cmdstat_info" && $1 != "cmdstat_ping" {n += $3} END {print n + 0}')
  read -r rps p99 < <(wrk_run "$CLIENT_CORES" "http://127.0.0.1:$port/de/")
  echo "$rps $p99 $(awk -v a="$before" -v b="$after" 'BEGIN {printf "%.2f", (b - a) / 100}') $(slow_readers)"
  kill "$davsite_pid" "$redis_pid"
  wait "$davsite_pid" "$redis_pid" 2>/dev/null || true
  davsite_pid="" redis_pid=""
}

read -r wo_rps wo_p99 wo_cmds wo_rss html < <(measure without)
read -r wi_rps wi_p99 wi_cmds wi_rss _ < <(measure with)
echo "home without the 9 MB page: $wo_rps req/s p99 $wo_p99 ms, $wo_cmds Valkey commands per request"
echo "home with the 9 MB page:    $wi_rps req/s p99 $wi_p99 ms, $wi_cmds Valkey commands per request"
unshared=$((100 * html / 1048576))
echo "100 readers at 1 KB/s of the ${html}-byte page: peak RSS $wi_rss MB (100 copies of it: $unshared MB)"
bench_row "100 readers at 1 KB/s of a page of 3.9 MB Markdown, peak RSS" "$wi_rss MB" \
  "$unshared MB (100 copies of its $((html / 1048576)) MB HTML)" "$(ratio "$wi_rss" "$unshared")" "< 1"
bench_row "home page with a 9 MB page present (22 pages)" "$wi_rps req/s, p99 $wi_p99 ms, $wi_cmds Valkey commands/request" \
  "$wo_rps req/s, p99 $wo_p99 ms (21 pages, without it)" "$(ratio "$wi_rps" "$wo_rps")" ">= 0.5"
