#!/usr/bin/env bash
# The long fault run: real redis-server, Apache WebDAV and davsite under wrk (4 threads,
# 64 connections) for about three minutes, with Valkey stopped and started again, Apache
# frozen (SIGSTOP) and resumed, and a second davsite over a server that never answers
# (tests/faults/run.h says what each phase checks). Prints the table of answers and p50/p99
# per route kind, RSS and descriptors, and the cache audit; fails when a check fails.
# With BENCH_ROWS, appends each route kind's p99 with WebDAV frozen against its p99 while
# everything was up, both from this run.
#
# Usage: bench/faults.sh [extra davsite_faults arguments]   (FAULTS_BIN: the harness)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
trap 'rm -rf "$work"' EXIT
run_harness faults --phase 30 --outage 45 --recovery 30 --wrk-threads 4 --wrk-connections 64 \
  --probe-threads 4 --cold-threads 8 --pages 40 "$@"
