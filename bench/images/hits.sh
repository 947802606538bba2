#!/usr/bin/env bash
# bench-rows
# Image hits by source size: davsite answering w=800 of a 24-megapixel JPEG beside w=800
# of an 800 x 600 one (both renditions about 800 x 550, both already in Valkey), same cores,
# wrk on others. A hit on a large source should cost what one on a small source costs:
# the source is not read for a hit. Also the resident memory after the hits against that
# after the first two misses.
set -euo pipefail
. "$(dirname "$0")/../lib.sh"
. "$root/bench/rows.sh"

content=$work/content
mkdir -p "$content/big" "$content/small"
big_source
[ -s "$srcs/small.jpg" ] || convert -size 800x600 plasma:fractal -quality 92 "$srcs/small.jpg"
cp "$srcs/big.jpg" "$content/big/cover.jpg"
cp "$srcs/small.jpg" "$content/small/cover.jpg"
printf '# Big\n\nA 24-megapixel cover.\n' >"$content/big/index.md"
printf '# Small\n\nAn 800 x 600 cover.\n' >"$content/small/index.md"
start_site "$content"

cover_url() {  # the w=800 URL of page $1's cover
  local id
  id=$(first_image "$port" "$1")
  [ -n "$id" ] || { echo "no image on page $1" >&2; tail -5 "$work/davsite.log" >&2; exit 1; }
  echo "http://127.0.0.1:$port/de$id?w=800"
}
rss_mb() { awk '/VmRSS/ {printf "%.0f", $2 / 1024}' "/proc/$davsite_pid/status"; }
big=$(cover_url big)
small=$(cover_url small)
for u in "$big" "$small" "$big" "$small"; do  # the misses, then one hit each
  code=$(curl -s -o /dev/null -m 120 -w '%{http_code}' "$u")
  [ "$code" = 200 ] || { echo "$u answered $code" >&2; exit 1; }
done
rss_misses=$(rss_mb)

read -r s_rps s_p99 < <(wrk_run "$CLIENT_CORES" "$small")
read -r b_rps b_p99 < <(wrk_run "$CLIENT_CORES" "$big")
rss_hits=$(rss_mb)
echo "800 x 600 source, w=800: $s_rps req/s, p99 $s_p99 ms"
echo "24 MP source, w=800:     $b_rps req/s, p99 $b_p99 ms"
echo "hit rate ratio 24 MP / 800 x 600: $(ratio "$b_rps" "$s_rps") (goal >= 0.5)"
echo "RSS: $rss_misses MB after the misses, $rss_hits MB after the hits: $(ratio "$rss_hits" "$rss_misses") (goal <= 1.2)"
bench_row "image hit, 24 MP source (w=800) vs 800x600 source" "$(printf '%.0f' "$b_rps") req/s" \
  "$(printf '%.0f' "$s_rps") req/s" "$(ratio "$b_rps" "$s_rps")" ">= 0.5"
bench_row "davsite RSS after 24 MP image hits vs after the misses" "$rss_hits MB" "$rss_misses MB" \
  "$(ratio "$rss_hits" "$rss_misses")" "<= 1.2"
