#!/usr/bin/env bash
# Builds and runs the benchmarks; writes build/bench/results.json (every run),
# build/bench/benchmarks.md (tables and targets) and build/bench/bench_scaling.png.
# The users' case comes first (full-precision variables changed before every
# evaluation, a table of generated short formulas, compile into new trees),
# then the rows of the fast paths.
#   scripts/bench.sh [--update-docs] [bench_engines arguments, e.g. --benchmark_filter=sum]
# --update-docs also copies the tables and the plot to docs/ (benchmarks.md,
# bench_scaling.png). BENCH_CPU is the core to pin to (default: the last one).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
update_docs=0
args=()
for a in "$@"; do
  if [[ "$a" == --update-docs ]]; then update_docs=1; else args+=("$a"); fi
done
scripts/setup.sh
scripts/setup.sh deps/bench-packages.txt
cmake --preset bench >/dev/null
cmake --build --preset bench -j "${BENCH_JOBS:-6}"
out=build/bench
# One core; five runs of each benchmark, interleaved at random so that every
# engine meets the same disturbances of a shared machine; medians and spread.
cpu="${BENCH_CPU:-$(( $(nproc) - 1 ))}"
pin=(); command -v taskset >/dev/null && pin=(taskset -c "$cpu")
"${pin[@]}" "$out/bench/bench_engines" --benchmark_min_time=0.2 --benchmark_repetitions=5 \
  --benchmark_enable_random_interleaving=true --benchmark_display_aggregates_only=true \
  --benchmark_format=console --benchmark_out="$out/results.json" --benchmark_out_format=json ${args[@]+"${args[@]}"}
python3 bench/report.py "$out/results.json" "$out/tables.md" "$out/bench_scaling.png"
scripts/bench_rows.sh
{
  echo "How these are measured and what they rest on: [benchmark-method.md](benchmark-method.md)."
  echo
  echo "Measured $(date -u +%Y-%m-%d) on one core (core $cpu, pinned with taskset; the machine has $(nproc)) of: $(grep -m1 "model name" /proc/cpuinfo | cut -d: -f2 | sed "s/^ //")."
  echo "Run: \`BENCH_CPU=$cpu scripts/bench.sh$( ((update_docs)) && echo " --update-docs")${args[@]+ ${args[*]}}\`; bench_engines with five runs of each row (three shorter ones of each generated formula), interleaved at random."
  echo
  cat "$out/tables.md"
  echo
  cat "$out/rows.md"
} > "$out/benchmarks.md"
if ((update_docs)); then
  mkdir -p docs
  cp "$out/benchmarks.md" "$out/bench_scaling.png" docs/
  echo "bench: docs/benchmarks.md, docs/bench_scaling.png"
else
  echo "bench: $out/benchmarks.md, $out/bench_scaling.png (scripts/bench.sh --update-docs copies them to docs/)"
fi
