#!/usr/bin/env bash
# Runs bench_rows (many rows at once) and writes build/bench/rows.md, the
# section of docs/benchmarks.md on it: once on one core (muparser's OpenMP
# bulk loop held to one thread) and once on four cores for the 4-thread rows.
# scripts/bench.sh runs it; alone it expects the bench preset built.
# BENCH_CPU is the core of the one-core run (default: the last one); the
# four-core run takes the four below it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
out=build/bench
cpu="${BENCH_CPU:-$(( $(nproc) - 1 ))}"
one=(); four=()
if command -v taskset >/dev/null && ((cpu >= 4)); then
  one=(taskset -c "$cpu"); four=(taskset -c "$((cpu - 4))-$((cpu - 1))")
fi
common=(--benchmark_min_time=0.2 --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
        --benchmark_display_aggregates_only=true --benchmark_out_format=json)
OMP_NUM_THREADS=1 "${one[@]}" "$out/bench/bench_rows" --benchmark_filter='rows/(ours|muparser-bulk|native)/' \
  "${common[@]}" --benchmark_out="$out/rows-one-core.json"
"${four[@]}" "$out/bench/bench_rows" --benchmark_filter='rows/ours-4-threads/' \
  "${common[@]}" --benchmark_out="$out/rows-four-cores.json"
python3 bench/report_rows.py "$out/rows-one-core.json" "$out/rows-four-cores.json" > "$out/rows.md"
echo "bench_rows: $out/rows.md"
