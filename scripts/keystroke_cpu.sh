#!/usr/bin/env bash
# Measures the expression box on a long text as a user meets it: a real X
# clipboard holding the text, pasted with Ctrl+V, then End and keys typed at
# the end, Backspace, Home and keys typed at the start. Prints the processor
# time of the paste, of End and per key (the mean over the keys, from /proc;
# the kernel counts in ticks of 10 ms), the resident memory, and saves
# screenshots of the window after End, after typing at the end and at the start.
# Usage: scripts/keystroke_cpu.sh TEXT [OUT_PREFIX]
#   TEXT: "repeat:N" for "1+" N times then "END", "mb:M" for M megabytes of
#   "variable01+variable01...".  Screenshots: OUT_PREFIX-end.png, -typed.png,
#   -start.png (default build/keystroke).
# Needs xvfb, openbox, xdotool, xclip and imagemagick.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
program="${MATHTEST:-$root/build/ci/harness/mathtest}"
text="${1:?usage: keystroke_cpu.sh repeat:N|mb:M [OUT_PREFIX]}"
out="${2:-$root/build/keystroke}"
exec xvfb-run -a -s "-screen 0 1280x1024x24" bash -s "$root" "$program" "$text" "$out" <<'SESSION'
set -euo pipefail
source "$1/scripts/lib/x_window.sh"
program="$2" text="$3" out="$4"
work="$(mktemp -d)"
trap 'kill "${app:-}" "${clip:-}" "${manager:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
openbox --sm-disable & manager=$!
python3 - "$text" > "$work/text" <<'PY'
import sys
kind, n = sys.argv[1].split(":")
if kind == "repeat":
    sys.stdout.write("1+" * int(n) + "END")
else:
    size = int(n) * 1024 * 1024
    sys.stdout.write("variable01" + "+variable01" * ((size - 10) // 11))
PY
xclip -selection clipboard -i "$work/text" & clip=$!
start_window "$program"
ticks="$(getconf CLK_TCK)"
ms() { echo "($2 - $1) * 1000 / $ticks / $3" | bc -l | xargs printf '%.1f'; }
memory() { awk '/^VmRSS|^VmHWM/ { v[$1] = $2 } END { printf "resident %d MB, peak %d MB", v["VmRSS:"] / 1024, v["VmHWM:"] / 1024 }' "/proc/$app/status"; }
printf 'text %s: %d characters\n' "$text" "$(stat -c %s "$work/text")"
settle
c0="$(cpu)"
xdotool key ctrl+v
settle
c1="$(cpu)"
echo "paste: $(ms "$c0" "$c1" 1) ms CPU; $(memory)"
xdotool key End
settle
c2="$(cpu)"
echo "End: $(ms "$c1" "$c2" 1) ms CPU"
import -window "$window" "$out-end.png"
# Twenty keys at the end: "+2" ten times.
keys=20
xdotool key --delay 150 $(for _ in $(seq 10); do printf 'plus 2 '; done)
settle
c3="$(cpu)"
echo "typing at the end: $(ms "$c2" "$c3" "$keys") ms CPU per key (mean of $keys); $(memory)"
import -window "$window" "$out-typed.png"
xdotool key --delay 150 $(for _ in $(seq 10); do printf 'BackSpace '; done) Home
settle
c4="$(cpu)"
echo "Backspace x10, Home: $(ms "$c3" "$c4" 11) ms CPU per key (mean of 11)"
xdotool key --delay 150 $(for _ in $(seq 5); do printf 'plus 2 '; done)
settle
c5="$(cpu)"
echo "typing at the start: $(ms "$c4" "$c5" 10) ms CPU per key (mean of 10); $(memory)"
import -window "$window" "$out-start.png"
sleep 3
c6="$(cpu)"
echo "idle, 3 s, caret in the box: $(ms "$c5" "$c6" 1) ms CPU"
SESSION
