#!/usr/bin/env bash
# Lists the functions of src/ longer than a limit (default 80 lines), longest first, and
# exits 1 when there is one. A function is a definition that starts at the first column and
# ends at the first line that is a lone "}" (the layout clang-format gives every function at
# namespace level); definitions inside class bodies are not measured.
# Usage: scripts/long-functions.sh [limit] [folders...]
set -euo pipefail
cd "$(dirname "$0")/.."
limit=${1:-80}
shift || true
folders=("${@:-src}")
found=$(find "${folders[@]}" -name '*.cpp' -print0 | xargs -0 awk -v limit="$limit" '
  FNR == 1 { start = 0 }
  start == 0 && /^[A-Za-z].*[)&>] *(const)? *(noexcept)? *(override)? *(->.*)?\{$/ && !/^(namespace|struct|class|enum|union|extern)/ {
    start = FNR; name = $0; next
  }
  start > 0 && /^}/ {
    if (FNR - start + 1 > limit) printf "%d %s:%d %s\n", FNR - start + 1, FILENAME, start, name
    start = 0
  }' | sort -rn)
[ -z "$found" ] && exit 0
echo "functions longer than $limit lines:"
echo "$found"
exit 1
