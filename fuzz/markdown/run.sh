#!/usr/bin/env bash
# Builds the Markdown libFuzzer target with clang++-14 (ASan + UBSan) and runs it.
# Usage: fuzz/markdown/run.sh [seconds] [jobs]   (defaults: 60 s, 1 job)
# The binary, the grown corpus and any findings go to $FUZZ_OUT (default:
# build-fuzz-markdown/ at the repository root). Exits non-zero when the fuzzer finds a crash.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="${FUZZ_OUT:-$root/build-fuzz-markdown}"
secs="${1:-60}"
jobs="${2:-1}"
mkdir -p "$out/corpus" "$out/artifacts"
clang++-14 -std=c++2b -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src" "$root"/src/markdown/*.cpp "$root/fuzz/markdown/markdown_fuzz.cpp" \
  -o "$out/markdown_fuzz"
cd "$out"
if [ "$jobs" -gt 1 ]; then
  ./markdown_fuzz -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 -max_len=65536 \
    -artifact_prefix="$out/artifacts/" -jobs="$jobs" -workers="$jobs" \
    "$out/corpus" "$root/fuzz/markdown/corpus"
else
  ./markdown_fuzz -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 -max_len=65536 \
    -artifact_prefix="$out/artifacts/" "$out/corpus" "$root/fuzz/markdown/corpus"
fi
