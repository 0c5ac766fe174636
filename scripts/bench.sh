#!/usr/bin/env bash
# Builds and runs the benchmarks, then writes docs/benchmarks.md (tables) and
# docs/bench_scaling.png (plot): scripts/bench.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
scripts/setup.sh
scripts/setup.sh deps/bench-packages.txt
cmake --preset bench >/dev/null
cmake --build --preset bench
mkdir -p docs
# One core, and the median of five runs of each benchmark: the figures of a
# shared machine vary from run to run.
pin=(); command -v taskset >/dev/null && pin=(taskset -c "$(( $(nproc) - 1 ))")
"${pin[@]}" build/bench/bench/bench_engines --benchmark_min_time=0.2 --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=console \
  --benchmark_out=build/bench/results.json --benchmark_out_format=json
python3 bench/report.py build/bench/results.json build/bench/tables.md docs/bench_scaling.png
{
  echo "Measured $(date -u +%Y-%m-%d) on one core (pinned; the machine has $(nproc)) of: $(grep -m1 "model name" /proc/cpuinfo | cut -d: -f2 | sed "s/^ //")"
  echo
  cat build/bench/tables.md
} > docs/benchmarks.md
echo "bench: docs/benchmarks.md, docs/bench_scaling.png"
