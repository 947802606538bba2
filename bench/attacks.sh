#!/usr/bin/env bash
# bench-rows
# Reruns the outsider's attacks against davsite and prints what they cost it.
#
# Usage: bench/attacks.sh [NAME ...]   (default: every attack)
#   headers   oversized header fields, then whether the server still answers
#   misses    64 concurrent image misses of a 24-megapixel progressive JPEG: peak RSS
#   huge      8 concurrent misses of a 100-megapixel progressive JPEG: peak RSS
#   slow      100 clients reading one large rendition at 1 KB/s: peak RSS
#   quality   q=101..120 of one image: growth of Valkey's used memory
#   hang      WebDAV stopped (SIGSTOP), 100 clients on a missing page: latency of a cached page
#   outage    Valkey down: answers of image requests
#   heldheads 5,000 connections each holding an unfinished head of 0.88 MB: peak RSS, and
#             whether a page is answered meanwhile
#   heldfields 5,000 connections each holding an unfinished head of 28 KB in fields that are
#             each within the limits: the same
#   heldbodies 2,000 connections each holding 0.9 MB of an unfinished 1 MB body: the same
#   bomb      7 concurrent requests for a 4000 x 4000 progressive JPEG whose last scan is
#             repeated 100,000 times, with 12 ordinary misses meanwhile: answer times and
#             statuses of both
#   flood     random w=1500..6000 and q=1..100 on one image for 12 s from one client, with
#             Valkey's memory capped a little above what the content fills: content entries
#             (webdav:*) that survive, once with the per-client limit of misses and once
#             without it (IMAGE_MISS_RATE=0)
#
# Runs the binary DAVSITE_BIN (default build/davsite) and, when REF_BIN is set, the same
# attacks against REF_BIN first, so that both sets of figures come from the same run.
# With BENCH_ROWS set, each measured figure becomes a row, REF_BIN's figure its reference
# (the flood's reference is the same page's latency with WebDAV up).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
. "$root/bench/rows.sh"
attacks=("$@")
[ ${#attacks[@]} -eq 0 ] && attacks=(headers misses huge slow quality hang outage heldheads heldfields heldbodies bomb flood)
# Thousands of held connections need more descriptors than the usual 1024, here and in the
# servers started from here.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

content=$work/content
mkdir -p "$content/big" "$content/huge" "$content/bomb"
cp -r "$root/examples/content/." "$content/"
printf '# Big\n\nA large cover.\n' >"$content/big/index.md"
printf '# Huge\n\nA very large cover.\n' >"$content/huge/index.md"
printf '# Bomb\n\nA cover of endless scans.\n' >"$content/bomb/index.md"
big_source
if [ ! -s "$srcs/huge.jpg" ]; then
  python3 - "$srcs/huge.pgm" <<'PY'
import sys
w = h = 10000
with open(sys.argv[1], "wb") as f:
    f.write(b"P5\n%d %d\n255\n" % (w, h))
    row = bytes((x * 7) % 256 for x in range(w))
    for _ in range(h):
        f.write(row)
PY
  cjpeg -progressive -quality 50 -grayscale "$srcs/huge.pgm" >"$srcs/huge.jpg"
  rm -f "$srcs/huge.pgm"
fi
if [ ! -s "$srcs/bomb.jpg" ]; then
  # A flat grey progressive picture with its last scan (an AC refinement) repeated: each
  # copy is a few bytes that cost a pass over all 250,000 blocks.
  python3 -c 'import sys; sys.stdout.buffer.write(b"P5\n4000 4000\n255\n" + bytes([128]) * 16000000)' |
    cjpeg -progressive -grayscale -quality 90 >"$srcs/bomb-base.jpg"
  python3 - "$srcs/bomb-base.jpg" "$srcs/bomb.jpg" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
last = data.rfind(b"\xff\xda")
scan = data[last:-2]
open(sys.argv[2], "wb").write(data[:-2] + scan * 100000 + b"\xff\xd9")
PY
  rm -f "$srcs/bomb-base.jpg"
fi
cp "$srcs/bomb.jpg" "$content/bomb/cover.jpg"
cp "$srcs/big.jpg" "$content/big/cover.jpg"
cp "$srcs/huge.jpg" "$content/huge/cover.jpg"
chmod -R a+rX "$work"

bash "$root/scripts/dev-servers.sh" "$content" >"$work/env" &
dev_pid=$!
for _ in $(seq 200); do [ "$(wc -l <"$work/env")" -ge 4 ] && break; sleep 0.05; done
set -a; . "$work/env"; set +a
# A Valkey of the script's own, so that it can be stopped and started again.
valkey_port=$(free_port)
valkey_pid=""
start_valkey() {
  redis-server --port "$valkey_port" --bind 127.0.0.1 --save '' --appendonly no --dir "$work" \
    --maxmemory 1gb --maxmemory-policy allkeys-lru >"$work/valkey.log" 2>&1 &
  valkey_pid=$!
  wait_port "$valkey_port"
}
start_valkey
davsite_pid=""
sampler_pid=""
trap 'kill $sampler_pid $davsite_pid $valkey_pid $dev_pid 2>/dev/null || true; rm -rf "$work"' EXIT

port=""
start_davsite() {
  port=$(free_port)
  PORT=$port LISTEN_HOST=127.0.0.1 IMAGE_MISS_RATE=${2:-} VALKEY_ADDR=127.0.0.1:$valkey_port "$1" >/dev/null 2>"$work/davsite.log" &
  davsite_pid=$!
  wait_port "$port"
}
stop_davsite() {
  kill "$davsite_pid" 2>/dev/null || true
  wait "$davsite_pid" 2>/dev/null || true
  davsite_pid=""
}
url() { echo "http://127.0.0.1:$port$1"; }
# Peak resident memory of davsite in MB while the sampler ran.
start_sampler() {
  : >"$work/rss"
  (while kill -0 "$davsite_pid" 2>/dev/null; do
     awk '/VmRSS/ {print $2}' "/proc/$davsite_pid/status" >>"$work/rss" 2>/dev/null || true
     sleep 0.05
   done) &
  sampler_pid=$!
}
stop_sampler() {
  kill "$sampler_pid" 2>/dev/null || true
  wait "$sampler_pid" 2>/dev/null || true
  sampler_pid=""
  sort -n "$work/rss" | tail -1 | awk '{printf "%.0f", $1 / 1024}'
}
cover_id() {  # the image identifier of page $1's cover: the first image of its page
  first_image "$port" "$1" | sed 's|/images/||'
}
# figure NAME VALUE UNIT WHAT: notes a figure of the current binary for the rows.
declare -A figures=() units=() whats=() references=()
figure() {
  figures[$1]=$2
  units[$1]=$3
  whats[$1]=$4
}
# Clients started in the background are remembered by pid: waited for or stopped, never
# looked up by name.
curl_pids=()
wait_curls() {
  [ ${#curl_pids[@]} -eq 0 ] || wait "${curl_pids[@]}" 2>/dev/null || true
  curl_pids=()
}
stop_curls() {
  [ ${#curl_pids[@]} -eq 0 ] || kill "${curl_pids[@]}" 2>/dev/null || true
  wait_curls
}
status_counts() { sort | uniq -c | awk '{printf "%s%s x%s", sep, $2, $1; sep=", "} END {print ""}'; }
valkey_used() { redis-cli -p "$valkey_port" info memory | awk -F: '/^used_memory:/ {printf "%.1f", $2 / 1048576}'; }

attack_headers() {
  local big
  big=$(head -c 70000 /dev/zero | tr '\0' 'a')
  local answers=()
  answers+=("value:$(curl -s -o /dev/null -w '%{http_code}' -H "Cookie: $big" "$(url /de/)")")
  answers+=("name:$(curl -s -o /dev/null -w '%{http_code}' -H "X-$big: 1" "$(url /de/)")")
  answers+=("te:$(curl -s -o /dev/null -w '%{http_code}' -H "Transfer-Encoding: xchunked" --data x "$(url /de/)")")
  local after
  after=$(curl -s -o /dev/null -w '%{http_code}' "$(url /de/)" || echo down)
  echo "headers: ${answers[*]}; next request: $after"
}

attack_misses() {
  local id
  id=$(cover_id big)
  curl -s -o /dev/null "$(url "/de/images/$id?w=10")"  # the source is read once
  start_sampler
  for i in $(seq 1 64); do
    curl -s -o /dev/null -w '%{http_code}\n' "$(url "/de/images/$id?w=$((1000 + i))")" &
    curl_pids+=($!)
  done >"$work/codes"
  wait_curls
  local peak
  peak=$(stop_sampler)
  figure misses "$peak" MB "attack: 64 concurrent misses of a 24 MP progressive JPEG, peak RSS"
  echo "misses (64 x 24 MP progressive): peak RSS $peak MB; answers $(status_counts <"$work/codes")"
}

attack_huge() {
  local id
  id=$(cover_id huge)
  curl -s -o /dev/null "$(url "/de/images/$id?w=10")"
  start_sampler
  for i in $(seq 1 8); do
    curl -s -o /dev/null -w '%{http_code}\n' "$(url "/de/images/$id?w=$((2000 + i))")" &
    curl_pids+=($!)
  done >"$work/codes"
  wait_curls
  local peak
  peak=$(stop_sampler)
  figure huge "$peak" MB "attack: 8 concurrent misses of a 100 MP progressive JPEG, peak RSS"
  echo "huge (8 x 100 MP progressive): peak RSS $peak MB; answers $(status_counts <"$work/codes")"
}

attack_slow() {
  local id size
  id=$(cover_id big)
  size=$(curl -s "$(url "/de/images/$id?w=6000&q=100")" | wc -c)
  start_sampler
  for _ in $(seq 1 100); do
    curl -s -o /dev/null --limit-rate 1k "$(url "/de/images/$id?w=6000&q=100")" &
    curl_pids+=($!)
  done
  sleep 15
  local held
  held=$(awk '/VmRSS/ {printf "%.0f", $2 / 1024}' "/proc/$davsite_pid/status")
  stop_curls
  local peak
  peak=$(stop_sampler)
  figure slow "$peak" MB "attack: 100 readers at 1 KB/s of one large rendition, peak RSS"
  echo "slow (100 readers at 1 KB/s of a $((size / 1048576)) MB rendition, 15 s): peak RSS $peak MB, $held MB after 15 s"
}

attack_quality() {
  local id before after
  id=$(cover_id big)
  curl -s -o /dev/null "$(url "/de/images/$id?w=1200&q=100")"
  before=$(valkey_used)
  for q in $(seq 101 120); do curl -s -o /dev/null "$(url "/de/images/$id?w=1200&q=$q")"; done
  after=$(valkey_used)
  figure quality "$(awk -v a="$after" -v b="$before" 'BEGIN {printf "%.1f", a - b}')" MB \
    "attack: q=101..120 of one image, growth of Valkey's used memory"
  echo "quality (q=101..120 after q=100): Valkey used memory $before MB -> $after MB"
}

# cached_under_flood LABEL: 100 clients ask for a missing page for 25 s while a cached page
# is timed 20 times; prints the figures.
cached_under_flood() {
  wrk -t2 -c100 -d25s "$(url /de/no-such-page)" >"$work/wrk.txt" 2>&1 &
  local wrk_pid=$!
  sleep 3
  : >"$work/times"
  for _ in $(seq 1 20); do
    curl -s -o /dev/null -m 60 -w '%{http_code} %{time_total}\n' "$(url /de/reisen)" >>"$work/times"
    sleep 0.5
  done
  wait $wrk_pid || true
  flood_p50=$(awk '{print $2}' "$work/times" | sort -n | awk '{a[NR]=$1} END {printf "%.3f", a[int(NR/2)+1]}')
  echo "$1: cached page p50 $flood_p50 s, worst $(awk '{print $2}' "$work/times" | sort -n | tail -1) s, answers $(awk '{print $1}' "$work/times" | status_counts); missing page: $(awk '/Requests\/sec/ {print $2 " req/s"}' "$work/wrk.txt")"
}

attack_hang() {
  local pids
  # Apache's parent (DEV_APACHE_PID, from dev-servers.sh) and the children that serve.
  pids="$DEV_APACHE_PID $(pgrep -P "$DEV_APACHE_PID" | tr '\n' ' ')"
  curl -s -o /dev/null "$(url /de/reisen)"
  curl -s -o /dev/null "$(url /de/reisen)"
  cached_under_flood "flood, WebDAV up"
  local up=$flood_p50
  kill -STOP $pids
  cached_under_flood "flood, WebDAV stopped (SIGSTOP)"
  kill -CONT $pids
  figure hang "$flood_p50" s "attack: cached page p50 under a flood of misses, WebDAV stopped (ref: WebDAV up)"
  references[hang]="$up s"
}

attack_outage() {
  local id
  id=$(cover_id big)
  kill "$valkey_pid"; wait "$valkey_pid" 2>/dev/null || true
  : >"$work/codes"
  for i in $(seq 1 10); do curl -s -o /dev/null -m 60 -w '%{http_code}\n' "$(url "/de/images/$id?w=$((300 + i))")" >>"$work/codes"; done
  local page
  page=$(curl -s -o /dev/null -m 60 -w '%{http_code}' "$(url /de/reisen)")
  start_valkey
  sleep 2
  local back
  back=$(curl -s -o /dev/null -m 60 -w '%{http_code}' "$(url "/de/images/$id?w=299")")
  echo "outage (Valkey down): images $(status_counts <"$work/codes"), page $page; Valkey back: image $back, keys $(redis-cli -p "$valkey_port" dbsize)"
}

# held MODE COUNT NAME WHAT: COUNT connections hold unfinished requests (MODE headers or
# bodies, bench/attacks/held_requests.py) for 20 s; the peak RSS is the figure, and a page
# is asked for while they are held.
held() {
  local mode=$1 count=$2 name=$3 what=$4 holder probe
  curl -s -o /dev/null "$(url /de/reisen)"
  start_sampler
  python3 "$root/bench/attacks/held_requests.py" "$mode" "$port" "$count" 20 >"$work/held.out" 2>&1 &
  holder=$!
  sleep 12
  probe=$(curl -s -o /dev/null -m 10 -w '%{http_code} in %{time_total} s' "$(url /de/reisen)" || echo "no answer")
  wait "$holder" || true
  local peak
  peak=$(stop_sampler)
  figure "$name" "$peak" MB "$what"
  echo "$name ($count held $mode): peak RSS $peak MB; a page meanwhile: $probe; $(cat "$work/held.out")"
}
attack_heldheads() { held headers 5000 heldheads "attack: 5,000 connections holding an unfinished 0.88 MB head, peak RSS"; }
attack_heldfields() { held fields 5000 heldfields "attack: 5,000 connections holding an unfinished 28 KB head of legal fields, peak RSS"; }
attack_heldbodies() { held bodies 2000 heldbodies "attack: 2,000 connections holding 0.9 MB of an unfinished body, peak RSS"; }

attack_bomb() {
  local bomb big
  bomb=$(cover_id bomb)
  big=$(cover_id big)
  curl -s -o /dev/null "$(url "/de/images/$big?w=10")"  # the ordinary source is described once
  : >"$work/bomb" ; : >"$work/ordinary"
  local t0=$SECONDS
  for i in $(seq 1 7); do
    curl -s -o /dev/null -m 60 -w '%{http_code} %{time_total}\n' "$(url "/de/images/$bomb?w=$((100 * i))")" >>"$work/bomb" &
  done
  sleep 0.2
  for i in $(seq 1 12); do
    curl -s -o /dev/null -m 60 -w '%{http_code} %{time_total}\n' "$(url "/de/images/$big?w=$((1000 + i))")" >>"$work/ordinary" &
  done
  wait_curls
  local again
  again=$(curl -s -o /dev/null -m 60 -w '%{http_code} %{time_total}' "$(url "/de/images/$bomb?w=800")")
  local worst
  worst=$(awk '{print $2}' "$work/bomb" | sort -n | tail -1)
  figure bomb "$worst" s "attack: 7 concurrent scan-bomb requests, slowest answer"
  echo "bomb (7 x 100,000 scans, 12 ordinary misses meanwhile): bomb answers $(awk '{print $1}' "$work/bomb" | status_counts), slowest $worst s; ordinary $(awk '{print $1}' "$work/ordinary" | status_counts), slowest $(awk '{print $2}' "$work/ordinary" | sort -n | tail -1) s; bomb again: $again s; ERROR records: $(grep -c 'ERROR' "$work/davsite.log" || true); wall $((SECONDS - t0)) s"
}

content_keys() { redis-cli -p "$valkey_port" --scan --pattern 'webdav:*' | wc -l; }

# flood_once LABEL: 8 request loops of random-parameter misses on one image for 12 s from
# one address, Valkey capped 64 MB above what it holds; prints what survived.
flood_once() {
  local id
  id=$(cover_id big)
  for p in "" reisen big huge bomb; do curl -s -o /dev/null "$(url "/de/$p")"; done
  for p in reisen big; do curl -s -o /dev/null "$(url "$(first_image "$port" "$p")?w=300")"; done
  sleep 1
  local before used
  before=$(content_keys)
  used=$(redis-cli -p "$valkey_port" info memory | awk -F: '/^used_memory:/ {print $2 + 0}')
  redis-cli -p "$valkey_port" config set maxmemory $((used + 64 * 1048576)) >/dev/null
  redis-cli -p "$valkey_port" config resetstat >/dev/null
  : >"$work/codes"
  local end=$((SECONDS + 12)) loops=()
  for _ in 1 2 3 4 5 6 7 8; do
    (while [ $SECONDS -lt $end ]; do
       curl -s -o /dev/null -m 30 -w '%{http_code}\n' "$(url "/de/images/$id?w=$((1500 + RANDOM % 4501))&q=$((1 + RANDOM % 100))")"
     done >>"$work/codes") &
    loops+=($!)
  done
  wait "${loops[@]}"
  local after evicted
  after=$(content_keys)
  evicted=$(redis-cli -p "$valkey_port" info stats | awk -F: '/^evicted_keys:/ {print $2 + 0}')
  redis-cli -p "$valkey_port" config set maxmemory 1gb >/dev/null
  flood_survived=$after
  flood_before=$before
  echo "$1: webdav:* entries $before -> $after; evicted keys $evicted; Valkey used $(valkey_used) MB; answers $(status_counts <"$work/codes")"
}

attack_flood() {
  flood_once "flood (limit of misses on)"
  figure flood "$flood_survived" entries "attack: webdav:* entries left of $flood_before after a random-parameter flood"
  stop_davsite
  redis-cli -p "$valkey_port" flushall >/dev/null
  start_davsite "$current_bin" 0
  flood_once "flood (IMAGE_MISS_RATE=0)"
}

bins=()
[ -n "${REF_BIN:-}" ] && bins+=("$REF_BIN")
bins+=("$bin")
for b in "${bins[@]}"; do
  echo "== $b"
  for a in "${attacks[@]}"; do
    redis-cli -p "$valkey_port" flushall >/dev/null
    current_bin=$b
    start_davsite "$b"
    unset "figures[$a]"
    "attack_$a" || echo "$a: failed"
    if ! kill -0 "$davsite_pid" 2>/dev/null; then echo "$a: davsite ended: $(tail -2 "$work/davsite.log")"; fi
    stop_davsite
    # A figure of REF_BIN is the reference of the same figure of ours.
    if [ "$b" != "$bin" ] && [ -n "${figures[$a]:-}" ]; then references[$a]="${figures[$a]} ${units[$a]}"; fi
  done
done
for a in "${attacks[@]}"; do
  [ -n "${figures[$a]:-}" ] || continue
  ref=${references[$a]:-}
  bench_row "${whats[$a]}" "${figures[$a]} ${units[$a]}" "${ref:--}" "$([ -n "$ref" ] && ratio "${figures[$a]}" "${ref%% *}" || echo -)" "-"
done
