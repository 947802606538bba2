# The combined report's rows (sourced, not run; no side effects). A benchmark script that
# honours BENCH_ROWS carries a line "# bench-rows" and appends one line per figure to the
# file BENCH_ROWS names: what, ours, the reference, ratio, goal, separated by tabs.

# bench_row WHAT OURS REFERENCE RATIO GOAL: appends the row when BENCH_ROWS is set.
bench_row() {
  [ -n "${BENCH_ROWS:-}" ] || return 0
  printf '%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$5" >>"$BENCH_ROWS"
}

# ratio A B: prints A / B with two decimals ("-" when B is 0 or empty).
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b + 0 == 0) print "-"; else printf "%.2f", a / b }'; }
