# For the scripts that drive the real window in an X session (Xvfb): start
# it and find its window, read its processor time, wait until it is idle.
# Source it inside the session; start_window sets app (the program's pid)
# and window (its X window).

start_window() {
  QT_QPA_PLATFORM=xcb "$1" & app=$!
  window=""
  for _ in $(seq 100); do
    window="$(xdotool search --pid "$app" --name "Evaluator Tester" 2>/dev/null | head -n 1)" && [ -n "$window" ] && break
    sleep 0.1
  done
  xdotool windowactivate --sync "$window"
  sleep 0.5
}

# The program's processor time so far, in clock ticks.
cpu() { awk '{ print $14 + $15 }' "/proc/$app/stat"; }

# Waits until the program has used no processor time for a second.
settle() {
  local before after
  after="$(cpu)"
  while :; do
    before="$after"; sleep 1
    after="$(cpu)"
    [ "$before" = "$after" ] && return
  done
}
