#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the whole suite
# (window tests on the offscreen platform), then the window tests once more in
# a real X server under Xvfb.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
scripts/setup.sh
cmake --workflow --preset ci
echo "test: window tests under Xvfb"
xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb build/ci/tests/main_window_test
