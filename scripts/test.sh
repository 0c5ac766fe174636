#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test, one line a phase
# (full output in build/logs/):
#   1. the whole suite (window tests on the offscreen platform),
#   2. the window tests and the expression box's again in a real X server under Xvfb,
#   3. the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer,
#      and the engine tests under ThreadSanitizer,
#   4. the engine tests (the differential ones among them) with every fast path
#      switched to its plain reference (the reference preset),
#   5. the engine installed alone into a temporary prefix, examples/embed built on it,
#   6. the Debian packages built and checked,
#   7. a short run of each fuzz target,
#   8. one scripted window session under valgrind memcheck.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/lib/phase.sh
scripts/setup.sh

phase ci-configure "configuring (ci)" cmake --preset ci
phase ci-build "building (ci)" cmake --build --preset ci "${jobs[@]}"
phase ci-test "testing (ci)" ctest --preset ci
phase xvfb "window tests under Xvfb" \
  xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb build/ci/tests/main_window_test
phase xvfb-box "the expression box under Xvfb (the X selection too)" \
  xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb build/ci/tests/expression_edit_test

phase asan-configure "configuring (asan)" cmake --preset asan
phase asan-build "building (asan)" cmake --build --preset asan "${jobs[@]}"
phase asan-test "testing (asan)" ctest --preset asan

phase tsan-configure "configuring (tsan)" cmake --preset tsan
phase tsan-build "building (tsan)" cmake --build --preset tsan "${jobs[@]}"
phase tsan-test "testing the engine under ThreadSanitizer" ctest --preset tsan

phase reference-configure "configuring (reference)" cmake --preset reference
phase reference-build "building the engine tests (reference)" cmake --build --preset reference "${jobs[@]}"
phase reference-test "testing the engine on its plain references" ctest --preset reference

phase install "installing the engine alone, building examples/embed on it" scripts/check_install.sh
phase package "building and checking the Debian packages" scripts/check_package.sh

scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
phase valgrind "one window session under valgrind" scripts/valgrind_session.sh
echo "test: all passed"
