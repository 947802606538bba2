#!/usr/bin/env bash
# Formats the C++ sources with clang-format-14 and the repository's .clang-format.
# Usage: scripts/format.sh           rewrite every file in place
#        scripts/format.sh --check   change nothing; fail and list the files that differ
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format)
mapfile -t files < <(git ls-files '*.cpp' '*.h' | grep -v '^src/web/static/')
if [ "${1:-}" = "--check" ]; then
  "$format" --dry-run --Werror "${files[@]}"
else
  "$format" -i "${files[@]}"
fi
