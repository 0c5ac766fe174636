#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a bounded time on a copy of
# its seed corpus: scripts/fuzz.sh [SECONDS]   (default 60 each)
# A line every 10 s while a target runs; its output is in build/logs/fuzz_TARGET.log,
# and what it finds (crash-*, timeout-*, oom-*) in build/logs/fuzz_artifacts/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/lib/phase.sh
seconds="${1:-60}"
phase fuzz-configure "configuring (fuzz)" cmake --preset fuzz
phase fuzz-build "building (fuzz)" cmake --build --preset fuzz "${jobs[@]}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
artifacts="$root/build/logs/fuzz_artifacts"
mkdir -p "$artifacts"
status=0
for target in number_text expression protocol; do
  mkdir -p "$work/$target"
  cp fuzz/corpus/"$target"/* "$work/$target/"
  log="build/logs/fuzz_$target.log"
  build/fuzz/fuzz/fuzz_"$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$work/$target" > "$log" 2>&1 < /dev/null &
  pid=$!
  start=$SECONDS
  next=10
  while kill -0 "$pid" 2>/dev/null; do
    sleep 1
    elapsed=$((SECONDS - start))
    if ((elapsed >= next && elapsed < seconds)) && kill -0 "$pid" 2>/dev/null; then
      echo "fuzz: $target, $((seconds - elapsed)) s left"
      next=$((next + 10))
    fi
  done
  result=0
  wait "$pid" || result=$?
  runs="$(grep -m1 -oE '^stat::number_of_executed_units: [0-9]+' "$log" | grep -oE '[0-9]+$' || true)"
  if ((result == 0)); then
    echo "fuzz: $target ok (${runs:-?} runs in ${seconds}s)"
  else
    status=1
    echo "fuzz: $target FAILED (exit status $result); the end of $log (inputs in build/logs/fuzz_artifacts/):"
    tail -n 40 "$log" | sed 's/^/  /'
  fi
done
exit "$status"
