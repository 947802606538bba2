#!/usr/bin/env bash
# The soak: davsite over real redis-server and Apache WebDAV for ten minutes at a moderate
# load (wrk, 16 connections each pausing 10 ms before every request, over static files,
# both languages' home and content pages and three widths of every cover), with the resident
# memory and the open descriptors of davsite sampled every 10 s. Fails when the RSS after
# the first minute rises more than 10 % above its value then, or when the descriptors at
# the end exceed the most seen during that first minute; the cache is audited at the end.
# With BENCH_ROWS, appends the peak RSS against the RSS after the warm-up and the
# descriptors at the end against those after the warm-up.
#
# Usage: bench/soak.sh [extra davsite_faults arguments, e.g. --duration 120]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
trap 'rm -rf "$work"' EXIT
run_harness soak --duration 600 --warmup 60 --every 10 --wrk-threads 2 --wrk-connections 16 --pause 10 "$@"
