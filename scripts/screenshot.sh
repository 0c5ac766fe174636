#!/usr/bin/env bash
# Takes a screenshot of the window under Xvfb after a few commands:
# scripts/screenshot.sh [OUT.png]   (default docs/screenshot.png)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
scripts/setup.sh
cmake --preset ci >/dev/null
cmake --build --preset ci --target mathtest_screenshot
out="${1:-docs/screenshot.png}"
mkdir -p "$(dirname "$out")"
xvfb-run -a -s "-screen 0 1024x600x24" env QT_QPA_PLATFORM=xcb build/ci/tests/mathtest_screenshot "$out"
echo "screenshot: $out"
