#!/usr/bin/env bash
# Installs what the tests need (on Debian, as root), checks the layers, the
# format and clang-tidy's findings, builds the whole project once with
# AddressSanitizer + UndefinedBehaviorSanitizer (warnings are errors) and
# runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

need=(cmake g++ make pkg-config libgtest-dev libgmock-dev libvterm-dev clang clang-format clang-tidy libclang-rt-14-dev man-db socat inetutils-telnet ser2net)
source scripts/packages.sh
install_packages "${need[@]}"
# The GlusterFS test (tests/glusterfs) mounts a volume, which needs root;
# without root it says so and ctest counts it skipped.
if [ "$(id -u)" -eq 0 ]; then install_packages glusterfs-server glusterfs-client; fi

bash scripts/layers.sh
bash scripts/format.sh
bash scripts/tidy.sh

build=build-test
cmake -S . -B "$build" -DVERIPORT_SANITIZE=ON -DVERIPORT_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build "$build" -j"$(nproc)"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Every parameterised test has a name generator: a bare index says nothing
# in a report of failures.
unnamed=$(ctest --test-dir "$build" -N | grep -E '^ *Test +#[0-9]+: .*/[0-9]+$' || true)
if [ -n "$unnamed" ]; then
  echo "parameterised tests without a name generator:" >&2
  echo "$unnamed" >&2
  exit 1
fi
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 300
# ctest only counts a skipped test; each says why it could not run here.
grep -h '^SKIPPED: ' "$build/Testing/Temporary/LastTest.log" >&2 || true

# Every reader of outside input under libFuzzer, a few seconds each.
bash scripts/fuzz.sh 5
