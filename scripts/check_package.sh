#!/usr/bin/env bash
# Builds the Debian packages (preset "package") and checks them: the files
# each one carries, the desktop entry, the AppStream data, the man pages, the
# icons, the copyright file, lintian (no errors), the programs' --help and
# --version without a display, and examples/embed built against the unpacked
# development package. Usage: scripts/check_package.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/lib/phase.sh
log="$root/build/logs/check_package.log"
mkdir -p build/logs
: > "$log"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() {
  echo "check_package: $1 (log: build/logs/check_package.log)" >&2
  tail -30 "$log" >&2
  exit 1
}
quiet() { "$@" >> "$log" 2>&1; }

quiet cmake --preset package || fail "configure failed"
quiet cmake --build --preset package "${jobs[@]}" || fail "build failed"
rm -f build/package/*.deb
quiet cpack --preset package || fail "cpack failed"

programs="$(ls build/package/evaluator-tester_*.deb)"
dev="$(ls build/package/libmathcomp-dev_*.deb)"
arch="$(dpkg --print-architecture)"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
app=org.evaluatortester.mathtest

# The exact file lists, so a missing or a stray file fails.
list() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {sub(/^\.\//, "", $6); print $6}' | sort; }
expect_files() {
  local deb="$1"; shift
  printf '%s\n' "$@" | sort > "$work/want"
  list "$deb" > "$work/have"
  diff -u "$work/want" "$work/have" >> "$log" || fail "$(basename "$deb"): unexpected file list"
}
icons=()
for size in 16 32 48 64 128 256; do icons+=("usr/share/icons/hicolor/${size}x${size}/apps/mathtest.png"); done
expect_files "$programs" usr/bin/mathcomp-cli usr/bin/mathtest \
  "usr/share/applications/$app.desktop" "usr/share/metainfo/$app.metainfo.xml" \
  usr/share/icons/hicolor/scalable/apps/mathtest.svg "${icons[@]}" \
  usr/share/man/man1/mathcomp-cli.1.gz usr/share/man/man1/mathtest.1.gz \
  usr/share/doc/evaluator-tester/copyright usr/share/doc/evaluator-tester/changelog.Debian.gz
headers=()
for h in engine/include/mathcomp/*.h engine/include/mathcomp/detail/*.h; do headers+=("usr/include/${h#engine/include/}"); done
expect_files "$dev" "${headers[@]}" "usr/lib/$multiarch/libmathcomp.a" \
  "usr/lib/$multiarch/pkgconfig/mathcomp.pc" \
  "usr/lib/$multiarch/cmake/mathcomp/mathcompConfig.cmake" \
  "usr/lib/$multiarch/cmake/mathcomp/mathcompConfigVersion.cmake" \
  "usr/lib/$multiarch/cmake/mathcomp/mathcompTargets.cmake" \
  "usr/lib/$multiarch/cmake/mathcomp/mathcompTargets-release.cmake" \
  usr/share/doc/libmathcomp-dev/copyright usr/share/doc/libmathcomp-dev/changelog.Debian.gz

[[ "$(dpkg-deb -f "$programs" Architecture)" == "$arch" ]] || fail "programs: wrong architecture"
dpkg-deb -f "$programs" Depends | grep -q libqt6widgets6 || fail "programs: no dependency on Qt Widgets"

dpkg-deb -x "$programs" "$work/root"
dpkg-deb -x "$dev" "$work/root"
r="$work/root"

for pkg in evaluator-tester libmathcomp-dev; do
  cmp -s LICENSE "$r/usr/share/doc/$pkg/copyright" || fail "$pkg: copyright is not LICENSE"
done
# It prints hints and warnings but fails only on errors: any remark counts here.
desktop-file-validate "$r/usr/share/applications/$app.desktop" > "$work/desktop.txt" 2>&1 || true
cat "$work/desktop.txt" >> "$log"
[[ ! -s "$work/desktop.txt" ]] || fail "desktop-file-validate has remarks"
grep -qx 'Name=Evaluator Tester' "$r/usr/share/applications/$app.desktop" || fail "desktop entry: wrong name"
quiet appstreamcli validate --no-net --pedantic "$r/usr/share/metainfo/$app.metainfo.xml" \
  || fail "appstreamcli validate"
# The whole tree: the metainfo, its desktop entry and the icon it names, together.
quiet appstreamcli validate-tree --no-net --pedantic "$r" || fail "appstreamcli validate-tree"
grep -q '<screenshot type="default">' "$r/usr/share/metainfo/$app.metainfo.xml" || fail "AppStream: no screenshot"
for page in mathcomp-cli mathtest; do
  # man reports roff problems on standard error.
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$r/usr/share/man/man1/$page.1.gz" > "$work/$page.txt" 2> "$work/$page.err"
  cat "$work/$page.err" >> "$log"
  [[ ! -s "$work/$page.err" ]] || fail "man page $page: warnings"
  grep -q "^NAME" "$work/$page.txt" || fail "man page $page: does not render"
done
for size in 16 32 48 64 128 256; do
  file "$r/usr/share/icons/hicolor/${size}x${size}/apps/mathtest.png" | grep -q "PNG image data, $size x $size" \
    || fail "icon ${size}x${size}: wrong size"
done

lintian --tag-display-limit 0 "$programs" "$dev" > "$work/lintian.txt" 2>&1 || true
cat "$work/lintian.txt" >> "$log"
if grep -q '^E: ' "$work/lintian.txt"; then fail "lintian reports errors"; fi

# The packaged programs answer --help and --version without opening a window.
for program in mathtest mathcomp-cli; do
  env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$r/usr/bin/$program" --version > "$work/version" 2>> "$log" \
    || fail "$program --version failed"
  grep -qx "$program 0.1.0" "$work/version" || fail "$program --version: $(cat "$work/version")"
  env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$r/usr/bin/$program" --help > "$work/help" 2>> "$log" \
    || fail "$program --help failed"
  grep -q "^Usage:" "$work/help" || fail "$program --help prints no usage"
done

# The development package alone is enough to build on the engine.
quiet cmake -S examples/embed -B "$work/embed" -G Ninja -DCMAKE_PREFIX_PATH="$r/usr" \
  || fail "examples/embed: find_package against the package failed"
quiet cmake --build "$work/embed" || fail "examples/embed: build against the package failed"
status=0
quiet "$work/embed/embed" || status=$?
[[ $status -eq 0 ]] || fail "examples/embed built against the package: exit status $status"

echo "check_package: $(basename "$programs") and $(basename "$dev") built and checked;" \
  "lintian: $(grep -c '^E: ' "$work/lintian.txt" || true) errors, $(grep -c '^W: ' "$work/lintian.txt" || true) warnings"
