#!/usr/bin/env bash
# Measures the window as a user meets a large paste: a real X clipboard
# holding MB megabytes of terms, pasted with Ctrl+V into the expression box,
# then "Make Tree" and "Evaluate" pressed by the keyboard. Prints the resident
# memory after each step and the peak, read from /proc.
# Usage: scripts/paste_memory.sh [MB]   (default 10; needs xvfb, openbox,
# xdotool and xclip: apt-get install xvfb openbox xdotool xclip)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
program="${MATHTEST:-$root/build/ci/harness/mathtest}"
megabytes="${1:-10}"
exec xvfb-run -a -s "-screen 0 1280x1024x24" bash -s "$root" "$program" "$megabytes" <<'SESSION'
set -euo pipefail
source "$1/scripts/lib/x_window.sh"
program="$2" megabytes="$3"
work="$(mktemp -d)"
trap 'kill "${app:-}" "${clip:-}" "${manager:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
openbox --sm-disable & manager=$!
python3 -c "
import sys
n = $megabytes * 1024 * 1024
t = 'variable01' + '+variable01' * ((n - 10) // 11)
sys.stdout.write(t)" > "$work/text"
xclip -selection clipboard -i "$work/text" & clip=$!
start_window "$program"
status() { awk -v what="$1" '/^VmRSS|^VmHWM/ { v[$1] = $2 } END { printf "%-22s resident %5d MB, peak %5d MB\n", what, v["VmRSS:"] / 1024, v["VmHWM:"] / 1024 }' "/proc/$app/status"; }
status "at start"
start=$(date +%s.%N)
xdotool key --window "$window" ctrl+v
settle
printf 'paste of %d MB           %5.1f s\n' "$megabytes" "$(echo "$(date +%s.%N) - $start - 1" | bc)"
status "after the paste"
start=$(date +%s.%N)
xdotool key --window "$window" Tab Return   # focus "Make Tree", press it
settle
printf 'Make Tree                %5.1f s\n' "$(echo "$(date +%s.%N) - $start - 1" | bc)"
status "after Make Tree"
start=$(date +%s.%N)
xdotool key --window "$window" Tab Tab Return   # past the tree to "Evaluate"
settle
printf 'Evaluate                 %5.1f s\n' "$(echo "$(date +%s.%N) - $start - 1" | bc)"
status "after Evaluate"
SESSION
