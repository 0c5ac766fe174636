#!/usr/bin/env bash
# One scripted window session (the window tests that drive every command)
# under valgrind memcheck, offscreen: fails on any memory error or definite leak.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
test -x build/ci/tests/main_window_test || { cmake --preset ci >/dev/null; cmake --build --preset ci --target main_window_test; }
QT_QPA_PLATFORM=offscreen valgrind --leak-check=full --show-leak-kinds=definite \
  --errors-for-leak-kinds=definite --error-exitcode=3 --num-callers=30 \
  build/ci/tests/main_window_test startsAsLaidOut makeEvaluateSet refusedTextKeepsTheOldTreeAndARealBoxOpens \
  blankExpression setDeleteClear faultShowsTheLastChanceBoxAndTheWindowGoesOn textsAreNeverMarkup
