#!/usr/bin/env bash
# bench-rows
# The Google Benchmark binaries' side-by-side pairs, each a figure of ours beside its
# reference measured in the same run (medians of REPS repetitions, interleaved):
#   markdown_bench     our Markdown engine against libcmark-gfm
#   filesystem_bench   cached Read, ReadDir and Stat hits against the raw GET of the value
#   pages_home_bench   the catalogue of 20 pages against its 41 GETs one after another
#   images_hit_bench   an image hit against the raw transfer of what it fetches
# Prints each pair's times and ratio (ours / reference: below 1 is faster).
#
# Usage: bench/gbench.sh   (binaries from BENCH_DIR, default build-bench, built with
# -DDAVSITE_BENCH=ON)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/rows.sh"
dir=${BENCH_DIR:-$root/build-bench}
reps=${REPS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# pairs BINARY FILTER "WHAT|OURS|REFERENCE|GOAL"...: runs the benchmarks of BINARY that
# match FILTER and reports each pair.
pairs() {
  local binary=$1 filter=$2
  shift 2
  if [ ! -x "$dir/$binary" ]; then
    echo "no $dir/$binary: configure with -DDAVSITE_BENCH=ON and build it" >&2
    return 0
  fi
  echo "== $binary"
  "$dir/$binary" --benchmark_filter="$filter" --benchmark_repetitions="$reps" \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --benchmark_out="$work/$binary.json" --benchmark_out_format=json >"$work/$binary.txt" 2>&1 ||
    { tail -5 "$work/$binary.txt" >&2; return 0; }
  python3 - "$work/$binary.json" "$@" <<'PY'
import json, os, re, sys
try:
    runs = json.load(open(sys.argv[1]))["benchmarks"]
except (OSError, ValueError, KeyError):
    sys.exit(f"  no results in {sys.argv[1]}")
times = {}
for r in runs:
    name = re.sub(r"(/min_time:[\d.]+|/repeats:\d+)+$", "", r.get("run_name", r["name"]))
    if r.get("run_type") == "aggregate" and r.get("aggregate_name") != "median":
        continue
    if r.get("run_type") == "iteration" and name in times:
        continue
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[r["time_unit"]]
    times[name] = r["real_time"] * scale
rows = os.environ.get("BENCH_ROWS")
for pair in sys.argv[2:]:
    what, ours, ref, goal = pair.split("|")
    if ours not in times or ref not in times:
        print(f"  {what}: missing {ours if ours not in times else ref}", file=sys.stderr)
        continue
    a, b = times[ours], times[ref]
    text = lambda t: f"{t * 1e6:.1f} us" if t < 1e-3 else f"{t * 1e3:.2f} ms"
    print(f"  {what}: {text(a)} vs {text(b)}, ratio {a / b:.2f}")
    if rows:
        with open(rows, "a") as f:
            f.write(f"{what}\t{text(a)}\t{text(b)}\t{a / b:.2f}\t{goal}\n")
PY
}

pairs markdown_bench '^(ours|cmark-gfm)/(page10k|mixed1m)(/|$)' \
  "Markdown 10 KB page to HTML, ours vs libcmark-gfm (time)|ours/page10k|cmark-gfm/page10k|-" \
  "Markdown 1 MB mixed document to HTML, ours vs libcmark-gfm (time)|ours/mixed1m|cmark-gfm/mixed1m|-"
pairs filesystem_bench '.' \
  "cached Read hit of a Markdown page vs raw GET of its value (time)|CachedRead/md|RawGet/md|-" \
  "cached Read hit, 5 MB image, vs raw GET of its value (time)|CachedRead/img|RawGet/img|<= 1.2" \
  "cached ReadDir hit vs raw GET of its value (time)|CachedReadDir|RawGet/readdir|-" \
  "cached Stat hit vs raw GET of its value (time)|CachedStat|RawGet/stat|-"
pairs pages_home_bench '^BM_(GetPages|RawGetsOneAfterAnother)(/|$)' \
  "page catalogue of 20 pages vs its 21 Valkey GETs one after another (time)|BM_GetPages|BM_RawGetsOneAfterAnother|-"
pairs images_hit_bench '^BM_(ImageHit|RawTransferOfAHit)(/|$)' \
  "image hit in process vs raw GETs of what it fetches (time)|BM_ImageHit|BM_RawTransferOfAHit|-"
