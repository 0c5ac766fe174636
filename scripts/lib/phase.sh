# shellcheck shell=bash
# Sourced by the scripts: one line on the terminal per phase, the full output
# in build/logs/NAME.log, and the end of that log when the phase fails.
#   phase NAME "what it does" COMMAND...
# Set MATHCOMP_JOBS to bound the parallel build jobs (default: ninja's).
phase_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
phase_tag="$(basename "$0" .sh)"
# shellcheck disable=SC2034  # used by the scripts that source this file
jobs=(${MATHCOMP_JOBS:+-j "$MATHCOMP_JOBS"})

phase() {
  local name="$1" what="$2"
  shift 2
  local log="$phase_root/build/logs/$name.log"
  mkdir -p "$phase_root/build/logs"
  local start=$SECONDS status=0
  printf '%s: %s ... ' "$phase_tag" "$what"
  "$@" > "$log" 2>&1 < /dev/null || status=$?
  local took=$((SECONDS - start))
  if ((status == 0)); then
    # A test run says how many tests passed.
    local summary
    summary="$(grep -E '^[0-9]+% tests passed' "$log" | tail -1 || true)"
    printf 'ok (%ss%s)\n' "$took" "${summary:+; $summary}"
    return 0
  fi
  printf 'FAILED (exit status %s after %ss); the end of build/logs/%s.log:\n' "$status" "$took" "$name"
  tail -n 40 "$log" | sed 's/^/  /'
  return "$status"
}
