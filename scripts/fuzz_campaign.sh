#!/usr/bin/env bash
# A fuzz campaign: one target on several workers for a longer time, from a
# fresh copy of its seed corpus that the workers share.
#   scripts/fuzz_campaign.sh [TARGET] [SECONDS] [WORKERS]
#   (defaults: expression, 900 seconds, 2 workers; TARGET one of
#   number_text, expression, protocol)
# On a shared machine run it under nice: nice scripts/fuzz_campaign.sh
# Each worker's output is in build/logs/fuzz_campaign_TARGET/fuzz-N.log, the
# corpus it grew in build/logs/fuzz_campaign_TARGET/corpus, what it finds
# (crash-*, timeout-*, oom-*) in build/logs/fuzz_artifacts/. The last line
# gives the runs of all workers together and their rate a worker.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/lib/phase.sh
target="${1:-expression}"
seconds="${2:-900}"
workers="${3:-2}"
if [[ ! -d "fuzz/corpus/$target" ]]; then
  echo "fuzz_campaign: no target $target (number_text, expression, protocol)" >&2
  exit 2
fi
phase fuzz-configure "configuring (fuzz)" cmake --preset fuzz
phase fuzz-build "building (fuzz)" cmake --build --preset fuzz "${jobs[@]}"
work="$root/build/logs/fuzz_campaign_$target"
artifacts="$root/build/logs/fuzz_artifacts"
rm -rf "$work"
mkdir -p "$work/corpus" "$artifacts"
cp fuzz/corpus/"$target"/* "$work/corpus/"
echo "fuzz_campaign: $target on $workers workers for ${seconds}s (logs in build/logs/fuzz_campaign_$target/)"
status=0
# -jobs with -workers: that many fuzzer processes at once, each reloading
# the corpus directory that all of them add to.
(cd "$work" && "$root/build/fuzz/fuzz/fuzz_$target" -jobs="$workers" -workers="$workers" \
  -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" corpus > campaign.log 2>&1 < /dev/null) || status=$?
runs=0
rates=()
for log in "$work"/fuzz-*.log; do
  n="$(grep -m1 -oE '^stat::number_of_executed_units: [0-9]+' "$log" | grep -oE '[0-9]+$' || echo 0)"
  rate="$(grep -m1 -oE '^stat::average_exec_per_sec: +[0-9]+' "$log" | grep -oE '[0-9]+$' || echo 0)"
  runs=$((runs + n))
  rates+=("$rate")
  if grep -qE '^==[0-9]+==|^invariant broken|^SUMMARY' "$log"; then status=1; fi
done
echo "fuzz_campaign: $target: $runs runs in ${seconds}s on $workers workers (exec/s a worker: ${rates[*]})"
if ((status != 0)); then
  echo "fuzz_campaign: $target FAILED; inputs in build/logs/fuzz_artifacts/, the ends of the logs:"
  for log in "$work"/fuzz-*.log; do tail -n 20 "$log" | sed 's/^/  /'; done
fi
exit "$status"
