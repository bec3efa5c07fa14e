#!/usr/bin/env bash
# clang-tidy with the repo's .clang-tidy over the programs' sources (not
# the tests); fails on the first finding.
#   bash scripts/tidy.sh
# TIDY_BUILD names the build directory for the compile commands (default
# build-tidy; only configured, never built).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${TIDY_BUILD:-build-tidy}
cmake -S . -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_COMPILER=clang >/dev/null
run-clang-tidy -p "$build" -j "$(nproc)" -quiet "$(pwd)/(base|platform|records|runtime|door|tools)/" \
  >"$build/tidy.log" 2>&1 || {
  grep -E 'warning:|error:' "$build/tidy.log" | sed 's/\x1b\[[0-9;]*m//g' | sort -u | head -30
  echo "tidy: findings (full log in $build/tidy.log)" >&2
  exit 1
}
echo "tidy: no findings"
