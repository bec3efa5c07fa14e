#!/usr/bin/env bash
# Fails when a source file differs from what clang-format makes of it with
# the repo's .clang-format, and names the files. With --fix, formats them.
#   bash scripts/format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
differ=()
for f in "${files[@]}"; do
  clang-format "$f" | cmp -s - "$f" || differ+=("$f")
done
if [ ${#differ[@]} -ne 0 ]; then
  printf '%s\n' "${differ[@]}"
  echo "format: ${#differ[@]} files differ from .clang-format (bash scripts/format.sh --fix)" >&2
  exit 1
fi
echo "format: ${#files[@]} files as .clang-format has them"
