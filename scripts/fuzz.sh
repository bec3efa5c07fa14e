#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for
# SECONDS seconds (default 5) on a copy of its seed corpus, so the committed
# corpus never grows. Fails on the first fuzzer that finds a crash, a
# sanitizer report or a broken check; the input is left in the run's
# directory (printed).
#   bash scripts/fuzz.sh [SECONDS]
# FUZZ_BUILD names the build directory (default build-fuzz), FUZZ_JOBS the
# number of fuzzers run side by side (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-5}
build=${FUZZ_BUILD:-build-fuzz}
jobs=${FUZZ_JOBS:-$(nproc)}

# Warnings are errors here as in the test build: clang finds some gcc does not.
cmake -S . -B "$build" -DVERIPORT_FUZZ=ON -DVERIPORT_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
targets=()
for src in tests/fuzz/*_fuzz.cpp; do
  targets+=("$(basename "$src" .cpp)")
done
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"
bin=$(cd "$build/bin" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/vp-fuzz-run-XXXXXX")
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run() {
  local name=$1 dir="$work/$1"
  mkdir -p "$dir/corpus"
  cp tests/fuzz/corpus/"${name%_fuzz}"/* "$dir/corpus/"
  if (cd "$dir" && "$bin/$name" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 corpus >log 2>&1); then
    echo "$name: $(grep -o 'number_of_executed_units: [0-9]*' "$dir/log" | grep -o '[0-9]*$') runs, no crash"
  else
    echo "$name: FAILED (input and log in $dir)"
    grep -E 'fuzz check failed|ERROR:|runtime error|SUMMARY' "$dir/log" | head -5
    return 1
  fi
}

failed=0
pids=()
names=()
for t in "${targets[@]}"; do
  run "$t" >"$work/$t.result" 2>&1 &
  pids+=($!)
  names+=("$t")
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || failed=1
    cat "$work/${names[0]}.result"
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || failed=1
  cat "$work/${names[$i]}.result"
done

if [ "$failed" -ne 0 ]; then
  echo "fuzzing found a fault" >&2
  exit 1
fi
rm -rf "$work"
echo "fuzzing: ${#targets[@]} fuzzers, ${seconds} s each, no crash"
