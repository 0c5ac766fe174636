#!/usr/bin/env bash
# Takes a screenshot of the window, framed by a small window manager (openbox)
# under Xvfb, after a few commands:
# scripts/screenshot.sh [OUT.png]   (default docs/screenshot.png)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
scripts/setup.sh
cmake --preset ci >/dev/null
cmake --build --preset ci --target mathtest_screenshot
out="${1:-docs/screenshot.png}"
mkdir -p "$(dirname "$out")"
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  openbox --sm-disable & manager=$!
  QT_QPA_PLATFORM=xcb build/ci/tests/mathtest_screenshot "$1"; status=$?
  kill "$manager"; wait "$manager" 2>/dev/null
  exit "$status"' screenshot "$out"
echo "screenshot: $out"
