#!/usr/bin/env bash
# bench-rows
# Held unfinished requests: 5,000 connections each holding a 28 KB head that never ends and
# 2,000 each holding 0.9 MB of a 1 MB body, against a real davsite, for 10 s
# (tests/faults/held.h). Prints davsite's peak RSS against the ceiling of 1 GiB and whether a
# file asked for meanwhile was answered; fails when either check fails.
#
# Usage: bench/held.sh [extra davsite_faults held arguments]   (FAULTS_BIN: the harness)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
trap 'rm -rf "$work"' EXIT
# 7,000 held connections need more descriptors than the usual 1024.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
run_harness held "$@"
