#!/usr/bin/env bash
# Builds the Markdown libFuzzer target with clang++-14 (ASan + UBSan) and runs it; the
# build and the options are those of every target (fuzz/run.sh).
# Usage: fuzz/markdown/run.sh [seconds] [jobs]   (defaults: 60 s, 1 job)
# The binary, the grown corpus and any findings go to $FUZZ_OUT (default:
# build-fuzz-markdown/ at the repository root). Exits non-zero when the fuzzer finds a crash.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
export FUZZ_OUT="${FUZZ_OUT:-$root/build-fuzz-markdown}"
exec bash "$root/fuzz/run.sh" markdown "${1:-60}" "${2:-1}"
