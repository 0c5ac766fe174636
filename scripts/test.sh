#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   1. the whole suite (window tests on the offscreen platform),
#   2. the window tests again in a real X server under Xvfb,
#   3. the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer,
#      and the engine tests under ThreadSanitizer,
#   4. a short run of each fuzz target,
#   5. one scripted window session under valgrind memcheck.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
scripts/setup.sh
cmake --workflow --preset ci
echo "test: window tests under Xvfb"
xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb build/ci/tests/main_window_test
echo "test: sanitizers"
cmake --workflow --preset asan
echo "test: thread sanitizer"
cmake --workflow --preset tsan
echo "test: fuzzing"
scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
echo "test: valgrind"
scripts/valgrind_session.sh
echo "test: all passed"
