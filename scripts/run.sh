#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program: the window where a
# display is available, the console harness's prompt where none is.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/lib/phase.sh
scripts/setup.sh
phase release-configure "configuring (release)" cmake --preset release
phase release-build "building (release)" cmake --build --preset release "${jobs[@]}"
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  exec build/release/harness/mathtest
fi
echo "run: no display (DISPLAY and WAYLAND_DISPLAY are unset); starting the console prompt instead." >&2
exec build/release/cli/mathcomp-cli "$@"
