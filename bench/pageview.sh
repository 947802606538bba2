#!/usr/bin/env bash
# A page view of the demo-sized home page (20 tiles with the demo's cover pictures): the
# requests and bytes a browser needs for the first view and for the whole page, at 1440 px
# and at 390 px with a device pixel ratio of 3 (bench/pageview.mjs, Chromium through the
# browser test's playwright-core). The first view is also given without the tiles below
# the first screen that Chromium fetches ahead of its lazy-load margin, and at 1440 px
# against the page view before tiles were lazy.
# bench-rows
set -euo pipefail
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/rows.sh"
[ -d "$root/tests/browser/node_modules/playwright-core" ] ||
  (cd "$root/tests/browser" && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error)
content=$work/content
covers=("$root"/examples/content/*/cover.jpg)
for i in $(seq -w 1 20); do
  mkdir -p "$content/page$i"
  printf '# Page %s\n\nA short page.\n' "$i" >"$content/page$i/index.md"
  cp "${covers[$(((10#$i - 1) % ${#covers[@]}))]}" "$content/page$i/cover.jpg"
done
start_site "$content"
curl -s -o /dev/null "http://127.0.0.1:$port/de/"
node "$root/bench/pageview.mjs" "http://127.0.0.1:$port" >"$work/views.tsv"
# The reference at 1440 px: the page view before tiles were lazy (every tile at once, JPEG
# with the standard Huffman tables), as measured then; BEFORE_REQUESTS / BEFORE_BYTES.
before_requests=${BEFORE_REQUESTS:-48}
before_bytes=${BEFORE_BYTES:-875000}
kb() { awk -v b="$1" 'BEGIN {printf "%.0f", b / 1000}'; }
# share A B: A / B with three decimals, so that a figure near the goal's 0.3 reads plainly.
share() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
while IFS=$'\t' read -r viewport view requests bytes images redirects below_requests below_bytes below_tiles; do
  what="page view of the demo-sized home (20 tiles), $viewport, $view"
  figure="$requests requests, $(kb "$bytes") KB ($images image requests, $redirects redirects)"
  reference="-" rate="-" goal="-"
  if [ "$viewport" = "1440 px" ]; then
    reference="$before_requests requests, $(kb "$before_bytes") KB (before: every tile at once)"
    rate=$(share "$bytes" "$before_bytes")
  fi
  [ "$viewport" = "1440 px" ] && [ "$view" = "first view" ] && goal="<= 16 requests, <= 0.3 x the bytes"
  echo "$viewport, $view: $requests requests, $(kb "$bytes") KB; $images image requests of which $redirects are redirects"
  bench_row "$what" "$figure" "$reference" "$rate" "$goal"
  if [ "$view" = "first view" ]; then
    # Chromium's lazy-load margin fetches tiles below the first screen with the first view.
    screen_requests=$((requests - below_requests))
    screen_bytes=$((bytes - below_bytes))
    echo "  of which $below_requests requests, $(kb "$below_bytes") KB for $below_tiles tiles below the first screen;" \
      "the first screen alone: $screen_requests requests, $(kb "$screen_bytes") KB"
    bench_row "the same, the first screen alone (without the $below_tiles tiles below it that Chromium fetches ahead)" \
      "$screen_requests requests, $(kb "$screen_bytes") KB" "$reference" \
      "$([ "$viewport" = "1440 px" ] && share "$screen_bytes" "$before_bytes" || echo -)" "$goal"
  fi
done <"$work/views.tsv"
