#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a bounded time on a copy of
# its seed corpus: scripts/fuzz.sh [SECONDS]   (default 60 each)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
seconds="${1:-60}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
for target in number_text expression protocol; do
  mkdir -p "$work/$target"
  cp fuzz/corpus/"$target"/* "$work/$target/"
  echo "fuzz: $target for ${seconds}s"
  if ! build/fuzz/fuzz/fuzz_"$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
        -print_final_stats=1 -artifact_prefix="$work/" "$work/$target" > "$work/$target.log" 2>&1; then
    status=1
    tail -40 "$work/$target.log"
    cp "$work"/crash-* "$work"/timeout-* "$work"/oom-* . 2>/dev/null || true
  fi
  grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|Done )' "$work/$target.log" || true
done
exit "$status"
