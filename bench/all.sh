#!/usr/bin/env bash
# Runs every side-by-side benchmark in one go and writes docs/performance.md: one table of
# what was measured, our figure, the reference's, their ratio and the goal, with the
# machine's core count and the date.
#
# The scripts run are bench/static.sh, bench/pages.sh, bench/attacks.sh,
# bench/imaging/run.sh, bench/gbench.sh (the Google Benchmark binaries) and every other
# script under bench/ that carries the line "# bench-rows": such a script appends its rows
# to the file BENCH_ROWS names (see bench/rows.sh), so a new one joins without a change
# here. A script that fails or writes no rows is named below the table.
#
# Usage: bench/all.sh [OUTPUT]   (default docs/performance.md)
#   NO_BUILD=1   use the binaries as they are (build/davsite and build-bench/*)
#   ATTACKS      the attacks to run (default: all of them)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/docs/performance.md}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ "${NO_BUILD:-0}" != 1 ]; then
  echo "== building"
  { [ -f "$root/build/build.ninja" ] || cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo; } >/dev/null &&
    cmake --build "$root/build" -j8 --target davsite >/dev/null || { echo "build of davsite failed" >&2; exit 1; }
  { [ -f "$root/build-bench/build.ninja" ] ||
    cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDAVSITE_BENCH=ON -DDAVSITE_TESTS=OFF; } >/dev/null &&
    cmake --build "$root/build-bench" -j8 --target imaging_miss imaging_formats markdown_bench filesystem_bench pages_home_bench \
      images_hit_bench >/dev/null || { echo "build of the benchmarks failed" >&2; exit 1; }
fi

# The scripts: the known ones first, then every other one that declares its rows.
scripts=(bench/static.sh bench/pages.sh bench/attacks.sh bench/imaging/run.sh bench/gbench.sh)
while IFS= read -r s; do
  s=${s#"$root/"}
  [ "$s" = bench/all.sh ] && continue
  printf '%s\n' "${scripts[@]}" | grep -qxF "$s" || scripts+=("$s")
done < <(grep -lx '# bench-rows' "$root"/bench/*.sh "$root"/bench/*/*.sh 2>/dev/null | sort)

rows=$work/rows.tsv
: >"$rows"
notes=()
started=$(date -u '+%Y-%m-%d %H:%M UTC')
load=$(cut -d' ' -f1-3 /proc/loadavg)
for s in "${scripts[@]}"; do
  [ -f "$root/$s" ] || continue
  echo "== $s"
  before=$(wc -l <"$rows")
  args=()
  [ "$s" = bench/attacks.sh ] && [ -n "${ATTACKS:-}" ] && read -ra args <<<"$ATTACKS"
  log=$work/$(echo "$s" | tr '/' '_').log
  BENCH_ROWS=$rows bash "$root/$s" "${args[@]}" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  added=$(($(wc -l <"$rows") - before))
  if [ "$status" -ne 0 ]; then
    notes+=("\`$s\` failed (exit $status): $(grep -v '^\s*$' "$log" | tail -1 | tr '|' '/')")
  elif [ "$added" -eq 0 ]; then
    notes+=("\`$s\` wrote no rows (it does not honour BENCH_ROWS yet); its figures are in its own output.")
  fi
done

mkdir -p "$(dirname "$out")"
{
  echo "# Performance"
  echo
  echo "Written by \`bench/all.sh\` on $started: $(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')),"
  echo "load average $load at the start. Every ratio is taken from figures measured side by side in"
  echo "the same run on this machine; the goal says which way is better. Rerun with \`bench/all.sh\`."
  echo
  echo "| what | ours | reference | ratio | goal |"
  echo "|---|---|---|---|---|"
  sed 's/|/\\|/g' "$rows" | awk -F'\t' '{printf "| %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5}'
  if [ ${#notes[@]} -gt 0 ]; then
    echo
    for n in "${notes[@]}"; do echo "- $n"; done
  fi
} >"$out"
echo "== wrote $out ($(wc -l <"$rows") rows)"
