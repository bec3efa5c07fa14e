#!/usr/bin/env bash
# Installs what the benchmarks need (on Debian, as root), builds a Release
# tree without sanitizers, runs every benchmark and prints one table: each
# figure measured side by side against its reference, with its target.
#   scripts/bench.sh            all figures
#   scripts/bench.sh tools ...  only the named benchmarks (bench/<name>.cpp)
# VERIPORT_BENCH_BUILD names another build directory (default build-bench).
# The details of every run (each sample, strace's table) go to bench.log in
# the build directory. Exit code 1 when a benchmark could not run; a figure
# that misses its target shows FAIL in the table.
set -euo pipefail
cd "$(dirname "$0")/.."

need=(cmake g++ make pkg-config libgtest-dev libgmock-dev libvterm-dev strace)
source scripts/packages.sh
install_packages "${need[@]}"

# In figure order; bench_vterm_parse and bench_veriport_plain are the
# reference programs of render, bench_print_nokeys that of print.
benches=(idle render print remote finduser tools memory)
if [ $# -gt 0 ]; then benches=("$@"); fi

build=${VERIPORT_BENCH_BUILD:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVERIPORT_SANITIZE=OFF -DVERIPORT_TESTS=ON >/dev/null
targets=(veriport codeimp PHONELST NAMESYNC bench_vterm_parse bench_print_nokeys bench_veriport_plain vp_lineshim)
for b in "${benches[@]}"; do targets+=("bench_$b"); done
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >/dev/null

log=$build/bench.log
rows=$build/bench.rows
: >"$log"
: >"$rows"
status=0
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for b in "${benches[@]}"; do
  echo "== bench_$b, load $(cut -d' ' -f1-3 /proc/loadavg)" >>"$log"
  if ! "$build/bin/bench_$b" >>"$log" 2>&1; then
    echo "bench_$b failed; see $log" >&2
    status=1
  fi
done
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"
grep '^ROW' "$log" | cut -f2- >"$rows" || true

awk -F'\t' '
  BEGIN { n = 0; split("figure\tmeasured\treference\tratio\ttarget\tresult", head, "\t")
          for (c = 1; c <= 6; ++c) { cell[0, c] = head[c]; w[c] = length(head[c]) } }
  { ++n; for (c = 1; c <= 6; ++c) { cell[n, c] = $c; if (length($c) > w[c]) w[c] = length($c) }
    if ($6 == "PASS") ++pass; if ($6 == "PASS" || $6 == "FAIL") ++judged }
  END {
    for (r = 0; r <= n; ++r) {
      line = ""
      for (c = 1; c < 6; ++c) line = line sprintf("%-" w[c] "s  ", cell[r, c])
      line = line cell[r, 6]
      print line
      if (r == 0) { rule = ""; for (c = 1; c <= 6; ++c) { s = sprintf("%" w[c] "s", ""); gsub(/ /, "-", s); rule = rule s (c < 6 ? "  " : "") }; print rule }
    }
    printf "%d of %d figures meet their targets (details: %s)\n", pass, judged, details
  }' details="$log" "$rows"
exit $status
