#!/usr/bin/env bash
# A page view of the demo-sized home page (20 tiles with the demo's cover pictures): the
# requests and bytes a browser needs for the first view and for the whole page, at 1440 px
# and at 390 px with a device pixel ratio of 3 (bench/pageview.mjs, Chromium through the
# browser test's playwright-core).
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
while IFS=$'\t' read -r viewport view requests bytes images redirects; do
  kb=$(awk -v b="$bytes" 'BEGIN {printf "%.0f", b / 1000}')
  echo "$viewport, $view: $requests requests, $kb KB; $images image requests of which $redirects are redirects"
  bench_row "page view of the demo-sized home (20 tiles), $viewport, $view" \
    "$requests requests, $kb KB ($images image requests, $redirects redirects)" "-" "-" \
    "$([ "$viewport" = "1440 px" ] && [ "$view" = "first view" ] && echo "<= 16 requests" || echo "-")"
done <"$work/views.tsv"
